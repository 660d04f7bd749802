// Connections: opening (plain or TLS), the waits, the reply reader, commands, reset with its
// reconnect, closing, and the status queries.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Errors.h"
#include "Library.h"
#include "Names.h"
#include "SmtpInternal.h"
#include "SocketLayer.h"
#include "Text.h"
#include "Trace.h"

namespace smtp {

namespace {

// Zero means the code has no error of its own, and ReadReply then judges it by range: 250 or 354
// passes, while an unmapped 555 ends as an unexpected response. Several codes share one error, as
// 452 and 552 do.
uint32_t replyError(int code)
{
    switch (code) {
    case 421: return TV_ERROR_SERVICE_UNAVAILABLE;
    case 450: return TV_ERROR_MAILBOX_UNAVAILABLE;
    case 451: return TV_ERROR_COMMAND_ABORTED;
    case 452:
    case 552: return TV_ERROR_INSUFFICIENT_STORAGE;
    case 500:
    case 501:
    case 502:
    case 504: return TV_ERROR_INVALID_COMMAND;
    case 503: return TV_ERROR_INVALID_COMMAND_SEQUENCE;
    case 505:
    case 530: return TV_ERROR_AUTHENTICATION_REQUIRED;
    case 535: return TV_ERROR_AUTHENTICATION_FAILED;
    case 550: return TV_ERROR_INVALID_SENDER;
    case 551:
    case 572: return TV_ERROR_RELAY_NOT_AUTHORIZED;
    case 553: return TV_ERROR_INVALID_DOMAIN;
    case 554: return TV_ERROR_SERVER_TRANSACTION_FAILED;
    default: return 0;
    }
}

}  // namespace

// Tells an error that came from a server's reply from one of the connection or the caller.
bool IsReplyError(uint32_t error)
{
    if (error == TV_ERROR_UNEXPECTED_SERVER_RESPONSE)
        return true;
    // The list needs one code for each distinct error in replyError, not every code: 452 stands
    // for 552 too, 500 for 501, 502 and 504, 505 for 530, and 551 for 572. A new error added to
    // replyError needs an entry here.
    for (int code : {421, 450, 451, 452, 500, 503, 505, 535, 550, 551, 553, 554})
        if (replyError(code) == error)
            return true;
    return false;
}

namespace {

// Empties the descriptor SmtpCancel writes to. Clearing the cancel flag alone would leave it
// readable, and poll in WaitSocket would keep returning at once. The loop ends when a read fails,
// so the descriptor has to be non-blocking.
void drainWake(Client& c)
{
    uint64_t v;
    while (::read(c.wakeFd, &v, sizeof v) > 0) {}
}

// Marks a failed wait on the connection and raises its event; the error is the last error.
void waitFailed(const ClientPtr& c, Wait w)
{
    // Wait::Failed matches no branch because WaitSocket has already set the error for it.
    if (w == Wait::Timeout) {
        Expire(c);
    } else if (w == Wait::Canceled && c->inWrite) {
        SetError(TV_ERROR_OPERATION_CANCELED);  // the data writer resets the connection
    } else if (w == Wait::Canceled) {
        // The stream is left mid-reply: nothing more may be said on it.
        c->timedOut = true;
        SetError(TV_ERROR_OPERATION_CANCELED);
        RaiseEvent(c, SMTP_EVENT_CANCEL, TV_ERROR_OPERATION_CANCELED);
        // Set a second time so that the caller finds this error whatever ran during the event.
        SetError(TV_ERROR_OPERATION_CANCELED);
    }
}

// Reads more plaintext into c->input: > 0 bytes added, -1 with the error set and the event raised.
ptrdiff_t readMore(const ClientPtr& c)
{
    char buffer[8192];
    // TlsRead does its own waiting. Its zero means the peer closed, and its negative result is
    // passed on as it is.
    if (c->tlsActive) {
        ptrdiff_t n = TlsRead(c, buffer, sizeof buffer);
        if (n == 0) {
            // Marks the link as finished: Reset then refuses it and SmtpDisconnect sends no QUIT.
            c->timedOut = true;
            SetError(TV_ERROR_CONNECTION_CLOSED);
            return -1;
        }
        if (n > 0)
            c->input.append(buffer, size_t(n));
        return n;
    }
    while (true) {
        // The time is worked out afresh on each pass, so while a reply deadline is set the retries
        // below cannot stretch it.
        Wait w = WaitSocket(*c, POLLIN, TimeoutMs(*c));
        if (w != Wait::Ready) {
            waitFailed(c, w);
            return -1;
        }
        // Loaded again after the wait, since CloseSocket may have swapped in -1 in the meantime.
        int fd = c->fd.load();
        if (fd < 0) {
            SetError(TV_ERROR_CONNECTION_CLOSED);  // released by another thread meanwhile
            return -1;
        }
        ptrdiff_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c->input.append(buffer, size_t(n));
            if (c->notifyWnd)
                Rearm(*c, kNoteRead);
            return n;
        }
        // A recv of zero bytes is an orderly close by the peer, so no further reply can come.
        if (n == 0) {
            c->timedOut = true;
            SetError(TV_ERROR_CONNECTION_CLOSED);
            return -1;
        }
        // poll can report a socket ready that then has nothing to give, so these cases go back to
        // waiting.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        tv::FailFromErrno(errno);
        return -1;
    }
}

// Builds the address for connect from the stored one. The 4 or 16 address bytes are copied as they
// stand, already in network order, while the port is a host integer and needs htons.
bool fillAddress(const Client& c, sockaddr_storage& ss, socklen_t& len)
{
    std::memset(&ss, 0, sizeof ss);
    if (c.address.ipFamily == tv::WS_AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(c.port));
        std::memcpy(&a->sin_addr, c.address.ipNumber, 4);
        len = sizeof(sockaddr_in);
        return true;
    }
    if (c.address.ipFamily == tv::WS_AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(c.port));
        std::memcpy(&a->sin6_addr, c.address.ipNumber, 16);
        len = sizeof(sockaddr_in6);
        return true;
    }
    // Family zero means no address was ever stored; any other value that gets here is a family
    // this code cannot connect to.
    SetError(c.address.ipFamily ? TV_ERROR_PROTOCOL_FAMILY : TV_ERROR_INVALID_ADDRESS);
    return false;
}

