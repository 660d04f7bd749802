/*
 * Serves as the environment of the application object: it brings up the network libraries, the
 * server link, the storage and the main frame, and takes them down again. linkInit has to come
 * before the server exchanges and the polling operations, because they use m_link without testing
 * it. The link fills m_info, from which the results are copied into the shared core state. On the
 * way out the frame goes before the link, and the link before ExitInstance.
 */
#include "core/ui/ClientRunner.h"
#include "core/CoreState.h"

#include "core/ui/SearchDlgProgress.h"

#include "core/ShowStates.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/SingleInstance.h"

#include "core/DatabaseSchema.h"
#include "core/StorageSetup.h"
#include "core/ui/CDlgOdbcConnector.h"

#include "platform/Log.h"

#include <QApplication>
#include <QCursor>

#include "TovrinMail.h"
#include "TovrinMime.h"
#include "TovrinNet.h"
#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/ServerInfo.h"
#include "core/ui/CDorielServerIP.h"

ClientRunner::ClientRunner(SubsystemList subsystems) : m_app(std::make_unique<CClientApp>(this, std::move(subsystems)))
{}

// The frame refers to the application object and the link, so it is deleted before the members are
// destroyed. After finish() the pointer is null and nothing happens here.
ClientRunner::~ClientRunner() { delete m_frame; }

bool ClientRunner::start(const QStringList& args)
{
    if (m_app->InitInstance(args))
        return true;
    finish();
    return false;
}

int ClientRunner::finish()
{
    // The frame goes first: it stops its timer and waits for the worker.
    delete m_frame;
    m_frame = nullptr;
    // Withdrawn from the services before the link is destroyed, so that ExitInstance and the
    // subsystems cannot be handed a dangling pointer.
    m_app->services().provide<CJsonClient>(nullptr);
    m_link.reset();
    return m_app->ExitInstance();
}

// Each flag is set as soon as its library is up. If the MIME step fails, only m_netUp is true and
// uninitNetworkLibraries closes just that one.
bool ClientRunner::initNetworkLibraries()
{
    if (!InetInitializeW())
        return false;
    m_netUp = true;
    if (!MimeInitializeW(0))
        return false;
    m_mimeUp = true;
    if (!SmtpInitializeW(0))
        return false;
    m_mailUp = true;
    return true;
}

// Closes in the reverse order of the start. The flags are cleared on the way, so a second call
// does nothing.
void ClientRunner::uninitNetworkLibraries()
{
    if (m_mailUp)
        SmtpUninitialize();
    m_mailUp = false;
    if (m_mimeUp)
        MimeUninitialize();
    m_mimeUp = false;
    if (m_netUp)
        InetUninitialize();
    m_netUp = false;
}

// True means that a first copy answered and this one should end. Otherwise this copy becomes the
// one that listens for later copies.
bool ClientRunner::raiseFirstCopy()
{
    m_single = std::make_unique<SingleInstance>();
    if (m_single->askFirstCopy())
        return true;
    m_single->listen();
    QObject::connect(m_single.get(), &SingleInstance::raiseRequested, [this] {
        platform::logLine("startup", QStringLiteral("raised by a second copy"));
        // Answered first: the second copy must not wait for the log-in the frame may ask.
        if (m_frame)
            QMetaObject::invokeMethod(m_frame, &CMainFrame::comeForward, Qt::QueuedConnection);
    });
    return false;
}

bool ClientRunner::linkInit(CClientApp& app)
{
    // The link is given only a pointer to the prompt; static storage keeps it valid after this
    // method returns.
    static DorielServerIPPrompt prompt;
    m_table = std::make_unique<AreaNodeTable>(app.areaNodeTable());
    m_info = std::make_unique<ServerInfo>();
    m_link = std::make_unique<CJsonClient>(coreState(app).serverIp, coreState(app).serverPort);
    m_link->setAddressPrompt(&prompt);
    // "Start Controller Polling" reloads up to 16 areas with retries: the wait window shows
    // how far it is.
    m_link->setProgressFactory(&SearchDlgProgress::make);
    // The link works on the table and the server information through plain pointers; both stay
    // owned by this object.
    m_link->attach(m_table.get(), m_info.get());
    // The subsystems' downloads and dialogs reach the link and the table through the services.
    app.services().provide<CJsonClient>(m_link.get());
    app.services().provide<AreaNodeTable>(m_table.get());
    return m_link->Init() == 1;
}

