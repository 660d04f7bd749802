/* TovrinMail (libTovrinMail.so): SMTP client connections with the flat Smtp* interface.
 * A forms take UTF-8, W forms UTF-16. Failure is -1 (INVALID_CLIENT, SMTP_ERROR) or 0 for Boolean
 * operations; the reason is the calling thread's last error (SmtpGetLastError). */
#ifndef TOVRIN_MAIL_H
#define TOVRIN_MAIL_H

#include "TovrinErrors.h"
#include "TovrinMemory.h"
#include "TovrinTypes.h"

#ifdef TOVRINMAIL_BUILD
// Default visibility keeps a symbol exported even when the library is built with hidden
// visibility, so a new public function needs this prefix. Programs that use the library leave
// TOVRINMAIL_BUILD undefined and get an empty macro.
#define SMTPAPI __attribute__((visibility("default")))
#else
#define SMTPAPI
#endif

// Shares its value with SMTP_ERROR, so a result of -1 alone does not say which kind of failure it
// was; the last error does.
#define INVALID_CLIENT (-1)
#define SMTP_ERROR (-1)

#define SMTP_PORT_DEFAULT 25
// On 465 TLS starts with the first byte, which matches SMTP_OPTION_SECURE_IMPLICIT. Ports 25 and
// 587 begin in clear and upgrade through STARTTLS, which matches SMTP_OPTION_SECURE_EXPLICIT. A
// plain client on 465 waits for a greeting while the server waits for its handshake, so a wrong
// pairing tends to end in a timeout.
#define SMTP_PORT_SECURE 465
#define SMTP_PORT_SUBMIT 587
#define SMTP_TIMEOUT 20

#define SMTP_OPTION_NONE 0x00000u
#define SMTP_OPTION_EXTENDED 0x00001u
// The same bit as SMTP_OPTION_EXTENDED, so passing 0 (SMTP_OPTION_NONE) is not the same as asking
// for the default.
#define SMTP_OPTION_DEFAULT 0x00001u
#define SMTP_OPTION_TUNNEL 0x00400u
#define SMTP_OPTION_TRUSTEDSITE 0x00800u
/* SMTP_OPTION_SECURE without implicit TLS needs the server to complete STARTTLS: a server that
 * does not offer it (or refuses it) fails the connect with TV_ERROR_OPTION_NOT_SUPPORTED (or the
 * reply's error) instead of going on in clear. */
#define SMTP_OPTION_SECURE 0x01000u
// An alias of SMTP_OPTION_SECURE, whereas implicit TLS has a bit of its own. SECURE together with
// IMPLICIT gives 0x03000, so test the implicit bit separately instead of comparing the whole word.
#define SMTP_OPTION_SECURE_EXPLICIT 0x01000u
#define SMTP_OPTION_SECURE_IMPLICIT 0x02000u
#define SMTP_OPTION_SECURE_FALLBACK 0x08000u
#define SMTP_OPTION_PREFER_IPV6 0x40000u
// The same bit as SMTP_OPTION_PREFER_IPV6, so an options word cannot tell the two names apart.
#define SMTP_OPTION_IPV6ONLY 0x40000u
#define SMTP_OPTION_FREETHREAD 0x80000u

// Status values are consecutive numbers, not bits. Compare them with ==, because READ (3) also has
// the bits of IDLE (1) and CONNECT (2) set.
#define SMTP_STATUS_UNUSED 0
#define SMTP_STATUS_IDLE 1
#define SMTP_STATUS_CONNECT 2
#define SMTP_STATUS_READ 3
#define SMTP_STATUS_WRITE 4
#define SMTP_STATUS_DISCONNECT 5

// Single bits, to be tested with &. They do not match the SMTP_AUTH_ numbers: for methods 1 to 4
// the bit is 0x1000 << (n - 1), so XOAUTH2 (3) gives 0x4000, but LOGIN (0) breaks the pattern with
// 0x0040.
#define SMTP_EXTOPT_EXPN 0x0001u
#define SMTP_EXTOPT_VRFY 0x0002u
#define SMTP_EXTOPT_DSN 0x0004u
#define SMTP_EXTOPT_SIZE 0x0008u
#define SMTP_EXTOPT_ETRN 0x0010u
#define SMTP_EXTOPT_8BITMIME 0x0020u
#define SMTP_EXTOPT_AUTHLOGIN 0x0040u
#define SMTP_EXTOPT_STARTTLS 0x0080u
#define SMTP_EXTOPT_UTF8 0x0100u
#define SMTP_EXTOPT_AUTHPLAIN 0x1000u
#define SMTP_EXTOPT_CRAM_MD5 0x2000u
#define SMTP_EXTOPT_XOAUTH2 0x4000u
#define SMTP_EXTOPT_BEARER 0x8000u

