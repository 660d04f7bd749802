/*
 * Lets the operator tick controllers by area and page, then sends them the clock, holidays, time
 * zones, door groups, user cards or aliases. The ticks live in one byte map, m_targets, of which
 * the 32 check boxes show a single page, so CollectTargets has to run before the page, the area or
 * a walk takes over. A download button calls run, which copies the map, lists the chosen
 * controllers and drives the download engines on a WindowWorker. The worker reports through the
 * mutex-guarded Shown, which a timer on the window thread paints into the labels and bars. The
 * outcome lists then decide between the 100% ending and a written report, and SaveDownloadMap
 * merges the ticks into the shared file on closing.
 */
#include "access/ui/CDownload.h"

#include "access/AccessRuleDownload.h"
#include "access/AccessStore.h"
#include "access/DownloadExchange.h"
#include "access/UserCardDownload.h"
#include "access/UserSnapshot.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/ui/DialogLayout.h"
#include "core/ui/WindowWorker.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Sound.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"
#include "res/Resources.h"
#include "users/DownloadTargets.h"
#include "users/DownloadWalk.h"
#include "users/UserStore.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

// A control whose id has no string in the dialog resource gets the given English word, so it does
// not come up blank.
QString text(uint32_t id, const char* fallback)
{
    const QString t = res::controlText(CDownload::kTemplate, id);
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

// Models that take aliases and start dates. For a ticked controller of another model, run counts
// that item as done without sending anything.
bool aliasModel(int m) { return (m >= 5 && m <= 8) || m == 12 || m == 15 || m == 17 || m == 19 || m == 21 || m == 22; }

}  // namespace

