/*
 * Routes a window's events through a chain of hook objects. A static map leads from the window to
 * its dispatcher, whose event filter calls the head hook, and each WindowProc calls the next until
 * one returns true or the chain ends. The dispatcher is made for the first hook and goes away with
 * the last one or with the window.
 */
#include "widgets/COXHookWnd.h"

#include "platform/gui/MessageEvent.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QTimer>

// The per-window filter: the "window procedure" every hook of the window chains behind.
class HookDispatcher : public QObject {
public:
    explicit HookDispatcher(QWidget* w) : m_window(w)
    {
        w->installEventFilter(this);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            m_viewport = area->viewport();
            m_viewport->installEventFilter(this);
        }
        connect(w, &QObject::destroyed, this, [this] { windowGone(); });
    }
    void remove()
    {
        if (m_window)
            m_window->removeEventFilter(this);
        if (m_viewport)
            m_viewport->removeEventFilter(this);
    }
    COXHookWnd* first = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override { return first ? first->WindowProc(watched, e) : false; }

private:
    void windowGone();
    // A plain pointer, because it is also the map key that windowGone still needs while the window
    // is being destroyed.
    QWidget* m_window;
    QPointer<QWidget> m_viewport;
};

namespace {
QHash<QWidget*, HookDispatcher*>& hookMap()
{
    static QHash<QWidget*, HookDispatcher*> map;
    return map;
}
}  // namespace

void HookDispatcher::windowGone()
{
    // Unhook the whole chain; the window itself is already on its way out.
    hookMap().remove(m_window);
    for (COXHookWnd* h = first; h;) {
        // Read first, since the link is cleared below.
        COXHookWnd* next = h->m_next;
        h->StopTimer();
        h->m_wnd = nullptr;
        h->m_next = nullptr;
        h = next;
    }
    first = nullptr;
    // This runs inside a slot of the object itself, so the deletion waits for the event loop.
    deleteLater();
}

COXHookWnd::COXHookWnd() = default;

COXHookWnd::~COXHookWnd() { Unhook(); }

COXHookWnd* COXHookWnd::firstHook(QWidget* window)
{
    HookDispatcher* d = hookMap().value(window);
    return d ? d->first : nullptr;
}

// Any earlier window is released first, even when the new one is null and the call fails. After A
// and then B hook one window, first is B and B's m_next is A.
bool COXHookWnd::HookWindow(QWidget* window)
{
    StopTimer();
    if (m_wnd)
        Unhook();
    if (!window)
        return false;
    HookDispatcher*& d = hookMap()[window];
    if (!d)
        d = new HookDispatcher(window);
    m_next = d->first;
    d->first = this;
    m_wnd = window;
    return true;
}

void COXHookWnd::Unhook()
{
    StopTimer();
    if (!m_wnd)
        return;
    QWidget* w = m_wnd;
    HookDispatcher* d = hookMap().value(w);
    if (d) {
        if (d->first == this) {
            d->first = m_next;
        } else {
            for (COXHookWnd* h = d->first; h; h = h->m_next)
                if (h->m_next == this) {
                    h->m_next = m_next;
                    break;
                }
        }
        if (!d->first) {
            // The last hook gone: the window gets its own event handling back.
            hookMap().remove(w);
            d->remove();
            delete d;
        }
    }
    m_wnd = nullptr;
    m_next = nullptr;
}

bool COXHookWnd::StartTimer()
{
    if (!m_wnd)
        return false;
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(100);
        connect(m_timer, &QTimer::timeout, this, [this] { checkMouse(); });
    }
    m_timer->start();
    return true;
}

void COXHookWnd::StopTimer()
{
    if (m_timer)
        m_timer->stop();
    // No leave message is posted here, so a restarted timer reports an enter again if the cursor
    // is still inside.
    m_inside = false;
}

void COXHookWnd::checkMouse()
{
    if (!m_wnd)
        return;
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    // The direct-child test covers a scroll area's viewport, which is what lies under the cursor
    // there.
    const bool inside = under && (under == m_wnd || under->parentWidget() == m_wnd);
    if (inside != m_inside) {
        m_inside = inside;
        platform::postMessage(m_wnd, inside ? platform::kMsgHookMouseEnter : platform::kMsgHookMouseLeave);
    }
}

bool COXHookWnd::WindowProc(QObject* target, QEvent* e)
{
    // A move lets an enter be noticed at once instead of at the next tick; a leave is left to the
    // timer.
    if (e->type() == QEvent::MouseMove && !m_inside && m_timer && m_timer->isActive())
        checkMouse();
    return m_next ? m_next->WindowProc(target, e) : false;
}
