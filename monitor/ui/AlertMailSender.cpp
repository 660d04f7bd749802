#include "monitor/ui/AlertMailSender.h"

#include "core/SystemError.h"

#include "platform/Log.h"
#include "platform/MessageService.h"

#include <TovrinMail.h>
#include <TovrinMime.h>
#include <TovrinMimeCompose.h>
#include <TovrinWindow.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <vector>

using Clock = std::chrono::steady_clock;

// Where a send's boxes go: shown at once (the caller's own thread), or handed to the window
// thread (the alarm mails' thread).
struct AlertMailSender::Boxes {
    virtual ~Boxes() = default;
    // A null caption is the application's.
    virtual void show(const QString& text, const QString& caption, uint32_t type) = 0;
};

// The time an alarm mail has: the watchdog cancels the connection held when it is up; a
// connect gets a time-out that fits in what is left.
struct AlertMailSender::Budget {
    std::mutex& mutex;
    Clock::time_point deadline;
    int client = INVALID_CLIENT;  // under mutex: the connection the watchdog may cancel
    std::atomic<bool> spent{false};

    Budget(std::mutex& m, Clock::time_point d) : mutex(m), deadline(d) {}
    // Whole seconds for each of `waits` waits of a connect; 0 when no time is left for them.
    int connectTimeout(int waits) const
    {
        if (spent.load())
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
        return int(std::clamp<long long>(left / waits, 0, 20));
    }
    // The connection is the watchdog's to cancel from now on; false when the time is up already.
    bool hold(int h)
    {
        std::lock_guard l(mutex);
        if (spent.load())
            return false;
        client = h;
        return true;
    }
    // Before the disconnect: the handle's number may go to another connection after it.
    void letGo(int h)
    {
        {
            std::lock_guard l(mutex);
            client = INVALID_CLIENT;
        }
        // QUIT only within the time left.
        const int left = connectTimeout(1);
        if (left > 0)
            SmtpSetTimeout(h, left);
        else
            SmtpCancel(h);
    }
};