CDownload::CDownload(CClientApp& app, AccessStore& store, QWidget* parent)
    : QDialog(parent), m_app(app), m_store(store), m_table(app.services().get<AreaNodeTable>())
{
    setObjectName(QString::number(kTemplate));
    const QString caption = res::dialogCaption(kTemplate);
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Download To Controller") : caption);
    auto* g = new QGridLayout(this);

    m_areaCombo = new QComboBox(this);
    m_areaCombo->setObjectName(QStringLiteral("2263"));
    g->addWidget(m_areaCombo, 0, 0, 1, 4);
    // Four rows of eight boxes stand for the page in view. ShowTargetPage renumbers them, so a box
    // belongs to no fixed controller.
    for (int k = 0; k < 32; ++k) {
        auto* b = new QCheckBox(this);
        b->setObjectName(QString::number(2052 + k));
        m_boxes[size_t(k)] = b;
        g->addWidget(b, 1 + k / 8, k % 8);
    }
    for (int p = 0; p < 8; ++p) {
        // Page p starts at 32 * p + 1: p = 1 reads "033 ~ 064" and p = 7 reads "225 ~ 254",
        // because 254 is the last number a walk serves.
        auto* b = new QPushButton(QString::asprintf("%03d ~ %03d", 32 * p + 1, p == 7 ? 254 : 32 * p + 32), this);
        b->setObjectName(QString::number(2084 + p));
        // Enter in a QDialog presses an auto-default button. It is switched off on the push
        // buttons here, so a stray Enter turns no page and starts no download.
        b->setAutoDefault(false);
        g->addWidget(b, 5 + p / 4, p % 4);
        connect(b, &QPushButton::clicked, this, [this, p] { OnPage(p); });
    }
    auto* online = new QPushButton(text(2156, "All On-line"), this);
    online->setObjectName(QStringLiteral("2156"));
    auto* none = new QPushButton(text(2157, "Deselect All"), this);
    none->setObjectName(QStringLiteral("2157"));
    for (auto* b : {online, none})
        b->setAutoDefault(false);
    g->addWidget(online, 5, 4, 1, 2);
    g->addWidget(none, 6, 4, 1, 2);
    m_verify = new QCheckBox(text(2045, "Verify User Data !"), this);
    m_verify->setObjectName(QStringLiteral("2045"));
    g->addWidget(m_verify, 7, 0, 1, 4);

    // One row per command button. A null slot marks the button that closes the dialog; the others
    // are called through the member pointer.
    struct B {
        uint32_t id, icon;
        const char* fallback;
        void (CDownload::*slot)();
    };
    const B buttons[] = {{1086, 1071, "Clock", &CDownload::OnClock},
                         {1091, 1048, "Holiday", &CDownload::OnHoliday},
                         {1088, 1071, "Time Zone", &CDownload::OnTimeZone},
                         {1089, 1074, "Door Group", &CDownload::OnDoorGroup},
                         {1090, 1072, "User Card", &CDownload::OnUserCard},
                         {1093, 1057, "Alias / Start Date", &CDownload::OnAliasStartDate},
                         {1092, 1070, "All Items", &CDownload::OnAllItems},
                         {2, 1050, "Exit", nullptr}};
    int col = 0;
    for (const B& b : buttons) {
        QPushButton* w = dlg::button(this, kTemplate, b.id, b.icon);
        if (w->text().isEmpty())
            w->setText(QString::fromUtf8(b.fallback));
        w->setAutoDefault(false);
        g->addWidget(w, 8 + col / 4, col % 4);
        ++col;
        if (b.slot)
            connect(w, &QPushButton::clicked, this, [this, s = b.slot] { (this->*s)(); });
        else
            connect(w, &QPushButton::clicked, this, &CDownload::reject);
    }
    m_current = new QLabel(text(1340, "Current"), this);
    m_current->setObjectName(QStringLiteral("1340"));
    m_upper = new QProgressBar(this);
    m_upper->setObjectName(QStringLiteral("1346"));
    m_targetLine = new QLabel(text(1344, "0%"), this);
    m_targetLine->setObjectName(QStringLiteral("1344"));
    m_lower = new QProgressBar(this);
    m_lower->setObjectName(QStringLiteral("1341"));
    g->addWidget(m_current, 10, 0, 1, 8);
    g->addWidget(m_upper, 11, 0, 1, 8);
    g->addWidget(m_targetLine, 12, 0, 1, 8);
    g->addWidget(m_lower, 13, 0, 1, 8);
    // Ends a walk under way (the engines run off this thread, so it answers at once).
    m_cancelWalk = new QPushButton(QStringLiteral("Cancel"), this);
    // lockControls turns this button on for the length of a walk and off again afterwards, the
    // reverse of what it does to the other buttons.
    m_cancelWalk->setAutoDefault(false);
    m_cancelWalk->setEnabled(false);
    g->addWidget(m_cancelWalk, 14, 7);
    connect(m_cancelWalk, &QPushButton::clicked, this, &CDownload::OnCancelWalk);
    connect(online, &QPushButton::clicked, this, &CDownload::OnAllOnline);
    connect(none, &QPushButton::clicked, this, &CDownload::OnDeselectAll);
    // activated fires on the operator's choice only, so filling the box and setting its index
    // below does not call OnAreaSelected while the map is still being set up.
    connect(m_areaCombo, &QComboBox::activated, this, &CDownload::OnAreaSelected);

    // Opening: the server's information again (the answer is not needed here); cancelled by
    // the operator, the dialog does not open.
    if (auto* link = m_app.services().get<CJsonClient>())
        m_reloadCancelled = link->OpenServer(true) == CJsonClient::kOpenCancelled;
    m_lower->setRange(0, 256);
    m_lower->setValue(0);
    m_upper->setRange(0, 100);
    m_upper->setValue(0);
    // The file is made when missing (only while it still is: a choice another station saved
    // meanwhile stays) and kept as it is; only a whole table is a choice.
    platform::storefile::makeIfMissing(mapPath(), QByteArray());
    DownloadTargets loaded;
    m_mapRead = loaded.load(mapPath());
    // When the file holds no whole map, m_targets stays as it was, and m_mapRead being false makes
    // SaveDownloadMap write a map even if no tick changes.
    if (m_mapRead)
        m_targets = loaded.bytes();
    // The baseline for saving: a byte that later differs from m_read is one this window changed.
    // It has to be taken before the first CollectTargets.
    m_read = m_targets;
    m_verify->setChecked(false);
    for (int a = 0; a < 16; ++a)
        m_areaCombo->addItem(QString::asprintf("%02d:", a) + areaName(a));
    m_areaCombo->setCurrentIndex(0);
    ShowTargetPage(0);
}

