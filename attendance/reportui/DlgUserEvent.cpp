/*
 * Produces a text report of one day's access events and opens it in the text editor. The
 * constructor loads the stored choices, OnPickMsgFile() can move the report day, and accept() runs
 * SaveSettings(), tallies the day file from the server folder and writes the result to the data
 * folder. The report day lives in year, month and day, which the file button merely displays.
 * SaveSettings() must run before the report is built, because it fills m_options and the time
 * limit from the widgets.
 */
#include "attendance/reportui/DlgUserEvent.h"

#include "core/CClientApp.h"
#include "core/CStdioFileEx.h"
#include "core/DataFolder.h"
#include "core/ServiceTable.h"
#include "core/SettingsKeys.h"
#include "core/SystemError.h"
#include "core/ui/DialogLayout.h"
#include "platform/Clock.h"
#include "platform/Launcher.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"
#include "widgets/COXBitmapButton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimeEdit>

#include <cerrno>

namespace {

using dlg::named;

// Reads a user number, or shows a message and returns nothing. Blank text fails the parse, while "
// 42 " gives 42. Parsing as 64 bits lets an entry such as 99999999999 reach the range message
// instead of being called no integer.
std::optional<int> userNumber(const QLineEdit* edit)
{
    bool ok = false;
    const qlonglong v = edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
        platform::AfxMessageBox(QStringLiteral("Please enter an integer."), platform::MB_ICONWARNING);
        return std::nullopt;
    }
    if (v < 0 || v > 14999) {
        platform::AfxMessageBox(QStringLiteral("Please enter an integer between 0 and 14999."),
                                platform::MB_ICONWARNING);
        return std::nullopt;
    }
    return int(v);
}

}  // namespace

DlgUserEvent::Sources DlgUserEvent::Sources::fromApp(CClientApp& app)
{
    Sources s;
    s.users = app.services().get<UserDirectory>();
    s.departments = app.services().get<DepartmentDirectory>();
    s.doors = app.services().get<DoorDirectory>();
    // In SQL mode usersFile stays empty, which makes accept() skip its check of that file.
    if (!app.modes().SqlDatabaseMode)
        s.usersFile = settings::kUserCardsFile.get();
    s.serverFolder = DataFolder::serverFolder();
    s.dataFolder = app.dataFolder();
    return s;
}

