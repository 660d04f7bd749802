#pragma once
// Hooks on a window: several hook objects chain on one window and see its events before
// the window does, the latest hook first, each passing them on to the next. Built on Qt
// event filters: one filter per hooked window dispatches to the head of its chain (for a
// scroll area, the viewport's events come through the same chain). When the window is
// destroyed, its whole chain is unhooked.
#include <QObject>
#include <QPointer>
#include <QWidget>

class QTimer;

class COXHookWnd : public QObject {
    Q_OBJECT
public:
    COXHookWnd();
    ~COXHookWnd() override;  // unhooks

    bool HookWindow(QWidget* window);
    void Unhook();
    bool IsHooked() const { return m_wnd != nullptr; }
    QWidget* hookedWindow() const { return m_wnd; }
    COXHookWnd* nextHook() const { return m_next; }

    // The mouse check every 100 ms; announces entering and leaving the window with the
    // enter/leave messages posted to it.
    bool StartTimer();
    void StopTimer();
    bool mouseInside() const { return m_inside; }

    // The head of a window's chain, or null when it has none.
    static COXHookWnd* firstHook(QWidget* window);

    // Sees an event of the hooked window (target is the window or its viewport); true
    // consumes it. The base checks the mouse and passes the event to the next hook.
    virtual bool WindowProc(QObject* target, QEvent* e);

protected:
    void checkMouse();

private:
    friend class HookDispatcher;
    QPointer<QWidget> m_wnd;
    COXHookWnd* m_next = nullptr;
    QTimer* m_timer = nullptr;
    bool m_inside = false;
};
