// Background tasks (a send or a submission on a thread of its own) and the one-call submission.
// Tasks are never terminated: an abort cancels the task's connection and shuts its socket down,
// and every wait of the task wakes and ends it.
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "Errors.h"
#include "Library.h"
#include "MimeAddress.h"
#include "MimeDate.h"
#include "SmtpInternal.h"
#include "Text.h"
#include "TovrinMime.h"

namespace smtp {

namespace {

// The table has this many slots. Finished tasks keep theirs until a new task needs it, so the
// limit applies to tasks running at once.
constexpr int kMaxTasks = 128;
// Bits of Task::flags. kSuspended is a request that takes effect in TaskCheckpoint(), kFinished is
// set once at the end of the thread, and runSend() looks at kCallbacksOff before its callbacks.
constexpr uint32_t kSuspended = 0x1, kFinished = 0x2, kCallbacksOff = 0x1000;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStack = 1024 * 1024;  // the sanitizer's red zones need room beyond the 256 KB
#else
constexpr size_t kStack = 256 * 1024;
#endif

// The texts of a submission, owned by the task.
struct SubmitCopy {
    // 0 to 2 are the server's texts, 3 to 12 the message's. The two records point into these
    // strings, so the object has to stay where it is; it is passed around by unique_ptr.
    std::string text[14];
    SMTPSERVER server{};
    SMTPMESSAGEEX message{};
};

// One background operation, shared between the table, its own thread and callers that looked it
// up. The request fields are filled before the thread starts. The results are written before
// kFinished is set, so a reader must see that flag before it relies on them.
struct Task {
    // The connection the task is using, or -1 while it has none; interrupt() reads it from other
    // threads.
    std::atomic<int> client{-1};
    int slot = 0;
    int id = 0;
    uint32_t creator = 0;
    std::atomic<uint32_t> threadId{0};
    std::atomic<uint32_t> flags{0};
    std::atomic<uint32_t> error{0};
    uint32_t startTick = 0;
    // 0 while the task runs. threadProc() sets the lowest bit, so a real finish time is not 0.
    std::atomic<uint32_t> finishTick{0};
    SMTPEVENTPROC callback = nullptr;
    uintptr_t param = 0;
    SMTPTRANSFERSTATUS final{};
    // Once set it stays set, so a later suspension can no longer hold the task.
    std::atomic<bool> aborting{false};
    // The request
    int op = 0;
    int handle = -1;
    // Borrowed from the caller for operations 1 and 2, along with the two pointers below: the
    // memory must stay valid until the task has finished. Operation 3 uses the owned copy in
    // submit.
    const void* sender = nullptr;
    const void* recipients = nullptr;
    const void* message = nullptr;
    uint32_t size = 0;
    uint32_t options = 0;
    std::unique_ptr<SubmitCopy> submit;
    // The thread
    pthread_t thread{};
    bool joinable = false;
    // Guards thread and joinable, so that one caller alone joins the thread.
    std::mutex joinMutex;
    // Taken for changes of kSuspended and kFinished, which the waits on cv test.
    std::mutex mutex;
    std::condition_variable cv;
};
using TaskPtr = std::shared_ptr<Task>;

// Allocated once and not released, so a task still running while static objects are destroyed
// finds it intact. Access needs the library lock.
std::vector<TaskPtr>& table()
{
    static auto* t = new std::vector<TaskPtr>(kMaxTasks);
    return *t;
}
// Starts at 1, because 0 as a task id means that nothing was started.
std::atomic<int> g_nextId{1};
// The task running on this thread, or null on other threads. threadProc() holds a shared pointer
// for as long as this is set.
thread_local Task* t_task = nullptr;

// The shared pointer keeps the task alive for the caller even if its slot is given to another task
// right after the lock is released.
TaskPtr findTask(int id)
{
    tv::LibraryLock lock;
    for (auto& t : table())
        if (t && t->id == id)
            return t;
    return nullptr;
}

bool finished(const Task& t) { return t.flags.load() & kFinished; }

// Releases the thread's resources once; later calls find joinable false and do nothing. A task
// that reaches its own entry skips the join, which would otherwise wait for itself.
void join(Task& t)
{
    std::lock_guard<std::mutex> guard(t.joinMutex);
    if (t.joinable && !pthread_equal(t.thread, pthread_self())) {
        pthread_join(t.thread, nullptr);
        t.joinable = false;
    }
}

// 0xFFFFFFFF waits without limit and 0 just tests. The result is the state at the end, so a task
// that finishes at the last moment counts as finished.
bool waitFinished(Task& t, uint32_t ms)
{
    std::unique_lock<std::mutex> lock(t.mutex);
    auto done = [&] { return finished(t); };
    if (ms == 0xFFFFFFFFu)
        t.cv.wait(lock, done);
    else
        t.cv.wait_for(lock, std::chrono::milliseconds(ms), done);
    return finished(t);
}

// Wakes the task's waits and keeps it from reconnecting.
void interrupt(Task& t)
{
    // Set before the suspension is lifted, so a task that wakes in TaskCheckpoint() already sees
    // the abort.
    t.aborting = true;
    {
        // Changed under the mutex, so the wake-up cannot fall between a waiter's test and its
        // sleep.
        std::lock_guard<std::mutex> lock(t.mutex);
        t.flags &= ~kSuspended;
    }
    t.cv.notify_all();
    int h = t.client.load();
    if (h >= 0) {
        SmtpCancel(h);
        // The connection is used by the task's thread, so this lookup has to work from another
        // one.
        if (ClientPtr c = LookupClientAnyThread(h)) {
            // shutdown() wakes a blocked wait but leaves the descriptor open. Its number cannot be
            // given to another socket while the task still uses it.
            int fd = c->fd.load();
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
    }
}

int submit(const SMTPSERVER* server, const SMTPMESSAGEEX* m, SMTPEVENTPROC proc, uintptr_t param,
           SMTPTRANSFERSTATUS* status);

// Sends over a connection of its own, opened with the settings of the caller's connection, so the
// caller's connection does not carry the message. The steps are copy, connect, authenticate, send,
// take the status, disconnect; a failed step skips the sending but not the callbacks or the
// clean-up.
void runSend(Task& t)
{
    std::string host, local;
    int port = 0, timeout = 0;
    uint32_t options = 0;
    tv::Credentials creds;
    bool kept = false;
    int method = 0;
    std::string user, password;
    {
        // Held just while the settings are copied, so the original connection may go away during
        // the long steps below.
        ClientPtr c0 = LookupClientAnyThread(t.handle);
        // The original connection was closed before the thread got this far. The task ends without
        // calling the callback.
        if (!c0) {
            t.error = TV_ERROR_INTERNAL_FAILURE;
            return;
        }
        host = c0->host;
        local = c0->localName;
        port = c0->port;
        timeout = c0->timeout.load();
        options = c0->options.load() & ~SMTP_OPTION_FREETHREAD;
        creds = c0->credentials;
        creds.protocol = c0->protocol;
        kept = c0->credentialsKept;
        method = c0->authMethod;
        user = c0->user;
        password = c0->password;
    }
    // Points into creds, which outlives the connect call. Empty texts become null, but the
    // password goes by hasPassword, so an empty password differs from none.
    SECURITYCREDENTIALS record{};
    record.dwSize = sizeof record;
    record.dwProtocol = creds.protocol;
    record.dwOptions = creds.options;
    record.lpszHostName = creds.hostName.empty() ? nullptr : creds.hostName.c_str();
    record.lpszUserName = creds.userName.empty() ? nullptr : creds.userName.c_str();
    record.lpszPassword = creds.hasPassword ? creds.password.c_str() : nullptr;
    record.lpszCertStore = creds.certStore.empty() ? nullptr : creds.certStore.c_str();
    record.lpszCertName = creds.certName.empty() ? nullptr : creds.certName.c_str();
    int h = SmtpConnectA(host.c_str(), port, timeout, options, local.empty() ? nullptr : local.c_str(),
                         (options & SMTP_OPTION_SECURE) ? &record : nullptr);
    // From here on an abort can find the connection, cancel it and shut it down.
    t.client = h;
    uint32_t error = h < 0 ? tv::GetLastError() : 0;
    // The login is repeated when the original connection kept one. A connection that reports
    // itself already authenticated is not a failure.
    if (h >= 0 && kept && SmtpAuthenticateA(h, method, user.c_str(), password.c_str()) < 0 &&
        tv::GetLastError() != TV_ERROR_ALREADY_AUTHENTICATED)
        error = tv::GetLastError();
    // Also raised after a failed connect or login, with the error; h is negative if no connection
    // was made.
    if (!(t.flags.load() & kCallbacksOff) && t.callback)
        t.callback(h, SMTP_EVENT_CONNECT, error, t.param);
    if (!error) {
        // Operation 1 has byte strings and 2 has UTF-16. The untyped pointers must be cast back to
        // what the async function stored.
        int r = t.op == 1 ? SmtpSendMessageA(h, static_cast<const char*>(t.sender),
                                             static_cast<const char*>(t.recipients), t.message, t.size, t.options)
                          : SmtpSendMessageW(h, static_cast<const char16_t*>(t.sender),
                                             static_cast<const char16_t*>(t.recipients), t.message, t.size, t.options);
        // The figures are taken now, because the connection they come from is closed below.
        if (r == 0) {
            if (ClientPtr c = LookupClient(h))
                FillTransferStatus(*c, t.final);
        } else {
            error = tv::GetLastError();
        }
    }
    t.error = error;
    if (!(t.flags.load() & kCallbacksOff) && t.callback)
        t.callback(h, SMTP_EVENT_DISCONNECT, error, t.param);
    // Withdrawn before the disconnect, so an abort or a status query that starts later does not
    // pick up a closed handle.
    t.client = -1;
    if (h >= 0)
        SmtpDisconnect(h);
}

// The argument is a shared pointer on the heap that now belongs to this thread. Copying it keeps
// the task alive even after its slot has been taken over.
void* threadProc(void* arg)
{
    TaskPtr task = *static_cast<TaskPtr*>(arg);
    delete static_cast<TaskPtr*>(arg);
    Task& t = *task;
    t_task = &t;
    t.threadId = tv::CurrentThreadId();
    if (t.op == 1 || t.op == 2) {
        runSend(t);
    } else if (t.op == 3) {
        SMTPTRANSFERSTATUS status{};
        int r = submit(&t.submit->server, &t.submit->message, t.callback, t.param, &status);
        t.error = r < 0 ? tv::GetLastError() : 0;
        if (r == 0)
            t.final = status;
        // The texts, with the password among them, are dropped here, as the finished task may stay
        // in the table for long.
        t.submit.reset();
    } else {
        t.error = TV_ERROR_INTERNAL_FAILURE;
    }
    {
        // Done under the mutex and before the notification, so a waiter cannot miss the end.
        std::lock_guard<std::mutex> lock(t.mutex);
        // Keeps the value from being 0, which stands for a running task: a tick of 1000 is stored
        // as 1001.
        t.finishTick = tv::TickCount() | 1;
        t.flags |= kFinished;
    }
    t.cv.notify_all();
    t_task = nullptr;
    return nullptr;
}

// Takes a slot (reusing the finished task that finished longest ago when all are in use) and
// starts the task's thread. The task id, or 0 with the last error set.
int startTask(const TaskPtr& t)
{
    // The task whose slot is taken over, kept so that its thread can be joined after the lock is
    // released.
    TaskPtr old;
    {
        tv::LibraryLock lock;
        int slot = -1, oldest = -1;
        for (int i = 0; i < kMaxTasks; ++i) {
            TaskPtr& e = table()[size_t(i)];
            if (!e) {
                slot = i;
                break;
            }
            // The signed difference keeps the order when the tick counter wraps: 0xFFFFFFF1
            // against 0x11 gives -32, so the first is older.
            if (finished(*e) &&
                (oldest < 0 || int32_t(e->finishTick.load() - table()[size_t(oldest)]->finishTick.load()) < 0))
                oldest = i;
        }
        if (slot < 0) {
            // All 128 slots hold running tasks, and a running task is not pushed out.
            if (oldest < 0) {
                SetError(TV_ERROR_TOO_MANY_THREADS);
                return 0;
            }
            slot = oldest;
            old = table()[size_t(slot)];
        }
        t->slot = slot;
        t->id = g_nextId++;
        t->creator = tv::CurrentThreadId();
        t->startTick = tv::TickCount();
        // A caller that passes no parameter gets the task id in its callbacks instead.
        if (!t->param)
            t->param = uintptr_t(t->id);
        // Entered before the thread exists, so the task can look itself up from its first moment.
        table()[size_t(slot)] = t;
    }
    // Outside the library lock, so other threads are not held up. The old task is marked finished,
    // so little of its thread can be left.
    if (old)
        join(*old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    // The thread needs a reference of its own; t may be gone from this side before the thread
    // runs.
    auto* arg = new TaskPtr(t);
    // Held until joinable is set, so a join() from another thread waits for the handle to be
    // stored. The failure path takes the library lock under it, so join() must not be called with
    // that lock held.
    std::lock_guard<std::mutex> guard(t->joinMutex);
    int rc = pthread_create(&t->thread, &attr, threadProc, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread did not start and cannot release its argument, so it is released here and the
        // slot is emptied.
        delete arg;
        tv::LibraryLock lock;
        table()[size_t(t->slot)] = nullptr;
        SetError(TV_ERROR_THREAD_CREATION_FAILED);
        return 0;
    }
    t->joinable = true;
    SetError(0);
    return t->id;
}

// Takes off blanks and tabs, not line ends; the header loop has already cut at those.
std::string trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

bool empty(const char* s) { return !s || !*s; }

// Builds the message, connects, sends and cleans up on the calling thread; returns 0, or -1 with
// the last error set. After the first checks a single error variable steers the rest: a step runs
// while it is 0, and control still reaches the common clean-up.
int submit(const SMTPSERVER* server, const SMTPMESSAGEEX* m, SMTPEVENTPROC proc, uintptr_t param,
           SMTPTRANSFERSTATUS* status)
{
    if (!Initialized()) {
        SetError(TV_ERROR_NETWORK_NOT_INITIALIZED);
        return -1;
    }
    std::string sender;
    // parse() leaves the sender used for the transfer in sender; 0 means success. The checks up to
    // here return directly, since nothing has been opened and no callback has run.
    if (empty(m->lpszFrom) || mime::addr::parse(m->lpszFrom, nullptr, 256, sender) != 0 || sender.empty()) {
        SetError(TV_ERROR_INVALID_SENDER);
        return -1;
    }
    mime::date::Parsed parsed;
    // A date is optional, but a bad one is refused before the message is composed.
    if (!empty(m->lpszDate) && !mime::date::parse(m->lpszDate, false, parsed)) {
        SetError(TV_ERROR_INVALID_DATE_FORMAT);
        return -1;
    }
    if (empty(m->lpszText) && empty(m->lpszHTML)) {
        SetError(TV_ERROR_NO_MESSAGE_TEXT);
        return -1;
    }
    // No library lock is held from here on: the waits below must stay abortable.
    uint32_t error = 0;
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    std::string recipients;
    int hMessage = MimeComposeMessageA(m->lpszFrom, m->lpszTo, m->lpszCc, m->lpszSubject, m->lpszText, m->lpszHTML,
                                       m->nCharSet, m->nEncType);
    if (hMessage < 0)
        error = tv::GetLastError();
    if (!error && !empty(m->lpszDate) && !MimeSetMessageDateA(hMessage, m->lpszDate, 0))
        error = tv::GetLastError();
    // One header per line. With CR LF between lines the cut at CR leaves an empty line before LF,
    // which has no colon and is skipped. Just the first colon divides, so "A: b:c" sets A to
    // "b:c".
    if (!error && !empty(m->lpszHeaders)) {
        std::string_view all(m->lpszHeaders);
        size_t pos = 0;
        while (!error && pos <= all.size()) {
            size_t end = all.find_first_of("\r\n", pos);
            std::string_view line = all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            // One past the end stops the loop, whose test lets pos equal the size so that the last
            // line is still handled.
            pos = end == std::string_view::npos ? all.size() + 1 : end + 1;
            size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string name = trimmed(line.substr(0, colon)), value = trimmed(line.substr(colon + 1));
            // 1 set, 0 or -1 refused: a header that cannot be set stops the submission.
            if (!name.empty() && MimeSetMessageHeaderExA(hMessage, 0, name.c_str(), value.c_str(), 0) <= 0)
                error = tv::GetLastError() ? tv::GetLastError() : TV_ERROR_INVALID_MESSAGE_HEADER;
        }
    }
    if (!error && !empty(m->lpszAttach)) {
        std::string_view all(m->lpszAttach);
        size_t pos = 0;
        // Names are divided by ';' and trimmed, and empty ones are skipped: "a.txt; ;b.txt"
        // attaches two files.
        while (!error && pos <= all.size()) {
            size_t end = all.find(';', pos);
            std::string name =
                trimmed(all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
            pos = end == std::string_view::npos ? all.size() + 1 : end + 1;
            // 1 attached, 0 not: a message is never sent without an attachment it was given.
            if (!name.empty() && MimeAttachFileA(hMessage, name.c_str(), 0) <= 0)
                error = tv::GetLastError() ? tv::GetLastError() : TV_ERROR_FILE_NOT_FOUND;
        }
    }
    if (!error) {
        // The blind copies were not given to the composing call; they join just the recipient
        // list, so the headers do not show them.
        const char* bcc = empty(m->lpszBcc) ? nullptr : m->lpszBcc;
        // The first call asks for the length and the second fills the buffer, which has one byte
        // more for the terminator. The resize then cuts it to the characters written.
        int room = MimeGetAllRecipientsA(hMessage, bcc, nullptr, 0);
        if (room > 0) {
            recipients.assign(size_t(room) + 1, '\0');
            int n = MimeGetAllRecipientsA(hMessage, bcc, recipients.data(), room + 1);
            recipients.resize(n > 0 ? size_t(n) : 0);
        }
        if (recipients.empty())
            error = TV_ERROR_NO_VALID_RECIPIENTS;
    }
    // Exported before connecting, so a message that cannot be built does not cost a connection.
    // The block belongs to this function and is freed at the end.
    if (!error && (MimeExportMessageExA(hMessage, 4 /* memory block */, 0, &block, &size) < 0 || !block || !size))
        error = block || tv::GetLastError() == 0 ? TV_ERROR_NO_MESSAGE_TEXT : tv::GetLastError();
    int h = -1;
    if (!error) {
        h = SmtpConnectA(server->lpszHostName, server->nHostPort, server->nTimeout, server->dwOptions, nullptr,
                         nullptr);
        if (h < 0)
            error = tv::GetLastError();
    }
    // Raised even if an earlier step failed; the handle is then -1 and error holds the reason.
    if (proc)
        proc(h, SMTP_EVENT_CONNECT, error, param);
    if (!error) {
        if (proc)
            SmtpRegisterEvent(h, SMTP_EVENT_PROGRESS, proc, param);
        // An empty user name means sending without a login.
        if (!empty(server->lpszUserName) &&
            SmtpAuthenticateA(h, SMTP_AUTH_LOGIN, server->lpszUserName, server->lpszPassword) < 0)
            error = tv::GetLastError();
        if (!error && SmtpSendMessageA(h, sender.c_str(), recipients.c_str(), block, size, SMTP_MESSAGE_HGLOBAL) < 0)
            error = tv::GetLastError();
        // Must come before the disconnect, while the handle still has the figures.
        if (!error && status)
            SmtpGetTransferStatus(h, status);
    }
    // Raised just for a connection that was made, and with error 0 even after a failed send; the
    // result of the submission is in the return value and the last error.
    if (h >= 0) {
        if (proc)
            proc(h, SMTP_EVENT_DISCONNECT, 0, param);
        SmtpDisconnect(h);
    }
    if (hMessage >= 0)
        MimeDeleteMessage(hMessage);
    if (block)
        TvGlobalFree(block);
    // Set last, because the callbacks and the clean-up calls above may have changed it.
    SetError(error);
    return error ? -1 : 0;
}

// Looks at the pointers and the reserved value alone. Callers with a sized record check dwSize
// afterwards, once the pointer is known not to be null.
bool checkRecords(const void* server, const void* message, uint32_t reserved)
{
    if (!server || !message || reserved) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// A UTF-16 or UTF-8 submission as an owned UTF-8 copy.
template <typename Server, typename Message>
std::unique_ptr<SubmitCopy> copyRecords(const Server* s, const Message* m)
{
    // On the heap from the start, because the records will hold pointers into its strings.
    auto copy = std::make_unique<SubmitCopy>();
    // A null text becomes an empty string here; ptr below restores the difference.
    auto text = [](auto* p) -> std::string {
        if (!p)
            return {};
        if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(p)>>, char16_t>)
            return tv::Utf16ToUtf8(std::u16string_view(p, tv::Utf16Length(p)));
        else
            return std::string(p);
    };
    auto& t = copy->text;
    t[0] = text(s->lpszHostName);
    t[1] = text(s->lpszUserName);
    t[2] = text(s->lpszPassword);
    // The order must match that of out below, since both are walked with one index: lpszTo is
    // number 1 in each and its text is t[4].
    const decltype(m->lpszFrom) fields[] = {m->lpszFrom,    m->lpszTo,      m->lpszCc,   m->lpszBcc,  m->lpszDate,
                                            m->lpszSubject, m->lpszHeaders, m->lpszText, m->lpszHTML, m->lpszAttach};
    for (int i = 0; i < 10; ++i)
        t[3 + i] = text(fields[i]);
    // A field that was null stays null in the copy, so the copied record reads the same as the
    // original.
    auto ptr = [&](int i, auto* original) -> const char* { return original ? t[i].c_str() : nullptr; };
    copy->server = {ptr(0, s->lpszHostName),
                    ptr(1, s->lpszUserName),
                    ptr(2, s->lpszPassword),
                    s->nHostPort,
                    s->nTimeout,
                    s->dwOptions,
                    s->dwReserved};
    SMTPMESSAGEEX& x = copy->message;
    x.dwSize = sizeof(SMTPMESSAGEEX);
    const char** out[] = {&x.lpszFrom,    &x.lpszTo,      &x.lpszCc,   &x.lpszBcc,  &x.lpszDate,
                          &x.lpszSubject, &x.lpszHeaders, &x.lpszText, &x.lpszHTML, &x.lpszAttach};
    // Done after the strings have their final contents, as a later assignment could move the
    // characters away from under the pointers.
    for (int i = 0; i < 10; ++i)
        *out[i] = ptr(3 + i, fields[i]);
    x.nCharSet = m->nCharSet;
    x.nEncType = m->nEncType;
    x.dwReserved = m->dwReserved;
    return copy;
}

// Widens the shorter record to the extended one. The date and header fields stay null, so submit()
// skips those steps. The texts are borrowed, so the result must not outlive m's strings.
template <typename Message, typename MessageEx>
MessageEx extend(const Message* m)
{
    MessageEx x{};
    x.dwSize = sizeof(MessageEx);
    x.lpszFrom = m->lpszFrom;
    x.lpszTo = m->lpszTo;
    x.lpszCc = m->lpszCc;
    x.lpszBcc = m->lpszBcc;
    x.lpszSubject = m->lpszSubject;
    x.lpszText = m->lpszText;
    x.lpszHTML = m->lpszHTML;
    x.lpszAttach = m->lpszAttach;
    x.nCharSet = m->nCharSet;
    x.nEncType = m->nEncType;
    return x;
}

// Takes over the copy, so the caller's own records may go as soon as this returns. The result is
// the task id, or 0 on failure.
int startSubmit(std::unique_ptr<SubmitCopy> copy, SMTPEVENTPROC proc, uintptr_t param)
{
    auto t = std::make_shared<Task>();
    t->op = 3;
    t->submit = std::move(copy);
    t->callback = proc;
    t->param = param;
    return startTask(t);
}

}  // namespace

// The place where a suspension takes effect: a task that has been suspended runs on until it gets
// here. It then sleeps until it is resumed or aborted. On a thread without a task it does nothing.
void TaskCheckpoint()
{
    Task* t = t_task;
    if (!t)
        return;
    std::unique_lock<std::mutex> lock(t->mutex);
    t->cv.wait(lock, [&] { return !(t->flags.load() & kSuspended) || t->aborting.load(); });
}

bool TaskAborting() { return t_task && t_task->aborting.load(); }

// Makes a connection known to the current task, so that interrupt() and the status query can reach
// it. submit() does not store its handle in the task itself.
void TaskAdoptClient(int handle)
{
    if (t_task)
        t_task->client = handle;
}

// Finished tasks are passed over, as a handle may have been given to a new connection since.
// Returns 0 if no running task uses the handle.
int TaskIdOfClient(int handle)
{
    tv::LibraryLock lock;
    for (auto& t : table())
        if (t && !finished(*t) && t->client.load() == handle)
            return t->id;
    return 0;
}

void EndAllTasks()
{
    std::vector<TaskPtr> all;
    {
        // The table is emptied under the lock, but the joins below run without it; a task that
        // needs the lock to reach its end would otherwise block them forever.
        tv::LibraryLock lock;
        for (auto& t : table())
            if (t) {
                all.push_back(t);
                t = nullptr;
            }
    }
    for (auto& t : all) {
        t->flags |= kCallbacksOff;
        // Called from within a task, it cannot wait for itself. That task loses its slot and its
        // thread runs on to its end.
        if (t.get() == t_task)
            continue;
        interrupt(*t);
        join(*t);
    }
}

}  // namespace smtp

using namespace smtp;

extern "C" {

// Works on the calling thread and returns when the message has been sent or has failed. The size
// must match exactly, which turns away a record of another layout.
SMTPAPI int SmtpSubmitMessageExA(const SMTPSERVER* lpServer, const SMTPMESSAGEEX* lpMessageEx, uint32_t dwReserved,
                                 SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    if (!Initialized()) {
        SetError(TV_ERROR_NETWORK_NOT_INITIALIZED);
        return -1;
    }
    if (!checkRecords(lpServer, lpMessageEx, dwReserved))
        return -1;
    if (lpMessageEx->dwSize != sizeof(SMTPMESSAGEEX)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return submit(lpServer, lpMessageEx, lpEventProc, dwParam, nullptr);
}

// Converts to UTF-8 and goes on as the byte form. The copy lives until that call has returned, so
// its pointers stay good throughout.
SMTPAPI int SmtpSubmitMessageExW(const SMTPSERVERW* lpServer, const SMTPMESSAGEEXW* lpMessageEx, uint32_t dwReserved,
                                 SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    if (!checkRecords(lpServer, lpMessageEx, dwReserved))
        return -1;
    if (lpMessageEx->dwSize != sizeof(SMTPMESSAGEEXW)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto copy = copyRecords(lpServer, lpMessageEx);
    return SmtpSubmitMessageExA(&copy->server, &copy->message, 0, lpEventProc, dwParam);
}

SMTPAPI int SmtpSubmitMessageA(const SMTPSERVER* lpServer, const SMTPMESSAGE* lpMessage, SMTPEVENTPROC lpEventProc,
                               uintptr_t dwParam)
{
    if (!checkRecords(lpServer, lpMessage, 0))
        return -1;
    // A local record is enough, because the call below does not return before the work is done.
    SMTPMESSAGEEX x = extend<SMTPMESSAGE, SMTPMESSAGEEX>(lpMessage);
    return SmtpSubmitMessageExA(lpServer, &x, 0, lpEventProc, dwParam);
}

SMTPAPI int SmtpSubmitMessageW(const SMTPSERVERW* lpServer, const SMTPMESSAGEW* lpMessage, SMTPEVENTPROC lpEventProc,
                               uintptr_t dwParam)
{
    if (!checkRecords(lpServer, lpMessage, 0))
        return -1;
    SMTPMESSAGEEXW x = extend<SMTPMESSAGEW, SMTPMESSAGEEXW>(lpMessage);
    return SmtpSubmitMessageExW(lpServer, &x, 0, lpEventProc, dwParam);
}

// Starts a task that sends over a second connection with the settings of hClient. The texts and
// the message are not copied and must stay valid until the task has finished; hClient must stay
// open until the task has read its settings. Returns the task id, or 0.
SMTPAPI int SmtpAsyncSendMessageA(int hClient, const char* lpszSender, const char* lpszRecipient,
                                  const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions,
                                  SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    if (!LookupClient(hClient))
        return 0;
    auto t = std::make_shared<Task>();
    t->op = 1;
    t->handle = hClient;
    t->sender = lpszSender;
    t->recipients = lpszRecipient;
    t->message = lpvMessage;
    t->size = dwMessageSize;
    t->options = dwOptions;
    t->callback = lpEventProc;
    t->param = dwParam;
    return startTask(t);
}

// The same for UTF-16 addresses; operation 2 makes runSend() cast the pointers accordingly.
SMTPAPI int SmtpAsyncSendMessageW(int hClient, const char16_t* lpszSender, const char16_t* lpszRecipient,
                                  const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions,
                                  SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    if (!LookupClient(hClient))
        return 0;
    auto t = std::make_shared<Task>();
    t->op = 2;
    t->handle = hClient;
    t->sender = lpszSender;
    t->recipients = lpszRecipient;
    t->message = lpvMessage;
    t->size = dwMessageSize;
    t->options = dwOptions;
    t->callback = lpEventProc;
    t->param = dwParam;
    return startTask(t);
}

// Copies the records before returning, so the caller may release them at once. Refused records
// give -1, a task that could not be started gives 0, and other results are task ids.
SMTPAPI int SmtpAsyncSubmitMessageExA(const SMTPSERVER* lpServer, const SMTPMESSAGEEX* lpMessageEx, uint32_t dwReserved,
                                      SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    if (!checkRecords(lpServer, lpMessageEx, dwReserved))
        return -1;
    if (lpMessageEx->dwSize != sizeof(SMTPMESSAGEEX)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return startSubmit(copyRecords(lpServer, lpMessageEx), lpEventProc, dwParam);
}

SMTPAPI int SmtpAsyncSubmitMessageExW(const SMTPSERVERW* lpServer, const SMTPMESSAGEEXW* lpMessageEx,
                                      uint32_t dwReserved, SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    if (!checkRecords(lpServer, lpMessageEx, dwReserved))
        return -1;
    if (lpMessageEx->dwSize != sizeof(SMTPMESSAGEEXW)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return startSubmit(copyRecords(lpServer, lpMessageEx), lpEventProc, dwParam);
}

SMTPAPI int SmtpAsyncSubmitMessageA(const SMTPSERVER* lpServer, const SMTPMESSAGE* lpMessage, SMTPEVENTPROC lpEventProc,
                                    uintptr_t dwParam)
{
    if (!checkRecords(lpServer, lpMessage, 0))
        return -1;
    // May be local although the work goes on in the background: the call below copies the texts
    // before it returns.
    SMTPMESSAGEEX x = extend<SMTPMESSAGE, SMTPMESSAGEEX>(lpMessage);
    return SmtpAsyncSubmitMessageExA(lpServer, &x, 0, lpEventProc, dwParam);
}

SMTPAPI int SmtpAsyncSubmitMessageW(const SMTPSERVERW* lpServer, const SMTPMESSAGEW* lpMessage,
                                    SMTPEVENTPROC lpEventProc, uintptr_t dwParam)
{
    if (!checkRecords(lpServer, lpMessage, 0))
        return -1;
    SMTPMESSAGEEXW x = extend<SMTPMESSAGEW, SMTPMESSAGEEXW>(lpMessage);
    return SmtpAsyncSubmitMessageExW(lpServer, &x, 0, lpEventProc, dwParam);
}

// Waits for one task and joins its thread; the task stays in the table, so its status can still be
// read. The elapsed time and the error are filled in after a time-out as well.
SMTPAPI int SmtpTaskWait(int nTaskId, uint32_t dwMilliseconds, uint32_t, uint32_t* lpdwElapsed, uint32_t* lpdwError)
{
    TaskPtr t = findTask(nTaskId);
    if (!t) {
        SetError(TV_ERROR_INVALID_TASK);
        return 0;
    }
    if (!finished(*t)) {
        // A task that waited for its own end would never reach it.
        if (t.get() == t_task) {
            SetError(TV_ERROR_THREAD_DEADLOCK);
            return 0;
        }
        // Refused at once, since a suspended task may not finish until somebody resumes it.
        if (t->flags.load() & kSuspended) {
            SetError(TV_ERROR_TASK_SUSPENDED);
            return 0;
        }
    }
    bool done = waitFinished(*t, dwMilliseconds);
    if (lpdwElapsed) {
        // A finish time of 0 means still running, so the time up to now is reported. The unsigned
        // difference also holds across a wrap of the tick counter.
        uint32_t end = t->finishTick.load();
        *lpdwElapsed = (end ? end : tv::TickCount()) - t->startTick;
    }
    if (lpdwError)
        *lpdwError = t->error.load();
    if (!done) {
        SetError(TV_ERROR_OPERATION_TIMEOUT);
        return 0;
    }
    join(*t);
    SetError(0);
    return 1;
}

// Common to wait-all and wait-any. A null list stands for the tasks running at this moment,
// whatever nTasks is. It does not join the threads.
static int waitList(const int* lpTasks, int nTasks, uint32_t dwMilliseconds, bool all)
{
    if (lpTasks && nTasks < 1) {
        SetError(TV_ERROR_BUFFER_TOO_SMALL);
        return 0;
    }
    std::vector<TaskPtr> list;
    {
        tv::LibraryLock lock;
        for (auto& t : table())
            if (t && (!lpTasks ? !finished(*t) : std::find(lpTasks, lpTasks + nTasks, t->id) != lpTasks + nTasks))
                list.push_back(t);
    }
    // Ids that are not in the table are left out, so a list of nothing but unknown ids counts as
    // done.
    if (list.empty())
        return 1;
    uint64_t start = tv::TickCount64();
    while (true) {
        int done = 0;
        for (auto& t : list) {
            // Waits in slices of 100 ms per running task, and the total time is tested after a
            // whole round. With five running tasks a round can take 500 ms, so the wait may last
            // that much longer than asked. The calling task is not waited for.
            if (!finished(*t) && t.get() != t_task)
                waitFinished(*t, dwMilliseconds == 0 ? 0 : 100);
            if (finished(*t))
                ++done;
        }
        if ((all && done == int(list.size())) || (!all && done > 0)) {
            SetError(0);
            return 1;
        }
        if (dwMilliseconds != 0xFFFFFFFFu && tv::TickCount64() - start >= dwMilliseconds) {
            SetError(TV_ERROR_OPERATION_TIMEOUT);
            return 0;
        }
    }
}

SMTPAPI int SmtpTaskWaitAll(const int* lpTasks, int nTasks, uint32_t dwMilliseconds, uint32_t)
{
    return waitList(lpTasks, nTasks, dwMilliseconds, true);
}

SMTPAPI int SmtpTaskWaitAny(const int* lpTasks, int nTasks, uint32_t dwMilliseconds, uint32_t)
{
    return waitList(lpTasks, nTasks, dwMilliseconds, false);
}

// Asks the task to stop and waits for it to do so. After a time-out the request still stands and
// the task goes on ending; a time of 0 therefore asks without waiting.
SMTPAPI int SmtpTaskAbort(int nTaskId, uint32_t dwMilliseconds)
{
    TaskPtr t = findTask(nTaskId);
    if (!t) {
        SetError(TV_ERROR_INVALID_TASK);
        return 0;
    }
    if (finished(*t)) {
        SetError(TV_ERROR_TASK_FINISHED);
        return 0;
    }
    if (t.get() == t_task) {
        SetError(TV_ERROR_THREAD_DEADLOCK);
        return 0;
    }
    interrupt(*t);
    if (!waitFinished(*t, dwMilliseconds)) {
        SetError(TV_ERROR_OPERATION_TIMEOUT);
        return 0;
    }
    join(*t);
    SetError(0);
    return 1;
}

// Changes the flag and wakes the task to look at it. Success means that the request was noted, not
// that the task has already stopped.
static int suspendOrResume(int nTaskId, bool suspend)
{
    TaskPtr t = findTask(nTaskId);
    if (!t) {
        SetError(TV_ERROR_INVALID_TASK);
        return 0;
    }
    // A task may not suspend itself, nor does it need to resume itself while it runs.
    if (t.get() == t_task) {
        SetError(TV_ERROR_THREAD_DEADLOCK);
        return 0;
    }
    if (finished(*t)) {
        SetError(TV_ERROR_TASK_FINISHED);
        return 0;
    }
    {
        // Under the mutex for the same reason as in interrupt(): a resume must not slip in between
        // the task's test and its sleep.
        std::lock_guard<std::mutex> lock(t->mutex);
        if (suspend)
            t->flags |= kSuspended;
        else
            t->flags &= ~kSuspended;
    }
    t->cv.notify_all();
    SetError(0);
    return 1;
}

SMTPAPI int SmtpTaskSuspend(int nTaskId) { return suspendOrResume(nTaskId, true); }
SMTPAPI int SmtpTaskResume(int nTaskId) { return suspendOrResume(nTaskId, false); }

// Has three results: 1 finished, 0 not finished, and TV_ERROR_INVALID_TASK for an unknown id. A
// caller should compare with 1, as the error code is non-zero too.
SMTPAPI uint32_t SmtpTaskDone(int nTaskId)
{
    TaskPtr t = findTask(nTaskId);
    if (!t)
        return TV_ERROR_INVALID_TASK;
    return finished(*t) ? 1 : 0;
}

// The state of an unfinished task is returned as a code of its own, so 0 means finished without an
// error. The last error is not touched.
SMTPAPI uint32_t SmtpGetTaskError(int nTaskId)
{
    TaskPtr t = findTask(nTaskId);
    if (!t)
        return TV_ERROR_INVALID_TASK;
    if (!finished(*t))
        return (t->flags.load() & kSuspended) ? TV_ERROR_TASK_SUSPENDED : TV_ERROR_TASK_ACTIVE;
    return t->error.load();
}

SMTPAPI int SmtpGetTaskId(int hClient)
{
    int id = TaskIdOfClient(hClient);
    if (!id)
        SetError(TV_ERROR_INVALID_HANDLE);
    return id;
}

// For a finished task this is the record saved at its end, which stays zeroed if the send failed.
// For a running one the figures are read from its connection. With a null lpStatus it reports the
// state alone.
SMTPAPI int SmtpGetTaskStatus(int nTaskId, LPSMTPTRANSFERSTATUS lpStatus)
{
    TaskPtr t = findTask(nTaskId);
    if (!t) {
        SetError(TV_ERROR_INVALID_TASK);
        return -1;
    }
    if (finished(*t)) {
        if (lpStatus)
            *lpStatus = t->final;
        return SMTP_TASK_FINISHED;
    }
    if (lpStatus) {
        ClientPtr c = t->client.load() >= 0 ? LookupClientAnyThread(t->client.load()) : nullptr;
        // A running task has no figures before it connects or after it has given up its
        // connection.
        if (!c) {
            SetError(TV_ERROR_NOT_CONNECTED);
            return -1;
        }
        FillTransferStatus(*c, *lpStatus);
    }
    return (t->flags.load() & kSuspended) ? SMTP_TASK_SUSPENDED : SMTP_TASK_ACTIVE;
}

// Lists ids by state, with 0 standing for active and suspended. A null lpTasks returns the count
// alone, and a list that is too short gives -1 with nothing written.
SMTPAPI int SmtpEnumTasks(int* lpTasks, int nMaxTasks, uint32_t dwOptions)
{
    if (dwOptions == 0)
        dwOptions = SMTP_TASK_ACTIVE | SMTP_TASK_SUSPENDED;
    std::vector<int> ids;
    {
        tv::LibraryLock lock;
        uint32_t now = tv::TickCount();
        for (auto& t : table()) {
            if (!t)
                continue;
            uint32_t state = finished(*t) ? SMTP_TASK_FINISHED
                                          : ((t->flags.load() & kSuspended) ? SMTP_TASK_SUSPENDED : SMTP_TASK_ACTIVE);
            // Finished tasks drop out of the list after two minutes, though their slots may still
            // be in use: one that ended 90000 ms ago is listed, one from 130000 ms ago is not.
            if (state == SMTP_TASK_FINISHED && now - t->finishTick.load() >= 120000)
                continue;
            if (dwOptions & state)
                ids.push_back(t->id);
        }
    }
    if (!lpTasks)
        return int(ids.size());
    if (nMaxTasks < int(ids.size())) {
        SetError(TV_ERROR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::copy(ids.begin(), ids.end(), lpTasks);
    return int(ids.size());
}

}  // extern "C"
