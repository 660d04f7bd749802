/*
 * The dialog is a form over the stored card text settings: the constructor reads each setting into
 * a control, replacing unusable values by ones the control can show, and accept() writes them
 * back. Array positions link the two, so slot, kind, separator and time indexes must match in
 * both. accept() stores nothing until the address range is valid, and tells the worker only after
 * everything is stored. Choosing a folder is the exception, as browse() stores it at once.
 */
#include "users/ui/DlgCardTextFormat.h"

#include "users/CardTextFormat.h"

#include "core/SettingsKeys.h"
#include "core/TransWorker.h"
#include "core/ui/FieldRefusal.h"

#include "platform/gui/Choosers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include "widgets/COXBitmapButton.h"

#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The animation of the OK button (the confirmation dialogs' clip).
constexpr uint32_t kOkAnimation = 1373;

// Returns the widget with its own type, so that a control can be created, given its id and
// assigned in one expression.
template <class W>
W* named(W* w, uint32_t id)
{
    w->setObjectName(QString::number(id));
    return w;
}

}  // namespace

DlgCardTextFormat::DlgCardTextFormat(QWidget* parent, TransWorker* worker) : QDialog(parent), m_worker(worker)
{
    using namespace cardtext;
    setObjectName(QString::number(kTemplate));
    setWindowTitle(QStringLiteral("Text Format Define for Card Data Transfer"));
    auto* top = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    top->addLayout(columns);

    // Slots: the letter of each slot's kind; the dialog proposes W for slot 14, so that its
    // defaults hold no N.
    auto* slotBox = new QGroupBox(QStringLiteral("Column Order"), this);
    auto* sg = new QGridLayout(slotBox);
    for (int n = 1; n <= kStoredSlots; ++n) {
        QComboBox* c = named(new QComboBox(slotBox), kSlotBase + uint32_t(n));
        // Items are added in the order of kinds(), so the list index is the kind number that
        // accept() stores.
        for (int k = 0; k < kKinds; ++k)
            c->addItem(QString(QLatin1Char(kinds()[size_t(k)].letter)));
        const int proposed = n == 14 ? AccessMode : n - 1;
        // The clamp keeps a stored number within the list: -1 becomes 0, and a number past the end
        // becomes the last kind. Without it the box would show no choice.
        c->setCurrentIndex(std::clamp(settings::kCardTextOrder[size_t(n - 1)].getOr(proposed), 0, kKinds - 1));
        m_slots[size_t(n - 1)] = c;
        // Eleven rows to a block, each block taking a label and a box column: slot 11 is in row
        // 10, columns 0 and 1, and slot 12 starts again at row 0, columns 2 and 3.
        sg->addWidget(new QLabel(QString::number(n), slotBox), (n - 1) % 11, ((n - 1) / 11) * 2);
        sg->addWidget(c, (n - 1) % 11, ((n - 1) / 11) * 2 + 1);
    }
    columns->addWidget(slotBox);

    auto* titleBox = new QGroupBox(QStringLiteral("Titles"), this);
    auto* tg = new QGridLayout(titleBox);
    int row = 0;
    for (int k = 0; k < kKinds; ++k) {
        // Skip has no title, so its entry in m_titles stays null and accept() tests for that. row
        // counts separately from k, so the grid has no gap where Skip is left out.
        if (k == Skip)
            continue;
        QLineEdit* e = named(new QLineEdit(titleBox), kTitleBase + uint32_t(k));
        e->setMinimumWidth(110);
        e->setText(settings::kCardTextTitle[size_t(k)].getOr(QString::fromLatin1(kinds()[size_t(k)].dialogTitle)));
        m_titles[size_t(k)] = e;
        tg->addWidget(new QLabel(QString::fromLatin1(kinds()[size_t(k)].label), titleBox), row % 11, (row / 11) * 2);
        tg->addWidget(e, row % 11, (row / 11) * 2 + 1);
        ++row;
    }
    columns->addWidget(titleBox);

    auto* spaceBox = new QGroupBox(QStringLiteral("Separator"), this);
    auto* sl = new QHBoxLayout(spaceBox);
    const char* spaceText[4] = {"Space", "' , '", "'  ;  '", "Tab"};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        m_space[size_t(i)] =
            named(new QRadioButton(QString::fromLatin1(spaceText[i]), spaceBox), kSpaceBase + uint32_t(i));
        group->addButton(m_space[size_t(i)], i);
        sl->addWidget(m_space[size_t(i)]);
    }
    const int space = settings::kCardTextSpace.get();
    // A stored number outside 0 to 3 selects the first button, so one is checked from the start.
    m_space[size_t(space >= 0 && space <= 3 ? space : 0)]->setChecked(true);
    top->addWidget(spaceBox);

    auto* files = new QGridLayout;
    // Without a folder of its own the card text uses the general data folder.
    QString folder = settings::kCardTextPath.get();
    if (folder.isEmpty())
        folder = settings::kDataPath.get();
    m_folder = named(new QLineEdit(folder, this), kFolder);
    m_folder->setMaxLength(99);
    auto* browseButton = named(new QPushButton(QStringLiteral("..."), this), kBrowse);
    m_fileName = named(new QLineEdit(settings::kCardTextFile.getOr(QStringLiteral("UserCard.TXT")), this), kFileName);
    m_start = named(new QSpinBox(this), kStart);
    m_end = named(new QSpinBox(this), kEnd);
    // The range must be set before the values: a spin box starts with a maximum of 99 and would
    // cut a stored 49999 down to that.
    for (QSpinBox* s : {m_start, m_end})
        s->setRange(0, 49999);
    m_start->setValue(settings::kCardImportStart.get());
    m_end->setValue(settings::kCardImportEnd.get());
    files->addWidget(new QLabel(QStringLiteral("Folder"), this), 0, 0);
    files->addWidget(m_folder, 0, 1);
    files->addWidget(browseButton, 0, 2);
    files->addWidget(new QLabel(QStringLiteral("File Name"), this), 1, 0);
    files->addWidget(m_fileName, 1, 1);
    files->addWidget(new QLabel(QStringLiteral("Address"), this), 2, 0);
    auto* range = new QHBoxLayout;
    range->addWidget(m_start);
    range->addWidget(m_end);
    files->addLayout(range, 2, 1);
    top->addLayout(files);
    connect(browseButton, &QPushButton::clicked, this, &DlgCardTextFormat::browse);

    m_autoImport = named(new QCheckBox(QStringLiteral("AUTO Import and Download"), this), kAutoImport);
    m_importDownload =
        named(new QCheckBox(QStringLiteral("Download to Controller while Import Data"), this), kImportDownload);
    m_autoExport = named(new QCheckBox(QStringLiteral("AUTO Export to Text File"), this), kAutoExport);
    // Only 1 switches the automatic import and export on, whereas any value but 0 switches the
    // download on.
    m_autoImport->setChecked(settings::kCardAutoImport.get() == 1);
    m_importDownload->setChecked(settings::kCardImportDownload.get() != 0);
    m_autoExport->setChecked(settings::kCardAutoExport.get() == 1);
    auto* times = new QGridLayout;
    // Times are stored as minutes since midnight: 780 shows as 13:00, and 1500 is cut to 1439,
    // shown as 23:59. The clamp matters because QTime is invalid for an hour of 24 or more.
    auto minutes = [](int m) { return QTime(std::clamp(m, 0, 1439) / 60, std::clamp(m, 0, 1439) % 60); };
    // Entries 0 and 1 are the import times and 2 to 7 the six export times, hence the shift by two
    // here and in accept().
    for (int i = 0; i < 8; ++i) {
        QTimeEdit* t = named(new QTimeEdit(this), kTimeBase + uint32_t(i));
        t->setDisplayFormat(QStringLiteral("HH:mm"));
        int m = 0;
        if (i == 0)
            m = settings::kCardAutoImportTime.get();
        else if (i == 1)
            m = settings::kCardAutoImportTime2.getOr(780);
        else
            m = settings::kCardAutoExportTimes[size_t(i - 2)].get();
        t->setTime(minutes(m));
        m_times[size_t(i)] = t;
    }
    times->addWidget(m_autoImport, 0, 0);
    times->addWidget(m_times[0], 0, 1);
    times->addWidget(m_times[1], 0, 2);
    times->addWidget(m_importDownload, 1, 0, 1, 3);
    times->addWidget(m_autoExport, 2, 0);
    // Three export times to a row beside the check box: entry 2 goes to row 2, column 1, and entry
    // 5 to row 3, column 1.
    for (int i = 2; i < 8; ++i)
        times->addWidget(m_times[size_t(i)], 2 + (i - 2) / 3, 1 + (i - 2) % 3);
    top->addLayout(times);

    auto* buttons = new QHBoxLayout;
    // The OK button plays its animation, as the other settings dialogs' do.
    auto* ok = named(new COXBitmapButton(QStringLiteral("&OK"), this), 1);
    ok->LoadAvi(kOkAnimation);
    auto* exit = named(new COXBitmapButton(QStringLiteral("&Exit"), this), 2);
    exit->LoadIcon(1050);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(exit);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &DlgCardTextFormat::accept);
    connect(exit, &QPushButton::clicked, this, &DlgCardTextFormat::reject);
}

