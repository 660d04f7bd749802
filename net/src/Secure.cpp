// TLS on socket handles and the exported security operations.
#include "Secure.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "Errors.h"
#include "Events.h"
#include "Io.h"
#include "Library.h"
#include "SecureChannel.h"
#include "SocketLayer.h"
#include "Text.h"
#include "TovrinNet.h"
#include "Trace.h"

namespace net {

namespace {

// The record's socket under a channel: sends and receives wait as the record's other calls do,
// and the channel's reads and writes wait here with the channel free (WaitsApart), so a read on
// one thread and a write on another never wait for each other.
class RecordTransport : public tv::SecureTransport {
public:
    // The waits of one call end together by the record's time-out (or timeoutMs when given,
    // -1 without limit) counted from now.
    explicit RecordTransport(const RecordPtr& record, bool mayWait = true, int timeoutMs = kRecordTimeoutMs)
        : m_record(record), m_mayWait(mayWait)
    {
        const int ms = timeoutMs == kRecordTimeoutMs ? IoTimeoutMs(*record) : timeoutMs;
        if (ms >= 0)
            m_callDeadline = tv::TickCount64() + uint64_t(ms);
    }
    // Every wait of the transport ends by this tick (a whole exchange's bound), not by the
    // record's time-out counted again for each wait.
    RecordTransport(const RecordPtr& record, uint64_t deadline) : m_record(record), m_deadline(deadline) {}

    bool SendAll(const void* data, size_t length) override
    {
        const char* p = static_cast<const char*>(data);
        size_t sent = 0;
        while (sent < length) {
            ptrdiff_t n = SendNow(p + sent, length - sent);
            if (n < 0)
                return false;
            sent += size_t(n);
            if (sent < length && !AwaitSocket(false, true))
                return false;
        }
        return true;
    }

    ptrdiff_t SendNow(const void* data, size_t length) override
    {
        Record& r = *m_record;
        while (true) {
            ptrdiff_t n = ::send(r.fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            int wsa = tv::FailFromErrno(errno);
            if (wsa == 10053 || wsa == 10054)
                r.closed = true;
            return -1;
        }
    }

    ptrdiff_t Receive(void* buffer, size_t length, bool wait) override
    {
        Record& r = *m_record;
        while (true) {
            ptrdiff_t n = ::recv(r.fd, buffer, length, MSG_DONTWAIT);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                int wsa = tv::FailFromErrno(errno);
                if (wsa == 10053 || wsa == 10054) {
                    r.closed = true;
                    tv::TraceLine("connection on socket %d aborted and flagged as closed", r.fd);
                }
                return -1;
            }
            if (!wait || !m_mayWait)
                return kNothing;
            if (!AwaitSocket(true, false))
                return -1;
        }
    }

    bool WaitsApart() const override { return true; }