// No bit set leaves the choice of notices to the server. SUCCESS, FAILURE and DELAY combine, for
// example 0x02 | 0x04 = 0x06, while the DSN standard requires NEVER to stand alone. The two RETURN
// bits lie above them, so one word carries both when to report and how much of the message to send
// back.
#define SMTP_NOTIFY_DEFAULT 0x00u
#define SMTP_NOTIFY_NEVER 0x01u
#define SMTP_NOTIFY_SUCCESS 0x02u
#define SMTP_NOTIFY_FAILURE 0x04u
#define SMTP_NOTIFY_DELAY 0x08u
#define SMTP_RETURN_HEADERS 0x10u
#define SMTP_RETURN_MESSAGE 0x20u

// These are numbers, not flags: MEMORY | FILE would be 3, which is CLIPBOARD.
#define SMTP_MESSAGE_DEFAULT 0
#define SMTP_MESSAGE_MEMORY 1
#define SMTP_MESSAGE_FILE 2
#define SMTP_MESSAGE_CLIPBOARD 3
#define SMTP_MESSAGE_HGLOBAL 4

// LOGIN and PLAIN send the password merely base64-encoded, so the connection should already be
// under TLS. CRAM-MD5 sends a keyed digest instead of the password. DEFAULT is LOGIN, so a zeroed
// value selects LOGIN.
#define SMTP_AUTH_LOGIN 0
#define SMTP_AUTH_DEFAULT 0
#define SMTP_AUTH_PLAIN 1
#define SMTP_AUTH_CRAM_MD5 2
#define SMTP_AUTH_XOAUTH2 3
#define SMTP_AUTH_BEARER 4

// One bit for each event, so that several fit in one mask: READ | WRITE is 0x0C and all eight
// together are 0xFF.
#define SMTP_EVENT_CONNECT 0x01u
#define SMTP_EVENT_DISCONNECT 0x02u
#define SMTP_EVENT_READ 0x04u
#define SMTP_EVENT_WRITE 0x08u
#define SMTP_EVENT_TIMEOUT 0x10u
#define SMTP_EVENT_CANCEL 0x20u
#define SMTP_EVENT_COMMAND 0x40u
#define SMTP_EVENT_PROGRESS 0x80u

// ACTIVE, SUSPENDED and FINISHED are separate bits and can be combined, which is why 3 is skipped:
// it is ACTIVE | SUSPENDED.
#define SMTP_TASK_DEFAULT 0
#define SMTP_TASK_ACTIVE 1
#define SMTP_TASK_SUSPENDED 2
#define SMTP_TASK_FINISHED 4

// Used for a connection by SmtpGetTransferStatus and for a task by SmtpGetTaskStatus. The counters
// are 32 bits wide, so a byte count cannot go beyond 4,294,967,295. There is no size member, so
// adding a field would make the library write past the record of a program built earlier.
typedef struct SMTPTRANSFERSTATUS {
    uint32_t dwBytesTotal;
    uint32_t dwBytesCopied;
    uint32_t dwBytesPerSecond;
    uint32_t dwTimeElapsed;
    uint32_t dwTimeEstimated;
} SMTPTRANSFERSTATUS, *LPSMTPTRANSFERSTATUS;

// Names the server for the submit calls, which take no client handle. Keep the member order in
// step with SMTPSERVERW.
typedef struct SMTPSERVER {
    const char* lpszHostName;
    const char* lpszUserName;
    const char* lpszPassword;
    int32_t nHostPort;
    int32_t nTimeout;
    uint32_t dwOptions;
    uint32_t dwReserved;
} SMTPSERVER, SMTPSERVERA, *LPSMTPSERVER;

// Differs from SMTPSERVER in the pointed-to character type alone; sizes and offsets are the same,
// so a cast between the two compiles but misreads the text.
typedef struct SMTPSERVERW {
    const char16_t* lpszHostName;
    const char16_t* lpszUserName;
    const char16_t* lpszPassword;
    int32_t nHostPort;
    int32_t nTimeout;
    uint32_t dwOptions;
    uint32_t dwReserved;
} SMTPSERVERW, *LPSMTPSERVERW;