int CDownload::exec()
{
    // Returning here skips reject(), so a dialog that did not open leaves the map and the verify
    // setting unsaved.
    if (m_reloadCancelled)
        return QDialog::Rejected;
    return QDialog::exec();
}

QString CDownload::mapPath() const { return DataFolder::join(m_store.dataFolder(), DataFolder::downloadTargetsFile()); }

// Without an area table the names are empty, and the area box shows only the numbers "00:" to
// "15:".
QString CDownload::areaName(int area) const { return m_table ? m_table->areaName(size_t(area)) : QString(); }

// The user capacity handed to DownloadUserCards. Some models have a fixed size, others follow the
// server's count. Model 14 and numbers above 22 give 0; run passes over those same models before
// it sends user cards.
int CDownload::userCapacityFor(int model, int serverUsers)
{
    switch (model) {
    case 0:
    case 1:
    case 2: return 5000;
    case 5:
    case 6:
    case 8:
    case 15:
    case 17:
    case 19: return 10000;
    case 9: return 1000;
    case 10:
    case 11:
    case 16: return 1024;
    case 20:
    case 21: return 3072;
    case 3:
    case 4:
    case 7:
    case 12:
    case 13:
    case 18:
    case 22: return serverUsers;
    default: return 0;
    }
}

void CDownload::ShowTargetPage(int page)
{
    ++m_pageShows;
    m_page = page;
    for (int k = 0; k < 32; ++k) {
        // Box 0 of page 2 stands for 32 * 2 + 1 = 65. CollectTargets uses the same sum to write
        // the tick back, so the two must change together.
        const int n = 32 * page + 1 + k;
        m_boxes[size_t(k)]->setText(QString::asprintf("%03d", n));
        m_boxes[size_t(k)]->setChecked(node(m_area, n) != 0);
    }
}

// Writes the boxes back under m_area and m_page, so it must run while both still name what is on
// the screen. The ticks of other pages are already in m_targets. The area marks are worked out
// afresh because run looks at them before it looks at single controllers.
void CDownload::CollectTargets()
{
    for (int k = 0; k < 32; ++k)
        node(m_area, 32 * m_page + 1 + k) = m_boxes[size_t(k)]->isChecked() ? 1 : 0;
    markAreas(m_targets.data());
}

// Takes a pointer because it serves both m_targets and the merged file image in SaveDownloadMap.
// Byte 259 of an area's block is its mark: 1 when the area is in use and has at least one tick
// among 1 to 254.
void CDownload::markAreas(uint8_t* targets) const
{
    for (int a = 0; a < 16; ++a) {
        uint8_t* area = targets + size_t(a) * kAreaBytes;
        bool any = false;
        for (int n = 1; n <= 254 && !any; ++n)
            any = area[n] != 0;
        // An area not in use, or a missing table, gives mark 0. Its ticks stay in the map, but run
        // passes the whole area over.
        const bool inUse = m_table && (m_table->areaFlag(size_t(a)) & 2);
        area[259] = inUse && any ? 1 : 0;
    }
}

void CDownload::OnPage(int page)
{
    // Must come first: once ShowTargetPage has changed m_page and the boxes, the old page's ticks
    // are gone from the screen.
    CollectTargets();
    ShowTargetPage(page);
}

void CDownload::OnAreaSelected(int area)
{
    // Stores the boxes under the old m_area before it changes. Choosing the same area again still
    // stores them but needs no redraw.
    CollectTargets();
    if (area == m_area)
        return;
    m_area = area;
    ShowTargetPage(m_page);
}

void CDownload::OnAllOnline()
{
    // Replaces the ticks of all 16 areas, not just the one in view, by the table's poll state;
    // without a table they are all cleared. The area marks follow at the next CollectTargets.
    for (int a = 0; a < 16; ++a)
        for (int n = 1; n <= 254; ++n)
            node(a, n) = m_table && m_table->pollNode(size_t(a), size_t(n)) ? 1 : 0;
    ShowTargetPage(m_page);
}