    bool AwaitSocket(bool readable, bool writable) override
    {
        if (!m_mayWait) {
            tv::SetLastError(TV_ERROR_OPERATION_WOULD_BLOCK);
            return false;
        }
        const short events = short((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
        if (BlockingWait(m_record, events, waitMs(), readable ? INET_STATUS_READ : INET_STATUS_WRITE))
            return true;
        m_timedOut = tv::GetLastError() == TV_ERROR_OPERATION_TIMEOUT;
        return false;
    }

    // True once a wait of this transport ran out.
    bool timedOut() const { return m_timedOut; }

private:
    // The wait left until the deadline; -1 without one.
    int waitMs() const
    {
        const uint64_t end = m_deadline ? m_deadline : m_callDeadline;
        if (!end)
            return -1;
        const uint64_t now = tv::TickCount64();
        return now >= end ? 0 : int(end - now);
    }

    RecordPtr m_record;
    bool m_mayWait = true;
    uint64_t m_deadline = 0;
    uint64_t m_callDeadline = 0;
    bool m_timedOut = false;
};

// A read or write whose wait ran out is told as on a plain socket (the TIMEOUT event).
void tellTimeout(const RecordPtr& record, const RecordTransport& transport)
{
    if (!transport.timedOut())
        return;
    tv::PreserveLastError keep;
    tv::SetLastError(TV_ERROR_OPERATION_TIMEOUT);
    RaiseTimeout(record);
}

// Bytes a disconnect still has to send wait at most this long on a record without a time-out
// (a peer that reads nothing must not hold the call for ever).
constexpr int kUnlimitedSendQueuedMs = 20 * 1000;

// A server handshake on a record without a time-out still ends: a caller that never finishes
// its hello would otherwise hold a connection (and a place under the client limit) for ever.
constexpr int kUnlimitedHandshakeMs = 60 * 1000;

int handshakeBoundMs(const Record& record)
{
    const int ms = IoTimeoutMs(record);
    return ms < 0 ? kUnlimitedHandshakeMs : ms;
}

bool loadLayer() { return tv::LoadSecurity() == 0; }

// A call inside the record's channel, counted for its length: InetDisableSecurity does not take
// the channel away under it. Empty when the record has no channel (any more).
class ChannelUse {
public:
    explicit ChannelUse(Record& record) : m_record(record)
    {
        std::lock_guard<std::mutex> guard(record.secureUseMutex);
        if (record.secureEnding) {
            m_ending = true;  // the session is being closed: nothing more goes into it
            return;
        }
        m_channel = record.secure.get();
        if (m_channel)
            ++record.secureUsers;
    }
    ~ChannelUse()
    {
        if (!m_channel)
            return;
        std::lock_guard<std::mutex> guard(m_record.secureUseMutex);
        --m_record.secureUsers;
    }
    ChannelUse(const ChannelUse&) = delete;
    ChannelUse& operator=(const ChannelUse&) = delete;
    explicit operator bool() const { return m_channel != nullptr; }
    tv::SecureChannel* operator->() const { return m_channel; }
    tv::SecureChannel& operator*() const { return *m_channel; }
    // No channel: the last error of a call that needed one.
    void refuse() const { tv::SetLastError(m_ending ? TV_ERROR_OPERATION_IN_PROGRESS : TV_ERROR_SECURITY_CONTEXT); }

private:
    Record& m_record;
    tv::SecureChannel* m_channel = nullptr;
    bool m_ending = false;
};

// Gives the record its channel (nullptr takes it away).
void setChannel(Record& record, std::unique_ptr<tv::SecureChannel> channel)
{
    std::unique_ptr<tv::SecureChannel> old;
    {
        std::lock_guard<std::mutex> guard(record.secureUseMutex);
        old = std::move(record.secure);
        record.secure = std::move(channel);
    }
}

// Starts the end of the session unless a call of another thread is inside the channel (false
// then): from now on no other call enters it, and the channel stays in the record, so that no
// write finds the socket without it and sends in clear inside the TLS stream.
bool beginEnding(Record& record)
{
    std::lock_guard<std::mutex> guard(record.secureUseMutex);
    if (record.secureUsers > 0 || record.secureEnding)
        return false;
    record.secureEnding = true;
    return true;
}

// Ends what beginEnding started: with done the channel leaves the record (the socket is plain
// from now on), else the session goes on as before.
void finishEnding(Record& record, bool done)
{
    std::unique_ptr<tv::SecureChannel> old;
    std::lock_guard<std::mutex> guard(record.secureUseMutex);
    if (done)
        old = std::move(record.secure);
    record.secureEnding = false;
}

std::string targetName(Record& r)
{
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.secureHost.empty() ? r.hostName : r.secureHost;
}

}  // namespace

bool AcquireClientSecurity(const RecordPtr& record, const SECURITYCREDENTIALS* credentials)
{
    tv::Credentials c = tv::Credentials::From(credentials);
    auto channel = tv::SecureChannel::Create(tv::SecureChannel::Role::Client, c,
                                             (record->options.load() & INET_OPTION_SECURE_FALLBACK) != 0);
    if (!channel)
        return false;
    {
        std::lock_guard<std::mutex> guard(record->mutex);
        record->secureHost = c.hostName;
    }
    setChannel(*record, std::move(channel));
    return true;
}

SecureResult ClientHandshake(const RecordPtr& record)
{
    ChannelUse channel(*record);
    if (!channel) {
        tv::SetLastError(TV_ERROR_SECURITY_CONTEXT);
        return SecureResult::Failed;
    }
    // One bound for the whole handshake, the connect's time-out: a server that drips its answer
    // a byte at a time gets no more time than one that sends nothing.
    RecordTransport transport(record, tv::TickCount64() + uint64_t(handshakeBoundMs(*record)));
    const bool trusted = (record->options.load() & INET_OPTION_TRUSTEDSITE) != 0;
    {
        std::lock_guard<std::mutex> guard(channel->mutex());
        // Checked inside the handshake: a server that fails is left before it learns anything
        // of ours (a client certificate and its signature above all).
        if (!channel->Handshake(
                transport, targetName(*record),
                trusted ? tv::SecureChannel::PeerCheck::Report : tv::SecureChannel::PeerCheck::Refuse)) {
            if (!channel->Refused())
                return SecureResult::Failed;
            tv::RememberRefusedCertificate(*channel);
            tv::SetLastError(TV_ERROR_SECURITY_CERTIFICATE);
            return SecureResult::CertificateRejected;
        }
    }
    if (!trusted && channel->CertificateStatus() != SECURITY_CERTIFICATE_VALID) {
        {
            std::lock_guard<std::mutex> guard(channel->mutex());
            tv::RememberRefusedCertificate(*channel);
        }
        tv::SetLastError(TV_ERROR_SECURITY_CERTIFICATE);
        return SecureResult::CertificateRejected;
    }
    return SecureResult::Ok;
}

bool StartServerSecurity(const RecordPtr& record, const SECURITYCREDENTIALS* credentials)
{
    if (!loadLayer())
        return false;
    tv::Credentials c = tv::Credentials::From(credentials);
    auto channel = tv::SecureChannel::Create(tv::SecureChannel::Role::Server, c,
                                             (record->options.load() & INET_OPTION_SECURE_FALLBACK) != 0);
    if (!channel)
        return false;
    // One bound for the whole handshake: a caller that drips its hello a byte at a time gets no
    // more time than one that sends nothing.
    RecordTransport transport(record, tv::TickCount64() + uint64_t(handshakeBoundMs(*record)));
    if (!channel->Handshake(transport))
        return false;
    setChannel(*record, std::move(channel));
    return true;
}

int SecureRead(const RecordPtr& record, void* buffer, int length, bool wait)
{
    ChannelUse channel(*record);
    if (!channel) {
        channel.refuse();
        return -1;
    }
    RecordTransport transport(record);
    ptrdiff_t n = channel->Read(transport, buffer, size_t(length), wait);
    tellTimeout(record, transport);
    if (n > 0) {
        record->bytesRead += uint64_t(n);
        record->lastReadTick = tv::TickCount();
    } else if (n == 0) {
        record->closed = true;
    }
    return int(n);
}

int SecureWrite(const RecordPtr& record, const void* buffer, int length, bool wait, int timeoutMs)
{
    ChannelUse channel(*record);
    if (!channel) {
        channel.refuse();
        return -1;
    }
    RecordTransport transport(record, true, timeoutMs);
    ptrdiff_t n = channel->Write(transport, buffer, size_t(length), wait);
    tellTimeout(record, transport);
    if (n > 0) {
        record->bytesWritten += uint64_t(n);
        record->lastWriteTick = tv::TickCount();
    }
    // What the socket did not take goes when it has room; the WRITE event comes after that.
    if (!wait && (n < length || channel->Holds())) {
        tv::PreserveLastError keep;
        Rearm(*record, kNoteWrite);
    }
    return int(n);
}

int SecureSendHeld(const RecordPtr& record)
{
    ChannelUse channel(*record);
    if (!channel)
        return 1;
    RecordTransport transport(record, false);
    tv::SetLastError(0);
    if (channel->SendHeld(transport)) {
        // A shutdown's close notification has gone with the rest: now the socket's own.
        const int how = record->shutdownAfterHeld.exchange(-1);
        if (how < 0)
            return 1;
        if (::shutdown(record->fd, how) < 0) {
            tv::FailFromErrno(errno);
            return -1;
        }
        return 2;
    }
    const uint32_t code = tv::GetLastError();
    return code && code != TV_ERROR_OPERATION_WOULD_BLOCK ? -1 : 0;
}

bool SecureSettle(const RecordPtr& record)
{
    ChannelUse channel(*record);
    if (!channel)
        return false;
    RecordTransport transport(record, false);
    return channel->Settle(transport);
}

bool SecureSettleData(const RecordPtr& record)
{
    ChannelUse channel(*record);
    if (!channel)
        return false;
    RecordTransport transport(record, false);
    if (!channel->Settle(transport))
        return false;
    return channel->Pending() > 0 || !channel->PeerClosed();
}

bool SecureHoldsReadable(Record& record)
{
    ChannelUse channel(record);
    return channel && channel->HoldsReadable();
}

size_t SecurePending(Record& record)
{
    ChannelUse channel(record);
    return channel ? channel->Pending() : 0;
}

bool SecureCloseNotify(const RecordPtr& record)
{
    ChannelUse channel(*record);
    if (!channel)
        return true;
    RecordTransport transport(record);
    return channel->SendCloseNotify(transport);
}

int SecureShutdownEventMode(const RecordPtr& record, int how)
{
    ChannelUse channel(*record);
    if (!channel)
        return 1;
    RecordTransport transport(record, false);
    const int sent = channel->QueueCloseNotify(transport);
    if (sent != 0)
        return sent;
    // The rest goes as the socket takes it (the WRITE notifications), the socket's shutdown
    // after it.
    record->shutdownAfterHeld = how;
    Rearm(*record, kNoteWrite);
    return 0;
}

bool SecureSendQueued(const RecordPtr& record)
{
    ChannelUse channel(*record);
    if (!channel)
        return true;
    const int ms = IoTimeoutMs(*record);
    RecordTransport transport(record, tv::TickCount64() + uint64_t(ms < 0 ? kUnlimitedSendQueuedMs : ms));
    return channel->SendQueued(transport);
}

bool SecureHoldsUnsent(Record& record)
{
    ChannelUse channel(record);
    return channel && channel->Holds();
}

namespace {

// Records released while the TLS layer still held bytes for the peer: one thread sends them as
// each socket takes them, as a plain socket's kernel sends its queue after the close, then shuts
// the sending side and lets the record go. It runs only while it has records.
class AfterRelease {
public:
    bool add(const RecordPtr& record, uint64_t deadline)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) {
            if (m_thread.joinable())
                m_thread.join();  // it has left its loop (m_running false) and only returns
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return false;
            }
            m_running = true;
        }
        m_records.push_back({record, deadline});
        return true;
    }