// Creates the socket and starts the connect. 1 connected, 0 under way (would block), -1 failed.
int startConnect(const ClientPtr& c)
{
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!fillAddress(*c, ss, len))
        return -1;
    int fd = tv::CreateSocket(c->address.ipFamily, SOCK_STREAM, IPPROTO_TCP, true);
    if (fd < 0) {
        tv::SetSocketErrorAsLast();
        return -1;
    }
    // Commands and the end of data are small writes that wait for their reply: never hold them
    // back for the acknowledgement of earlier data.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // From here the record owns the descriptor, so the failure below leaves it for CloseSocket
    // instead of closing it here.
    c->fd = fd;
    // Bytes left from an earlier connection would otherwise be read as the new server's greeting.
    c->input.clear();
    // Stays set when the connect is still under way; awaitConnect clears it, or connectA when a
    // window is to finish the opening.
    c->blocking = true;
    // In SMTP the server speaks first, so the greeting counts as a reply already owed. Without
    // this ReadReply would return the old lastCode and never read it.
    c->replyPending = true;
    c->status = SMTP_STATUS_CONNECT;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0)
        return 1;
    if (errno == EINPROGRESS || errno == EAGAIN)
        return 0;
    tv::FailFromErrno(errno);
    c->blocking = false;
    return -1;
}

// Waits for the connect to finish. True when connected.
bool awaitConnect(const ClientPtr& c)
{
    Wait w = WaitSocket(*c, POLLOUT, TimeoutMs(*c));
    c->blocking = false;
    if (w == Wait::Timeout) {
        SetError(TV_ERROR_OPERATION_TIMEOUT);
        return false;
    }
    if (w == Wait::Canceled) {
        SetError(TV_ERROR_OPERATION_CANCELED);
        return false;
    }
    if (w == Wait::Failed)
        return false;
    // A socket turns writable when the connect fails as well as when it succeeds, so only the
    // pending error tells the two apart.
    int err = tv::sock::PendingError(c->fd.load());
    if (err != 0) {
        // A negative result carries no code to translate, so 10061 is used in its place.
        SetError(tv::CodeFromWinsock(err > 0 ? err : 10061));
        return false;
    }
    return true;
}

// Connected: implicit TLS, the greeting (2xx only) and the hello.
int afterConnect(const ClientPtr& c, uint32_t* greetingError)
{
    c->blocking = false;
    c->connected = true;
    c->status = SMTP_STATUS_IDLE;
    // Implicit TLS has to be up before the greeting is read, because the server sends nothing in
    // plain text on such a link.
    if ((c->options.load() & SMTP_OPTION_SECURE_IMPLICIT) && !StartTls(c))
        return -1;
    int code = ReadReply(c);
    if (code < 0)
        return -1;
    // ReadReply lets 100 to 399 through, which is too wide for a greeting: 220 goes on, 354 is
    // refused here.
    if (code < 200 || code > 299) {
        SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
        return -1;
    }
    // Written only once the greeting is accepted; on an earlier failure the caller's value is left
    // alone.
    if (greetingError)
        *greetingError = 0;
    return SendHello(c);
}

}  // namespace

