#pragma once
// Private window messages as Qt events. A message number n travels as event type
// QEvent::User + n, carrying its two parameters and, for sent messages, a result the
// receiver fills in (0 means "not handled", as a window procedure's default answer).
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdint>

namespace platform {

constexpr uint32_t WM_USER = 0x400;
constexpr uint32_t WM_NOTIFY = 0x4E;

// Messages of the widget library.
constexpr uint32_t kMsgButtonHoverCheck = 0x80C8;    // bitmap button re-checks its hover state
constexpr uint32_t kMsgHookMouseEnter = 0x8001;      // hooked window: mouse entered
constexpr uint32_t kMsgHookMouseLeave = 0x8002;      // hooked window: mouse left
constexpr uint32_t kMsgItemTipFill = WM_USER + 150;  // item tip asks its window to fill a tip record
constexpr uint32_t kMsgTabTitle = 0x80EA;            // tab workspace asks a child for its tab title
// Notification codes carried by WM_NOTIFY.
constexpr uint32_t kNotifyButtonDropDown = 0x80D2;
constexpr uint32_t kNotifyButtonToggle = 0x80DD;
constexpr uint32_t kNotifyGridContextMenu = 0x8005;

inline QEvent::Type messageEventType(uint32_t message) { return QEvent::Type(QEvent::User + int(message)); }

class MessageEvent : public QEvent {
public:
    MessageEvent(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0)
        : QEvent(messageEventType(message)), m_message(message), m_wParam(wParam), m_lParam(lParam)
    {}
    uint32_t message() const { return m_message; }
    uintptr_t wParam() const { return m_wParam; }
    intptr_t lParam() const { return m_lParam; }
    intptr_t result() const { return m_result; }
    void setResult(intptr_t r) { m_result = r; }

private:
    uint32_t m_message;
    uintptr_t m_wParam;
    intptr_t m_lParam;
    intptr_t m_result = 0;
};

// A notification from a control to its parent (WM_NOTIFY): the sender, its id and the code.
class NotifyEvent : public MessageEvent {
public:
    NotifyEvent(QObject* from, int controlId, uint32_t code)
        : MessageEvent(WM_NOTIFY, uintptr_t(controlId)), m_from(from), m_code(code)
    {}
    QObject* from() const { return m_from; }
    int controlId() const { return int(wParam()); }
    uint32_t code() const { return m_code; }

private:
    QObject* m_from;
    uint32_t m_code;
};

// Sends a message and returns what the receiver answered (0 when nobody handled it).
inline intptr_t sendMessage(QObject* to, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0)
{
    if (!to)
        return 0;
    MessageEvent e(message, wParam, lParam);
    QCoreApplication::sendEvent(to, &e);
    return e.result();
}

inline void postMessage(QObject* to, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0)
{
    if (to)
        QCoreApplication::postEvent(to, new MessageEvent(message, wParam, lParam));
}

// The control id of a widget: dialogs name their controls by id (objectName), 0 when none.
inline int controlIdOf(const QObject* o)
{
    bool ok = false;
    const int id = o ? o->objectName().toInt(&ok) : 0;
    return ok ? id : 0;
}

}  // namespace platform