    // Library tear-down: with finish, each record is sent to its end or its bound first (a
    // program that disconnects and then uninitializes loses nothing a write counted); without,
    // what is still held is dropped with its record (the process is ending).
    void stop(bool finish)
    {
        if (!finish) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        if (m_thread.joinable())
            m_thread.join();
        std::vector<Entry> dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_records);
        m_running = false;
        m_stop = false;
    }

private:
    struct Entry {
        RecordPtr record;
        uint64_t deadline;
    };
    // The longest poll: a record added meanwhile waits no longer than this for its first send.
    static constexpr int kLookMs = 100;

    void run()
    {
        while (true) {
            std::vector<Entry> batch;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_records.empty() || m_stop) {
                    m_running = false;
                    return;
                }
                batch = m_records;
            }
            std::vector<Record*> finished;
            std::vector<pollfd> waits;
            int waitMs = kLookMs;
            const uint64_t now = tv::TickCount64();
            for (const Entry& e : batch) {
                const int sent = SecureSendHeld(e.record);
                if (sent != 0 || now >= e.deadline) {
                    ::shutdown(e.record->fd, SHUT_WR);
                    finished.push_back(e.record.get());
                    continue;
                }
                waits.push_back(pollfd{e.record->fd, POLLOUT, 0});
                waitMs = std::min<int>(waitMs, int(e.deadline - now));
            }
            std::vector<Entry> gone;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto it = m_records.begin(); it != m_records.end();) {
                    if (std::find(finished.begin(), finished.end(), it->record.get()) != finished.end()) {
                        gone.push_back(std::move(*it));
                        it = m_records.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            gone.clear();
            batch.clear();  // the last reference closes the descriptor
            if (!waits.empty())
                ::poll(waits.data(), waits.size(), waitMs);
        }
    }

    std::mutex m_mutex;
    std::vector<Entry> m_records;
    std::thread m_thread;
    bool m_running = false;
    bool m_stop = false;
};

