#pragma once
// Message boxes shown with QMessageBox. A box asked for on the UI thread runs there; one
// asked for by another thread is handed to the UI thread and that thread waits for the
// answer; a thread marked unattended (worker passes, downloads) never waits for a person:
// its box is logged and answered safely.
#include "platform/MessageService.h"

#include <functional>

class QMessageBox;

namespace platform {

class QtMessageService : public MessageService {
public:
    QtMessageService();            // installs itself
    ~QtMessageService() override;  // restores the previous service
    int show(const QString& text, const QString& caption, uint32_t type) override;

    // Called with each box just before it runs (tests use it to answer the box).
    void setBoxHook(std::function<void(QMessageBox&)> hook);

    // Builds the box for a request (buttons, icon, default button).
    static void setUp(QMessageBox& box, const QString& text, const QString& caption, uint32_t type);

private:
    int showHere(const QString& text, const QString& caption, uint32_t type);
    MessageService* m_previous;
    std::function<void(QMessageBox&)> m_hook;
};

// Marks the calling thread as unattended (true) or attended again (false).
void setThreadUnattended(bool unattended);
bool threadUnattended();

// Marks the calling thread unattended for the life of the object.
class UnattendedScope {
public:
    UnattendedScope() : m_was(threadUnattended()) { setThreadUnattended(true); }
    ~UnattendedScope() { setThreadUnattended(m_was); }
    UnattendedScope(const UnattendedScope&) = delete;
    UnattendedScope& operator=(const UnattendedScope&) = delete;

private:
    bool m_was;
};

}  // namespace platform