namespace {

std::atomic<int> g_progress{0};

const char16_t* w(const std::u16string& s) { return s.c_str(); }

using Boxes = AlertMailSender::Boxes;
using Budget = AlertMailSender::Budget;

struct BoxesHere : Boxes {
    void show(const QString& text, const QString& caption, uint32_t type) override
    {
        if (caption.isNull())
            platform::AfxMessageBox(text, type);
        else
            platform::MessageBox(text, caption, type);
    }
};

// On the window thread: the alarm mails' boxes, one at a time in the order they came.
class BoxLine : public QObject {
public:
    struct Box {
        QString text, caption;
        uint32_t type;
    };
    void add(const Box& box)
    {
        m_waiting.push_back(box);
        if (m_showing)
            return;  // the box on screen shows this one after it
        m_showing = true;
        while (!m_waiting.empty()) {
            const Box b = m_waiting.front();
            m_waiting.pop_front();
            BoxesHere().show(b.text, b.caption, b.type);
        }
        m_showing = false;
    }

private:
    std::deque<Box> m_waiting;
    bool m_showing = false;
};

struct BoxesPosted : Boxes {
    QObject* window;
    explicit BoxesPosted(QObject* w) : window(w) {}
    void show(const QString& text, const QString& caption, uint32_t type) override
    {
        if (!window) {
            BoxesHere().show(text, caption, type);
            return;
        }
        BoxLine::Box box{text, caption, type};
        auto* line = static_cast<BoxLine*>(window);
        QMetaObject::invokeMethod(
            line, [line, box] { line->add(box); }, Qt::QueuedConnection);
    }
};

// The alarm thread's boxes: a box whose text is the one the last failed mail showed is not shown
// again (a server that is down fails every alarm the same way) but logged; a mail that went
// ends the run.
struct BoxesOncePerRun : Boxes {
    Boxes& boxes;
    QString& last;
    BoxesOncePerRun(Boxes& b, QString& l) : boxes(b), last(l) {}
    void show(const QString& text, const QString& caption, uint32_t type) override
    {
        if (text == last) {
            platform::logLine("mail", QStringLiteral("alarm mail failed again: ") + text);
            return;
        }
        last = text;
        boxes.show(text, caption, type);
    }
};

// The alarm thread's connect, with a handle from its first wait: the library's connect with an
// event window returns as soon as the connection is under way, and the opening (greeting, hello,
// STARTTLS) runs here as the window's messages are pumped. The watchdog and the stop reach it
// with SmtpCancel at once; a blocking connect would hold them off for each of its waits.
constexpr unsigned kOpenedMessage = 0x0400 + 0x160;
constexpr uint32_t kPumpSliceMs = 25;

struct Opening {
    int handle = INVALID_CLIENT;
    bool done = false;
    uint32_t error = 0;
};

intptr_t openingProc(TV_HWND wnd, unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    if (msg == kOpenedMessage && (uint32_t(lParam) & 0xFFFF) == SMTP_EVENT_CONNECT) {
        auto* o = static_cast<Opening*>(TvGetWindowData(wnd));
        if (o && int(wParam) == o->handle) {
            o->done = true;
            if ((uint32_t(lParam) >> 16) != 0)
                o->error = SmtpGetLastError() ? SmtpGetLastError() : TV_ERROR_NOT_CONNECTED;
        }
        return 0;
    }
    return TvDefWindowProc(wnd, msg, wParam, lParam);
}

// The handle held by the budget on success; INVALID_CLIENT with the last error otherwise.
int connectHeld(const char16_t* host, int port, int timeout, uint32_t options, int waits, Budget& budget)
{
    Opening opening;
    TV_HWND wnd = TvCreateWindow(&openingProc, &opening);
    if (!wnd) {
        SmtpSetLastError(TV_ERROR_OUT_OF_MEMORY);
        return INVALID_CLIENT;
    }
    const int h = SmtpAsyncConnectW(host, port, timeout, options, nullptr, nullptr, wnd, kOpenedMessage);
    if (h == INVALID_CLIENT) {
        const uint32_t error = SmtpGetLastError();
        TvDestroyWindow(wnd);
        SmtpSetLastError(error);
        return INVALID_CLIENT;
    }
    opening.handle = h;
    const bool held = budget.hold(h);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(timeout) * waits;
    while (held && !opening.done && !budget.spent.load() && Clock::now() < end)
        TvPumpMessages(kPumpSliceMs);
    SmtpDisableEvents(h);
    TvDestroyWindow(wnd);
    if (opening.done && opening.error == 0 && !budget.spent.load())
        return h;
    const uint32_t error = opening.done && opening.error ? opening.error : TV_ERROR_OPERATION_TIMEOUT;
    SmtpCancel(h);
    if (held)
        budget.letGo(h);
    SmtpDisconnect(h);
    SmtpSetLastError(error);
    return INVALID_CLIENT;
}

void mimeError(Boxes& boxes)
{
    char16_t buf[1024] = {};
    MimeGetErrorStringW(MimeGetLastError(), buf, 1024);
    boxes.show(QString::fromUtf16(buf), QString(), platform::MB_OK | platform::MB_ICONINFORMATION);
}

void smtpError(Boxes& boxes, const Budget* budget)
{
    // A mail the watchdog ended was cancelled for its time.
    if (budget && budget->spent.load())
        SmtpSetLastError(TV_ERROR_OPERATION_TIMEOUT);
    char16_t buf[1024] = {};
    SmtpGetErrorStringW(SmtpGetLastError(), buf, 1024);
    boxes.show(QString::fromUtf16(buf), QString(), platform::MB_OK | platform::MB_ICONINFORMATION);
}

// A server that offered STARTTLS and whose certificate the check refused: the library's text,
// then which check refused it and why, so the operator knows the remedy (the site's authority
// installed in the system's store, or the account's host name as the certificate names it).
void certificateError(Boxes& boxes, const QString& host)
{
    char16_t buf[1024] = {};
    SmtpGetErrorStringW(TV_ERROR_SECURITY_CERTIFICATE, buf, 1024);
    QString why = QStringLiteral("it is not valid");
    QString issuer;
    SECURITYINFOW info{};
    info.dwSize = sizeof info;
    if (SmtpGetSecurityInformationW(INVALID_CLIENT, &info)) {
        switch (info.dwCertStatus) {
        case SECURITY_CERTIFICATE_UNTRUSTED:
            why = QStringLiteral("its authority is not in the system's certificate store");
            break;
        case SECURITY_CERTIFICATE_NOMATCH: why = QStringLiteral("it is not made out to ") + host; break;
        case SECURITY_CERTIFICATE_EXPIRED: why = QStringLiteral("it is outside its dates of validity"); break;
        case SECURITY_CERTIFICATE_REVOKED: why = QStringLiteral("it has been revoked"); break;
        default: break;
        }
        if (info.lpszCertIssuer && *info.lpszCertIssuer)
            issuer = QStringLiteral("\nIssuer: ") + QString::fromUtf16(info.lpszCertIssuer);
    }
    boxes.show(QString::fromUtf16(buf) + QStringLiteral("\nThe mail server ") + host +
                   QStringLiteral(" offers STARTTLS, and its certificate failed the check against the "
                                  "system's certificate store: ") +
                   why + QStringLiteral(".") + issuer,
               QString(), platform::MB_OK | platform::MB_ICONINFORMATION);
}

}  // namespace

