#pragma once
// TLS for the network libraries: one channel per connection over OpenSSL 3 with memory BIOs. The
// channel never touches a socket; the owning library hands it a transport that sends and receives
// with the library's own waits, time-outs and cancel. Certificate stores are folders of PEM and
// PKCS#12 files (see README.md).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../include/TovrinTypes.h"

namespace tv {

// The byte pipe below a channel.
class SecureTransport {
public:
    static constexpr ptrdiff_t kNothing = -2;
    virtual ~SecureTransport() = default;
    // Sends every byte; false with the last error set.
    virtual bool SendAll(const void* data, size_t length) = 0;
    // Up to length bytes: > 0 the count, 0 the peer closed, -1 failure with the last error set.
    // Without wait, kNothing when no byte has arrived.
    virtual ptrdiff_t Receive(void* buffer, size_t length, bool wait) = 0;
    // Sends what the socket takes at once: the count (0 when it takes nothing), -1 failure with
    // the last error set. The default sends everything the way SendAll does.
    virtual ptrdiff_t SendNow(const void* data, size_t length)
    {
        return SendAll(data, length) ? ptrdiff_t(length) : -1;
    }
    // True when the transport waits by itself (AwaitSocket below): the channel then never waits inside
    // its lock, so one thread can read while another writes. Otherwise a receive that has to
    // wait does so inside the channel's lock.
    virtual bool WaitsApart() const { return false; }
    // Waits, taking no byte, until the socket has bytes (readable) or room (writable), whichever
    // comes first, within the transport's bounds. False with the last error set.
    virtual bool AwaitSocket(bool readable, bool writable)
    {
        (void)readable;
        (void)writable;
        return true;
    }
};

// A library copy of SECURITYCREDENTIALS.
struct Credentials {
    uint32_t protocol = SECURITY_PROTOCOL_DEFAULT;
    uint32_t options = 0;  // CREDENTIAL_* location of the store
    std::string hostName;
    std::string userName;
    std::string password;
    bool hasPassword = false;
    std::string certStore;
    std::string certName;
    std::string keyFile;
    // From the caller's record; null gives the defaults. A protocol of 0 becomes TLS 1.2.
    static Credentials From(const SECURITYCREDENTIALS* record);
};

// A W form's credentials as UTF-8, for the time of one call.
class Utf8Credentials {
public:
    explicit Utf8Credentials(const SECURITYCREDENTIALSW* record);
    const SECURITYCREDENTIALS* get() const { return m_null ? nullptr : &m_record; }
    operator const SECURITYCREDENTIALS*() const { return get(); }

private:
    bool m_null;
    SECURITYCREDENTIALS m_record{};
    std::string m_text[6];
};

// A copy of a caller's credentials that outlives the call (a server keeps its own for every
// connection it accepts later).
class CredentialsCopy {
public:
    CredentialsCopy() = default;
    explicit CredentialsCopy(const SECURITYCREDENTIALS* record);
    CredentialsCopy(const CredentialsCopy&) = delete;
    CredentialsCopy& operator=(const CredentialsCopy&) = delete;
    const SECURITYCREDENTIALS* get() const { return m_null ? nullptr : &m_record; }

private:
    bool m_null = true;
    SECURITYCREDENTIALS m_record{};
    std::string m_text[6];
};

// Credential records made by the library: one block from the library heap holding the header and
// its strings. Free with FreeCredentialsBlock.
SECURITYCREDENTIALS* NewCredentialsBlock(uint32_t protocol, uint32_t options, const char* userName,
                                         const char* password, const char* certStore, const char* certName);
SECURITYCREDENTIALSW* NewCredentialsBlockW(uint32_t protocol, uint32_t options, const char16_t* userName,
                                           const char16_t* password, const char16_t* certStore,
                                           const char16_t* certName);
void FreeCredentialsBlock(void* block);

// Loads OpenSSL and the PKCS#12 context once per process: 0 or TV_ERROR_SECURITY_NOT_INITIALIZED.
uint32_t LoadSecurity();
bool SecurityLoaded();
// Frees the PKCS#12 context (library tear-down).
void UnloadSecurity();

// Folders of the stores: $XDG_CONFIG_HOME/Orvenne/Tovrin/certs (current user) and the first of
// $XDG_CONFIG_DIRS (/etc/xdg) with the same tail (local machine).
std::filesystem::path UserStoreFolder();
std::filesystem::path MachineStoreFolder();

// True when the credentials' store holds the certificate they name (servers check this when they
// start); false with the last error set.
bool CheckServerCertificate(const Credentials& credentials);

class SecureChannel {
public:
    enum class Role { Client, Server };