// Made on first use and deleted by the library's tear-down (no static destructor may find its
// thread still joinable).
std::mutex g_afterReleaseMutex;
AfterRelease* g_afterRelease = nullptr;

}  // namespace

bool SendHeldAfterRelease(const RecordPtr& record)
{
    if (!record->sendHeldAfterRelease.load() || !SecureHoldsUnsent(*record))
        return false;
    const int ms = IoTimeoutMs(*record);
    std::lock_guard<std::mutex> lock(g_afterReleaseMutex);
    if (!g_afterRelease)
        g_afterRelease = new AfterRelease;
    return g_afterRelease->add(record, tv::TickCount64() + uint64_t(ms < 0 ? kUnlimitedSendQueuedMs : ms));
}

void StopSendingAfterRelease(bool finish)
{
    AfterRelease* after;
    {
        std::lock_guard<std::mutex> lock(g_afterReleaseMutex);
        after = g_afterRelease;
        g_afterRelease = nullptr;
    }
    if (after) {
        after->stop(finish);
        delete after;
    }
}

void EndSecurity(const RecordPtr& record, bool notify)
{
    if (!notify)
        return;
    ChannelUse channel(*record);
    if (!channel)
        return;
    std::unique_lock<std::mutex> guard(channel->mutex(), std::try_to_lock);
    if (!guard.owns_lock())
        return;  // a call of another thread is inside the channel; it ends with the record
    RecordTransport transport(record, false);
    channel->SendCloseNotify(transport);
}

}  // namespace net