int AlertMailSender::progressCalls() { return g_progress.load(); }

void AlertMailSender::OnMailProgress(int client, unsigned, uint32_t, uintptr_t param)
{
    if (!param)
        return;
    SMTPTRANSFERSTATUS status{};
    if (SmtpGetTransferStatus(client, &status) == 0)
        g_progress.fetch_add(1);
}

int AlertMailSender::SendMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc,
                                     const MailAttachment& attachment)
{
    BoxesHere boxes;
    return send(email::Account::fromRecord(m_account->data()), subject, text, to, cc, attachment, boxes, nullptr);
}

int AlertMailSender::send(const email::Account& a, const QString& subject, const QString& text, const QString& to,
                          const QString& cc, const MailAttachment& attachment, Boxes& boxes, Budget* budget)
{
    const std::u16string from = a.MailFrom.toStdU16String(), to16 = to.toStdU16String(), cc16 = cc.toStdU16String(),
                         subject16 = subject.toStdU16String(), text16 = text.toStdU16String();
    int result = 0;
    int message = INVALID_MESSAGE;
    int client = INVALID_CLIENT;
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    std::vector<char16_t> recipients;
    char16_t sender[256] = {};  // stays empty when the address does not parse
    do {
        message = MimeComposeMessageW(w(from), w(to16), w(cc16), w(subject16), w(text16), nullptr, MIME_CHARSET_UTF8,
                                      MIME_ENCODING_8BIT);
        if (message == INVALID_MESSAGE) {
            mimeError(boxes);
            result = -2;
            break;
        }
        if (!attachment.isNone()) {
            // The bytes the caller holds, not a file by name: nothing is read again from a
            // folder others may write to. No bytes fail as a file that cannot be read does.
            const std::u16string name = attachment.name.toStdU16String(), type = attachment.type.toStdU16String();
            const auto size = uint64_t(attachment.bytes.size());
            if (size > UINT32_MAX)
                MimeSetLastError(TV_ERROR_FILE_READ_FAILED);
            if (size > UINT32_MAX || !MimeAttachDataW(message, attachment.bytes.constData(), uint32_t(size), w(name),
                                                      w(type), MIME_ATTACH_BASE64)) {
                mimeError(boxes);
                result = -2;
                break;
            }
        }
        if (!MimeExportMessageExW(message, MIME_EXPORT_HGLOBAL, 0, &block, &size)) {
            boxes.show(systemErrorText(int(MimeGetLastError())), QStringLiteral("Attachment File Failed !"),
                       platform::MB_OK | platform::MB_ICONERROR);
            result = -3;
            break;
        }
        MimeParseAddressW(w(from), nullptr, sender, 256);
        sender[255] = 0;
        const int needed = MimeGetAllRecipientsW(message, nullptr, nullptr, 0);
        if (needed > 0) {
            try {
                recipients.assign(size_t(needed) + 1, 0);
            } catch (const std::bad_alloc&) {
                boxes.show(QStringLiteral("Memory Full !"), QString(), platform::MB_OK | platform::MB_ICONINFORMATION);
                result = -5;
                break;
            }
            MimeGetAllRecipientsW(message, nullptr, recipients.data(), needed);
        }
        const std::u16string host = a.HostName.toStdU16String();
        // Within an alarm mail's time, a connect's waits (the connect, the greeting, the hello;
        // with STARTTLS the go-ahead, the handshake and the second hello too) all fit in what is
        // left; after it, the watchdog ends the connection it holds.
        auto connect = [&](uint32_t options, int waits) {
            const int timeout = budget ? budget->connectTimeout(waits) : 20;
            if (timeout <= 0) {
                SmtpSetLastError(TV_ERROR_OPERATION_TIMEOUT);
                return INVALID_CLIENT;
            }
            if (!budget)
                return SmtpConnectW(w(host), a.nHostPort, timeout, options, nullptr, nullptr);
            const int h = connectHeld(w(host), a.nHostPort, timeout, options, waits, *budget);
            if (h != INVALID_CLIENT)
                SmtpSetTimeout(h, 20);
            return h;
        };
        auto disconnect = [&](int h) {
            if (budget)
                budget->letGo(h);
            SmtpDisconnect(h);
        };
        client = connect(SMTP_OPTION_EXTENDED, 3);
        // A server that offers STARTTLS is spoken to over TLS, its certificate checked against
        // the system's store (a site with an authority of its own installs it there), so the
        // account's password never crosses in clear; only after its hello has anything gone.
        // A server that offers none is spoken to in clear, as before.
        uint32_t offered = 0;
        if (client != INVALID_CLIENT && SmtpGetExtendedOptions(client, &offered) && (offered & SMTP_EXTOPT_STARTTLS)) {
            disconnect(client);
            client = connect(SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE, 6);
        }
        if (client == INVALID_CLIENT) {
            if (SmtpGetLastError() == TV_ERROR_SECURITY_CERTIFICATE)
                certificateError(boxes, a.HostName);
            else
                smtpError(boxes, budget);
            result = -6;
            break;
        }
        if (a.bAuth) {
            uint32_t options = 0;
            if (!SmtpGetExtendedOptions(client, &options)) {
                smtpError(boxes, budget);
                result = -7;
                break;
            }
            if (!(options & SMTP_EXTOPT_AUTHLOGIN)) {
                smtpError(boxes, budget);
                result = -8;
                break;
            }
            const std::u16string user = a.UserName.toStdU16String(), password = a.Password.toStdU16String();
            if (SmtpAuthenticateW(client, SMTP_AUTH_LOGIN, w(user), w(password)) == -1) {
                smtpError(boxes, budget);
                result = -9;
                break;
            }
        }
        if (SmtpRegisterEvent(client, SMTP_EVENT_PROGRESS, &AlertMailSender::OnMailProgress,
                              reinterpret_cast<uintptr_t>(this)) == -1) {
            smtpError(boxes, budget);
            result = -13;
            break;
        }
        if (SmtpSendMessageW(client, sender, recipients.empty() ? nullptr : recipients.data(), block, size,
                             SMTP_MESSAGE_HGLOBAL) == -1) {
            if (SmtpGetLastError() == TV_ERROR_NO_VALID_RECIPIENTS)
                boxes.show(QStringLiteral("eMail Receiver Error !"), QString(),
                           platform::MB_OK | platform::MB_ICONWARNING);
            else
                smtpError(boxes, budget);
            result = -15;
            break;
        }
    } while (false);
    if (block)
        TvGlobalFree(block);
    if (client != INVALID_CLIENT) {
        if (budget)
            budget->letGo(client);
        SmtpDisconnect(client);
    }
    if (message != INVALID_MESSAGE)
        MimeDeleteMessage(message);
    return result;
}

