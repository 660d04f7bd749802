/*
 * Builds exporters for writers that deliver events one at a time. makeSink decides by thread
 * whether a sink needs its own database session, lookups wraps the user, department, door and duty
 * name queries in callbacks, and the sink copies each record into the buffer its exporter reads.
 * bind has to come first: without an application the look-ups stay empty.
 */
#include "attendance/AttendanceExportService.h"

#include "attendance/AttendanceStores.h"

#include "core/CClientApp.h"
#include "core/OdbcSession.h"

#include "users/UserStore.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>
#include <type_traits>

// The worker hands over the entry inside its list node: the node is reached through it.
static_assert(std::is_standard_layout_v<CMessageSorting::Node>);
// exportEvent casts an entry pointer to its node, which holds only while the entry is the first
// member.
static_assert(offsetof(CMessageSorting::Node, entry) == 0);

AttendanceExportSink::AttendanceExportSink(std::function<AttendanceExportOptions()> options,
                                           AttendanceExportLookups lookups, std::unique_ptr<OdbcSession> session)
    : m_session(std::move(session)), m_export(m_record.data(), std::move(options), std::move(lookups))
{}

AttendanceExportSink::~AttendanceExportSink() { m_export.Close(); }

void AttendanceExportSink::prepare(int year, int month, int day, int mode)
{
    m_export.ResetCaches();
    m_export.PrepareOutputFile(year, month, day, mode != 0);
}

bool AttendanceExportSink::isReaderSelected(uint8_t, uint8_t reader) { return m_export.IsReaderSelected(-1, reader); }

void AttendanceExportSink::exportEvent(const uint8_t record[EventRecord::kSize], const CMessageSorting::Entry* entry)
{
    // The exporter got the address of m_record when it was constructed, so each event must be
    // copied there before ExportRecord. A null entry stays null through the cast.
    std::memcpy(m_record.data(), record, EventRecord::kSize);
    m_export.ExportRecord(reinterpret_cast<const CMessageSorting::Node*>(entry));
}

AttendanceExportLookups AttendanceExportService::lookups(OdbcSession* session)
{
    AttendanceExportLookups l;
    CClientApp* app = m_app;
    if (!app)
        return l;
    UserStoreConfig config = UserStore::configFor(*app);
    if (session)
        config.session = session;
    // The configuration is captured by value, so the callback still works after this function
    // returns. The session in it is only a pointer and must outlive the callback.
    l.user = [config](int address) -> std::optional<AttendanceExportLookups::UserBytes> {
        UserStore store(config);
        UserRecord r;
        if (store.LoadUserRecord(address, r) != 1)
            return std::nullopt;
        AttendanceExportLookups::UserBytes out;
        std::memcpy(out.data(), r.data(), out.size());
        return out;
    };
    // A directory that is not registered leaves its callback empty.
    if (auto* d = app->services().get<DepartmentDirectory>())
        l.department = [d](int level, int number) { return d->departmentName(level, number); };
    if (auto* d = app->services().get<DoorDirectory>())
        l.doorName = [d](int area, int door) { return d->doorName(area, door); };
    // The names as the application holds them now (the worker's sink lives for many runs).
    AttendanceStores* stores = &m_stores;
    l.dutyName = [stores](int group) {
        const DutyStore::Names names = stores->dutyNamesCopy();
        return group >= 0 && group < int(names.size()) ? names[size_t(group)] : QString();
    };
    // Folder and mode are fixed at this moment, unlike the duty names, which are fetched at each
    // call.
    l.dataFolder = app->dataFolder();
    l.hugeDoorGroupMode = app->modes().HugeDoorGroupMode;
    return l;
}

std::unique_ptr<WorkerExportSink> AttendanceExportService::makeSink()
{
    CClientApp* app = m_app;
    std::unique_ptr<OdbcSession> own;
    const QCoreApplication* qapp = QCoreApplication::instance();
    // Without a Qt application object the caller counts as the user-interface thread, so no second
    // session is opened.
    const bool uiThread = !qapp || QThread::currentThread() == qapp->thread();
    if (app && app->modes().SqlDatabaseMode && !uiThread) {
        const OdbcSession& ui = app->odbc();
        own = std::make_unique<OdbcSession>();
        own->SetDataSourceName(ui.GetDataSourceName());
        own->SetDatabaseName(ui.GetDatabaseName());
        own->Connect(ui.GetUserName(), ui.GetPassword());
    }
    // The raw pointer stays valid after the move below, because only ownership passes to the sink.
    // It is null when no session was made, which keeps the configured one.
    AttendanceExportLookups l = lookups(own.get());
    return std::make_unique<AttendanceExportSink>(optionsSource(), std::move(l), std::move(own));
}
