#pragma once
// The live tail's view of the main window: its flags, minimise and restore, the cursor and
// the alert pop-up.
#include "monitor/ui/CMsgView.h"

#include <QPointer>

class CMainFrame;

class MainFrameHost : public MonitorHost {
public:
    bool minimized() override;
    bool loggedOutByMinimise() override;
    void clearLoggedOutByMinimise() override;
    void minimise() override;
    void restore() override;
    QPoint cursor() override;
    void showAlert(const QString& title, const QString& text, const QString& soundPath) override;

private:
    CMainFrame* frame();
    QPointer<CMainFrame> m_frame;
};
