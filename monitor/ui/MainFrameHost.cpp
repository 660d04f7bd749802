#include "monitor/ui/MainFrameHost.h"

#include "core/ui/CMainFrame.h"

#include <QApplication>
#include <QCursor>

CMainFrame* MainFrameHost::frame()
{
    if (!m_frame)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<CMainFrame*>(w)) {
                m_frame = f;
                break;
            }
    return m_frame;
}

bool MainFrameHost::minimized() { return frame() && frame()->minimizedFlag(); }
bool MainFrameHost::loggedOutByMinimise() { return frame() && frame()->loggedOutByMinimise(); }

void MainFrameHost::clearLoggedOutByMinimise()
{
    if (frame())
        frame()->clearLoggedOutByMinimise();
}

void MainFrameHost::minimise()
{
    if (!frame())
        return;
    frame()->showMinimized();
    frame()->setMinimizedFlag(true);
}

void MainFrameHost::restore()
{
    if (!frame())
        return;
    frame()->showNormal();
    frame()->setMinimizedFlag(false);
}

QPoint MainFrameHost::cursor() { return QCursor::pos(); }

void MainFrameHost::showAlert(const QString& title, const QString& text, const QString& soundPath)
{
    if (!frame())
        return;
    frame()->SetInfoStrings(title, text, soundPath);
    frame()->postFrameMessage(MsgAlertPopup, nullptr, 2);
}