bool ClientRunner::openServer(CClientApp& app) { return serverInfo(app, false); }

bool ClientRunner::reloadServer(CClientApp& app) { return serverInfo(app, true); }

// Only a result of 1 counts as success. On failure the core state keeps its former folders, modes
// and database setting.
bool ClientRunner::serverInfo(CClientApp& app, bool beside)
{
    if (m_link->OpenServer(beside) != 1)
        return false;
    ClientCoreState& core = coreState(app);
    core.serverFolder = m_info->serverPath;
    core.clientFolder = m_info->clientPath;
    core.modes.userCapacity = m_info->users;
    core.modes.dutyType = m_info->dutyType;
    core.databaseUsed = m_info->dbUsed;
    return true;
}

int ClientRunner::setupOdbcDataSource(CClientApp& app)
{
    StorageSetup setup(app.odbc(), app.dataFolder());
    setup.setAccountPrompt(CDlgOdbcConnector::prompt(nullptr));
    return setup.SetupOdbcDataSource();
}

int ClientRunner::createDatabaseSchema(CClientApp& app)
{
    return CreateDatabaseSchema(app.odbc(), app.schemaFillers());
}

void ClientRunner::loadConfirmSettings(CClientApp& app) { app.settings.LoadConfirmSettings(); }

// The depth is 0 or 1 and not a count: two calls with true are undone by a single false. This way
// the runner never holds more than one entry on Qt's stack of override cursors.
void ClientRunner::setWaitCursor(bool on)
{
    if (!qApp)
        return;
    if (on && m_cursorDepth == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_cursorDepth = 1;
    } else if (!on && m_cursorDepth) {
        QApplication::restoreOverrideCursor();
        m_cursorDepth = 0;
    }
}

bool ClientRunner::createMainFrame(CClientApp& app)
{
    m_frame = new CMainFrame(app);
    // The prompt and the polling operations are handed over before create(), so that the frame has
    // them from the start of its set-up.
    if (m_loginPrompt)
        m_frame->setLoginPrompt(m_loginPrompt);
    // The operations capture this object and look m_link up at each call, so they use the link
    // that is current then.
    m_frame->setPollingOps([this](CClientApp& a, QWidget* frame) {
        PollingLinkOps ops;
        ops.disconnect = [this] { m_link->Disconnect(); };
        ops.askAddress = [frame](QString& ip, QString& port) {
            // The dialog starts from the stored address, as at every connection failure.
            CDorielServerIP dlg(frame);
            // ip and port are written only when the dialog ends with 1, so a cancelled one leaves
            // the caller's values as they were.
            if (dlg.DoModal() != 1)
                return false;
            ip = dlg.m_ip;
            port = dlg.m_port;
            return true;
        };
        // A failure comes back to the command, so the operator is asked once per attempt.
        ops.connect = [this](const QString& ip, int port) { return m_link->ConnectTo(ip, port) == 1; };
        // Takes over the server folder alone, unlike serverInfo, which also refreshes the client
        // folder, the modes and the database setting.
        ops.openServer = [this, &a] {
            setWaitCursor(true);
            const bool ok = m_link->OpenServer(true) == 1;
            setWaitCursor(false);
            if (ok)
                coreState(a).serverFolder = m_info->serverPath;
            return ok;
        };
        return ops;
    });
    return m_frame->create();
}

// Without a frame the request is dropped, not kept for later; openEventFile and showMainFrame do
// the same.
void ClientRunner::openFloorPlan(const QString& path)
{
    if (m_frame)
        m_frame->openFloorPlanWindow(path);
}

void ClientRunner::openEventFile(const QString& path)
{
    if (m_frame)
        m_frame->openEventWindow(path, 0);
}

void ClientRunner::showMainFrame()
{
    if (m_frame)
        m_frame->ShowMainFrame();
}

bool ClientRunner::loadShowStates()
{
    ShowStates::instance().load();
    return true;
}

void ClientRunner::saveShowStates() { ShowStates::instance().save(); }
