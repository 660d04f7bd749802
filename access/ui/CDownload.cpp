#include "access/ui/CDownload.h"

#include "access/AccessRuleDownload.h"
#include "access/AccessStore.h"
#include "access/UserCardDownload.h"
#include "access/UserSnapshot.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/ui/DialogLayout.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Sound.h"
#include "platform/StoreFile.h"
#include "res/Resources.h"
#include "users/DownloadTargets.h"
#include "users/DownloadWalk.h"
#include "users/UserStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

namespace {

QString text(uint32_t id, const char* fallback)
{
    const QString t = res::controlText(CDownload::kTemplate, id);
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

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
    for (int k = 0; k < 32; ++k) {
        auto* b = new QCheckBox(this);
        b->setObjectName(QString::number(2052 + k));
        m_boxes[size_t(k)] = b;
        g->addWidget(b, 1 + k / 8, k % 8);
    }
    for (int p = 0; p < 8; ++p) {
        auto* b = new QPushButton(QString::asprintf("%03d ~ %03d", 32 * p + 1, p == 7 ? 254 : 32 * p + 32), this);
        b->setObjectName(QString::number(2084 + p));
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
    connect(online, &QPushButton::clicked, this, &CDownload::OnAllOnline);
    connect(none, &QPushButton::clicked, this, &CDownload::OnDeselectAll);
    connect(m_areaCombo, &QComboBox::activated, this, &CDownload::OnAreaSelected);

    // Opening: the server's information again (the answer is not needed here).
    if (auto* link = m_app.services().get<CJsonClient>())
        link->OpenServer(true);
    m_lower->setRange(0, 256);
    m_lower->setValue(0);
    m_upper->setRange(0, 100);
    m_upper->setValue(0);
    // The file is made when missing and kept as it is; only a whole table is a choice.
    if (!platform::storefile::exists(mapPath()))
        platform::storefile::replace(mapPath(), QByteArray());
    DownloadTargets loaded;
    if (loaded.load(mapPath()))
        m_targets = loaded.bytes();
    m_verify->setChecked(false);
    for (int a = 0; a < 16; ++a)
        m_areaCombo->addItem(QString::asprintf("%02d:", a) + areaName(a));
    m_areaCombo->setCurrentIndex(0);
    ShowTargetPage(0);
}

QString CDownload::mapPath() const { return DataFolder::join(m_store.dataFolder(), DataFolder::downloadTargetsFile()); }

QString CDownload::areaName(int area) const { return m_table ? m_table->areaName(size_t(area)) : QString(); }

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
        const int n = 32 * page + 1 + k;
        m_boxes[size_t(k)]->setText(QString::asprintf("%03d", n));
        m_boxes[size_t(k)]->setChecked(node(m_area, n) != 0);
    }
}

void CDownload::CollectTargets()
{
    for (int k = 0; k < 32; ++k)
        node(m_area, 32 * m_page + 1 + k) = m_boxes[size_t(k)]->isChecked() ? 1 : 0;
    for (int a = 0; a < 16; ++a) {
        bool any = false;
        for (int n = 1; n <= 254 && !any; ++n)
            any = node(a, n) != 0;
        const bool inUse = m_table && (m_table->areaFlag(size_t(a)) & 2);
        m_targets[size_t(a) * kAreaBytes + 259] = inUse && any ? 1 : 0;
    }
}

void CDownload::OnPage(int page)
{
    CollectTargets();
    ShowTargetPage(page);
}

void CDownload::OnAreaSelected(int area)
{
    CollectTargets();
    if (area == m_area)
        return;
    m_area = area;
    ShowTargetPage(m_page);
}

void CDownload::OnAllOnline()
{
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
    ShowTargetPage(m_page);
}

void CDownload::SaveDownloadMap()
{
    platform::storefile::replace(
        mapPath(), QByteArray(reinterpret_cast<const char*>(m_targets.data()), qsizetype(m_targets.size())));
    settings::kDataVerify.set(m_verify->isChecked() ? 1 : 0);
}

void CDownload::reject()
{
    CollectTargets();
    SaveDownloadMap();
    QDialog::reject();
}

// -- progress ---------------------------------------------------------------------------------

void CDownload::repaintProgress(bool now)
{
    // The engines hold this thread: paint the four controls directly, a few times a second.
    const uint64_t t = platform::Clock::current().tickMs();
    if (!now && t - m_lastPaint < 200)
        return;
    m_lastPaint = t;
    for (QWidget* w : {static_cast<QWidget*>(m_current), static_cast<QWidget*>(m_upper),
                       static_cast<QWidget*>(m_targetLine), static_cast<QWidget*>(m_lower)})
        if (w->isVisible())
            w->repaint();
}

void CDownload::setLine(const QString& t)
{
    m_current->setText(t);
    repaintProgress();
}

void CDownload::setRange(int low, int high) { m_upper->setRange(low, std::max(low, high)); }

void CDownload::setPos(int pos)
{
    m_upper->setValue(std::clamp(pos, m_upper->minimum(), m_upper->maximum()));
    repaintProgress();
}

void CDownload::step()
{
    if (m_upper->value() < m_upper->maximum())
        m_upper->setValue(m_upper->value() + 1);
    repaintProgress();
}

void CDownload::log(int area, int node, const QString& t)
{
    DownloadLog(DataFolder::join(m_store.dataFolder(), DataFolder::downloadLogFile())).WriteDownloadLog(area, node, t);
}

// -- commands ---------------------------------------------------------------------------------