void CDownload::OnDeselectAll()
{
    for (int a = 0; a < 16; ++a) {
        for (int n = 1; n <= 254; ++n)
            node(a, n) = 0;
        m_targets[size_t(a) * kAreaBytes + 259] = 0;
    }
    // The redraw is needed for more than show: the next CollectTargets reads the boxes, and old
    // ticks left there would go straight back into the map.
    ShowTargetPage(m_page);
}

void CDownload::SaveDownloadMap()
{
    // Only the controllers this window ticked or cleared go over the map as it is now: a choice
    // another station saved since this window opened stays, and a window left as it opened
    // writes nothing (a file that held no map becomes one).
    if (m_targets != m_read || !m_mapRead) {
        const bool saved = platform::storefile::updateMerged(mapPath(), [this](const std::optional<QByteArray>& held) {
            // The merge starts from the file's present content. A missing file or one of another
            // size is no map, so an all-clear one takes its place.
            QByteArray out =
                held && held->size() == qsizetype(kMapSize) ? *held : QByteArray(qsizetype(kMapSize), '\0');
            auto* map = reinterpret_cast<uint8_t*>(out.data());
            // If this window ticked 02:005 and another station has saved a tick for 02:009 since,
            // the first byte comes from m_targets and the second stays as the file has it.
            for (size_t i = 0; i < kMapSize; ++i)
                if (m_targets[i] != m_read[i])
                    map[i] = m_targets[i];
            // A mark copied by the loop may not fit the merged ticks, for example when this window
            // cleared its last tick in an area where another station has just set one. So the
            // marks are worked out again from the merged bytes.
            markAreas(map);
            return out;
        });
        // The baseline moves only after a successful write. After a failed one the differences
        // remain, and another save tries them again.
        if (saved) {
            m_read = m_targets;
            m_mapRead = true;
        }
    }
    settings::kDataVerify.set(m_verify->isChecked() ? 1 : 0);
}

// Exit, Escape and the window's close button all end here. After a walk that was closed early it
// is called a second time, with m_walking false, and then saves and closes.
void CDownload::reject()
{
    if (m_walking) {
        // Closed during a walk: the walk ends within the exchange under way, then the dialog
        // goes (the command that runs it closes it).
        m_closeAfterWalk = true;
        OnCancelWalk();
        return;
    }
    CollectTargets();
    SaveDownloadMap();
    QDialog::reject();
}

// -- walks -----------------------------------------------------------------------------------

// What the walk shows: written by the worker, put into the four controls by the window thread.
struct CDownload::Shown {
    // Held for every access while the worker runs, the strings included: a QString must not be
    // assigned in one thread while another reads it.
    std::mutex mutex;
    // Empty until the walk reports something; showNow then leaves the label's text alone.
    QString line, target;
    // low, high and pos feed the upper bar, which the engines drive; lower counts the controller
    // numbers of the current area for the lower bar.
    int low = 0, high = 100, pos = 0, lower = 0;
};

namespace {

// The engines' display while they run on the walk's worker: progress into the shared state,
// questions through the message service (shown on the window thread), pauses that the
// operator's Cancel cuts short. Cancel in a question gives the whole walk up.
class WalkDisplay : public DownloadDisplay {
public:
    WalkDisplay(WindowWorker& walk, CDownload::Shown& shown, QString logPath)
        : m_walk(walk), m_shown(shown), m_logPath(std::move(logPath))
    {}
    void setLine(const QString& t) override
    {
        std::lock_guard l(m_shown.mutex);
        m_shown.line = t;
    }
    void setRange(int low, int high) override
    {
        std::lock_guard l(m_shown.mutex);
        m_shown.low = low;
        // std::clamp needs low <= high, so a range of 5 to 3 becomes 5 to 5. The position is moved
        // into the new range at once, since the bar would ignore one outside it.
        m_shown.high = std::max(low, high);
        m_shown.pos = std::clamp(m_shown.pos, m_shown.low, m_shown.high);
    }
    void setPos(int pos) override
    {
        std::lock_guard l(m_shown.mutex);
        m_shown.pos = std::clamp(pos, m_shown.low, m_shown.high);
    }
    void step() override
    {
        std::lock_guard l(m_shown.mutex);
        if (m_shown.pos < m_shown.high)
            ++m_shown.pos;
    }
    bool retry(const QString& text) override
    {
        // After a cancel no further question comes up; the engine is told at once not to try
        // again.
        if (m_walk.cancelled())
            return false;
        if (DownloadDisplay::retry(text))
            return true;
        // Declining one retry ends the walk for the remaining controllers and items too, not just
        // for the one that failed.
        m_walk.cancel();
        return false;
    }
    void notice(const QString& text) override
    {
        if (!m_walk.cancelled())
            DownloadDisplay::notice(text);
    }
    void pause(int ms) override { m_walk.pause(ms); }
    void log(int area, int node, const QString& t) override { DownloadLog(m_logPath).WriteDownloadLog(area, node, t); }
    bool stopped() const override { return m_walk.cancelled(); }

private:
    WindowWorker& m_walk;
    CDownload::Shown& m_shown;
    QString m_logPath;
};

QString controllers(const std::vector<int>& list)
{
    QStringList out;
    for (int c : list)
        out << QString::asprintf("%02d:%03d", c >> 8, c & 0xFF);
    return out.join(QStringLiteral(", "));
}

}  // namespace