// Ends the connection's use after a time-out. The expired flag makes SendRaw, ReadReply and
// Command fail at once, and timedOut makes Reset refuse, so a late reply is never matched to a
// later command.
void Expire(const ClientPtr& c)
{
    c->timedOut = true;
    c->expired = true;
    SetError(TV_ERROR_OPERATION_TIMEOUT);
    RaiseEvent(c, SMTP_EVENT_TIMEOUT, TV_ERROR_OPERATION_TIMEOUT);
    SetError(TV_ERROR_OPERATION_TIMEOUT);
}

// Sets the last error only when it returns true, so callers can simply return their own failure
// value.
bool Expired(const Client& c)
{
    if (!c.expired)
        return false;
    SetError(TV_ERROR_OPERATION_TIMEOUT);
    return true;
}

// Gives the wait in milliseconds, cut to what is left of the current reply's deadline. With a 20
// second time-out and 5000 ms left it returns 5000; with the deadline passed it returns 0, which
// makes poll only look.
int TimeoutMs(const Client& c)
{
    int t = c.timeout.load();
    // A stored time-out of zero means the default, not no waiting. The setters cap the value at
    // 600 seconds, so the product of 600000 fits an int.
    int ms = (t <= 0 ? SMTP_TIMEOUT : t) * 1000;
    if (c.replyDeadline) {
        uint64_t now = tv::TickCount64();
        uint64_t left = now >= c.replyDeadline ? 0 : c.replyDeadline - now;
        if (left < uint64_t(ms))
            ms = int(left);
    }
    return ms;
}

// Waits for the socket or a cancel, whichever comes first. A negative ms waits without limit. The
// error is set here only for Wait::Failed; the caller sets it for the other outcomes.
Wait WaitSocket(Client& c, short events, int ms)
{
    // Fixed once, so an interrupted poll resumes with the time left rather than the full time.
    uint64_t deadline = ms < 0 ? 0 : tv::TickCount64() + uint64_t(ms);
    while (true) {
        // The flag is not cleared here, so later waits on the connection also end at once until
        // Reset or reconnect clears it.
        if (c.cancel.load())
            return Wait::Canceled;
        int fd = c.fd.load();
        if (fd < 0) {
            SetError(TV_ERROR_CONNECTION_CLOSED);
            return Wait::Failed;
        }
        // The second entry lets SmtpCancel on another thread break a poll that is already
        // sleeping.
        pollfd p[2] = {{fd, events, 0}, {c.wakeFd, POLLIN, 0}};
        int left = -1;
        if (ms >= 0) {
            uint64_t now = tv::TickCount64();
            left = now >= deadline ? 0 : int(deadline - now);
        }
        int n = ::poll(p, 2, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            tv::FailFromErrno(errno);
            return Wait::Failed;
        }
        // Checked before the result is looked at, so a cancel wins over data that arrived at the
        // same moment.
        if (c.cancel.load())
            return Wait::Canceled;
        if (n == 0)
            return Wait::Timeout;
        // Errors and hang-ups count as ready too; the caller's next socket call then reports what
        // happened.
        if (p[0].revents)
            return Wait::Ready;
    }
}

void CloseSocket(Client& c)
{
    const bool freeThreaded = (c.options.load() & SMTP_OPTION_FREETHREAD) != 0;
    // The exchange hands the descriptor to one caller only, so two closes cannot both act on the
    // same number. c.fd is already -1 while EndTls and StopNotes run.
    int fd = c.fd.exchange(-1);
    if (fd >= 0) {
        if (c.tlsActive)
            EndTls(c);
        StopNotes(c);
        if (freeThreaded) {
            // Another thread may be between loading the descriptor and using it: every use now
            // fails on the shut socket, and the number stays taken until the last reference.
            ::shutdown(fd, SHUT_RDWR);
            std::lock_guard<std::mutex> guard(c.retiredMutex);
            c.retiredFds.push_back(fd);
        } else {
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }
    // A free-threaded connection's channel may be in use on another thread; it goes with the
    // record (or is replaced under its lock by the next handshake).
    if (!freeThreaded)
        c.tls.reset();
    c.tlsActive = false;
    c.connected = false;
    // Unread bytes belong to the closed link and must not reach the parser for the next one.
    c.input.clear();
}

// Sends all the bytes or fails; after a failure part of them may already be on the wire. If send
// takes 6000 of 10000 bytes, the next round starts at offset 6000.
bool SendRaw(const ClientPtr& c, const void* data, size_t length)
{
    if (Expired(*c))
        return false;
    if (c->tlsActive)
        return TlsWrite(c, data, length);
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        int fd = c->fd.load();
        if (fd < 0) {
            SetError(TV_ERROR_CONNECTION_CLOSED);
            return false;
        }
        // MSG_NOSIGNAL turns a broken link into an EPIPE error instead of a signal that would end
        // the process. MSG_MORE lets the kernel hold a part-filled segment while more data is to
        // follow.
        ptrdiff_t n = ::send(fd, p + sent, length - sent, MSG_NOSIGNAL | (c->sendMore ? MSG_MORE : 0));
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            tv::FailFromErrno(errno);
            return false;
        }
        // Reached only when the socket buffer is full, so SmtpIsBlocking reports the wait and not
        // the quick sends.
        c->blocking = true;
        Wait w = WaitSocket(*c, POLLOUT, TimeoutMs(*c));
        c->blocking = false;
        if (w != Wait::Ready) {
            waitFailed(c, w);
            return false;
        }
    }
    return true;
}

