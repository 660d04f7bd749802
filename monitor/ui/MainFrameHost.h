#pragma once
// The live tail's view of the main window: its flags, minimise and restore, the cursor and
// the alert pop-up.
#include "monitor/ui/CMsgView.h"

#include <QPointer>

class CClientApp;
class CMainFrame;

class MainFrameHost : public MonitorHost {
public:
    explicit MainFrameHost(CClientApp& app) : m_app(app) {}
    bool minimized() override;
    bool loggedOutByMinimise() override;
    void clearLoggedOutByMinimise() override;
    void minimise() override;
    void restore() override;
    QPoint cursor() override;
    void showAlert(const QString& title, const QString& text, const QString& soundPath) override;
    std::vector<CMsgView*> listViews() override;
    void activateView(CMsgView* view) override;
    void closeView(CMsgView* view) override;
    bool openList(const QString& path, int mode) override;
    QWidget* findWindow(uint32_t titleId) override;
    void runFrameCommand(uint32_t id) override;
    bool allowed(uint32_t id) override;

private:
    CMainFrame* frame();
    CClientApp& m_app;
    QPointer<CMainFrame> m_frame;
};