using net::RecordPtr;

namespace {

int enableSecurity(TV_SOCKET hSocket, TV_DWORD dwReserved, const SECURITYCREDENTIALS* credentials)
{
    (void)dwReserved;
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->type != SOCK_STREAM) {
        tv::SetLastError(TV_ERROR_PROTOCOL_NOT_SUPPORTED);
        return INET_ERROR;
    }
    if (!r->connected.load() || r->listening.load()) {
        tv::SetLastError(TV_ERROR_NOT_CONNECTED);
        return INET_ERROR;
    }
    if (r->blocking.load()) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return INET_ERROR;
    }
    if (r->secure)
        return 0;
    if (!net::loadLayer())
        return INET_ERROR;
    if (r->client.load()) {
        if (!net::AcquireClientSecurity(r, credentials))
            return INET_ERROR;
        net::SecureResult result = net::ClientHandshake(r);
        if (result == net::SecureResult::CertificateRejected) {
            // The peer is not the server asked for: neither TLS nor plain bytes may go to it
            // any more; the handle stays for the caller to disconnect.
            tv::PreserveLastError keep;
            net::setChannel(*r, nullptr);
            ::shutdown(r->fd, SHUT_RDWR);
            r->closed = true;
            return INET_ERROR;
        }
        if (result == net::SecureResult::Failed) {
            tv::PreserveLastError keep;
            net::setChannel(*r, nullptr);
            return INET_ERROR;
        }
        r->options |= INET_OPTION_SECURE;
        return 0;
    }
    if (!net::StartServerSecurity(r, credentials)) {
        net::RaiseTimeout(r);  // a handshake that ran out is told as a read's time-out is
        return INET_ERROR;
    }
    r->options |= INET_OPTION_SECURE;
    return 0;
}

bool securityInformation(TV_SOCKET hSocket, SECURITYINFO& info)
{
    if (!tv::SecurityLoaded()) {
        tv::SetLastError(TV_ERROR_SECURITY_NOT_INITIALIZED);
        return false;
    }
    if (hSocket == INVALID_SOCKET) {
        // The calling thread's last connect that was refused for the server's certificate.
        if (tv::RefusedCertificateInformation(info))
            return true;
        tv::SetLastError(TV_ERROR_INVALID_HANDLE);
        return false;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return false;
    net::ChannelUse channel(*r);
    if (!channel) {
        tv::SetLastError(TV_ERROR_SECURITY_CONTEXT);
        return false;
    }
    std::lock_guard<std::mutex> guard(channel->mutex());
    return channel->Information(info);
}

}  // namespace