AlertMailSender::AlertMailSender(const email::Record* account, int boundSeconds)
    : m_account(account), m_bound(boundSeconds)
{}

AlertMailSender::~AlertMailSender() { stop(); }

void AlertMailSender::QueueMailMessage(const QString& subject, const QString& text, const QString& to,
                                       const QString& cc)
{
    // The account as it stands now: the operator may edit it while the mail waits.
    queue(Job{email::Account::fromRecord(m_account->data()), subject, text, to, cc, MailAttachment{}, false});
}

void AlertMailSender::QueueOperatorMail(const QString& subject, const QString& text, const QString& to,
                                        const MailAttachment& attachment)
{
    queue(Job{email::Account::fromRecord(m_account->data()), subject, text, to, QString(), attachment, true});
}

void AlertMailSender::queue(Job job)
{
    if (!m_window && QCoreApplication::instance())
        m_window = new BoxLine;  // lives on this (the window) thread
    std::lock_guard l(m_mutex);
    if (m_stopping)
        return;
    if (m_jobs.size() >= kQueueBound) {
        // The oldest alarm mail makes room; the operator's own mails wait their turn.
        const auto alarm = std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job& j) { return !j.operatorMail; });
        m_jobs.erase(alarm != m_jobs.end() ? alarm : m_jobs.begin());
        if (m_dropped++ == 0)
            platform::logLine("mail", QStringLiteral("alarm mail queue full (%1 waiting): the oldest waiting alarm "
                                                     "mail is dropped for each new one")
                                          .arg(kQueueBound));
    }
    m_jobs.push_back(std::move(job));
    if (!m_worker.joinable()) {
        m_worker = std::thread([this] { work(); });
        m_watchdog = std::thread([this] { watch(); });
    }
    m_wake.notify_all();
}

