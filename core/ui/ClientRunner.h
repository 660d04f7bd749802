#pragma once
// The client's start-up and exit with a display: the application object's environment over
// the real libraries, the server link, the storage set-up and the main frame.
#include "core/CClientApp.h"

#include <QStringList>

#include <functional>
#include <memory>

class CMainFrame;
class SingleInstance;
class CJsonClient;
class AreaNodeTable;
struct ServerInfo;

class ClientRunner : public ClientEnvironment {
public:
    explicit ClientRunner(SubsystemList subsystems = {});
    ~ClientRunner() override;

    CClientApp& app() { return *m_app; }
    CMainFrame* frame() const { return m_frame; }
    CJsonClient* link() const { return m_link.get(); }
    // The log-in prompt the frame will use (tests answer it); set before start().
    void setLoginPrompt(std::function<bool(CMainFrame&)> p) { m_loginPrompt = std::move(p); }

    // InitInstance; false when the program is to end (ExitInstance has then run).
    bool start(const QStringList& args);
    // Destroys the frame (stopping its worker) and runs ExitInstance.
    int finish();

    bool initNetworkLibraries() override;
    void uninitNetworkLibraries() override;
    bool raiseFirstCopy() override;
    bool linkInit(CClientApp&) override;
    bool openServer(CClientApp&) override;
    bool reloadServer(CClientApp&) override;
    int setupOdbcDataSource(CClientApp&) override;
    int createDatabaseSchema(CClientApp&) override;
    void loadConfirmSettings(CClientApp&) override;
    void setWaitCursor(bool on) override;
    bool createMainFrame(CClientApp&) override;
    void openFloorPlan(const QString& path) override;
    void openEventFile(const QString& path) override;
    void showMainFrame() override;
    bool loadShowStates() override;
    void saveShowStates() override;

private:
    // The exchange of server information and tables; beside: behind the link's wait window.
    bool serverInfo(CClientApp& app, bool beside);

    std::unique_ptr<CClientApp> m_app;
    CMainFrame* m_frame = nullptr;
    std::unique_ptr<SingleInstance> m_single;
    std::unique_ptr<CJsonClient> m_link;
    std::unique_ptr<AreaNodeTable> m_table;
    std::unique_ptr<ServerInfo> m_info;
    bool m_netUp = false, m_mimeUp = false, m_mailUp = false;
    int m_cursorDepth = 0;
    std::function<bool(CMainFrame&)> m_loginPrompt;
};