// Wording for the middle of the report's sentences; itemTitle gives the button's own text for the
// heading.
QString CDownload::itemName(Item item)
{
    switch (item) {
    case Item::Clock: return QStringLiteral("the clock");
    case Item::Holiday: return QStringLiteral("the holidays");
    case Item::TimeZone: return QStringLiteral("the time zones");
    case Item::DoorGroup: return QStringLiteral("the door groups");
    case Item::UserCard: return QStringLiteral("the user cards");
    case Item::Alias: return QStringLiteral("the aliases and start dates");
    }
    return {};
}

QString CDownload::itemTitle(Item item)
{
    switch (item) {
    case Item::Clock: return text(1086, "Clock");
    case Item::Holiday: return text(1091, "Holiday");
    case Item::TimeZone: return text(1088, "Time Zone");
    case Item::DoorGroup: return text(1089, "Door Group");
    case Item::UserCard: return text(1090, "User Card");
    case Item::Alias: return text(1093, "Alias / Start Date");
    }
    return {};
}

// Call it only for a walk that was cancelled or had failures, because the heading knows no third
// case. The heading is a line of its own, which the callers cut off at the first newline for the
// target label.
QString CDownload::walkReport(const QString& title, const std::vector<Outcome>& outcomes, bool cancelled)
{
    QStringList done, failed, notSent;
    for (const Outcome& o : outcomes) {
        if (!o.done.empty())
            done << itemName(o.item) + QStringLiteral(" of ") + controllers(o.done);
        if (!o.failed.empty())
            failed << itemName(o.item) + QStringLiteral(" of ") + controllers(o.failed);
        // An item that was not started is named alone, since its list would repeat every chosen
        // controller. One broken off part way lists those still left.
        if (!o.notSent.empty())
            notSent << (o.done.empty() && o.failed.empty()
                            ? itemName(o.item)
                            : itemName(o.item) + QStringLiteral(" of ") + controllers(o.notSent));
    }
    QString t = title + (cancelled ? QStringLiteral(" cancelled.") : QStringLiteral(" finished with failures."));
    t += QStringLiteral("\nDone: ") + (done.isEmpty() ? QStringLiteral("nothing") : done.join(QStringLiteral("; "))) +
         QStringLiteral(".");
    if (!failed.isEmpty())
        t += QStringLiteral("\nFailed: ") + failed.join(QStringLiteral("; ")) + QStringLiteral(".");
    if (!notSent.isEmpty())
        t += QStringLiteral("\nNot sent: ") + notSent.join(QStringLiteral("; ")) + QStringLiteral(".");
    return t;
}

void CDownload::lockControls(bool locked)
{
    if (locked) {
        m_locked.clear();
        for (QWidget* w : findChildren<QWidget*>()) {
            if (w == m_cancelWalk || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)))
                continue;
            // The earlier state is kept per widget, so unlocking does not enable a control that
            // was disabled before the walk. Labels and bars are left out because they show the
            // progress.
            m_locked.emplace_back(w, w->isEnabled());
            w->setEnabled(false);
        }
        m_cancelWalk->setEnabled(true);
        return;
    }
    for (auto& [w, was] : m_locked)
        w->setEnabled(was);
    m_locked.clear();
    m_cancelWalk->setEnabled(false);
}

