/*
 * Shows the guests now inside and keeps the list, the status file and the exit report in step.
 * Entries and exits change a guest's record in m_file first and then its row, and RefreshGuestList
 * can rebuild the rows from the records. The row's first column holds the guest number as text and
 * is the only link from a row back to its record, so its format must stay the same wherever it is
 * written or read. The detail text is built from the rows, with the times taken from the records.
 */
#include "attendance/ui/CDlgGuest.h"

#include "attendance/RecordFields.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/Clock.h"
#include "platform/Launcher.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/LogFont.h"
#include "res/Resources.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace attendance::guests;

namespace {
OleDate now()
{
    const platform::LocalTime t = platform::Clock::current().now();
    return OleDate::fromParts(t.year, t.month, t.day, t.hour, t.minute, t.second);
}
}  // namespace

CDlgGuest::CDlgGuest(CClientApp& app, QWidget* frame)
    : AttendanceWindow(app, kTemplate, cmd::GuestStatus, frame), m_owner(frame)
{
    setWindowTitle(res::str(10363));
    auto* v = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1956"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({res::controlText(kTemplate, 1956), res::controlText(kTemplate, 1957)});
    m_list->setColumnWidth(0, 70);
    m_list->setColumnWidth(1, 150);
    m_list->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    m_list->installEventFilter(this);
    v->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    QPushButton* detail = dlg::button(this, kTemplate, 2040);
    // In a dialog Qt would otherwise let Enter press this button, and so write and open the detail
    // file.
    detail->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(detail);
    v->addLayout(buttons);

    // The list's font, when the saved font record is whole.
    {
        const QByteArray rec = platform::storefile::readAt(dataPath(DataFolder::userFontFile()), 0,
                                                           qint64(platform::LogFont::kRecordSize));
        platform::LogFont lf;
        if (rec.size() == qsizetype(platform::LogFont::kRecordSize) && platform::LogFont::fromRecord(rec, lf))
            m_list->setFont(platform::toQFont(lf));
    }
    // The file must be opened before RefreshGuestList, which takes the rows from its records. A
    // failure is told, and the window still opens.
    if (!m_file.open(dataPath(DataFolder::guestStatusFile()), now()))
        platform::AfxMessageBox(dataPath(DataFolder::guestStatusFile()) + QStringLiteral(" : Open Error !"),
                                platform::MB_ICONERROR);
    RefreshGuestList();
    PlaceWindow();
    connect(detail, &QPushButton::clicked, this, &CDlgGuest::ShowGuestList);
}

QString CDlgGuest::dataPath(const QString& name) const
{
    const QString folder = m_app.dataFolder().isEmpty() ? settings::kDataPath.get() : m_app.dataFolder();
    return DataFolder::join(folder, name);
}

QString CDlgGuest::usersFile() const { return settings::kUserCardsFile.get(); }

void CDlgGuest::RefreshGuestList()
{
    for (int i = 0; i < kGuests; ++i) {
        if (m_file.record(i).inside)
            AddGuestRow(i);
        else
            RemoveGuestRow(i);
    }
}

// Inserts the row in number order, or does nothing when the guest is already listed. The keys are
// padded to five digits so that comparing them as text gives the numeric order: with rows 00003
// and 00010, guest 7 becomes 00007, at ends as 1 and the row goes between them. Unpadded, "10"
// would sort before "7".
void CDlgGuest::AddGuestRow(int guest)
{
    const QString key = QString::asprintf("%05d", guest);
    int at = 0;
    for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
        const QString text = m_list->topLevelItem(r)->text(0);
        if (text == key)
            return;
        if (text < key)
            at = r + 1;
    }
    auto* item = new QTreeWidgetItem({key, clockTime(m_file.record(guest).entry)});
    item->setTextAlignment(0, Qt::AlignCenter);
    m_list->insertTopLevelItem(at, item);
}