// Like SMTPSERVER it has no size member, so its layout is fixed for existing callers; the date and
// extra headers are found in SMTPMESSAGEEX instead.
typedef struct SMTPMESSAGE {
    const char* lpszFrom;
    const char* lpszTo;
    const char* lpszCc;
    const char* lpszBcc;
    const char* lpszSubject;
    const char* lpszText;
    const char* lpszHTML;
    const char* lpszAttach;
    int32_t nCharSet;
    int32_t nEncType;
    uint32_t dwReserved;
} SMTPMESSAGE, SMTPMESSAGEA, *LPSMTPMESSAGE;

typedef struct SMTPMESSAGEW {
    const char16_t* lpszFrom;
    const char16_t* lpszTo;
    const char16_t* lpszCc;
    const char16_t* lpszBcc;
    const char16_t* lpszSubject;
    const char16_t* lpszText;
    const char16_t* lpszHTML;
    const char16_t* lpszAttach;
    int32_t nCharSet;
    int32_t nEncType;
    uint32_t dwReserved;
} SMTPMESSAGEW, *LPSMTPMESSAGEW;

/* dwSize is sizeof(SMTPMESSAGEEX). lpszHeaders: extra "Name: value" lines; lpszAttach: file names
 * separated by ";"; lpszBcc: sent to, never written into the message. */
typedef struct SMTPMESSAGEEX {
    // Set this before the call, using sizeof and not a literal, because the size depends on the
    // pointer width: 104 bytes with 64-bit pointers, 56 with 32-bit ones. The W record has the
    // same size, so this member cannot reveal a mix-up of the two forms.
    uint32_t dwSize;
    const char* lpszFrom;
    const char* lpszTo;
    const char* lpszCc;
    const char* lpszBcc;
    const char* lpszDate;
    const char* lpszSubject;
    const char* lpszHeaders;
    const char* lpszText;
    const char* lpszHTML;
    const char* lpszAttach;
    int32_t nCharSet;
    int32_t nEncType;
    uint32_t dwReserved;
} SMTPMESSAGEEX, SMTPMESSAGEEXA, *LPSMTPMESSAGEEX;

typedef struct SMTPMESSAGEEXW {
    uint32_t dwSize;
    const char16_t* lpszFrom;
    const char16_t* lpszTo;
    const char16_t* lpszCc;
    const char16_t* lpszBcc;
    const char16_t* lpszDate;
    const char16_t* lpszSubject;
    const char16_t* lpszHeaders;
    const char16_t* lpszText;
    const char16_t* lpszHTML;
    const char16_t* lpszAttach;
    int32_t nCharSet;
    int32_t nEncType;
    uint32_t dwReserved;
} SMTPMESSAGEEXW, *LPSMTPMESSAGEEXW;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// These checks pin the binary layout. The guard limits them to C++, where static_assert is a
// keyword, and to 64-bit pointers. An undefined UINTPTR_MAX counts as 0 in #if and would silently
// skip them all. Here five 4-byte members give 20.
static_assert(sizeof(SMTPTRANSFERSTATUS) == 20, "transfer status");
// Three pointers and four 4-byte members: 24 + 16 = 40, with no padding.
static_assert(sizeof(SMTPSERVER) == 40 && sizeof(SMTPSERVERW) == 40, "64-bit server record");
// Eight pointers and three 4-byte members make 64 + 12 = 76, rounded up to 80 for 8-byte
// alignment.
static_assert(sizeof(SMTPMESSAGE) == 80 && sizeof(SMTPMESSAGEW) == 80, "64-bit message record");
// dwSize takes 4 bytes plus 4 of padding, ten pointers take 80 and the last three members 12; the
// total of 100 is rounded up to 104.
static_assert(sizeof(SMTPMESSAGEEX) == 104 && sizeof(SMTPMESSAGEEXW) == 104, "64-bit extended message record");
#endif

// dwParam is wide enough to hold a pointer to the caller's own state. If it does, that state must
// outlive the last event that can arrive.
typedef void (*SMTPEVENTPROC)(int hClient, unsigned nEventId, uint32_t dwError, uintptr_t dwParam);

TV_EXTERN_C_BEGIN