void CDownload::OnCancelWalk()
{
    // m_walk is null when no walk is running, and the call then does nothing.
    if (m_walk)
        m_walk->cancel();
}

// Returns false only when the walk was cancelled. Failures of single controllers stand in
// outcomes, so a caller has to check both. outcomes gets one entry per item, in the order given.
bool CDownload::run(const std::vector<Item>& items, std::vector<Outcome>& outcomes)
{
    CollectTargets();
    // The worker reads this copy, so nothing done to m_targets can change the walk's targets part
    // way.
    const std::array<uint8_t, kMapSize> targets = m_targets;
    outcomes.clear();
    std::vector<int> chosen;
    for (int a = 0; a < 16; ++a)
        if (targets[size_t(a) * kAreaBytes + 259])
            for (int n = 1; n <= 254; ++n)
                if (targets[size_t(a) * kAreaBytes + size_t(n)])
                    chosen.push_back(a << 8 | n);
    // Each item starts with all chosen controllers as not sent; the job moves them to done or
    // failed one at a time. Whatever is left after a cancel is then already the right list.
    for (Item item : items)
        outcomes.push_back({item, {}, {}, chosen});
    CJsonClient* link = m_app.services().get<CJsonClient>();
    // Without the link or the area table there is no controller to serve.
    if (!link || !m_table) {
        for (Outcome& o : outcomes)
            o.notSent.clear();
        return true;
    }
    const AreaNodeTable& table = *m_table;
    const bool huge = settings::kHugeDoorGroupMode.get() != 0;
    const int serverUsers = m_app.modes().userCapacity;
    UserStore users = UserStore::forApp(m_app);
    // The users are read here, on the window thread, once for the whole walk.
    auto snapshot = std::make_shared<UserSnapshot>(users);
    {
        // The record itself is thrown away. The load is made for its effect, bringing the users in
        // before the worker asks for them through rs.user.
        UserRecord first;
        snapshot->load(0, first);
    }
    std::array<QString, 16> names;
    for (int a = 0; a < 16; ++a)
        names[size_t(a)] = areaName(a);

    WindowWorker walk;
    Shown shown;
    WalkDisplay display(walk, shown, DataFolder::join(m_store.dataFolder(), DataFolder::downloadLogFile()));
    // The stores are read on the window thread (an SQL connection belongs to the thread that
    // opened it); the worker asks for each piece.
    AccessRuleDownload::Sources rs;
    // ok is set by reference inside the call, so this relies on walk.call coming back only after
    // the window thread has done the loading. A load that returns 0 is passed on as false. The
    // time zones and door groups work the same way.
    rs.holidays = [this, &walk](HolidayTable& t) {
        bool ok = false;
        walk.call([&] { ok = m_store.LoadHolidays(t) != 0; });
        return ok;
    };
    rs.timeZones = [this, &walk](TimeZoneTable& t) {
        bool ok = false;
        walk.call([&] { ok = m_store.LoadTimeZones(t) != 0; });
        return ok;
    };
    rs.group = [this, &walk](int g) {
        std::optional<AreaDoorGroupRecord> r;
        walk.call([&] { r = m_store.LoadAreaDoorGroup(g); });
        return r;
    };
    rs.user = [snapshot](int u, UserRecord& r) { return snapshot->load(u, r); };
    rs.hugeDoorGroupMode = huge;
    rs.serverUsers = serverUsers;
    rs.userCapacity = users.capacity();

    UserCardDownload::Sources cs;
    cs.user = rs.user;
    // Goes through rs.group, and so through the window thread as well, then copies the bytes into
    // the form this engine takes. It holds rs by reference, so rs must live as long as the walk.
    cs.group = [&rs](int g, std::vector<uint8_t>& rec) {
        const auto r = rs.group(g);
        if (!r)
            return false;
        rec.assign(r->bytes.begin(), r->bytes.end());
        return true;
    };
    cs.doorSet = [this, &walk](int u, UserDoorGroupSet& s) {
        walk.call([&] { s = m_store.LoadUserDoorGroupSet(u); });
        return true;
    };
    cs.antiPassbackPath = users.sidePath("anti");
    cs.sitePath = users.sidePath("Site");
    cs.hugeDoorGroupMode = huge;
    cs.serverUsers = serverUsers;
    cs.userCapacity = users.capacity();

    // Cancel reaches the reply the walk waits for, and the walk's wait for the link.
    CJsonClient::Errand errand;
    walk.setStopper([&errand] { errand.cancel(); });
    const auto job = [&] {
        CJsonClient::Errand::Scope scope(*link, errand);
        // Every chosen controller gets one item before the next item begins. Cancel is checked
        // between controllers, so the exchange under way comes back and is recorded first.
        for (Outcome& o : outcomes) {
            for (int a = 0; a < 16 && !walk.cancelled(); ++a) {
                if (!targets[size_t(a) * kAreaBytes + 259])
                    continue;
                {
                    std::lock_guard l(shown.mutex);
                    shown.lower = 0;
                }
                for (int n = 1; n <= 254 && !walk.cancelled(); ++n) {
                    const int model = table.netFamily(size_t(a), size_t(n));
                    const QString to = QString::asprintf("To %s:%03d", qPrintable(names[size_t(a)]), n);
                    {
                        std::lock_guard l(shown.mutex);
                        // Counts unticked controllers too, so the bar shows the place within the
                        // area and not the share of work done: with only 200 ticked it stands at
                        // 200 during that download.
                        shown.lower = std::min(shown.lower + 1, 256);
                        // The user card case below does not set the target line itself, so it is
                        // set here, and it also runs through the controllers that are passed over.
                        if (o.item == Item::UserCard)
                            shown.target = to;
                    }
                    if (!targets[size_t(a) * kAreaBytes + size_t(n)])
                        continue;
                    const auto target = [&](const QString& t) {
                        std::lock_guard l(shown.mutex);
                        shown.target = t;
                    };
                    AccessRuleDownload rules(*link, table, display, rs);
                    // Starts as success, so an item that does not apply to the model, such as time
                    // zones on model 9, leaves the switch with 1 and counts as done.
                    int result = 1;
                    switch (o.item) {
                    case Item::Clock:
                        target(QString::asprintf("To Area: %d Controller : %d", a, n));
                        result = rules.DownloadClock(a, n);
                        break;
                    case Item::Holiday:
                        target(to);
                        result = rules.DownloadHolidays(a, n);
                        break;
                    case Item::TimeZone:
                        if (model == 9)
                            break;
                        target(to);
                        result = rules.DownloadTimeZones(a, n);
                        break;
                    case Item::DoorGroup:
                        target(to);
                        result = rules.DownloadDoorGroups(a, n);
                        break;
                    case Item::UserCard: {
                        if (model == 14 || model > 22)
                            break;
                        UserCardDownload cards(*link, table, display, cs);
                        result = cards.DownloadUserCards(a, n, model, userCapacityFor(model, serverUsers));
                        break;
                    }
                    case Item::Alias:
                        if (!aliasModel(model))
                            break;
                        target(to);
                        result = rules.DownloadAliasAndStartDate(a, n, model == 22 ? serverUsers : 5000);
                        break;
                    }
                    (result == 1 ? o.done : o.failed).push_back(a << 8 | n);
                    // Taken off only once the result is in. With 01:003 and 01:004 chosen and
                    // Cancel pressed during the first, 01:003 is listed as done or failed and
                    // 01:004 as not sent.
                    std::erase(o.notSent, a << 8 | n);
                }
            }
            if (walk.cancelled())
                break;
        }
    };

    // The four controls follow the walk a few times a second.
    const auto showNow = [&] {
        std::lock_guard l(shown.mutex);
        if (!shown.line.isEmpty())
            m_current->setText(shown.line);
        if (!shown.target.isEmpty())
            m_targetLine->setText(shown.target);
        // The range goes before the value, because QProgressBar ignores a value outside its
        // current range.
        m_upper->setRange(shown.low, shown.high);
        m_upper->setValue(shown.pos);
        m_lower->setValue(std::min(shown.lower, m_lower->maximum()));
    };
    QTimer paint;
    connect(&paint, &QTimer::timeout, this, showNow);
    paint.start(100);
    // Both are set before the walk starts, so that reject and OnCancelWalk can act on it while it
    // runs. m_walk points at a local object and is cleared before that object goes.
    m_walking = true;
    m_walk = &walk;
    lockControls(true);
    walk.run(job);
    lockControls(false);
    m_walk = nullptr;
    m_walking = false;
    paint.stop();
    // Paints what the worker reported after the last timer tick, which would otherwise be lost.
    showNow();
    return !walk.cancelled();
}