void CDownload::run(Item item)
{
    CollectTargets();
    CJsonClient* link = m_app.services().get<CJsonClient>();
    // Without the link or the area table there is no controller to serve.
    if (!link || !m_table) {
        m_targetLine->setText(item == Item::Alias ? QStringLiteral(" --- 100% --- ") : QStringLiteral("100%"));
        m_completed = true;
        platform::MessageBeep(0);
        return;
    }
    const AreaNodeTable& table = *m_table;
    const bool huge = settings::kHugeDoorGroupMode.get() != 0;
    const int serverUsers = m_app.modes().userCapacity;
    UserStore users = UserStore::forApp(m_app);
    auto snapshot = std::make_shared<UserSnapshot>(users);

    AccessRuleDownload::Sources rs;
    rs.holidays = [this](HolidayTable& t) { return m_store.LoadHolidays(t) != 0; };
    rs.timeZones = [this](TimeZoneTable& t) { return m_store.LoadTimeZones(t) != 0; };
    rs.group = [this](int g) { return m_store.LoadAreaDoorGroup(g); };
    rs.user = [snapshot](int u, UserRecord& r) { return snapshot->load(u, r); };
    rs.hugeDoorGroupMode = huge;
    rs.serverUsers = serverUsers;
    rs.userCapacity = users.capacity();

    UserCardDownload::Sources cs;
    cs.user = rs.user;
    cs.group = [this](int g, std::vector<uint8_t>& rec) {
        const auto r = m_store.LoadAreaDoorGroup(g);
        if (!r)
            return false;
        rec.assign(r->bytes.begin(), r->bytes.end());
        return true;
    };
    cs.doorSet = [this](int u, UserDoorGroupSet& s) {
        s = m_store.LoadUserDoorGroupSet(u);
        return true;
    };
    cs.antiPassbackPath = users.sidePath("anti");
    cs.sitePath = users.sidePath("Site");
    cs.hugeDoorGroupMode = huge;
    cs.serverUsers = serverUsers;
    cs.userCapacity = users.capacity();

    for (int a = 0; a < 16; ++a) {
        if (!m_targets[size_t(a) * kAreaBytes + 259])
            continue;
        m_lower->setValue(0);
        for (int n = 1; n <= 254; ++n) {
            m_lower->setValue(std::min(m_lower->value() + 1, m_lower->maximum()));
            const int model = table.netFamily(size_t(a), size_t(n));
            const QString to = QString::asprintf("To %s:%03d", qPrintable(areaName(a)), n);
            if (item == Item::UserCard)
                m_targetLine->setText(to);
            repaintProgress();
            if (!node(a, n))
                continue;
            AccessRuleDownload rules(*link, table, *this, rs);
            switch (item) {
            case Item::Clock:
                m_targetLine->setText(QString::asprintf("To Area: %d Controller : %d", a, n));
                rules.DownloadClock(a, n);
                break;
            case Item::Holiday:
                m_targetLine->setText(to);
                rules.DownloadHolidays(a, n);
                break;
            case Item::TimeZone:
                if (model == 9)
                    break;
                m_targetLine->setText(to);
                rules.DownloadTimeZones(a, n);
                break;
            case Item::DoorGroup:
                m_targetLine->setText(to);
                rules.DownloadDoorGroups(a, n);
                break;
            case Item::UserCard: {
                if (model == 14 || model > 22)
                    break;
                UserCardDownload cards(*link, table, *this, cs);
                cards.DownloadUserCards(a, n, model, userCapacityFor(model, serverUsers));
                break;
            }
            case Item::Alias:
                if (!aliasModel(model))
                    break;
                m_targetLine->setText(to);
                rules.DownloadAliasAndStartDate(a, n, model == 22 ? serverUsers : 5000);
                break;
            }
            repaintProgress(true);
        }
    }
    m_targetLine->setText(item == Item::Alias ? QStringLiteral(" --- 100% --- ") : QStringLiteral("100%"));
    // The last node of an area is 254 of 256 steps: the end shows as a whole bar.
    m_lower->setValue(m_lower->maximum());
    m_completed = true;
    platform::MessageBeep(0);
    repaintProgress(true);
}

void CDownload::OnClock() { run(Item::Clock); }
void CDownload::OnHoliday() { run(Item::Holiday); }
void CDownload::OnTimeZone() { run(Item::TimeZone); }
void CDownload::OnDoorGroup() { run(Item::DoorGroup); }
void CDownload::OnUserCard() { run(Item::UserCard); }
void CDownload::OnAliasStartDate() { run(Item::Alias); }

void CDownload::OnAllItems()
{
    m_completed = false;
    OnClock();
    for (void (CDownload::*next)() :
         {&CDownload::OnHoliday, &CDownload::OnTimeZone, &CDownload::OnDoorGroup, &CDownload::OnUserCard}) {
        if (!m_completed)
            return;
        m_completed = false;
        (this->*next)();
    }
    if (!m_completed)
        return;
    platform::Beep(2500, 500);
    QThread::msleep(500);
    // Where no sound is heard the beep says nothing: the end is said before the dialog goes.
    platform::MessageBox(QStringLiteral("All Items finished: the clock, the holidays, the time zones, the door groups "
                                        "and the user cards of the chosen controllers."),
                         res::dialogCaption(kTemplate), platform::MB_OK | platform::MB_ICONINFORMATION);
    // The choice just used is kept, as Exit keeps it.
    CollectTargets();
    SaveDownloadMap();
    accept();
}