namespace net {
int ApplySecureOption(const RecordPtr& record, bool enable)
{
    if (enable)
        return enableSecurity(record->fd, 0, nullptr);
    return InetDisableSecurity(record->fd, 0);
}
}  // namespace net

extern "C" {

TV_EXPORT TV_BOOL InetCreateSecurityCredentialsA(TV_DWORD dwProtocol, TV_DWORD dwOptions, const char* lpszUserName,
                                                 const char* lpszPassword, const char* lpszCertStore,
                                                 const char* lpszCertName, void* lpvReserved,
                                                 LPSECURITYCREDENTIALS* lppCredentials)
{
    (void)lpvReserved;
    if (!lppCredentials) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    if (*lppCredentials) {
        tv::FreeCredentialsBlock(*lppCredentials);
        *lppCredentials = nullptr;
    }
    if (lpszCertName && *lpszCertName) {
        tv::Credentials c;
        c.protocol = dwProtocol;
        c.options = dwOptions;
        c.password = lpszPassword ? lpszPassword : "";
        c.hasPassword = lpszPassword && *lpszPassword;
        c.certStore = lpszCertStore ? lpszCertStore : "";
        c.certName = lpszCertName;
        if (!tv::CheckServerCertificate(c))
            return TV_FALSE;
    }
    *lppCredentials =
        tv::NewCredentialsBlock(dwProtocol, dwOptions, lpszUserName, lpszPassword, lpszCertStore, lpszCertName);
    if (!*lppCredentials)
        return TV_FALSE;
    tv::SetLastError(0);
    return TV_TRUE;
}

TV_EXPORT TV_BOOL InetCreateSecurityCredentialsW(TV_DWORD dwProtocol, TV_DWORD dwOptions, const char16_t* lpszUserName,
                                                 const char16_t* lpszPassword, const char16_t* lpszCertStore,
                                                 const char16_t* lpszCertName, void* lpvReserved,
                                                 LPSECURITYCREDENTIALSW* lppCredentials)
{
    (void)lpvReserved;
    if (!lppCredentials) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    if (*lppCredentials) {
        tv::FreeCredentialsBlock(*lppCredentials);
        *lppCredentials = nullptr;
    }
    if (lpszCertName && *lpszCertName) {
        tv::Utf8Arg password(lpszPassword), store(lpszCertStore), name(lpszCertName);
        tv::Credentials c;
        c.protocol = dwProtocol;
        c.options = dwOptions;
        c.password = password.get() ? password.get() : "";
        c.hasPassword = !c.password.empty();
        c.certStore = store.get() ? store.get() : "";
        c.certName = name.get();
        if (!tv::CheckServerCertificate(c))
            return TV_FALSE;
    }
    *lppCredentials =
        tv::NewCredentialsBlockW(dwProtocol, dwOptions, lpszUserName, lpszPassword, lpszCertStore, lpszCertName);
    if (!*lppCredentials)
        return TV_FALSE;
    tv::SetLastError(0);
    return TV_TRUE;
}

TV_EXPORT void InetDeleteSecurityCredentialsA(LPSECURITYCREDENTIALS* lppCredentials)
{
    if (!lppCredentials)
        return;
    tv::FreeCredentialsBlock(*lppCredentials);
    *lppCredentials = nullptr;
}

TV_EXPORT void InetDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW* lppCredentials)
{
    InetDeleteSecurityCredentialsA(reinterpret_cast<LPSECURITYCREDENTIALS*>(lppCredentials));
}

TV_EXPORT int InetEnableSecurityA(TV_SOCKET hSocket, TV_DWORD dwReserved, const SECURITYCREDENTIALS* lpCredentials)
{
    return enableSecurity(hSocket, dwReserved, lpCredentials);
}

TV_EXPORT int InetEnableSecurityW(TV_SOCKET hSocket, TV_DWORD dwReserved, const SECURITYCREDENTIALSW* lpCredentials)
{
    tv::Utf8Credentials credentials(lpCredentials);
    return enableSecurity(hSocket, dwReserved, credentials);
}