bool CDownload::runButton(Item item)
{
    std::vector<Outcome> outcomes;
    const bool finished = run({item}, outcomes);
    // One item always gives one outcome, even when run returns early without a link, so front()
    // has something to read.
    const bool all = finished && outcomes.front().failed.empty();
    if (all) {
        m_targetLine->setText(item == Item::Alias ? QStringLiteral(" --- 100% --- ") : QStringLiteral("100%"));
        // The last node of an area is 254 of 256 steps: the end shows as a whole bar.
        m_lower->setValue(m_lower->maximum());
        platform::MessageBeep(0);
    } else {
        const QString report = walkReport(itemTitle(item), outcomes, !finished);
        m_targetLine->setText(report.section(QLatin1Char('\n'), 0, 0));
        platform::logLine("download", report);
        if (!m_closeAfterWalk)
            platform::MessageBox(report, res::dialogCaption(kTemplate), platform::MB_OK | platform::MB_ICONWARNING);
    }
    // The close asked for during the walk only cancelled it. m_walking is false by now, so this
    // call saves the map and closes the dialog.
    if (m_closeAfterWalk)
        reject();
    return all;
}

void CDownload::OnClock() { runButton(Item::Clock); }
void CDownload::OnHoliday() { runButton(Item::Holiday); }
void CDownload::OnTimeZone() { runButton(Item::TimeZone); }
void CDownload::OnDoorGroup() { runButton(Item::DoorGroup); }
void CDownload::OnUserCard() { runButton(Item::UserCard); }
void CDownload::OnAliasStartDate() { runButton(Item::Alias); }