// Reads one whole reply and returns its code for 100 to 399, otherwise -1 with the error set. A
// complete reply raises a command event either way.
int ReadReply(const ClientPtr& c)
{
    // What a server sends after the time was up is not the answer to anything.
    if (Expired(*c))
        return -1;
    // With no reply owed the last code is handed back, so SmtpGetResultCode can be called
    // repeatedly. That includes refusals: a 550 gives -1 when it is read and 550 when asked for
    // again.
    if (!c->replyPending)
        return c->lastCode;
    // Cleared before reading, so a reply that fails halfway is not waited for a second time.
    c->replyPending = false;
    c->blocking = true;
    c->status = SMTP_STATUS_READ;
    // The whole reply has the connection's time-out, not each wait for it: a server that keeps
    // sending a line or lines that never end is left as one that says nothing.
    c->replyDeadline = tv::TickCount64() + uint64_t(TimeoutMs(*c));
    // Clears the deadline on every way out; one left behind would cut short the waits of later
    // sends.
    struct EndOfReply {
        Client& c;
        ~EndOfReply() { c.replyDeadline = 0; }
    } endOfReply{*c};
    ReplyParser parser;
    size_t used = 0;
    ReplyParser::Step step = ReplyParser::Step::More;
    while (step == ReplyParser::Step::More) {
        // Bytes go in one at a time and feeding stops as soon as the reply is complete, so what
        // follows stays for the next reply.
        while (used < c->input.size() && step == ReplyParser::Step::More)
            step = parser.feed(c->input[used++]);
        if (step != ReplyParser::Step::More)
            break;
        // Every byte here has been fed and the parser keeps the state, so the buffer can be
        // dropped before more is read.
        c->input.clear();
        used = 0;
        bool failed = true;
        // A look with no time left still reports waiting data as ready, so a server that never
        // stops sending has to be stopped by this check and not by the wait.
        if (tv::TickCount64() >= c->replyDeadline)
            waitFailed(c, Wait::Timeout);
        else
            failed = readMore(c) < 0;
        if (failed) {
            // Keeps the part of the reply that did arrive for SmtpGetResultString.
            c->replyText = parser.text();
            c->status = SMTP_STATUS_IDLE;
            c->blocking = false;
            return -1;
        }
    }
    // Removes just this reply: if 8 of 20 buffered bytes completed it, the other 12 remain for the
    // next call.
    c->input.erase(0, used);
    c->replyDeadline = 0;  // the events below may send and read more
    c->status = SMTP_STATUS_IDLE;
    c->blocking = false;
    c->replyText = parser.text();
    c->replyLines = parser.lines();
    if (step == ReplyParser::Step::Invalid) {
        // Nothing after a reply that is not one can be trusted.
        c->input.clear();
        c->timedOut = true;
        SetError(TV_ERROR_INVALID_SERVER_RESPONSE);
        RaiseEvent(c, SMTP_EVENT_COMMAND, TV_ERROR_INVALID_SERVER_RESPONSE);
        SetError(TV_ERROR_INVALID_SERVER_RESPONSE);
        return -1;
    }
    int code = parser.code();
    // Stored before the code is judged, so it holds refusals as well as successes.
    c->lastCode = code;
    tv::TraceLine("reply %d %s", code, c->replyText.c_str());
    if (uint32_t err = replyError(code)) {
        SetError(err);
        RaiseEvent(c, SMTP_EVENT_COMMAND, err);
        SetError(err);
        return -1;
    }
    // Range check for codes replyError does not know; 3xx counts as success because the server is
    // asking for more.
    if (code >= 100 && code <= 399) {
        RaiseEvent(c, SMTP_EVENT_COMMAND, 0);
        SetError(0);
        return code;
    }
    SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
    RaiseEvent(c, SMTP_EVENT_COMMAND, TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
    SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
    return -1;
}

// Sends one command line and waits for its reply. The checks come before anything is sent, so a
// call they refuse leaves the exchange with the server in step.
int Command(const ClientPtr& c, std::string_view command, std::string_view param)
{
    TaskCheckpoint();
    if (Expired(*c))
        return -1;
    // With a reply still owed, this command would take that one as its answer. A line break inside
    // the text would make the server see two commands.
    if (c->replyPending || command.empty() || HasLineBreak(command) || HasLineBreak(param)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    // While message data is open the server would take the command as part of the message.
    if (c->inData) {
        SetError(TV_ERROR_ALREADY_IN_PROGRESS);
        return -1;
    }
    if (c->tlsWanted && !c->tlsActive && command != "EHLO" && command != "STARTTLS" && command != "RSET" &&
        command != "QUIT") {
        // A link asked to be secure that is not carries nothing but the way to secure it.
        SetError(TV_ERROR_SECURITY_CONTEXT);
        return -1;
    }
    std::string line(command);
    if (!param.empty()) {
        line += ' ';
        line += param;
    }
    line += "\r\n";
    // The limit counts the space and the CR LF, so the longest line that passes is 8191 bytes.
    if (line.size() >= 8192) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (c->fd.load() < 0) {
        SetError(TV_ERROR_CONNECTION_CLOSED);
        return -1;
    }
    if (c->cancel.load()) {
        // A cancel that came while nothing ran ends the next command before anything is said,
        // so the exchange stays in step and SmtpReset can clear it.
        SetError(TV_ERROR_OPERATION_CANCELED);
        return -1;
    }
    tv::TraceLine("command %.*s", int(line.size() - 2), line.c_str());
    if (!SendRaw(c, line.data(), line.size()))
        return -1;
    // Set only after the whole line went out; otherwise ReadReply would wait for an answer to a
    // command the server never got in full.
    c->replyPending = true;
    return ReadReply(c);
}

// Completes an opening that connectA left under way and returns what afterConnect gave.
int FinishOpening(const ClientPtr& c, uint32_t* greetingError)
{
    c->asyncOpening = false;
    int code = afterConnect(c, greetingError);
    // Covers only a link that was to be secure and never became so. If TLS is up and the hello
    // then fails, the socket stays open.
    if (code < 0 && c->tlsWanted && !c->tlsActive) {
        tv::PreserveLastError keep;
        CloseSocket(*c);  // the handle stays the caller's, the insecure link does not
    }
    return code;
}

// Closes and opens the connection again, with the same settings, hello and sign-in.
static int reconnect(const ClientPtr& c)
{
    // Copied first, because the window is unhooked and the socket closed before these are needed
    // again at the end.
    TV_HWND eventWnd = c->eventWnd, notifyWnd = c->notifyWnd;
    unsigned eventMsg = c->eventMsg;
    uint32_t mask = c->eventMask;
    c->inCallback = false;
    c->inData = false;
    c->cancel = false;
    drainWake(*c);
    if (notifyWnd)
        HookNotifyWindow(c, 0, nullptr);
    CloseSocket(*c);
    c->replyPending = false;
    c->transactionOpen = false;
    if ((c->options.load() & SMTP_OPTION_SECURE) && !AcquireCredentials(c))
        return -1;
    // Waits here for the connect even if the first opening was finished by the window.
    int r = startConnect(c);
    if (r < 0 || (r == 0 && !awaitConnect(c)))
        return -1;
    if (afterConnect(c, nullptr) < 0)
        return -1;
    if (c->credentialsKept) {
        // The copies keep the pointers given to Authenticate valid even if the record's own
        // strings change during the sign-in.
        std::string user = c->user, password = c->password;
        // Cleared before the attempt, so this flag does not outlive a sign-in that fails.
        c->credentialsKept = false;
        if (Authenticate(c, c->authMethod, user.c_str(), password.c_str()) < 0)
            return -1;
    }
    if (notifyWnd && HookNotifyWindow(c, kNotifyMessage, notifyWnd) < 0)
        return -1;
    if (eventWnd && EnableEvents(c, eventWnd, eventMsg, mask) < 0)
        return -1;
    return 0;
}

int Reset(const ClientPtr& c)
{
    // A link that timed out, closed or lost step cannot be brought back by RSET.
    if (c->timedOut) {
        SetError(TV_ERROR_OPERATION_TIMEOUT);
        return -1;
    }
    if (TaskAborting()) {
        SetError(TV_ERROR_OPERATION_CANCELED);
        return -1;
    }
    // Both are needed: the flag would stop the next command, and the unread wake-up would keep
    // waking poll.
    c->cancel = false;
    drainWake(*c);
    // In the middle of message data RSET would be read as message text, so the way out is a new
    // connection. If that fails the client is released and the caller's handle is gone.
    if (c->inData && reconnect(c) < 0) {
        ReleaseClient(c);
        return -1;
    }
    c->transactionOpen = false;
    c->dataFailure = 0;
    c->accepted = 0;
    // Also sent on a freshly opened link, so the result is the server's answer to RSET in both
    // cases.
    return Command(c, "RSET", {});
}

}  // namespace smtp

using namespace smtp;

namespace {

bool validLocalChar(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
}

int connectA(const char* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions, const char* lpszLocalName,
             const SECURITYCREDENTIALS* lpCredentials, TV_HWND hEventWnd, unsigned uEventMsg)
{
    std::string host;
    if (!tv::NormalizeName(lpszHostName, host)) {
        SetError(TV_ERROR_INVALID_HOSTNAME);
        return INVALID_CLIENT;
    }
    // Drops the preference without an error when this machine has no IPv6, so the lookup below
    // takes the ordinary path.
    if ((dwOptions & SMTP_OPTION_PREFER_IPV6) && !tv::IsFamilySupported(SOCK_STREAM, IPPROTO_TCP, tv::WS_AF_INET6))
        dwOptions &= ~SMTP_OPTION_PREFER_IPV6;
    std::string local = lpszLocalName ? lpszLocalName : "";
    size_t skip = 0;
    while (skip < local.size() &&
           (local[skip] == ' ' || local[skip] == '\t' || local[skip] == '\r' || local[skip] == '\n'))
        ++skip;
    local.erase(0, skip);
    if (hEventWnd && !TvIsWindow(hEventWnd)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return INVALID_CLIENT;
    }
    // These steps build on each other: implicit TLS turns on SECURE, the secure port turns on both
    // unless tunnelled, and only then is a zero port filled in. SECURE alone with port 0 thus
    // gives the default port and explicit TLS.
    if (dwOptions & SMTP_OPTION_SECURE_IMPLICIT)
        dwOptions |= SMTP_OPTION_SECURE;
    if (nRemotePort == SMTP_PORT_SECURE && !(dwOptions & SMTP_OPTION_TUNNEL))
        dwOptions |= SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_IMPLICIT;
    if (nRemotePort == SMTP_PORT_SUBMIT)
        dwOptions |= SMTP_OPTION_EXTENDED;
    if (dwOptions & SMTP_OPTION_SECURE) {
        if (uint32_t err = LoadSecurityLayer()) {
            SetError(err);
            return INVALID_CLIENT;
        }
        if (nRemotePort == 0)
            nRemotePort = (dwOptions & SMTP_OPTION_SECURE_IMPLICIT) ? SMTP_PORT_SECURE : SMTP_PORT_DEFAULT;
        // Explicit TLS relies on STARTTLS, which a server announces in its answer to EHLO, so the
        // extended option has to be on.
        if (!(dwOptions & SMTP_OPTION_SECURE_IMPLICIT))
            dwOptions |= SMTP_OPTION_EXTENDED;
    } else if (nRemotePort == 0) {
        nRemotePort = SMTP_PORT_DEFAULT;
    }
    // Checked after the defaults are filled in, so zero is accepted as a request for the default
    // port.
    if (nRemotePort < 0 || nRemotePort > 65535) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return INVALID_CLIENT;
    }
    // A smaller dwSize means the caller's structure ends before the fields read later.
    if (lpCredentials && lpCredentials->dwSize < sizeof(SECURITYCREDENTIALS)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return INVALID_CLIENT;
    }
    ClientPtr c = CreateClient();
    if (!c)
        return INVALID_CLIENT;
    // From here on a failure has to go through this, or the new client record would stay behind
    // with no handle given to the caller.
    auto fail = [&]() {
        ReleaseClient(c);
        return INVALID_CLIENT;
    };
    if (!local.empty()) {
        // Cut before the checks, so characters past the first 255 are not looked at.
        if (local.size() > 255)
            local.resize(255);
        // Spaces and control characters refuse the call, while other unfit characters merely empty
        // the name. The unsigned cast matters: byte 0xC3 is 195 and goes on to the second check,
        // but as a signed char it would be below 33.
        for (char ch : local)
            if (static_cast<unsigned char>(ch) < 33) {
                SetError(TV_ERROR_INVALID_HOSTNAME);
                return fail();
            }
        for (char ch : local)
            if (!validLocalChar(ch)) {
                local.clear();
                break;
            }
        c->localName = local;
    }
    if (nTimeout <= 0)
        nTimeout = SMTP_TIMEOUT;
    // Time-outs are in seconds: 0 or less becomes the default and 900 becomes 600.
    c->timeout = nTimeout > 600 ? 600 : nTimeout;
    c->options = dwOptions;
    c->port = nRemotePort;
    c->host = host;
    if (dwOptions & SMTP_OPTION_SECURE) {
        c->tlsWanted = true;
        c->credentials = tv::Credentials::From(lpCredentials);
        c->protocol = c->credentials.protocol;
        // Done before the name is looked up, so unusable credentials fail without a connection
        // being tried.
        if (!AcquireCredentials(c))
            return fail();
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int wsa;
    if (dwOptions & SMTP_OPTION_PREFER_IPV6) {
        hints.ai_family = AF_INET6;
        // IPv6 is asked for alone and IPv4 only if that fails, so a host with both is reached over
        // IPv6.
        wsa = tv::ResolveAddressInfo(host.c_str(), &hints, &list);
        if (wsa) {
            hints.ai_family = AF_INET;
            wsa = tv::ResolveAddressInfo(host.c_str(), &hints, &list);
        }
    } else if (host.find(':') != std::string::npos) {
        hints.ai_family = AF_INET6;  // an IPv6 literal
        wsa = tv::ResolveAddressInfo(host.c_str(), &hints, &list);
    } else {
        wsa = tv::ResolveAddressInfo(host.c_str(), nullptr, &list);
    }
    if (wsa || !list) {
        if (list)
            freeaddrinfo(list);
        SetError(TV_ERROR_INVALID_HOSTNAME);
        return fail();
    }
    // Only the first address of the list is kept, and it is the one reconnect uses again without a
    // new lookup.
    if (list->ai_family == AF_INET) {
        c->address.ipFamily = tv::WS_AF_INET;
        std::memcpy(c->address.ipNumber, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, 4);
    } else if (list->ai_family == AF_INET6) {
        c->address.ipFamily = tv::WS_AF_INET6;
        std::memcpy(c->address.ipNumber, &reinterpret_cast<sockaddr_in6*>(list->ai_addr)->sin6_addr, 16);
    }
    freeaddrinfo(list);
    // Makes the stored options match the address family really in use.
    if (c->address.ipFamily != tv::WS_AF_INET6)
        c->options &= ~SMTP_OPTION_PREFER_IPV6;
    int started = startConnect(c);
    if (started < 0)
        return fail();
    // With a window but an immediate connect (started is 1), the opening falls through and is
    // finished here like a blocking one.
    if (hEventWnd) {
        if (HookNotifyWindow(c, kNotifyMessage, hEventWnd) < 0 ||
            EnableEvents(c, hEventWnd, uEventMsg, 0xFFFFFFFFu) < 0)
            return fail();
        if (started == 0) {
            // The window procedure finishes the opening when the connect completes.
            c->blocking = false;
            c->asyncOpening = true;
            SetError(0);
            return c->handle;
        }
    } else if (started == 0 && !awaitConnect(c)) {
        return fail();
    }
    if (afterConnect(c, nullptr) < 0)
        return fail();
    SetError(0);
    return c->handle;
}

}  // namespace

extern "C" {

// With a window, the handle may come back while the connect is still under way and before the
// greeting has been read.
SMTPAPI int SmtpAsyncConnectA(const char* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                              const char* lpszLocalName, const SECURITYCREDENTIALS* lpCredentials, TV_HWND hEventWnd,
                              unsigned uEventMsg)
{
    return connectA(lpszHostName, nRemotePort, nTimeout, dwOptions, lpszLocalName, lpCredentials, hEventWnd, uEventMsg);
}

SMTPAPI int SmtpAsyncConnectW(const char16_t* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                              const char16_t* lpszLocalName, const SECURITYCREDENTIALSW* lpCredentials,
                              TV_HWND hEventWnd, unsigned uEventMsg)
{
    // Checked here because the conversion below already reads the caller's structure, before
    // connectA makes its own check.
    if (lpCredentials && lpCredentials->dwSize < sizeof(SECURITYCREDENTIALSW)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return INVALID_CLIENT;
    }
    // The converted text lives only until this function returns, which covers the whole of
    // connectA.
    tv::Utf8Arg host(lpszHostName), local(lpszLocalName);
    tv::Utf8Credentials credentials(lpCredentials);
    return connectA(host, nRemotePort, nTimeout, dwOptions, local, credentials, hEventWnd, uEventMsg);
}

SMTPAPI int SmtpConnectA(const char* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                         const char* lpszLocalName, const SECURITYCREDENTIALS* lpCredentials)
{
    return connectA(lpszHostName, nRemotePort, nTimeout, dwOptions, lpszLocalName, lpCredentials, nullptr, 0);
}

SMTPAPI int SmtpConnectW(const char16_t* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                         const char16_t* lpszLocalName, const SECURITYCREDENTIALSW* lpCredentials)
{
    return SmtpAsyncConnectW(lpszHostName, nRemotePort, nTimeout, dwOptions, lpszLocalName, lpCredentials, nullptr, 0);
}

SMTPAPI int SmtpDisconnect(int hClient)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    c->status = SMTP_STATUS_DISCONNECT;
    // QUIT is said only on a link that is open and in step; a cancelled, timed-out or half-opened
    // one is just released.
    if (!c->cancel.load() && !c->timedOut && c->connected && !c->asyncOpening) {
        // Open message data has to end first or QUIT would become part of it. This may itself time
        // out, which is why timedOut is tested again below.
        if (c->inData)
            CloseMessage(c);
        // A command of another thread still waiting for its reply would take QUIT's reply as
        // its own: the link is closed under it instead.
        if (!c->timedOut && !c->replyPending && !c->blocking.load())
            Command(c, "QUIT", {});
    }
    // Released whatever QUIT brought, so the handle is invalid afterwards and the call still
    // returns 0.
    ReleaseClient(c);
    return 0;
}

SMTPAPI int SmtpReset(int hClient)
{
    ClientPtr c = LookupClient(hClient);
    return c ? Reset(c) : -1;
}

SMTPAPI int SmtpCancel(int hClient)
{
    if (hClient == -1) {
        SetError(TV_ERROR_OPERATION_NOT_BLOCKING);
        return -1;
    }
    // The owning thread is usually the one that is waiting, so a cancel has to be allowed from any
    // other.
    ClientPtr c = LookupClientAnyThread(hClient);
    if (!c)
        return -1;
    // The flag goes first: a waiter woken by the write looks at it, and if it were still clear
    // would go back to polling.
    c->cancel = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(c->wakeFd, &one, sizeof one);
    return 0;
}

SMTPAPI int SmtpGetResultCode(int hClient)
{
    ClientPtr c = LookupClient(hClient);
    return c ? ReadReply(c) : -1;
}

SMTPAPI int SmtpGetResultStringA(int hClient, char* lpszMessage, int cbMessage)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return 0;
    if (!lpszMessage || cbMessage < 1) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The result is ignored on purpose, since even a failed read leaves its text in replyText.
    if (c->replyPending)
        ReadReply(c);
    // Leaves room for the closing zero: with a 10 byte buffer and 25 bytes of text, 9 are copied
    // and 9 is returned.
    size_t n = std::min(c->replyText.size(), size_t(cbMessage - 1));
    std::memcpy(lpszMessage, c->replyText.data(), n);
    lpszMessage[n] = 0;
    return int(n);
}