void AlertMailSender::work()
{
    BoxesPosted posted(m_window);
    QString lastFailure;
    BoxesOncePerRun boxes(posted, lastFailure);
    std::unique_lock l(m_mutex);
    while (true) {
        m_wake.wait(l, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // The others waiting for the same receivers with the same subject go in this mail.
        int gathered = 1;
        for (auto it = m_jobs.begin(); it != m_jobs.end() && gathered < kAlarmsPerMail && !job.operatorMail;) {
            if (!it->operatorMail && it->subject == job.subject && it->to == job.to && it->cc == job.cc &&
                it->account == job.account) {
                job.text += QLatin1Char('\n') + it->text;
                ++gathered;
                it = m_jobs.erase(it);
            } else {
                ++it;
            }
        }
        if (m_dropped) {
            platform::logLine(
                "mail",
                QStringLiteral("%1 alarm mail(s) dropped: more than %2 waited").arg(m_dropped).arg(kQueueBound));
            m_dropped = 0;
        }
        m_busy = true;
        m_budget = std::make_unique<Budget>(m_mutex, Clock::now() + std::chrono::seconds(m_bound));
        Budget* budget = m_budget.get();
        m_wake.notify_all();
        l.unlock();
        // The operator's own mail is answered with its box, whatever the alarms showed before.
        Boxes& told = job.operatorMail ? static_cast<Boxes&>(posted) : boxes;
        if (send(job.account, job.subject, job.text, job.to, job.cc, job.attachment, told, budget) == 0)
            lastFailure.clear();
        l.lock();
        m_budget.reset();
        m_busy = false;
        m_wake.notify_all();
    }
}

void AlertMailSender::watch()
{
    std::unique_lock l(m_mutex);
    while (!m_stopping) {
        if (!m_budget || m_budget->spent.load()) {
            m_wake.wait(l);
            continue;
        }
        if (const Clock::time_point deadline = m_budget->deadline; Clock::now() < deadline) {
            m_wake.wait_until(l, deadline);  // the budget may be gone when it returns
            continue;
        }
        m_budget->spent = true;
        if (m_budget->client != INVALID_CLIENT)
            SmtpCancel(m_budget->client);
    }
}

void AlertMailSender::stop()
{
    size_t dropped = 0;
    {
        std::lock_guard l(m_mutex);
        m_stopping = true;
        dropped = m_jobs.size();
        m_jobs.clear();
        if (m_budget) {
            m_budget->spent = true;
            if (m_budget->client != INVALID_CLIENT)
                SmtpCancel(m_budget->client);
        }
        m_wake.notify_all();
    }
    if (m_worker.joinable())
        m_worker.join();
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (dropped)
        platform::logLine("mail", QStringLiteral("%1 alarm mail(s) not sent: the client ended first").arg(dropped));
    delete m_window;  // with the boxes still posted to it
    m_window = nullptr;
}

bool AlertMailSender::drained() const
{
    std::lock_guard l(m_mutex);
    return m_jobs.empty() && !m_busy;
}