DlgUserEvent::DlgUserEvent(Sources sources, QWidget* parent) : QDialog(parent), m_src(std::move(sources))
{
    using namespace settings;
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* grid = new QGridLayout(this);

    // Report kind.
    auto* kindBox = new QGroupBox(this);
    auto* kindLayout = new QVBoxLayout(kindBox);
    m_kind = new QButtonGroup(this);
    // Group ids 0 and 1 go with control ids 2037 and 2038; the group id is the report kind that is
    // stored and passed on.
    for (int i = 0; i < 2; ++i) {
        auto* b = named(new QRadioButton(res::controlText(kTemplate, 2037 + uint32_t(i)), kindBox), 2037 + uint32_t(i));
        m_kind->addButton(b, i);
        kindLayout->addWidget(b);
    }
    grid->addWidget(kindBox, 0, 0, 1, 2);

    // Day, users, time limit.
    m_file = named(new QPushButton(this), 2127);
    grid->addWidget(m_file, 1, 0, 1, 2);
    m_range = named(new QCheckBox(res::controlText(kTemplate, 2124), this), 2124);
    m_first = named(new QLineEdit(this), 1096);
    m_last = named(new QLineEdit(this), 1097);
    auto* users = new QHBoxLayout;
    users->addWidget(m_range);
    users->addWidget(m_first);
    users->addWidget(new QLabel(QStringLiteral("-"), this));
    users->addWidget(m_last);
    grid->addLayout(users, 2, 0, 1, 2);
    m_timeLimit = named(new QCheckBox(res::controlText(kTemplate, 1149), this), 1149);
    m_limit = named(new QTimeEdit(this), 1544);
    m_limit->setDisplayFormat(QStringLiteral("HH:mm"));
    // Read once: the limit picker starts at this time, and the same day is used further down when
    // today's file is looked for.
    const platform::LocalTime now = platform::Clock::current().now();
    m_limit->setTime(QTime(now.hour, now.minute));
    grid->addWidget(m_timeLimit, 3, 0);
    grid->addWidget(m_limit, 3, 1);

    // Department filters: first level 2111, 1204, 1205, 1206; second level 2119..2122.
    m_depOn = named(new QCheckBox(res::controlText(kTemplate, 2110), this), 2110);
    m_subDepOn = named(new QCheckBox(res::controlText(kTemplate, 1154), this), 1154);
    const std::array<uint32_t, 4> depIds{2111, 1204, 1205, 1206};
    const std::array<uint32_t, 4> subIds{2119, 2120, 2121, 2122};
    grid->addWidget(m_depOn, 4, 0);
    grid->addWidget(m_subDepOn, 4, 1);
    for (int i = 0; i < 4; ++i) {
        m_dep[size_t(i)] = named(new QComboBox(this), depIds[size_t(i)]);
        m_subDep[size_t(i)] = named(new QComboBox(this), subIds[size_t(i)]);
        // The list position is the department number, so each number gets an entry even if its
        // name is empty. Leaving out blanks would shift the numbers that the settings and the
        // report filters use.
        for (int n = 0; n < DepartmentDirectory::kCount; ++n) {
            m_dep[size_t(i)]->addItem(m_src.departments ? m_src.departments->departmentName(1, n) : QString());
            m_subDep[size_t(i)]->addItem(m_src.departments ? m_src.departments->departmentName(2, n) : QString());
        }
        grid->addWidget(m_dep[size_t(i)], 5 + i, 0);
        grid->addWidget(m_subDep[size_t(i)], 5 + i, 1);
    }

    auto* run = named(new COXBitmapButton(res::controlText(kTemplate, 1), this), 1);
    auto* exit = named(new COXBitmapButton(res::controlText(kTemplate, 2), this), 2);
    run->LoadIcon(1032);
    exit->LoadIcon(1050);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(run);
    buttons->addWidget(exit);
    grid->addLayout(buttons, 9, 0, 1, 2);
    connect(run, &QPushButton::clicked, this, &DlgUserEvent::accept);
    connect(exit, &QPushButton::clicked, this, &DlgUserEvent::reject);
    connect(m_file, &QPushButton::clicked, this, &DlgUserEvent::OnPickMsgFile);

    // The stored settings.
    const int kind = kUeEventSel.get();
    // button() returns null for a stored kind other than 0 or 1, and then no kind is checked.
    if (QAbstractButton* b = m_kind->button(kind))
        b->setChecked(true);
    m_range->setChecked(kUeChkRange.get() != 0);
    m_first->setText(QString::number(kUeCardStart.get()));
    m_last->setText(QString::number(kUeCardEnd.get()));
    year = kUeYearStr.get();
    month = kUeMonthStr.get();
    day = kUeDayStr.get();
    m_timeLimit->setChecked(kUeChkTimeLimit.get() != 0);
    m_limitHour = kUeHourStr.get();
    m_limitMinute = kUeMinStr.get();
    m_depOn->setChecked(kUeCheckDep.get() != 0);
    m_subDepOn->setChecked(kUeCheckSubDep.get() != 0);
    for (size_t i = 0; i < 4; ++i) {
        m_dep[i]->setCurrentIndex(kUeDep[i].get());
        m_subDep[i]->setCurrentIndex(kUeSubDep[i].get());
    }
    // A report day whose file is not in the server folder (the first use proposes the
    // 1st of January 2000) would only be refused: today's events are proposed instead.
    if (!platform::storefile::exists(DataFolder::join(m_src.serverFolder, DataFolder::dayFileName(year, month, day))) &&
        platform::storefile::exists(
            DataFolder::join(m_src.serverFolder, DataFolder::dayFileName(now.year, now.month, now.day)))) {
        // With 2000-01-01 stored, no file for it and a file for today, the day becomes today. If
        // today's file is absent too, the stored day stays.
        year = now.year;
        month = now.month;
        day = now.day;
    }
    // The caption does not follow the three fields by itself; code that changes the day has to set
    // it again.
    m_file->setText(DataFolder::dayFileName(year, month, day));
}

void DlgUserEvent::OnPickMsgFile()
{
    const std::optional<QString> chosen = platform::ChooserService::current().openFile(
        this, QString(), DataFolder::join(m_src.serverFolder, QStringLiteral("*.msg")),
        QStringLiteral("Message Records (*.msg)"));
    if (!chosen)
        return;
    // Only a name that begins with a real date moves the report day; the file is always
    // read from the server folder.
    report::dateOfDayFileName(*chosen, year, month, day);
    // Built from the fields, not from the chosen path, so it names the file that will really be
    // read. After a name without a date it still shows the earlier day.
    m_file->setText(DataFolder::dayFileName(year, month, day).toUpper());
}