    // Acquires credentials: the protocol versions, and the certificate to present (a server's is
    // required; a client's when the credentials name one). fallback widens the versions down to
    // TLS 1.0. nullptr with the last error set.
    static std::unique_ptr<SecureChannel> Create(Role role, const Credentials& credentials, bool fallback);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    Role role() const { return m_role; }
    // What a client's handshake does with a server certificate that fails the chain or host-name
    // check: Refuse ends the handshake there (TV_ERROR_SECURITY_CERTIFICATE), before the client
    // has sent anything of its own (its certificate and signature above all); Report (the
    // caller's trusted site) goes on. Either way the status is the check's own.
    enum class PeerCheck { Refuse, Report };
    // Runs the handshake. A client names the server it expects (SNI and the certificate check;
    // empty fails with TV_ERROR_INVALID_HOSTNAME). False with the last error set.
    bool Handshake(SecureTransport& transport, const std::string& targetName = {}, PeerCheck check = PeerCheck::Refuse);
    bool Established() const { return m_established; }
    // True when the handshake stopped at the server's certificate; Information still reports it.
    bool Refused() const { return m_refused; }
    // SECURITY_CERTIFICATE_* of the peer's certificate after the handshake (or its refusal).
    int CertificateStatus() const { return m_certStatus; }

    // Read, Write, SendCloseNotify and the looks below may run on different threads at once:
    // each holds the channel only around the TLS library's calls and the socket calls that do
    // not wait, and waits (through a transport that WaitsApart) with the channel free.

    // Decrypted bytes, in steps of at most 8192 bytes; only the first step waits. > 0 the count,
    // 0 after the peer's close notification (or its plain close), -1 with the last error set
    // (TV_ERROR_OPERATION_WOULD_BLOCK without wait when nothing has arrived).
    ptrdiff_t Read(SecureTransport& transport, void* buffer, size_t length, bool wait = true);
    // Encrypts in records of at most 8192 bytes. With wait every record is sent whole before the
    // call returns. Without wait nothing waits: records are made while the socket takes what went
    // before, so the last one may be left partly sent (SendHeld sends the rest). The count of
    // caller bytes taken, or -1 with the last error set when none was
    // (TV_ERROR_OPERATION_WOULD_BLOCK when the socket took nothing).
    ptrdiff_t Write(SecureTransport& transport, const void* data, size_t length, bool wait = true);
    // Sends what the socket takes now of the bytes made and not yet sent. True when none is left;
    // false when some are (or the send failed; the last error then says so).
    bool SendHeld(SecureTransport& transport);
    // Bytes made for the peer and not yet taken by the socket.
    bool Holds();
    // Sends the close notification behind what is not yet sent, waiting for room. False with
    // the last error set.
    bool SendCloseNotify(SecureTransport& transport);
    // Queues the close notification behind what is not yet sent and sends what the socket takes
    // now: 1 all of it went, 0 some is left for SendHeld, -1 the send failed (last error set).
    int QueueCloseNotify(SecureTransport& transport);
    // Sends every byte made and not yet sent, waiting for room. False with the last error set.
    bool SendQueued(SecureTransport& transport);
    // Decrypted bytes waiting to be read without touching the socket.
    size_t Pending();
    // True when a read would deliver without touching the socket: decrypted bytes are waiting,
    // or a whole record has been received and not yet decrypted.
    bool HoldsReadable();
    // Takes in, without waiting, what the socket has and works through the records that carry
    // no data (session tickets, key updates). True when a read would deliver now: decrypted
    // bytes, or the peer's end.
    bool Settle(SecureTransport& transport);
    // True once the peer sent its close notification.
    bool PeerClosed() const { return m_peerClosed; }

    // The session's SECURITYINFO; the strings stay inside the channel until the next call.
    bool Information(SECURITYINFO& info);

    // Callers that may race with the owner (a release from another thread) take this without
    // waiting before they touch the channel.
    std::mutex& mutex() { return m_mutex; }

    struct Impl;

private:
    SecureChannel() = default;
    bool flush(SecureTransport& transport);
    ptrdiff_t feed(SecureTransport& transport, bool wait);
    // With m_io held: the library's output to m_out, then what the socket takes now of it.
    bool pushOut(SecureTransport& transport);
    // With m_io held (through lock): everything made goes, waiting with the channel free.
    bool drain(std::unique_lock<std::mutex>& lock, SecureTransport& transport);
    // With m_io held: the close notification after what is made (once per session).
    void makeCloseNotify();
    void collect();

    Role m_role = Role::Client;
    std::unique_ptr<Impl> m_impl;
    std::atomic<bool> m_established{false};
    bool m_refused = false;
    std::atomic<bool> m_peerClosed{false};
    int m_certStatus = SECURITY_CERTIFICATE_NONE;
    std::string m_issuer, m_subject, m_fingerprint;
    std::mutex m_mutex;
    // The TLS library's state and m_out: held for short steps only, never across a wait.
    std::mutex m_io;
    // Bytes made for the peer in the order made, from m_outFront on not yet sent.
    std::string m_out;
    size_t m_outFront = 0;
};

// A connection refused for its server certificate leaves no handle behind; the session's
// SECURITYINFO is kept for the calling thread so the caller can still learn why. Every new
// client channel of the thread forgets it. Remember with the channel's mutex held.
void RememberRefusedCertificate(SecureChannel& channel);
// False when the thread's last secure connect was not refused for its certificate.
bool RefusedCertificateInformation(SECURITYINFO& info);

// Maps an OpenSSL certificate-verification result to SECURITY_CERTIFICATE_*.
int CertificateStatusFromVerify(long verifyResult);

}  // namespace tv
