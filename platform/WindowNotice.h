#pragma once
// A notice to an outside program: the first top-level window whose title begins with a text is
// sent a message of three numbers. On an X11 desktop the windows are the window manager's
// client list (_NET_CLIENT_LIST) in its order, their titles _NET_WM_NAME (else WM_NAME), and
// the message a 32-bit client message of type "DORIEL_WINDOW_MESSAGE" carrying the message
// number, wParam and lParam. Without an X11 display the notice is skipped with a log line.
#include <QString>

#include <cstdint>

namespace platform {

enum class NoticeResult { Sent, NoWindow, NoDisplay };

NoticeResult postWindowNotice(const QString& titlePrefix, uint32_t message, uint32_t wParam, uint32_t lParam);

// The client message type the notice carries.
inline constexpr const char* kWindowMessageAtom = "DORIEL_WINDOW_MESSAGE";

}  // namespace platform