/* Frame */
SMTPAPI int SmtpInitializeA(uintptr_t dwReserved);
SMTPAPI int SmtpInitializeW(uintptr_t dwReserved);
SMTPAPI int SmtpUninitialize(void);
// Read it on the thread that made the failing call, and before another Smtp call there can replace
// the value; a different thread has its own.
SMTPAPI uint32_t SmtpGetLastError(void);
SMTPAPI void SmtpSetLastError(uint32_t dwError);
SMTPAPI int SmtpGetErrorStringA(uint32_t dwError, char* lpszError, int nMaxLength);
SMTPAPI int SmtpGetErrorStringW(uint32_t dwError, char16_t* lpszError, int nMaxLength);
SMTPAPI int SmtpEnableTraceA(const char* lpszTraceFile, uint32_t dwTraceFlags);
SMTPAPI int SmtpEnableTraceW(const char16_t* lpszTraceFile, uint32_t dwTraceFlags);
SMTPAPI void SmtpDisableTrace(void);
SMTPAPI int SmtpAttachThread(int hClient, uint32_t dwThreadId);

/* Connections and replies */
SMTPAPI int SmtpAsyncConnectA(const char* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                              const char* lpszLocalName, const SECURITYCREDENTIALS* lpCredentials, TV_HWND hEventWnd,
                              unsigned uEventMsg);
SMTPAPI int SmtpAsyncConnectW(const char16_t* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                              const char16_t* lpszLocalName, const SECURITYCREDENTIALSW* lpCredentials,
                              TV_HWND hEventWnd, unsigned uEventMsg);
SMTPAPI int SmtpConnectA(const char* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                         const char* lpszLocalName, const SECURITYCREDENTIALS* lpCredentials);
SMTPAPI int SmtpConnectW(const char16_t* lpszHostName, int nRemotePort, int nTimeout, uint32_t dwOptions,
                         const char16_t* lpszLocalName, const SECURITYCREDENTIALSW* lpCredentials);
SMTPAPI int SmtpDisconnect(int hClient);
SMTPAPI int SmtpReset(int hClient);
SMTPAPI int SmtpCancel(int hClient);
SMTPAPI int SmtpGetResultCode(int hClient);
SMTPAPI int SmtpGetResultStringA(int hClient, char* lpszMessage, int cbMessage);
SMTPAPI int SmtpGetResultStringW(int hClient, char16_t* lpszMessage, int cbMessage);
SMTPAPI int SmtpGetTimeout(int hClient);
SMTPAPI int SmtpSetTimeout(int hClient, int nTimeout);
SMTPAPI int SmtpIsBlocking(int hClient);
// A 0 can mean either "no" or a failed call. Setting the last error to 0 with SmtpSetLastError
// beforehand helps to tell the two apart.
SMTPAPI int SmtpIsConnected(int hClient);
SMTPAPI int SmtpIsReadable(int hClient, int nTimeout, uint32_t* lpdwAvail);
SMTPAPI int SmtpIsWritable(int hClient, int nTimeout);
SMTPAPI int SmtpGetStatus(int hClient);

