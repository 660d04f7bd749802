#pragma once
// The connection record and the internal operations the parts of the library share.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventNotifier.h"
#include "SecureChannel.h"
#include "SmtpProtocol.h"
#include "TovrinMail.h"
#include "TovrinWindow.h"

namespace smtp {

inline bool is2xx(int code) { return code >= 200 && code <= 299; }

constexpr unsigned kNotifyMessage = 0x23FF;
// Socket notifications (low word of the notification's lParam), the shared notifier's.
using tv::kNoteAccept;
using tv::kNoteClose;
using tv::kNoteConnect;
using tv::kNoteRead;
using tv::kNoteWrite;
constexpr uint32_t kNotesRequested = kNoteRead | kNoteWrite | kNoteConnect | kNoteClose;

struct Client {
    int handle = -1;
    int slot = -1;
    std::atomic<uint32_t> owner{0};
    std::atomic<int> fd{-1};
    int wakeFd = -1;  // eventfd: a cancel wakes every wait of the connection

    // Events
    TV_HWND notifyWnd = nullptr;
    TV_HWND eventWnd = nullptr;
    unsigned notifyMsg = 0;
    unsigned eventMsg = 0;
    uint32_t eventMask = 0;
    SMTPEVENTPROC callbacks[8] = {};
    uintptr_t params[8] = {};
    tv::HeldNotes held;  // notifications that came while frozen
    uint32_t armed = 0;  // notifications the notifier waits for
    bool frozen = false;
    bool inCallback = false;
    bool notesStopped = false;  // the append loop holds notifications back

    int authMethod = 0;
    INTERNET_ADDRESS address{};
    int port = 0;
    std::atomic<uint32_t> options{0};
    uint32_t extOptions = 0;
    uint32_t delivery = 0;
    std::atomic<uint32_t> bytesTotal{0}, bytesCopied{0}, startTick{0}, endTick{0};
    bool transactionOpen = false;
    bool credentialsKept = false;
    std::atomic<bool> blocking{false};
    std::atomic<bool> cancel{false};
    bool replyPending = false;
    bool connected = false;
    bool extended = false;
    bool inData = false;
    // DATA was refused or the message data broke off: the transaction is over, and its error is
    // what a further write or end of data reports (DATA is never said twice in one transaction).
    uint32_t dataFailure = 0;
    bool timedOut = false;
    // A wait or a whole reply or handshake ran out of time: the stream may hold anything the
    // server sends late, so nothing more is said or read on it.
    bool expired = false;
    bool asyncOpening = false;  // an event-window connect not yet finished
    bool inWrite = false;       // message data is being sent: a cancel resets instead of ending
    bool sendMore = false;      // the next plain send is followed by more data at once
    std::atomic<int> status{SMTP_STATUS_UNUSED};
    DataFilter filter;
    int accepted = 0;
    std::atomic<int> timeout{SMTP_TIMEOUT};
    uint64_t replyDeadline = 0;  // tick by which the reply being read must have ended, 0 none
    int lastCode = 0;
    std::string host, localName, user, password;
    std::string replyText;
    std::vector<std::string> replyLines;
    std::string input;  // bytes read past the last reply (plaintext)

    // TLS
    bool tlsWanted = false;
    tv::Credentials credentials;
    uint32_t protocol = SECURITY_PROTOCOL_TLS12;
    std::unique_ptr<tv::SecureChannel> tls;
    bool tlsActive = false;
    int certStatus = SECURITY_CERTIFICATE_NONE;
    std::string issuer, subject;
    std::u16string issuerW, subjectW;
    std::mutex tlsMutex;  // guards the channel against a release from another thread

    // Descriptors of a free-threaded connection that were shut but not closed: another thread
    // may still hold the number, which must not come back as someone else's socket meanwhile.
    // Closed with the last reference.
    std::mutex retiredMutex;
    std::vector<int> retiredFds;