SMTPAPI int SmtpGetResultStringW(int hClient, char16_t* lpszMessage, int cbMessage)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return 0;
    if (!lpszMessage || cbMessage < 1) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (c->replyPending)
        ReadReply(c);
    return tv::CopyToUtf16(c->replyText, lpszMessage, cbMessage);
}

SMTPAPI int SmtpGetTimeout(int hClient)
{
    ClientPtr c = LookupClient(hClient);
    return c ? c->timeout.load() : -1;
}

SMTPAPI int SmtpSetTimeout(int hClient, int nTimeout)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    // Limits the value to 0 to 600 seconds: 900 becomes 600 and -5 becomes 0, which TimeoutMs
    // treats as the default.
    c->timeout = nTimeout > 600 ? 600 : (nTimeout < 0 ? 0 : nTimeout);
    return 0;
}

SMTPAPI int SmtpIsBlocking(int hClient)
{
    // Open to any thread, because the owning one cannot ask while it is blocked.
    ClientPtr c = LookupClientAnyThread(hClient);
    return c && c->blocking.load() ? 1 : 0;
}

SMTPAPI int SmtpIsConnected(int hClient)
{
    ClientPtr c = LookupClient(hClient);
    return c && c->connected ? 1 : 0;
}

SMTPAPI int SmtpIsReadable(int hClient, int nTimeout, uint32_t* lpdwAvail)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return 0;
    // Another wait is under way, and its thread may be changing the input buffer looked at below.
    if (c->blocking.load()) {
        SetError(TV_ERROR_OPERATION_IN_PROGRESS);
        return 0;
    }
    // Bytes already taken off the socket are invisible to poll, so they have to be counted first.
    bool ready = !c->input.empty();
    // Without a positive time-out this still waits up to 15 ms; 2 means 2000 ms.
    if (!ready && c->fd.load() >= 0)
        ready = WaitSocket(*c, POLLIN, nTimeout > 0 ? nTimeout * 1000 : 15) == Wait::Ready;
    // The count is written only when data is ready on a connected link; otherwise the caller's
    // variable is left as it was.
    if (ready && lpdwAvail && c->connected) {
        int avail = 0;
        tv::sock::BytesAvailable(c->fd.load(), &avail);
        *lpdwAvail = uint32_t(avail) + uint32_t(c->input.size());
    }
    return ready ? 1 : 0;
}

SMTPAPI int SmtpIsWritable(int hClient, int nTimeout)
{
    ClientPtr c = LookupClient(hClient);
    if (!c || c->fd.load() < 0)
        return 0;
    // Without a positive time-out this only looks and returns at once. A cancel, time-out or
    // failed wait all read as not writable.
    return WaitSocket(*c, POLLOUT, nTimeout > 0 ? nTimeout * 1000 : 0) == Wait::Ready ? 1 : 0;
}

SMTPAPI int SmtpGetStatus(int hClient)
{
    ClientPtr c = LookupClientAnyThread(hClient);
    return c ? c->status.load() : -1;
}

}  // extern "C"