/* Commands and message transfer */
SMTPAPI int SmtpCommandA(int hClient, const char* lpszCommand, const char* lpszParam);
SMTPAPI int SmtpCommandW(int hClient, const char16_t* lpszCommand, const char16_t* lpszParam);
// The answer belongs to one connection. Servers differ, and one server may offer other extensions
// once TLS is up, so do not carry the result over to another session.
SMTPAPI int SmtpGetExtendedOptions(int hClient, uint32_t* lpdwOptions);
SMTPAPI int SmtpGetDeliveryOptions(int hClient, uint32_t* lpdwOptions);
// Takes the SMTP_NOTIFY_ and SMTP_RETURN_ bits. They have meaning just for a server that announces
// SMTP_EXTOPT_DSN.
SMTPAPI int SmtpSetDeliveryOptions(int hClient, uint32_t dwOptions);
SMTPAPI int SmtpExpandAddressA(int hClient, const char* lpszAddress, char* lpszBuffer, int cbBuffer);
SMTPAPI int SmtpExpandAddressW(int hClient, const char16_t* lpszAddress, char16_t* lpszBuffer, int cbBuffer);
SMTPAPI int SmtpVerifyAddressA(int hClient, const char* lpszAddress, char* lpszBuffer, int cbBuffer);
SMTPAPI int SmtpVerifyAddressW(int hClient, const char16_t* lpszAddress, char16_t* lpszBuffer, int cbBuffer);
// Starts a message on the connection. SMTP fixes the order: the sender, then at least one accepted
// recipient, then the data, then the end of the data. That gives SmtpCreateMessage,
// SmtpAddRecipient, SmtpWrite and SmtpCloseMessage.
SMTPAPI int SmtpCreateMessageA(int hClient, const char* lpszSender, uint32_t dwMessageSize, uint32_t dwReserved);
SMTPAPI int SmtpCreateMessageW(int hClient, const char16_t* lpszSender, uint32_t dwMessageSize, uint32_t dwReserved);
SMTPAPI int SmtpAddRecipientA(int hClient, const char* lpszAddress);
SMTPAPI int SmtpAddRecipientW(int hClient, const char16_t* lpszAddress);
// Takes raw bytes, hence no A and W forms. cbBuffer is a signed int, so larger data has to be
// split into several calls of at most 2,147,483,647 bytes.
SMTPAPI int SmtpWrite(int hClient, const void* lpBuffer, int cbBuffer);
// In SMTP the server accepts or refuses the message after the end of the data, so successful
// writes alone do not show that it was taken.
SMTPAPI int SmtpCloseMessage(int hClient);
// lpvMessage is untyped, so the compiler cannot notice a pointer that does not suit dwOptions or
// the A or W form.
SMTPAPI int SmtpAppendMessageA(int hClient, const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions);
SMTPAPI int SmtpAppendMessageW(int hClient, const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions);
SMTPAPI int SmtpSendMessageA(int hClient, const char* lpszSender, const char* lpszRecipient, const void* lpvMessage,
                             uint32_t dwMessageSize, uint32_t dwOptions);
SMTPAPI int SmtpSendMessageW(int hClient, const char16_t* lpszSender, const char16_t* lpszRecipient,
                             const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions);
SMTPAPI int SmtpGetTransferStatus(int hClient, LPSMTPTRANSFERSTATUS lpStatus);
SMTPAPI int SmtpGetCurrentDateA(char* lpszDate, int cbMaxDate);
SMTPAPI int SmtpGetCurrentDateW(char16_t* lpszDate, int cbMaxDate);

/* Authentication */
SMTPAPI int SmtpAuthenticateA(int hClient, int nAuthType, const char* lpszUserName, const char* lpszPassword);
SMTPAPI int SmtpAuthenticateW(int hClient, int nAuthType, const char16_t* lpszUserName, const char16_t* lpszPassword);

/* TLS */
SMTPAPI int SmtpCreateSecurityCredentialsA(uint32_t dwProtocol, uint32_t dwOptions, const char* lpszUserName,
                                           const char* lpszPassword, const char* lpszCertStore,
                                           const char* lpszCertName, void* lpvReserved,
                                           LPSECURITYCREDENTIALS* lppCredentials);
SMTPAPI int SmtpCreateSecurityCredentialsW(uint32_t dwProtocol, uint32_t dwOptions, const char16_t* lpszUserName,
                                           const char16_t* lpszPassword, const char16_t* lpszCertStore,
                                           const char16_t* lpszCertName, void* lpvReserved,
                                           LPSECURITYCREDENTIALSW* lppCredentials);
// Takes the address of the pointer that the create call filled in. Release credentials with the
// form that created them, since the A and W records are different types.
SMTPAPI void SmtpDeleteSecurityCredentialsA(LPSECURITYCREDENTIALS* lppCredentials);
SMTPAPI void SmtpDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW* lppCredentials);
// Without SMTP_OPTION_TRUSTEDSITE a server certificate that fails the chain or host-name check
// fails the connect (TV_ERROR_SECURITY_CERTIFICATE); INVALID_CLIENT then asks for that refused
// session's information (the calling thread's last secure connect).
SMTPAPI int SmtpGetSecurityInformationA(int hClient, LPSECURITYINFO lpSecurityInfo);
SMTPAPI int SmtpGetSecurityInformationW(int hClient, LPSECURITYINFOW lpSecurityInfo);

