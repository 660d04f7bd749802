/*
 * Card text is imported or exported by one routine, run(), where the presence of file bytes
 * decides the direction. It first has an open editor store its names, then sets up the stores and,
 * for an import with a link and a node table, a download for each user the transfer hands over.
 * The editor is reached through a shared pointer under a mutex and by calls queued to its own
 * thread. After an import the editor is asked to reload.
 */
#include "users/ui/CardTextJobs.h"

#include "core/contracts/AccessServices.h"
#include "core/contracts/AttendanceTables.h"
#include "users/CardTextTransfer.h"
#include "users/DepartmentStore.h"
#include "users/DownloadWalk.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/DownloadSources.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/OdbcSession.h"
#include "core/ThreadSession.h"
#include "core/ui/CMainFrame.h"

#include "platform/Log.h"

#include <chrono>
#include <future>
#include <optional>
#include <utility>

namespace {

// Guards g_editor, which the editor sets and clears while the worker reads it.
std::mutex g_editorMutex;
CCardEdit* g_editor = nullptr;

// Nobody answers at the worker: a question is a log line and no retry. The last text is
// kept for the download log of the controller that failed.
struct LoggedQuestions : DownloadQuestions {
    QString last;
    bool retry(const QString& text) override
    {
        platform::logLine("users", text);
        last = text;
        return false;
    }
    void notice(const QString& text) override
    {
        platform::logLine("users", text);
        last = text;
    }
    // Hands the text over once and empties it, so a later failure cannot show it again. With
    // nothing kept, address 7 gives the general sentence with 7 in it.
    QString take(int addr)
    {
        QString t = std::exchange(last, QString()).trimmed();
        return t.isEmpty() ? QString::asprintf("Download failed, %d download had skiped !", addr) : t;
    }
};

// Runs fn on the editor's thread when an editor is open; waits for it at most a while, so a
// busy or closing window never holds the worker.
bool onEditor(std::function<void(CCardEdit&)> fn, bool wait)
{
    // Shared with the queued call, because after a timeout this function returns while the call
    // may still run and set the promise.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    {
        // The lock covers the test and the posting, so editorClosed() cannot come between them. It
        // is released before the wait; otherwise an editor that is closing would block on the
        // mutex while the worker waits for it.
        std::lock_guard l(g_editorMutex);
        if (!g_editor)
            return false;
        QMetaObject::invokeMethod(
            g_editor,
            [fn, done, e = QPointer<CCardEdit>(g_editor)] {
                if (e)
                    fn(*e);
                done->set_value();
            },
            Qt::QueuedConnection);
    }
    if (wait && f.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        platform::logLine("users", QStringLiteral("the user editor did not answer; card text goes on"));
    // True means that the call was queued, not that it has run.
    return true;
}

}  // namespace

void CardTextJobs::editorOpened(CCardEdit* editor)
{
    std::lock_guard l(g_editorMutex);
    g_editor = editor;
}

void CardTextJobs::editorClosed(CCardEdit* editor)
{
    std::lock_guard l(g_editorMutex);
    // An editor that closes after another has registered must not clear the newer one's pointer.
    if (g_editor == editor)
        g_editor = nullptr;
}

bool CardTextJobs::importFile(const QString& path, const QByteArray& bytes) { return run(path, &bytes); }
bool CardTextJobs::exportUsers(const QString& path) { return run(path, nullptr); }

bool CardTextJobs::run(const QString& path, const QByteArray* bytes)
{
    const bool import = bytes != nullptr;
    // The editor's names that are not stored yet go first, so the transfer sees them.
    const bool editorOpen = onEditor([](CCardEdit& e) { e.FlushPendingNames(); }, true);

    UserStoreConfig config = UserStore::configFor(m_app);
    std::unique_ptr<OdbcSession> session;
    // Declared after session and so destroyed before it, which keeps the session alive as long as
    // this thread's reference to it.
    std::optional<ThreadSession> onThisThread;
    if (config.sql) {
        const OdbcSession& account = m_app.odbc();
        session = std::make_unique<OdbcSession>();
        session->SetDataSourceName(account.GetDataSourceName());
        session->SetDatabaseName(account.GetDatabaseName());
        // Without a session nothing is transferred, though the editor's names have already been
        // asked for.
        if (!session->Connect(account.GetUserName(), account.GetPassword())) {
            platform::logLine("users", QStringLiteral("card text: no database session"));
            return false;
        }
        config.session = session.get();
        // The other subsystems' stores (duty names, door sets, door groups) read through the
        // application: on this thread they get this session, never the window thread's.
        onThisThread.emplace(*session);
    }
    DepartmentStore deps(config.sql, config.session, config.usersFile, config.codePage);
    DepartmentNames first, second;
    deps.LoadDepartments(1, first);
    deps.LoadDepartments(2, second);
    QStringList duty;
    DutyNameStore* dutyStore = m_app.services().get<DutyNameStore>();
    if (dutyStore)
        duty = dutyStore->loadDutyNames();

    CardTextTransfer::Hooks hooks;
    hooks.doorSets = m_app.services().get<UserDoorSets>();
    hooks.report = [](const QString& text) { platform::logLine("users", text); };
    LoggedQuestions questions;
    DownloadTargets targets;
    DownloadLog log(m_app.dataPath(DataFolder::downloadLogFile()));
    std::unique_ptr<UserDownload> download;
    CJsonClient* link = m_app.services().get<CJsonClient>();
    const AreaNodeTable* table = m_app.services().get<AreaNodeTable>();
    // In the other cases hooks.download stays empty: for an export, or when the link or the node
    // table is absent.
    if (import && link && table) {
        targets.load(m_app.dataPath(DataFolder::downloadTargetsFile()));
        log.clear();  // the whole skipped-controller table
        download =
            std::make_unique<UserDownload>(*link, *table, questions, userDownloadSources(m_app),
                                           [&log](int a, int n, const QString& t) { log.WriteDownloadLog(a, n, t); });
        // The hook captures locals by reference, so it is valid only inside run(). transfer is
        // declared after them and goes first.
        hooks.download = [&](int address, UserRecord& record) {
            DownloadWalk walk{targets,
                              log,
                              *table,
                              *download,
                              questions,
                              nullptr,
                              [&questions](int addr) { return questions.take(addr); }};
            // Cleared for each user, so that a text left by the previous one is not logged against
            // this one.
            questions.last.clear();
            walk.DownloadToTargets(address, record, true);
        };
    }
    hooks.departments = &deps;
    hooks.dutyNames = dutyStore;
    CardTextTransfer transfer(UserStore(config), first, second, duty, hooks);
    const bool ok = import ? transfer.importBytes(path, *bytes, cardtext::Format::fromProfile(),
                                                  CardTextTransfer::ImportRange::fromProfile())
                           : transfer.exportFile(path);
    if (import && ok)
        CMainFrame::showDone(
            QStringLiteral("Card import: %1 users imported from %2").arg(transfer.imported()).arg(path));
    // The reload follows a failed import too, since some users may have been stored by then. It is
    // not waited for, and an editor closed in the meantime is simply not reached.
    if (editorOpen && import)
        onEditor([](CCardEdit& e) { e.ReloadAfterImport(); }, false);
    return ok;
}