    ~Client();
};
using ClientPtr = std::shared_ptr<Client>;

// ---- Frame (SmtpFrame.cpp)
bool Initialized();
ClientPtr CreateClient();
void ReleaseClient(const ClientPtr& c);
// With the owner test (TV_ERROR_NOT_HANDLE_OWNER) or without.
ClientPtr LookupClient(int handle);
ClientPtr LookupClientAnyThread(int handle);
// The connection of a socket for the calling thread (owner test included).
ClientPtr FindClientBySocket(int fd);
std::vector<ClientPtr> AllClients();
// The tick count behind the transfer clock; tests of the static build may step it.
uint32_t Tick();
using TickSource = uint32_t (*)();
void SetTickSource(TickSource source);
void SetError(uint32_t code);

// ---- Connection and replies (SmtpConnect.cpp)
enum class Wait { Ready, Timeout, Canceled, Failed };
// Waits for POLLIN/POLLOUT on the socket, or the cancel; ms < 0 waits without end.
Wait WaitSocket(Client& c, short events, int ms);
// The wait for one step: the connection's time-out, or what is left of the reply's, if shorter.
int TimeoutMs(const Client& c);
// The connection ran out of time: marked timed out and expired, SMTP_EVENT_TIMEOUT raised, the
// last error TV_ERROR_OPERATION_TIMEOUT.
void Expire(const ClientPtr& c);
// True (with TV_ERROR_OPERATION_TIMEOUT) once the connection ran out of time.
bool Expired(const Client& c);
// Sends every byte (through TLS when active); false with the last error set.
bool SendRaw(const ClientPtr& c, const void* data, size_t length);
// The reply reader.
int ReadReply(const ClientPtr& c);
// True for the error of a reply that came (a refusal), false for a link that gave none.
bool IsReplyError(uint32_t error);
// Sends "command[ param]\r\n" and reads the reply.
int Command(const ClientPtr& c, std::string_view command, std::string_view param);
int Reset(const ClientPtr& c);
// After a would-block connect finished on the event window: TLS, greeting, hello.
int FinishOpening(const ClientPtr& c, uint32_t* greetingError);
void CloseSocket(Client& c);

// ---- Commands (SmtpCommands.cpp)
int SendHello(const ClientPtr& c);
int CreateMessage(const ClientPtr& c, const char* sender, uint32_t size);
int AddRecipient(const ClientPtr& c, const char* list);
// moreFollows: the caller sends more data at once, so the kernel may gather the pieces.
int WriteData(const ClientPtr& c, const void* data, size_t length, bool moreFollows = false);
int CloseMessage(const ClientPtr& c);
// A message source copied into bytes (memory, file, clipboard, movable block); wide converts a
// UTF-16 memory or block text. False with the last error set.
bool CopySource(const void* message, uint32_t size, uint32_t options, bool wide, bool fileNameWide, std::string& out);
int AppendMessage(const ClientPtr& c, const std::string& bytes);
int SendMessage(const ClientPtr& c, const char* sender, const char* recipients, const std::string& bytes);
void FillTransferStatus(const Client& c, SMTPTRANSFERSTATUS& s);

// ---- Authentication (SmtpAuth.cpp)
int Authenticate(const ClientPtr& c, int method, const char* user, const char* password);

// ---- TLS (SmtpSecure.cpp)
uint32_t LoadSecurityLayer();
bool AcquireCredentials(const ClientPtr& c);
// Handshake and certificate check; a certificate that does not validate is tolerated.
bool StartTls(const ClientPtr& c);
// Decrypted bytes: > 0, 0 at the end of the stream, -1 with the last error set.
ptrdiff_t TlsRead(const ClientPtr& c, void* buffer, size_t length);
bool TlsWrite(const ClientPtr& c, const void* data, size_t length);
void EndTls(Client& c);

// ---- Events (SmtpEvents.cpp)
intptr_t RaiseEvent(const ClientPtr& c, uint32_t event, uint32_t error);
int HookNotifyWindow(const ClientPtr& c, unsigned message, TV_HWND window);
int EnableEvents(const ClientPtr& c, TV_HWND window, unsigned message, uint32_t mask);
// Arms the notifier for the connection's requested notifications (after a read consumed data).
void Rearm(Client& c, uint32_t notes);
void StopNotes(Client& c);
void UnhookAllWindows();
void StopNotifier();

// ---- Tasks (SmtpTasks.cpp)
// Before each command and each data piece a task thread waits while its task is suspended.
void TaskCheckpoint();
// True on a task thread whose task is being aborted: no reconnect, no new work.
bool TaskAborting();
// A connection made on a task thread becomes the task's client at once (abort reaches it).
void TaskAdoptClient(int handle);
void EndAllTasks();
int TaskIdOfClient(int handle);

}  // namespace smtp