/* Events */
SMTPAPI int SmtpRegisterEvent(int hClient, unsigned nEventId, SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
SMTPAPI int SmtpEnableEvents(int hClient, TV_HWND hEventWnd, unsigned uEventMsg);
// Adds a mask of SMTP_EVENT_ bits to the arguments of SmtpEnableEvents.
SMTPAPI int SmtpEnableEventsEx(int hClient, TV_HWND hEventWnd, unsigned uEventMsg, uint32_t uEventMask);
SMTPAPI int SmtpDisableEvents(int hClient);
SMTPAPI int SmtpFreezeEvents(int hClient, int bFreeze);

/* Background tasks and one-call submission */
SMTPAPI int SmtpSubmitMessageA(const SMTPSERVER* lpServer, const SMTPMESSAGE* lpMessage, SMTPEVENTPROC lpEventProc,
                               uintptr_t dwParam);
SMTPAPI int SmtpSubmitMessageW(const SMTPSERVERW* lpServer, const SMTPMESSAGEW* lpMessage, SMTPEVENTPROC lpEventProc,
                               uintptr_t dwParam);
SMTPAPI int SmtpSubmitMessageExA(const SMTPSERVER* lpServer, const SMTPMESSAGEEX* lpMessageEx, uint32_t dwReserved,
                                 SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
SMTPAPI int SmtpSubmitMessageExW(const SMTPSERVERW* lpServer, const SMTPMESSAGEEXW* lpMessageEx, uint32_t dwReserved,
                                 SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
// Works on a connection that is already open, whereas the SmtpAsyncSubmitMessage functions take a
// server record instead of a handle.
SMTPAPI int SmtpAsyncSendMessageA(int hClient, const char* lpszSender, const char* lpszRecipient,
                                  const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions,
                                  SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
SMTPAPI int SmtpAsyncSendMessageW(int hClient, const char16_t* lpszSender, const char16_t* lpszRecipient,
                                  const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions,
                                  SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
SMTPAPI int SmtpAsyncSubmitMessageA(const SMTPSERVER* lpServer, const SMTPMESSAGE* lpMessage, SMTPEVENTPROC lpEventProc,
                                    uintptr_t dwParam);
SMTPAPI int SmtpAsyncSubmitMessageW(const SMTPSERVERW* lpServer, const SMTPMESSAGEW* lpMessage,
                                    SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
SMTPAPI int SmtpAsyncSubmitMessageExA(const SMTPSERVER* lpServer, const SMTPMESSAGEEX* lpMessageEx, uint32_t dwReserved,
                                      SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
SMTPAPI int SmtpAsyncSubmitMessageExW(const SMTPSERVERW* lpServer, const SMTPMESSAGEEXW* lpMessageEx,
                                      uint32_t dwReserved, SMTPEVENTPROC lpEventProc, uintptr_t dwParam);
// Expects a task id, not a client handle. Both are int, so the compiler accepts either;
// SmtpGetTaskId leads from a handle to its task.
SMTPAPI int SmtpTaskWait(int nTaskId, uint32_t dwMilliseconds, uint32_t dwReserved, uint32_t* lpdwElapsed,
                         uint32_t* lpdwError);
// nTasks must not exceed the length of the array, which the pointer does not carry.
SMTPAPI int SmtpTaskWaitAll(const int* lpTasks, int nTasks, uint32_t dwMilliseconds, uint32_t dwReserved);
SMTPAPI int SmtpTaskWaitAny(const int* lpTasks, int nTasks, uint32_t dwMilliseconds, uint32_t dwReserved);
SMTPAPI int SmtpTaskAbort(int nTaskId, uint32_t dwMilliseconds);
SMTPAPI int SmtpTaskSuspend(int nTaskId);
SMTPAPI int SmtpTaskResume(int nTaskId);
SMTPAPI uint32_t SmtpTaskDone(int nTaskId);
// The last error belongs to the calling thread, so the error of a background task is asked for by
// its id.
SMTPAPI uint32_t SmtpGetTaskError(int nTaskId);
SMTPAPI int SmtpGetTaskId(int hClient);
SMTPAPI int SmtpGetTaskStatus(int nTaskId, LPSMTPTRANSFERSTATUS lpStatus);
// nMaxTasks counts array elements, not bytes. Tasks go on running meanwhile, so a listed one may
// have finished by the time its id is used.
SMTPAPI int SmtpEnumTasks(int* lpTasks, int nMaxTasks, uint32_t dwOptions);

TV_EXTERN_C_END

#endif /* TOVRIN_MAIL_H */