TV_EXPORT int InetDisableSecurity(TV_SOCKET hSocket, TV_DWORD dwReserved)
{
    if (!tv::SecurityLoaded()) {
        tv::SetLastError(TV_ERROR_SECURITY_NOT_INITIALIZED);
        return INET_ERROR;
    }
    RecordPtr r = net::LookupHandle(hSocket);
    if (!r)
        return INET_ERROR;
    if (r->type != SOCK_STREAM) {
        tv::SetLastError(TV_ERROR_PROTOCOL_NOT_SUPPORTED);
        return INET_ERROR;
    }
    if (!r->connected.load()) {
        tv::SetLastError(TV_ERROR_NOT_CONNECTED);
        return INET_ERROR;
    }
    if (!r->secure) {
        r->options &= ~INET_OPTION_SECURE;
        return 0;
    }
    // A free-threaded socket may be inside a read or a write on another thread, which waits in
    // the channel with nothing locked: the channel stays while it is. While the close
    // notification waits for room, the channel stays in the socket and refuses every other call
    // (TV_ERROR_OPERATION_IN_PROGRESS): a write meanwhile must neither go in clear into the
    // middle of the TLS stream nor be counted behind the close notification.
    if (r->blocking.load() || !net::beginEnding(*r)) {
        tv::SetLastError(TV_ERROR_OPERATION_IN_PROGRESS);
        return INET_ERROR;
    }
    // With dwReserved the session is dropped without a close notification (the peer is gone or
    // the caller takes the socket over as it is).
    if (dwReserved == 0) {
        net::RecordTransport transport(r);
        tv::SecureChannel* channel;
        {
            std::lock_guard<std::mutex> guard(r->secureUseMutex);
            channel = r->secure.get();
        }
        if (!channel->SendCloseNotify(transport)) {
            tv::PreserveLastError keep;
            net::finishEnding(*r, false);
            return INET_ERROR;
        }
    }
    net::finishEnding(*r, true);
    r->options &= ~INET_OPTION_SECURE;
    return 0;
}

TV_EXPORT TV_BOOL InetGetSecurityInformationA(TV_SOCKET hSocket, LPSECURITYINFO lpSecurityInfo)
{
    if (!lpSecurityInfo) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    return securityInformation(hSocket, *lpSecurityInfo) ? TV_TRUE : TV_FALSE;
}

TV_EXPORT TV_BOOL InetGetSecurityInformationW(TV_SOCKET hSocket, LPSECURITYINFOW lpSecurityInfo)
{
    if (!lpSecurityInfo) {
        tv::SetLastError(TV_ERROR_INVALID_PARAMETER);
        return TV_FALSE;
    }
    SECURITYINFO info;
    if (!securityInformation(hSocket, info))
        return TV_FALSE;
    // The UTF-16 texts live beside the channel's, in the record (or the thread, for a refused
    // connect), until the next call.
    thread_local std::u16string refusedText[3];
    RecordPtr r;
    std::u16string* text = refusedText;
    std::unique_lock<std::mutex> guard;
    if (hSocket != INVALID_SOCKET) {
        r = net::LookupHandle(hSocket);
        if (!r)
            return TV_FALSE;
        guard = std::unique_lock<std::mutex>(r->mutex);
        text = r->securityText;
    }
    text[0] = tv::Utf8ToUtf16(info.lpszCertIssuer);
    text[1] = tv::Utf8ToUtf16(info.lpszCertSubject);
    text[2] = tv::Utf8ToUtf16(info.lpszFingerprint);
    static_assert(sizeof(SECURITYINFO) == sizeof(SECURITYINFOW));
    std::memcpy(lpSecurityInfo, &info, offsetof(SECURITYINFO, lpszCertIssuer));
    lpSecurityInfo->lpszCertIssuer = text[0].c_str();
    lpSecurityInfo->lpszCertSubject = text[1].c_str();
    lpSecurityInfo->lpszFingerprint = text[2].c_str();
    return TV_TRUE;
}

}  // extern "C"
