/*
 * Serves the event monitor's requests about the main window by finding the frame among the
 * application's top-level widgets and passing the calls on to it. Methods that need the frame ask
 * frame() each time, and without one they fall back to false, an empty list or doing nothing.
 * Restoring the frame and closing a list are queued to the event loop, because the code that asked
 * may still be running inside the object concerned.
 */
#include "monitor/ui/MainFrameHost.h"

#include "core/ui/CMainFrame.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"

#include "res/Resources.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <QApplication>
#include <QCursor>

CMainFrame* MainFrameHost::frame()
{
    // The QPointer turns null when the frame is destroyed, so the next call searches again; a
    // failed search is not remembered either.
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
    // After the tick: the way back may ask for a log-in, which must not run inside it.
    QMetaObject::invokeMethod(frame(), &CMainFrame::comeForward, Qt::QueuedConnection);
}

QPoint MainFrameHost::cursor() { return QCursor::pos(); }

void MainFrameHost::showAlert(const QString& title, const QString& text, const QString& soundPath)
{
    if (!frame())
        return;
    // The posted message carries no text, so the strings must be in the frame before it goes out.
    frame()->SetInfoStrings(title, text, soundPath);
    frame()->postFrameMessage(MsgAlertPopup, nullptr, 2);
}

namespace {
QMdiSubWindow* windowOf(QWidget* w)
{
    // Starts at the widget itself and climbs its parents; null, or a widget outside the MDI area,
    // gives nullptr.
    for (; w; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w))
            return sub;
    return nullptr;
}
}  // namespace

std::vector<CMsgView*> MainFrameHost::listViews()
{
    std::vector<CMsgView*> views;
    if (!frame() || !frame()->mdiArea())
        return views;
    // A sub-window may have no content widget. findChildren looks at all depths below that widget
    // but does not return the widget itself.
    for (QMdiSubWindow* sub : frame()->mdiArea()->subWindowList())
        if (sub->widget())
            for (CMsgView* v : sub->widget()->findChildren<CMsgView*>())
                views.push_back(v);
    return views;
}

void MainFrameHost::activateView(CMsgView* view)
{
    if (QMdiSubWindow* sub = windowOf(view); sub && frame())
        frame()->mdiArea()->setActiveSubWindow(sub);
}

void MainFrameHost::closeView(CMsgView* view)
{
    // Closed once the command that asked has returned: the view may be the caller.
    if (QMdiSubWindow* sub = windowOf(view))
        QMetaObject::invokeMethod(sub, &QMdiSubWindow::close, Qt::QueuedConnection);
}

bool MainFrameHost::openList(const QString& path, int mode)
{
    return frame() && frame()->openEventWindow(path, mode) != nullptr;
}

QWidget* MainFrameHost::findWindow(uint32_t titleId)
{
    // The match is on the exact title text from the resources, and hidden windows are passed over.
    const QString title = res::str(titleId);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

void MainFrameHost::runFrameCommand(uint32_t id)
{
    if (frame())
        frame()->runCommand(id);
}

bool MainFrameHost::allowed(uint32_t id)
{
    // The frame knows the rules the window entries bring.
    if (frame())
        return frame()->commandAllowed(id);
    // Without a frame, the command table decides from the operators, the required levels and the
    // SQL mode.
    const cmd::Context ctx{m_app.operators(), m_app.requiredLevels(), m_app.modes().SqlDatabaseMode != 0};
    return cmd::isEnabled(id, ctx);
}
