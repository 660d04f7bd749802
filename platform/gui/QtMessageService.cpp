/*
 * Turns message requests with MB_ flags into QMessageBox dialogs and gives back the ID of the
 * button pressed. show picks the route by calling thread; showHere builds the box with setUp, logs
 * it, runs the hook and then the box. buttonsFor serves both setUp and the translation of the
 * result, so the two agree on the buttons. Where no button was chosen, safeAnswer supplies the
 * result.
 */
#include "platform/gui/QtMessageService.h"

#include "platform/Log.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace platform {

namespace {
// One flag per thread, so marking a worker leaves the other threads attended.
thread_local bool t_unattended = false;

struct ButtonSpec {
    QMessageBox::StandardButton button;
    int id;
};

// The order matters: setUp picks the default button by its position in this list. Unlisted types
// get a single OK.
std::vector<ButtonSpec> buttonsFor(uint32_t type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
    }
}
}  // namespace

void setThreadUnattended(bool unattended) { t_unattended = unattended; }
bool threadUnattended() { return t_unattended; }

QtMessageService::QtMessageService() : m_previous(&MessageService::current()) { MessageService::install(this); }

QtMessageService::~QtMessageService()
{
    // A service installed after this one stays in place; only the current one is replaced.
    if (&MessageService::current() == this)
        MessageService::install(m_previous);
}

void QtMessageService::setBoxHook(std::function<void(QMessageBox&)> hook) { m_hook = std::move(hook); }

void QtMessageService::setUp(QMessageBox& box, const QString& text, const QString& caption, uint32_t type)
{
    box.setText(text);
    box.setWindowTitle(caption.isEmpty() ? applicationCaption() : caption);
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    const auto specs = buttonsFor(type);
    QMessageBox::StandardButtons set;
    for (const auto& s : specs)
        set |= s.button;
    box.setStandardButtons(set);
    // A default the box has no button for falls back to the first: asking for the third button of
    // a Yes/No box gives Yes.
    const size_t def = (type & MB_DEFBUTTON3) && specs.size() > 2   ? 2
                       : (type & MB_DEFBUTTON2) && specs.size() > 1 ? 1
                                                                    : 0;
    box.setDefaultButton(specs[def].button);
    // Escape gives the safe answer, as closing the box does.
    const int safe = safeAnswer(type);
    for (const auto& s : specs)
        if (s.id == safe)
            box.setEscapeButton(s.button);
}

int QtMessageService::showHere(const QString& text, const QString& caption, uint32_t type)
{
    QMessageBox box(QApplication::activeWindow());
    setUp(box, text, caption, type);
    // What the operator was told stays in the log too (a support request starts there).
    logLine("box", box.windowTitle() + ": " + text);
    if (m_hook)
        m_hook(box);
    const int r = box.exec();
    for (const auto& s : buttonsFor(type))
        if (r == s.button)
            return s.id;
    return safeAnswer(type);
}

int QtMessageService::show(const QString& text, const QString& caption, uint32_t type)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        logLine("message", caption + ": " + text);
        return safeAnswer(type);
    }
    // Tested before the unattended mark, so that mark has no effect on the UI thread. The blocking
    // call below would also deadlock if made from this thread.
    if (QThread::currentThread() == app->thread())
        return showHere(text, caption, type);
    if (t_unattended) {
        logLine("message",
                QStringLiteral("(unattended) ") + (caption.isEmpty() ? applicationCaption() : caption) + ": " + text);
        return safeAnswer(type);
    }
    // Capturing by reference works because this thread stays blocked until showHere has returned.
    // The starting value remains the answer if the call cannot be made.
    int answer = safeAnswer(type);
    // The worker waits for the person's answer, as it would for a box of its own.
    QMetaObject::invokeMethod(
        app, [&] { answer = showHere(text, caption, type); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace platform