// Copies the widgets into m_options and the settings. Both user numbers are checked before
// anything is assigned, so a refused number leaves the settings and m_options as they were and
// returns false.
bool DlgUserEvent::SaveSettings()
{
    using namespace settings;
    const std::optional<int> first = userNumber(m_first);
    if (!first)
        return false;
    const std::optional<int> last = userNumber(m_last);
    if (!last)
        return false;
    m_options.kind = m_kind->checkedId();
    m_options.firstUser = *first;
    m_options.lastUser = *last;
    const QTime t = m_limit->time();
    // accept() computes the time limit from these two fields, not from the picker.
    m_limitHour = t.isValid() ? t.hour() : -1;
    m_limitMinute = t.isValid() ? t.minute() : -1;
    m_options.departmentFilter = m_depOn->isChecked();
    m_options.subDepartmentFilter = m_subDepOn->isChecked();
    for (size_t i = 0; i < 4; ++i) {
        m_options.departments[i] = m_dep[i]->currentIndex();
        m_options.subDepartments[i] = m_subDep[i]->currentIndex();
    }
    kUeEventSel.set(m_options.kind);
    kUeChkRange.set(m_range->isChecked() ? 1 : 0);
    kUeCardStart.set(*first);
    kUeCardEnd.set(*last);
    kUeYearStr.set(year);
    kUeMonthStr.set(month);
    kUeDayStr.set(day);
    kUeChkTimeLimit.set(m_timeLimit->isChecked() ? 1 : 0);
    kUeHourStr.set(m_limitHour);
    kUeMinStr.set(m_limitMinute);
    kUeCheckDep.set(m_options.departmentFilter ? 1 : 0);
    for (size_t i = 0; i < 4; ++i)
        kUeDep[i].set(m_options.departments[i]);
    kUeCheckSubDep.set(m_options.subDepartmentFilter ? 1 : 0);
    for (size_t i = 0; i < 4; ++i)
        kUeSubDep[i].set(m_options.subDepartments[i]);
    return true;
}

QString DlgUserEvent::outputPath() const
{
    // The name depends on the day alone: 5 March 2024 gives 20240305Event.txt, so another run for
    // that day replaces the earlier report, whatever the filters.
    return DataFolder::join(m_src.dataFolder, QString::asprintf("%04d%02d%02dEvent.txt", year, month, day));
}

// The choices are saved first and stay saved even if the report then fails. Each failure returns
// before QDialog::accept(), so the dialog stays open for another try.
void DlgUserEvent::accept()
{
    if (!SaveSettings())
        return;
    const QString caption = QStringLiteral("File Open Error");
    QFile users;
    // The file is opened only to prove that it can be read; the report takes its users from
    // m_src.users. The handle closes when the function ends.
    if (!m_src.usersFile.isEmpty() && !platform::storefile::openForReading(users, m_src.usersFile)) {
        platform::MessageBox(QStringLiteral("Cann't Open User Data File: %1").arg(m_src.usersFile), caption,
                             platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    const QString dayFile = DataFolder::join(m_src.serverFolder, DataFolder::dayFileName(year, month, day));
    report::AccessTally tally;
    // Empty means that no limit applies. Otherwise it is minutes since midnight: 08:30 gives 8 *
    // 60 + 30 = 510.
    std::optional<int> limit;
    if (m_timeLimit->isChecked())
        limit = m_limitHour * 60 + m_limitMinute;
    if (!tally.addDayFile(dayFile, limit)) {
        platform::MessageBox(QStringLiteral("Cann't Open Histroy File: %1").arg(dayFile), caption,
                             platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // An empty directory for the case that no user directory was supplied, since the report
    // function takes users by reference but departments and doors as pointers.
    MemoryUserDirectory none;
    const QString text =
        report::accessReportText(tally, m_options, m_src.users ? *m_src.users : none, m_src.departments, m_src.doors);
    // Written beside its place and renamed in: a failed write keeps the old report.
    const QString out = outputPath();
    // (In memory, then replaced whole through the store layer: a link in its place is never followed.)
    CStdioFileEx file;
    bool written = file.OpenInMemory(out, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText);
    // The && skips the write after a failed open, and either failure leaves bytes empty, so
    // replace() is not called and the report on disk is not touched.
    written = written && file.WriteString(text);
    const std::optional<QByteArray> bytes = written ? file.WrittenBytes() : std::nullopt;
    file.Close();
    // replace() sets the error only when it runs, so missing bytes get EIO here. The fallback
    // below covers a failed replace() that left the code at 0, so that a failure is not reported
    // as error 0.
    int error = bytes ? 0 : EIO;
    if (!bytes || !platform::storefile::replace(out, *bytes, &error)) {
        ShowSystemError(error ? error : EIO, out);
        return;
    }
    // Reached only after the replacement succeeded, so the editor is not started on an older
    // report.
    platform::openInTextEditor(out);
    QDialog::accept();
}