void DlgCardTextFormat::browse()
{
    const auto chosen =
        platform::ChooserService::current().folder(this, QStringLiteral("User Text Files(*.txt)"), m_folder->text());
    // A cancelled chooser leaves both the field and the setting as they were.
    if (!chosen)
        return;
    QString folder = *chosen;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_folder->setText(folder);
    // Stored right away, so the folder stays even if the dialog is then left with Exit.
    settings::kCardTextPath.set(folder);
}

void DlgCardTextFormat::accept()
{
    using namespace cardtext;
    // A backward range would export and import nobody; nothing is stored until it runs forwards.
    if (m_end->value() < m_start->value()) {
        dlg::refuseField(m_end, QStringLiteral("Address (end)"), dlg::integerTakes(m_start->value(), m_end->maximum()));
        return;
    }
    for (int n = 0; n < kStoredSlots; ++n)
        settings::kCardTextOrder[size_t(n)].set(m_slots[size_t(n)]->currentIndex());
    for (int k = 0; k < kKinds; ++k)
        if (m_titles[size_t(k)])
            settings::kCardTextTitle[size_t(k)].set(m_titles[size_t(k)]->text());
    for (int i = 0; i < 4; ++i)
        if (m_space[size_t(i)]->isChecked())
            settings::kCardTextSpace.set(i);
    // An empty field becomes the current directory with a closing slash. Typed text is stored as
    // it is, up to 99 characters, and gets no slash added.
    QString folder = m_folder->text().left(99);
    if (folder.isEmpty())
        folder = QDir::currentPath() + QLatin1Char('/');
    settings::kCardTextPath.set(folder);
    settings::kCardTextFile.set(m_fileName->text());
    settings::kCardImportStart.set(m_start->value());
    settings::kCardImportEnd.set(m_end->value());
    settings::kCardAutoImport.set(m_autoImport->isChecked() ? 1 : 0);
    settings::kCardImportDownload.set(m_importDownload->isChecked() ? 1 : 0);
    settings::kCardAutoExport.set(m_autoExport->isChecked() ? 1 : 0);
    // The reverse of the constructor's conversion: 13:30 gives 13 * 60 + 30 = 810.
    auto minutes = [](const QTimeEdit* t) { return t->time().hour() * 60 + t->time().minute(); };
    settings::kCardAutoImportTime.set(minutes(m_times[0]));
    settings::kCardAutoImportTime2.set(minutes(m_times[1]));
    for (int i = 0; i < 6; ++i)
        settings::kCardAutoExportTimes[size_t(i)].set(minutes(m_times[size_t(i + 2)]));
    // This comes after the export times are set, so that the worker loads the new ones.
    if (m_worker)
        m_worker->LoadAutoExportTimes();
    QDialog::accept();
}