void CDownload::OnAllItems()
{
    std::vector<Outcome> outcomes;
    // Aliases and start dates are not part of this run and are sent by their own button only. The
    // closing message names these five items, so the two lists must agree.
    const bool finished = run({Item::Clock, Item::Holiday, Item::TimeZone, Item::DoorGroup, Item::UserCard}, outcomes);
    const bool all =
        finished && std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.failed.empty(); });
    if (!all) {
        // What was done and what failed is said, and the dialog stays for another try.
        const QString report = walkReport(text(1092, "All Items"), outcomes, !finished);
        m_targetLine->setText(report.section(QLatin1Char('\n'), 0, 0));
        platform::logLine("download", report);
        if (m_closeAfterWalk)
            reject();
        else
            platform::MessageBox(report, res::dialogCaption(kTemplate), platform::MB_OK | platform::MB_ICONWARNING);
        return;
    }
    m_targetLine->setText(QStringLiteral("100%"));
    m_lower->setValue(m_lower->maximum());
    platform::Beep(2500, 500);
    {
        // The pause before the dialog goes, with the windows still painting.
        QEventLoop wait;
        QTimer::singleShot(500, &wait, &QEventLoop::quit);
        // The buttons are unlocked again by now. Holding back clicks and keys keeps a second
        // download from starting within this half second.
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (m_closeAfterWalk) {
        reject();
        return;
    }
    // Where no sound is heard the beep says nothing: the end is said before the dialog goes.
    platform::MessageBox(QStringLiteral("All Items finished: the clock, the holidays, the time zones, the door groups "
                                        "and the user cards of the chosen controllers."),
                         res::dialogCaption(kTemplate), platform::MB_OK | platform::MB_ICONINFORMATION);
    // The choice just used is kept, as Exit keeps it.
    CollectTargets();
    SaveDownloadMap();
    // accept() does not pass through reject(), which is why the map had to be saved by hand just
    // before.
    accept();
}