void CDlgGuest::RemoveGuestRow(int guest)
{
    const QString key = QString::asprintf("%05d", guest);
    for (int r = 0; r < m_list->topLevelItemCount(); ++r)
        if (m_list->topLevelItem(r)->text(0) == key) {
            delete m_list->takeTopLevelItem(r);
            return;
        }
}

void CDlgGuest::MarkGuestEnter(int guest)
{
    if (guest < 0 || guest >= kGuests)
        return;
    GuestRecord r = m_file.record(guest);
    r.entry = now();
    r.inside = true;
    m_file.set(guest, r);
    AddGuestRow(guest);
}

// Only the inside flag is cleared. The entry time stays in the record, and the report line pairs
// it with the present time as the exit.
void CDlgGuest::MarkGuestExit(int guest)
{
    if (guest < 0 || guest >= kGuests)
        return;
    WriteGuestReport(guest);
    GuestRecord r = m_file.record(guest);
    r.inside = false;
    m_file.set(guest, r);
    RemoveGuestRow(guest);
}

void CDlgGuest::WriteGuestReport(int guest)
{
    const OleDate exit = now();
    const QString path = dataPath(DataFolder::guestReportFile());
    // Whole or not at all; a failure is told by the store-file layer.
    appendReportLine(path, reportLine(guest, guestName(usersFile(), guest), m_file.record(guest).entry, exit));
}

// Walks the rows rather than the records, so guests whose rows were deleted from the list are left
// out. One time is read before the loop and used for each line, so the lines agree with each
// other. The editor opens only after the file was written.
void CDlgGuest::ShowGuestList()
{
    const OleDate at = now();
    QStringList lines{detailHeader()};
    const QString users = usersFile();
    for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
        bool ok = false;
        const int guest = m_list->topLevelItem(r)->text(0).toInt(&ok);
        if (!ok || guest < 0 || guest >= kGuests)
            continue;
        lines << detailLine(guest, guestName(users, guest), m_file.record(guest).entry, at);
    }
    const QString path = dataPath(DataFolder::guestListFile());
    QString error;
    if (!attendance::fields::writeTextFile(path, lines, &error)) {
        platform::AfxMessageBox(error, platform::MB_ICONERROR);
        return;
    }
    platform::openInTextEditor(path);
}

// Puts the window at the owner's upper right corner, overlapping its right edge by a few pixels,
// then pushes it back inside the screen. With an owner whose right edge is 1000 and top is 100,
// the window starts at 992, 178. If it is 240 wide and the screen ends at 1100, x becomes 860.
void CDlgGuest::PlaceWindow()
{
    QRect ref, limit;
    QWidget* owner = m_owner.data();
    if (owner && owner->isVisible() && !owner->isMinimized()) {
        ref = owner->frameGeometry();
        QScreen* s = owner->screen();
        limit = s ? s->availableGeometry() : ref;
    } else {
        // With no usable owner the screen itself is the reference, that of the active window if
        // there is one. The window then starts 8 pixels from the right edge, and the width check
        // below moves it left until it fits.
        QScreen* s = QGuiApplication::primaryScreen();
        if (auto* main = qobject_cast<QWidget*>(QApplication::activeWindow()))
            s = main->screen();
        limit = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
        ref = limit;
    }
    const QSize size = frameGeometry().size();
    int x = ref.right() - 8, y = ref.top() + 78;
    if (x + size.width() > limit.right())
        x = limit.right() - size.width();
    if (y + size.height() > limit.bottom())
        y = limit.bottom() - size.height();
    // Left and top are applied last, so a window larger than the screen keeps its upper left
    // corner visible.
    x = std::max(x, limit.left());
    y = std::max(y, limit.top());
    move(x, y);
}

bool CDlgGuest::eventFilter(QObject* o, QEvent* e)
{
    // The filter sits on the list, so Delete acts only while the list has the focus. A later
    // RefreshGuestList lists again those guests still marked inside.
    if (o == m_list && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
        // Rows leave the list only; the guests' records stay.
        for (QTreeWidgetItem* item : m_list->selectedItems())
            delete item;
        return true;
    }
    return AttendanceWindow::eventFilter(o, e);
}
