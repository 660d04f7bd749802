// TLS of a connection on the shared secure channel: the transport below it uses the connection's
// own waits (time-out and cancel); a server certificate that fails the check ends the opening
// unless the caller passed SMTP_OPTION_TRUSTEDSITE.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "Errors.h"
#include "Library.h"
#include "SmtpInternal.h"
#include "SocketLayer.h"
#include "Text.h"

namespace smtp {

namespace {

// Carries the secure channel's records over the connection's socket. It counts on a non-blocking
// socket, since EAGAIN is what leads to wait() with its time-out and cancellation. The shared
// pointer keeps the client alive as long as the transport.
class ClientTransport : public tv::SecureTransport {
public:
    explicit ClientTransport(const ClientPtr& c) : m_c(c) {}

    bool SendAll(const void* data, size_t length) override
    {
        const char* p = static_cast<const char*>(data);
        size_t sent = 0;
        while (sent < length) {
            // Loaded anew on each pass, so a descriptor that has turned negative during a wait is
            // noticed.
            int fd = m_c->fd.load();
            // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising
            // SIGPIPE, which would end the process by default.
            ptrdiff_t n = fd < 0 ? -1 : ::send(fd, p + sent, length - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            // Tested before errno, which holds an old value when there was no socket to call
            // send() on.
            if (fd < 0) {
                SetError(TV_ERROR_CONNECTION_CLOSED);
                return false;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                tv::FailFromErrno(errno);
                return false;
            }
            if (!wait(POLLOUT))
                return false;
        }
        return true;
    }

    // Returns the bytes read, 0 at the end of the stream, kNothing when no data is there and the
    // caller may not wait, or -1 on failure.
    ptrdiff_t Receive(void* buffer, size_t length, bool mayWait) override
    {
        // A handshake or a reply has its time as a whole: a server that drips bytes, or sends
        // records without data, never lets a single wait run out.
        if (mayWait && m_c->replyDeadline && tv::TickCount64() >= m_c->replyDeadline) {
            // A replyDeadline of 0 means no overall limit, and then just the single waits can time
            // out.
            Expire(m_c);
            return -1;
        }
        while (true) {
            int fd = m_c->fd.load();
            if (fd < 0) {
                SetError(TV_ERROR_CONNECTION_CLOSED);
                return -1;
            }
            ptrdiff_t n = ::recv(fd, buffer, length, 0);
            if (n >= 0) {
                if (n > 0 && m_c->notifyWnd)
                    Rearm(*m_c, kNoteRead);
                return n;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                tv::FailFromErrno(errno);
                return -1;
            }
            if (!mayWait)
                return kNothing;
            if (!wait(POLLIN))
                return -1;
        }
    }

private:
    // Turns the outcome of a wait into the last error. A time-out ends in Expire(). A cancellation
    // outside inWrite also marks the client as timed out and raises the cancel event; during
    // inWrite it sets the error and nothing else.
    bool wait(short events)
    {
        Wait w = WaitSocket(*m_c, events, TimeoutMs(*m_c));
        if (w == Wait::Ready)
            return true;
        if (w == Wait::Timeout) {
            Expire(m_c);
        } else if (w == Wait::Canceled) {
            if (!m_c->inWrite)
                m_c->timedOut = true;
            SetError(TV_ERROR_OPERATION_CANCELED);
            if (!m_c->inWrite)
                RaiseEvent(m_c, SMTP_EVENT_CANCEL, TV_ERROR_OPERATION_CANCELED);
            // Set a second time because the event's handler may have changed it.
            SetError(TV_ERROR_OPERATION_CANCELED);
        }
        return false;
    }

    ClientPtr m_c;
};

}  // namespace

uint32_t LoadSecurityLayer() { return tv::LoadSecurity(); }

// Builds the new channel before touching the old one, so a failure leaves c->tls as it was. The
// connection's own protocol setting replaces the one in the credentials.
bool AcquireCredentials(const ClientPtr& c)
{
    if (uint32_t err = tv::LoadSecurity()) {
        SetError(err);
        return false;
    }
    tv::Credentials creds = c->credentials;
    creds.protocol = c->protocol;
    auto channel = tv::SecureChannel::Create(tv::SecureChannel::Role::Client, creds,
                                             (c->options.load() & SMTP_OPTION_SECURE_FALLBACK) != 0);
    if (!channel)
        return false;
    // EndTls holds the same mutex, so the channel cannot be replaced while the close notification
    // is going out.
    std::lock_guard<std::mutex> guard(c->tlsMutex);
    c->tls = std::move(channel);
    return true;
}

// Sets tlsActive as the last step, after both the handshake and the certificate check have passed.
// A channel that AcquireCredentials made earlier is used as it is.
bool StartTls(const ClientPtr& c)
{
    if (!c->tls && !AcquireCredentials(c))
        return false;
    // A host name in the credentials takes the place of the connection's host as the name given to
    // the handshake.
    std::string target = c->credentials.hostName.empty() ? c->host : c->credentials.hostName;
    ClientTransport transport(c);
    const bool trusted = (c->options.load() & SMTP_OPTION_TRUSTEDSITE) != 0;
    // The whole handshake has the connection's time-out, as a reply has.
    c->replyDeadline = tv::TickCount64() + uint64_t(TimeoutMs(*c));
    // Clears the deadline on each way out; left standing, it would make later reads expire.
    struct EndOfHandshake {
        Client& c;
        ~EndOfHandshake() { c.replyDeadline = 0; }
    } endOfHandshake{*c};
    // Checked inside the handshake: a server that fails is left before it learns anything of
    // ours (a client certificate and its signature above all).
    if (!c->tls->Handshake(transport, target,
                           trusted ? tv::SecureChannel::PeerCheck::Report : tv::SecureChannel::PeerCheck::Refuse)) {
        // A refusal is kept apart from other failures: the status is stored and the session
        // remembered, so the caller can still ask why the connection was turned down.
        if (c->tls->Refused()) {
            c->certStatus = c->tls->CertificateStatus();
            tv::RememberRefusedCertificate(*c->tls);
            SetError(TV_ERROR_SECURITY_CERTIFICATE);
            return false;
        }
        // These three errors tell the caller more than a general failure would, so they pass
        // unchanged; the others become TV_ERROR_SECURITY_CONTEXT.
        uint32_t err = tv::GetLastError();
        if (err != TV_ERROR_OPERATION_TIMEOUT && err != TV_ERROR_OPERATION_CANCELED && err != TV_ERROR_INVALID_HOSTNAME)
            SetError(TV_ERROR_SECURITY_CONTEXT);
        return false;
    }
    // The status as the check found it, also for a trusted site the caller vouched for.
    c->certStatus = c->tls->CertificateStatus();
    if (!trusted && c->certStatus != SECURITY_CERTIFICATE_VALID) {
        // Not the server asked for: nothing more may go to it, least of all the account's
        // credentials. The refused session stays readable through INVALID_CLIENT.
        tv::RememberRefusedCertificate(*c->tls);
        SetError(TV_ERROR_SECURITY_CERTIFICATE);
        return false;
    }
    c->tlsActive = true;
    return true;
}

// Needs a channel in c->tls. Returns what the channel's Read returns and, for a negative result,
// may replace the last error.
ptrdiff_t TlsRead(const ClientPtr& c, void* buffer, size_t length)
{
    ClientTransport transport(c);
    ptrdiff_t n = c->tls->Read(transport, buffer, length, true);
    if (n < 0) {
        uint32_t err = tv::GetLastError();
        // Time-out, cancellation and codes from the bound upwards stay as they are; lower codes
        // are reported as a decryption failure.
        if (err != TV_ERROR_OPERATION_TIMEOUT && err != TV_ERROR_OPERATION_CANCELED && err < 0x80042700)
            SetError(TV_ERROR_SECURITY_DECRYPTION);
    }
    return n;
}

// Repeats until the channel has taken the whole buffer. A length of 0 succeeds without calling the
// channel, and a failure leaves the last error as Write left it.
bool TlsWrite(const ClientPtr& c, const void* data, size_t length)
{
    ClientTransport transport(c);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        ptrdiff_t n = c->tls->Write(transport, p + done, length - done);
        // Zero is a failure too, or a channel that takes nothing would keep the loop running
        // forever.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Must run while c.fd is still open, or no notification is sent. Clearing tlsActive makes a second
// call send nothing; the channel object itself stays in c.tls.
void EndTls(Client& c)
{
    std::lock_guard<std::mutex> guard(c.tlsMutex);
    if (c.tls && c.tlsActive && c.fd.load() >= 0) {
        // The close notification goes out once, without waiting for room.
        struct Once : tv::SecureTransport {
            int fd;
            bool SendAll(const void* data, size_t length) override
            {
                // A partial send counts as failed, and nothing is tried again.
                return ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT) == ptrdiff_t(length);
            }
            ptrdiff_t Receive(void*, size_t, bool) override { return kNothing; }
        } once;
        once.fd = c.fd.load();
        // Ending the session must not replace the error that made the caller end it.
        tv::PreserveLastError keep;
        c.tls->SendCloseNotify(once);
    }
    c.tlsActive = false;
}

}  // namespace smtp

using namespace smtp;

namespace {

// Shared by both query functions. For a refused connection out stays empty, as no client exists
// any more; otherwise it holds the client whose strings the record points to.
bool information(int hClient, SECURITYINFO& info, uint32_t dwSize, ClientPtr& out)
{
    if (hClient == INVALID_CLIENT && dwSize >= sizeof(SECURITYINFO)) {
        // The calling thread's last connect that was refused for the server's certificate.
        if (tv::RefusedCertificateInformation(info)) {
            info.lpszFingerprint = nullptr;
            return true;
        }
    }
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return false;
    if (dwSize < sizeof(SECURITYINFO)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return false;
    }
    out = c;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof(SECURITYINFO);
    // Without an active secure session the answer is still a success: a zeroed record that holds
    // its size and nothing else.
    if (!tv::SecurityLoaded() || !c->tlsActive || !c->tls)
        return true;
    if (!c->tls->Information(info))
        return false;
    // Information() gets the whole record to fill, so the size and the status from the handshake
    // are written after it.
    info.dwSize = sizeof(SECURITYINFO);
    info.dwCertStatus = uint32_t(c->certStatus);
    // The texts are copied into the client and the record points there. The pointers therefore
    // outlive this call, until the next query for the same connection replaces the strings or the
    // client goes away.
    c->issuer = info.lpszCertIssuer ? info.lpszCertIssuer : "";
    c->subject = info.lpszCertSubject ? info.lpszCertSubject : "";
    info.lpszCertIssuer = c->issuer.c_str();
    info.lpszCertSubject = c->subject.c_str();
    info.lpszFingerprint = nullptr;
    return true;
}

}  // namespace

extern "C" {

// Replaces the block lppCredentials refers to. The old pointer is read and released first, so the
// caller must have initialised it before the first call. On failure the variable ends up null and
// the result is 0.
SMTPAPI int SmtpCreateSecurityCredentialsA(uint32_t dwProtocol, uint32_t dwOptions, const char* lpszUserName,
                                           const char* lpszPassword, const char* lpszCertStore,
                                           const char* lpszCertName, void*, LPSECURITYCREDENTIALS* lppCredentials)
{
    if (!lppCredentials) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    tv::FreeCredentialsBlock(*lppCredentials);
    *lppCredentials =
        tv::NewCredentialsBlock(dwProtocol, dwOptions, lpszUserName, lpszPassword, lpszCertStore, lpszCertName);
    if (!*lppCredentials) {
        SetError(TV_ERROR_OUT_OF_MEMORY);
        return 0;
    }
    return 1;
}

// The UTF-16 form, with the same release of the old block and the same need for an initialised
// pointer.
SMTPAPI int SmtpCreateSecurityCredentialsW(uint32_t dwProtocol, uint32_t dwOptions, const char16_t* lpszUserName,
                                           const char16_t* lpszPassword, const char16_t* lpszCertStore,
                                           const char16_t* lpszCertName, void*, LPSECURITYCREDENTIALSW* lppCredentials)
{
    if (!lppCredentials) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    tv::FreeCredentialsBlock(*lppCredentials);
    *lppCredentials =
        tv::NewCredentialsBlockW(dwProtocol, dwOptions, lpszUserName, lpszPassword, lpszCertStore, lpszCertName);
    if (!*lppCredentials) {
        SetError(TV_ERROR_OUT_OF_MEMORY);
        return 0;
    }
    return 1;
}

// Clears the caller's pointer too, so it does not go on pointing at a released block.
SMTPAPI void SmtpDeleteSecurityCredentialsA(LPSECURITYCREDENTIALS* lppCredentials)
{
    if (lppCredentials) {
        tv::FreeCredentialsBlock(*lppCredentials);
        *lppCredentials = nullptr;
    }
}

SMTPAPI void SmtpDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW* lppCredentials)
{
    if (lppCredentials) {
        tv::FreeCredentialsBlock(*lppCredentials);
        *lppCredentials = nullptr;
    }
}

// The caller must set dwSize beforehand; it is checked against the record's size.
SMTPAPI int SmtpGetSecurityInformationA(int hClient, LPSECURITYINFO lpSecurityInfo)
{
    if (!lpSecurityInfo) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Filled locally and copied at the end, so a failed query leaves the caller's record
    // unchanged.
    SECURITYINFO info;
    ClientPtr c;
    if (!information(hClient, info, lpSecurityInfo->dwSize, c))
        return 0;
    *lpSecurityInfo = info;
    return 1;
}

// Takes the UTF-8 answer and converts its two texts; the fields before them are copied as raw
// bytes.
SMTPAPI int SmtpGetSecurityInformationW(int hClient, LPSECURITYINFOW lpSecurityInfo)
{
    if (!lpSecurityInfo) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    SECURITYINFO info;
    ClientPtr c;
    if (!information(hClient, info, lpSecurityInfo->dwSize, c))
        return 0;
    // The raw copy below needs the leading fields to be laid out alike in both records. Equal
    // sizes also let one dwSize check serve both.
    static_assert(sizeof(SECURITYINFO) == sizeof(SECURITYINFOW));
    std::memcpy(lpSecurityInfo, &info, offsetof(SECURITYINFO, lpszCertIssuer));
    // With no client to own the converted texts, they live per thread and last until this thread
    // asks about a refused connection again.
    thread_local std::u16string refusedText[2];
    std::u16string& issuer = c ? c->issuerW : refusedText[0];
    std::u16string& subject = c ? c->subjectW : refusedText[1];
    issuer = tv::Utf8ToUtf16(info.lpszCertIssuer ? info.lpszCertIssuer : "");
    subject = tv::Utf8ToUtf16(info.lpszCertSubject ? info.lpszCertSubject : "");
    // A null text stays null, as for a connection without a secure session, instead of turning
    // into an empty string.
    lpSecurityInfo->lpszCertIssuer = info.lpszCertIssuer ? issuer.c_str() : nullptr;
    lpSecurityInfo->lpszCertSubject = info.lpszCertSubject ? subject.c_str() : nullptr;
    lpSecurityInfo->lpszFingerprint = nullptr;
    return 1;
}

}  // extern "C"
