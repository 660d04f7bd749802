/*
 * Sends AfxMessageBox and MessageBox to the installed service, or to the logging one when none is
 * installed. The result is a button id, taken from a script or from safeAnswer() in the services
 * here. The service pointer is atomic and the caption has its own mutex, since boxes may be asked
 * for on several threads.
 */
#include "platform/MessageService.h"

#include "platform/Log.h"

#include <atomic>

namespace platform {

namespace {
LoggingMessageService g_logging;
std::atomic<MessageService*> g_current{nullptr};
std::mutex g_captionMutex;
QString g_caption = QStringLiteral("DorielClient");
}  // namespace

MessageService& MessageService::current()
{
    MessageService* s = g_current.load();
    return s ? *s : g_logging;
}

void MessageService::install(MessageService* service) { g_current.store(service); }

int safeAnswer(uint32_t type)
{
    // The mask drops icon and default-button bits: MB_YESNO | MB_ICONWARNING is 0x34, which leaves
    // 4 and answers IDNO.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
    }
}

int LoggingMessageService::show(const QString& text, const QString& caption, uint32_t type)
{
    logLine("message", caption + ": " + text);
    return safeAnswer(type);
}

ScriptedMessageService::ScriptedMessageService() : m_previous(g_current.load()) { MessageService::install(this); }

ScriptedMessageService::~ScriptedMessageService() { MessageService::install(m_previous); }

QString ScriptedMessageService::lastText() const
{
    std::lock_guard l(m_mutex);
    return m_boxes.empty() ? QString() : m_boxes.back().text;
}

int ScriptedMessageService::show(const QString& text, const QString& caption, uint32_t type)
{
    std::lock_guard l(m_mutex);
    int a = safeAnswer(type);
    // Scripted answers are used in order and are not checked against the buttons offered.
    if (!m_answers.empty()) {
        a = m_answers.front();
        m_answers.pop_front();
    }
    m_boxes.push_back({text, caption, type, a});
    return a;
}

void setApplicationCaption(const QString& caption)
{
    std::lock_guard l(g_captionMutex);
    g_caption = caption;
}

QString applicationCaption()
{
    std::lock_guard l(g_captionMutex);
    return g_caption;
}

int AfxMessageBox(const QString& text, uint32_t type)
{
    return MessageService::current().show(text, applicationCaption(), type);
}

int MessageBox(const QString& text, const QString& caption, uint32_t type)
{
    // Only a null caption falls back; an empty, non-null one is passed on unchanged.
    return MessageService::current().show(text, caption.isNull() ? applicationCaption() : caption, type);
}

}  // namespace platform
