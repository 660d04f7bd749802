/*
 * Declares calls that open, secure, read, write, listen on and serve sockets, passing plain C
 * types across the library boundary. Text-taking calls come in A and W pairs, and the short
 * connect, listen and accept forms drop parameters that their Ex forms carry. A connect, accept or
 * server start yields an integer handle, which the I/O, option, event and security calls then
 * take. Server and client handles are the same integer type as any socket handle, so the compiler
 * cannot tell them apart. Failure travels in the return value, with its reason in per-thread
 * state, so the thread that made the call must be the one that asks why.
 */
#pragma once
/* TovrinNet: the sockets library's flat C interface (libTovrinNet.so).
 *
 * A forms take UTF-8 text, W forms UTF-16 (char16_t). A failing call returns INET_ERROR (-1),
 * INVALID_SOCKET (-1), TV_FALSE or NULL and sets the calling thread's last error (a TV_ERROR_
 * code, see TovrinErrors.h); InetGetLastError and InetGetErrorStringA/W read it.
 * Time-outs given to connect and InetSetTimeout: values up to 1000 are seconds, larger values
 * milliseconds. InetIsReadable/InetIsWritable take milliseconds. */
#include "TovrinErrors.h"
#include "TovrinTypes.h"

/* Options (dwOptions bits) */
#define INET_OPTION_NONE 0x00000000u
#define INET_OPTION_DEFAULT 0x00000000u
// From here each option is one bit, so options combine with |: KEEPALIVE with NODELAY is 0x04 |
// 0x10 = 0x14. The two zero names above set no bit, so testing them with & can never succeed.
#define INET_OPTION_BROADCAST 0x00000001u
#define INET_OPTION_DONTROUTE 0x00000002u
#define INET_OPTION_KEEPALIVE 0x00000004u
#define INET_OPTION_REUSEADDRESS 0x00000008u
// Second spelling of the bit above; a callee sees the same 0x08 whichever name was used.
#define INET_OPTION_REUSEADDR 0x00000008u
#define INET_OPTION_NODELAY 0x00000010u
#define INET_OPTION_INLINE 0x00000020u
#define INET_OPTION_EXCLUSIVE 0x00000040u
#define INET_OPTION_RESERVEDPORT 0x00000080u
#define INET_OPTION_TRUSTEDSITE 0x00000800u
#define INET_OPTION_SECURE 0x00001000u
// This bit does not contain INET_OPTION_SECURE: 0x8000 & 0x1000 is 0. Passing it alone leaves the
// SECURE bit clear.
#define INET_OPTION_SECURE_FALLBACK 0x00008000u
#define INET_OPTION_PREFER_IPV6 0x00040000u
// Shares 0x00040000 with INET_OPTION_PREFER_IPV6, so code receiving the options cannot distinguish
// a preference from a restriction by the bit alone. Changing one value without the other would
// split two names that callers may use interchangeably.
#define INET_OPTION_IPV6ONLY 0x00040000u
#define INET_OPTION_FREETHREAD 0x00080000u

/* Protocols */
#define INET_PROTOCOL_TCP 6
// 6, 17 and 255 are the numbers IPPROTO_TCP, IPPROTO_UDP and IPPROTO_RAW have in the system's
// socket headers.
#define INET_PROTOCOL_UDP 17
#define INET_PROTOCOL_RAW 255

/* Shutdown modes */
#define INET_SHUTDOWN_READ 0
#define INET_SHUTDOWN_WRITE 1
// Shutdown modes are plain values, not bits. READ | WRITE is 0 | 1 = 1, which means WRITE alone,
// so closing both directions needs 2. The numbers equal POSIX SHUT_RD, SHUT_WR and SHUT_RDWR.
#define INET_SHUTDOWN_READWRITE 2
#define INET_SHUTDOWN_BOTH 2

/* Socket status */
#define INET_STATUS_UNUSED 0
// Status values count upwards and must be compared with ==. Testing them as bits misleads: READ is
// 5, which has the bits of both ACCEPT (4) and IDLE (1).
#define INET_STATUS_IDLE 1
#define INET_STATUS_LISTEN 2
#define INET_STATUS_CONNECT 3
#define INET_STATUS_ACCEPT 4
#define INET_STATUS_READ 5
#define INET_STATUS_WRITE 6
#define INET_STATUS_FLUSH 7
#define INET_STATUS_DISCONNECT 8

/* Events (also the bits of an event mask); event n has the bit 1 << n */
#define INET_EVENT_ACCEPT 0x0001u
// A mask for CONNECT and READ is 0x0002 | 0x0008 = 0x000A. The highest event, 0x0080, fits the low
// 16 bits of a notification's lParam, which leaves the upper half for the error: READ with error 5
// arrives as 0x00050008. An error code above 0xFFFF loses its upper bits there.
#define INET_EVENT_CONNECT 0x0002u
#define INET_EVENT_DISCONNECT 0x0004u
#define INET_EVENT_READ 0x0008u
#define INET_EVENT_WRITE 0x0010u
#define INET_EVENT_TIMEOUT 0x0020u
#define INET_EVENT_CANCEL 0x0040u
#define INET_EVENT_PROGRESS 0x0080u

/* An event callback: the socket (or server/client handle), the event, its error code and the
 * parameter given at registration. A notification message carries wParam = the socket and
 * lParam = event | (error & 0xFFFF) << 16. */
typedef void (*INETEVENTPROC)(TV_SOCKET hSocket, unsigned nEventId, TV_DWORD dwError, uintptr_t dwParam);

/* Server engine */
#define INVALID_SERVER (-1)
// Server states start at 0, so an inactive server stays distinct from the -1 of a failed query.
// They are consecutive values: SUSPENDED (3) is not STARTED combined with LISTENING.
#define INET_SERVER_INACTIVE 0
#define INET_SERVER_STARTED 1
#define INET_SERVER_LISTENING 2
#define INET_SERVER_SUSPENDED 3
#define INET_SERVER_SHUTDOWN 4
#define INET_PRIORITY_BACKGROUND 0
// Several priority names share a number: LOWEST is BACKGROUND (0), DEFAULT is NORMAL (2) and
// HIGHEST is CRITICAL (4). A switch that lists both names of a pair as cases will not compile.
#define INET_PRIORITY_LOWEST 0
#define INET_PRIORITY_LOW 1
#define INET_PRIORITY_NORMAL 2
#define INET_PRIORITY_DEFAULT 2
#define INET_PRIORITY_HIGH 3
#define INET_PRIORITY_CRITICAL 4
#define INET_PRIORITY_HIGHEST 4
#define INET_SUSPEND_DEFAULT 0x0u
// The suspend choices are separate bits, so they can be combined: REJECT with DISCONNECT is 0x3.
// DEFAULT is the absence of all three.
#define INET_SUSPEND_REJECT 0x1u
#define INET_SUSPEND_DISCONNECT 0x2u
#define INET_SUSPEND_WAIT 0x4u
/* dwOptions of InetServerStart: callbacks run on the starting thread, which pumps its messages */
#define INET_OPTION_SYNCHRONIZE 0x80000000u

/* Streams: the low byte of dwOptions is the mode.
 *  1 memory: lpvBuffer is the caller's buffer.
 *  2 movable block: reading, lpvBuffer points at a TV_HGLOBAL that receives a new block (free it
 *    with TvGlobalFree); writing, lpvBuffer is the TV_HGLOBAL itself.
 *  3 file: lpvBuffer carries an open descriptor, (void*)(intptr_t)fd.
 *  4 socket: lpvBuffer carries another socket handle of this library, (void*)(intptr_t)h.
 * 0 means 1 when reading; when writing, 2 if lpvBuffer is a valid block, else 1. */
#define INET_STREAM_DEFAULT 0x00000000u
// The modes are numbers within the low byte, so pass exactly one: MEMORY | HGLOBAL is 3, which is
// HANDLE, and would make the buffer pointer be read as a file descriptor. The flags below lie
// above that byte and can be added, as in HGLOBAL | CONVERT = 0x00010002, whose mode is still 2.
#define INET_STREAM_MEMORY 0x00000001u
#define INET_STREAM_HGLOBAL 0x00000002u
#define INET_STREAM_HANDLE 0x00000003u
#define INET_STREAM_SOCKET 0x00000004u
#define INET_STREAM_CONVERT 0x00010000u /* text mode: CR and NUL dropped, LF delivered as CR LF */
// Storage doubles with this flag: 10 received bytes fill 20 bytes of memory. It has the same value
// as INET_OPTION_SYNCHRONIZE, but that one belongs to InetServerStart, so the two meet in
// different calls.
#define INET_STREAM_UNICODE 0x80000000u /* each byte received stored as a 16-bit character */

// A binary contract between the library and its callers: eight 32-bit fields, 8 * 4 = 32 bytes,
// without padding. Unlike the security structures it has no dwSize field, so a callee cannot
// detect a caller built with another layout. Keep the order and width of the fields.
typedef struct INETSTREAMINFO {
    uint32_t dwStreamThread;
    // The size and copied fields are 32 bits wide and cannot express a value beyond 4,294,967,295.
    uint32_t dwStreamSize;
    uint32_t dwStreamCopied;
    uint32_t dwStreamMode; /* 1 reading, 2 writing */
    uint32_t dwStreamError;
    uint32_t dwBytesPerSecond;
    // Whole seconds, so a fraction of a second cannot be represented; code that divides by this
    // field must allow for 0.
    uint32_t dwTimeElapsed;   /* seconds */
    uint32_t dwTimeEstimated; /* seconds */
} INETSTREAMINFO, *LPINETSTREAMINFO;

#ifdef __cplusplus
// Checked in C++ builds alone, since older C has no static_assert keyword without its own header.
// A layout change can therefore go unnoticed in a C caller until C++ code includes this header.
static_assert(sizeof(INETSTREAMINFO) == 32, "INETSTREAMINFO is 32 bytes");
#endif

// C linkage gives the functions unmangled names that other languages and dlsym can look up. It
// also rules out overloading, which is why the text variants need distinct A and W names.
TV_EXTERN_C_BEGIN

/* Library frame and errors */
TV_EXPORT TV_BOOL InetInitializeA(void);
// Takes no text, so its signature matches the A form; the suffix here selects no string type.
TV_EXPORT TV_BOOL InetInitializeW(void);
// Returns an int, where the initialize calls return TV_BOOL. Compare the result with INET_ERROR:
// -1 counts as true in C, so a bare truth test would read a failure as success.
TV_EXPORT int InetUninitialize(void);
// Read it on the thread whose call failed, and before that thread calls the library again, since a
// later failure replaces the code. Another thread would get its own last error instead.
TV_EXPORT TV_DWORD InetGetLastError(void);
TV_EXPORT void InetSetLastError(TV_DWORD dwError);
TV_EXPORT int InetGetErrorStringA(TV_DWORD dwError, char* lpszError, int nMaxLength);
TV_EXPORT int InetGetErrorStringW(TV_DWORD dwError, char16_t* lpszError, int nMaxLength);
// The flags are the TRACE_ bits of TovrinTypes.h: errors with warnings is 0x0001 | 0x0002 =
// 0x0003. TRACE_INFO and TRACE_DEFAULT are both 0, so they add nothing to a combination.
TV_EXPORT TV_BOOL InetEnableTraceA(const char* lpszTraceFile, TV_DWORD dwTraceFlags);
TV_EXPORT TV_BOOL InetEnableTraceW(const char16_t* lpszTraceFile, TV_DWORD dwTraceFlags);
TV_EXPORT void InetDisableTrace(void);

/* Handles between threads and processes */
TV_EXPORT TV_SOCKET InetAttachSocket(TV_SOCKET hSocket, TV_DWORD dwProcessId);
// The second argument is a thread id, whereas InetAttachSocket takes a process id in the same
// position. Both are TV_DWORD, so swapping them compiles without a warning.
TV_EXPORT TV_BOOL InetDetachSocket(TV_SOCKET hSocket, TV_DWORD dwThreadId);
TV_EXPORT int InetAttachThread(TV_SOCKET hSocket, TV_DWORD dwThreadId);

/* Connections */
TV_EXPORT TV_SOCKET InetAsyncConnectExA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                        TV_DWORD dwOptions, const char* lpszLocalAddress, int nLocalPort,
                                        LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncConnectExW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol,
                                        TV_DWORD nTimeout, TV_DWORD dwOptions, const char16_t* lpszLocalAddress,
                                        int nLocalPort, LPSECURITYCREDENTIALSW lpCredentials, TV_HWND hEventWnd,
                                        unsigned uEventMsg);
// The form without Ex leaves out the local address and local port. The credentials therefore
// follow the options directly, and moving a call between the two forms shifts its arguments.
TV_EXPORT TV_SOCKET InetAsyncConnectA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                      TV_DWORD dwOptions, LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd,
                                      unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncConnectW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                      TV_DWORD dwOptions, LPSECURITYCREDENTIALSW lpCredentials, TV_HWND hEventWnd,
                                      unsigned uEventMsg);
// The forms without Async take no window or message. Their time-out switches unit at 1000: 20
// means 20 seconds and 1000 means 1000 seconds, but 1001 means 1.001 seconds. A wait of 500
// milliseconds cannot be requested, because 500 is read as seconds.
TV_EXPORT TV_SOCKET InetConnectExA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                   TV_DWORD dwOptions, const char* lpszLocalAddress, int nLocalPort,
                                   LPSECURITYCREDENTIALS lpCredentials);
TV_EXPORT TV_SOCKET InetConnectExW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                   TV_DWORD dwOptions, const char16_t* lpszLocalAddress, int nLocalPort,
                                   LPSECURITYCREDENTIALSW lpCredentials);
TV_EXPORT TV_SOCKET InetConnectA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                 TV_DWORD dwOptions, LPSECURITYCREDENTIALS lpCredentials);
// Credentials must match the suffix. On 64-bit builds both structures are 64 bytes with the same
// field offsets, so dwSize does not reveal a cast from one to the other; UTF-8 strings would
// simply be read as UTF-16.
TV_EXPORT TV_SOCKET InetConnectW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                 TV_DWORD dwOptions, LPSECURITYCREDENTIALSW lpCredentials);

/* TLS: credentials, switching it on and off on a connected socket, the session's information */
TV_EXPORT TV_BOOL InetCreateSecurityCredentialsA(TV_DWORD dwProtocol, TV_DWORD dwOptions, const char* lpszUserName,
                                                 const char* lpszPassword, const char* lpszCertStore,
                                                 const char* lpszCertName, void* lpvReserved,
                                                 LPSECURITYCREDENTIALS* lppCredentials);
// The result comes back through lppCredentials. A block made by the library holds the header and
// its strings together, so do not free the strings one by one; hand the whole block to the delete
// call with the same suffix.
TV_EXPORT TV_BOOL InetCreateSecurityCredentialsW(TV_DWORD dwProtocol, TV_DWORD dwOptions, const char16_t* lpszUserName,
                                                 const char16_t* lpszPassword, const char16_t* lpszCertStore,
                                                 const char16_t* lpszCertName, void* lpvReserved,
                                                 LPSECURITYCREDENTIALSW* lppCredentials);
// Takes the address of the caller's pointer, as the create call did, not the pointer itself.
TV_EXPORT void InetDeleteSecurityCredentialsA(LPSECURITYCREDENTIALS* lppCredentials);
TV_EXPORT void InetDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW* lppCredentials);
TV_EXPORT int InetEnableSecurityA(TV_SOCKET hSocket, TV_DWORD dwReserved, const SECURITYCREDENTIALS* lpCredentials);
TV_EXPORT int InetEnableSecurityW(TV_SOCKET hSocket, TV_DWORD dwReserved, const SECURITYCREDENTIALSW* lpCredentials);
TV_EXPORT int InetDisableSecurity(TV_SOCKET hSocket, TV_DWORD dwReserved);
// Without INET_OPTION_TRUSTEDSITE a server certificate that fails the chain or host-name check
// fails the connect (TV_ERROR_SECURITY_CERTIFICATE); INVALID_SOCKET then asks for that refused
// session's information (the calling thread's last secure connect).
TV_EXPORT TV_BOOL InetGetSecurityInformationA(TV_SOCKET hSocket, LPSECURITYINFO lpSecurityInfo);
// The strings in the result are owned by the socket, not by the caller. Copy those needed after
// the next security call on that socket or after its release, and do not free them.
TV_EXPORT TV_BOOL InetGetSecurityInformationW(TV_SOCKET hSocket, LPSECURITYINFOW lpSecurityInfo);

/* Socket I/O */
TV_EXPORT int InetRead(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer);
TV_EXPORT int InetReadEx(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer, TV_DWORD dwReserved,
                         LPINTERNET_ADDRESS lpRemoteAddress, int* lpnRemotePort);
// Lengths are signed ints, so one call can cover at most 2,147,483,647 bytes and larger data must
// be split. Compare the result with INET_ERROR before adding it to a running total, or a failure
// subtracts one.
TV_EXPORT int InetWrite(TV_SOCKET hSocket, const void* lpBuffer, int cbBuffer);
TV_EXPORT int InetWriteEx(TV_SOCKET hSocket, const void* lpBuffer, int cbBuffer, TV_DWORD dwReserved,
                          const INTERNET_ADDRESS* lpRemoteAddress, int nRemotePort);
TV_EXPORT int InetPeek(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer);
TV_EXPORT int InetFlush(TV_SOCKET hSocket);
// TV_FALSE is also the failure value, so the result alone does not separate a socket with nothing
// to read from a call that failed. The time-out is in milliseconds at every size: 5 waits 5 ms
// here but means 5 seconds to InetSetTimeout.
TV_EXPORT TV_BOOL InetIsReadable(TV_SOCKET hSocket, TV_DWORD dwTimeout, TV_DWORD* lpdwAvail);
TV_EXPORT TV_BOOL InetIsWritable(TV_SOCKET hSocket, TV_DWORD dwTimeout);
TV_EXPORT TV_BOOL InetIsUrgent(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsConnected(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsClosed(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsListening(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsBlocking(TV_SOCKET hSocket);
TV_EXPORT int InetGetStatus(TV_SOCKET hSocket);
// Compare the result with INVALID_SOCKET, not with zero. Handles are file descriptors, and 0 is a
// valid descriptor.
TV_EXPORT TV_SOCKET InetGetBlockingSocket(void);
TV_EXPORT int InetCancel(TV_SOCKET hSocket);
TV_EXPORT int InetAbort(TV_SOCKET hSocket);
TV_EXPORT int InetDisconnect(TV_SOCKET hSocket);
TV_EXPORT int InetShutdown(TV_SOCKET hSocket, TV_DWORD dwOptions);
TV_EXPORT int InetSetTimeout(TV_SOCKET hSocket, TV_DWORD nTimeout);
TV_EXPORT int InetGetTimeout(TV_SOCKET hSocket);
// The option's state arrives through lpbEnabled, while the return value reports whether the query
// worked. Do not treat the return value as the state.
TV_EXPORT int InetGetOption(TV_SOCKET hSocket, TV_DWORD dwOption, TV_BOOL* lpbEnabled);
TV_EXPORT int InetSetOption(TV_SOCKET hSocket, TV_DWORD dwOption, TV_BOOL bEnable);
// Families here are the INET_ADDRESS_ constants, not the system's AF_ values. IPv4 is 2 in both,
// but IPv6 is 23 here and AF_INET6 is 10 on Linux, so passing the system constant appears to work
// until IPv6 is used.
TV_EXPORT TV_BOOL InetIsProtocolAvailable(int nAddressFamily, int nProtocol);
TV_EXPORT int InetSelectEvent(TV_SOCKET* lpSockets, int nSockets, int nEventId, TV_DWORD dwTimeout,
                              TV_DWORD dwReserved);

/* Host names, services and addresses */
TV_EXPORT int InetGetAddressA(const char* lpszAddress, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetAddressW(const char16_t* lpszAddress, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetAddressFamilyA(const char* lpszAddress);
TV_EXPORT int InetGetAddressFamilyW(const char16_t* lpszAddress);
// The longest textual IPv6 address, one with an embedded IPv4 part, takes 45 characters plus the
// terminator, so a 46-character buffer holds any plain address.
TV_EXPORT int InetFormatAddressA(const INTERNET_ADDRESS* lpAddress, char* lpszAddress, int nMaxLength);
TV_EXPORT int InetFormatAddressW(const INTERNET_ADDRESS* lpAddress, char16_t* lpszAddress, int nMaxLength);
// Prefer this to memcmp on the structures: an IPv4 address uses 4 of the 16 address bytes, and
// memcmp would also compare the 12 that carry no meaning.
TV_EXPORT TV_BOOL InetCompareAddress(const INTERNET_ADDRESS* lpAddress1, const INTERNET_ADDRESS* lpAddress2);
TV_EXPORT TV_BOOL InetIsAddressNull(const INTERNET_ADDRESS* lpAddress);
TV_EXPORT TV_BOOL InetIsAddressRoutable(const INTERNET_ADDRESS* lpAddress);
TV_EXPORT int InetGetHostAddressA(const char* lpszHostName, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetHostAddressW(const char16_t* lpszHostName, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetHostNameA(const INTERNET_ADDRESS* lpAddress, char* lpszHostName, int nMaxLength);
TV_EXPORT int InetGetHostNameW(const INTERNET_ADDRESS* lpAddress, char16_t* lpszHostName, int nMaxLength);
TV_EXPORT int InetGetLocalNameA(char* lpszHostName, int cchHostName);
TV_EXPORT int InetGetLocalNameW(char16_t* lpszHostName, int cchHostName);
// The port has its own output because INTERNET_ADDRESS holds a family and address bytes but no
// port.
TV_EXPORT int InetGetLocalAddress(TV_SOCKET hSocket, int nAddressFamily, LPINTERNET_ADDRESS lpAddress, int* lpnPort);
TV_EXPORT int InetGetPeerAddress(TV_SOCKET hSocket, LPINTERNET_ADDRESS lpAddress, int* lpnPort);
TV_EXPORT int InetEnumHostAliasesA(const char* lpszHostName, int nAddressFamily, char* lpszBuffer, int cbMaxBuffer);
TV_EXPORT int InetEnumHostAliasesW(const char16_t* lpszHostName, int nAddressFamily, char16_t* lpszBuffer,
                                   int cbMaxBuffer);
TV_EXPORT int InetGetServicePortA(const char* lpszServiceName);
TV_EXPORT int InetGetServicePortW(const char16_t* lpszServiceName);
TV_EXPORT TV_BOOL InetGetServiceNameA(int nServicePort, char* lpszServiceName, int cchServiceName);
TV_EXPORT TV_BOOL InetGetServiceNameW(int nServicePort, char16_t* lpszServiceName, int cchServiceName);
TV_EXPORT TV_BOOL InetMatchHostNameA(const char* lpszHostName, const char* lpszHostMask, TV_BOOL bResolve);
TV_EXPORT TV_BOOL InetMatchHostNameW(const char16_t* lpszHostName, const char16_t* lpszHostMask, TV_BOOL bResolve);
TV_EXPORT int InetNormalizeHostNameA(const char* lpszHostName, char* lpszNormalized, int nMaxLength);
TV_EXPORT int InetNormalizeHostNameW(const char16_t* lpszHostName, char16_t* lpszNormalized, int nMaxLength);
// The A form carries UTF-8, where a non-ASCII character takes two to four bytes, so size the
// buffer by bytes and not by visible characters.
TV_EXPORT int InetHostNameToUnicodeA(const char* lpszHostName, char* lpszUnicodeName, int nMaxLength);
TV_EXPORT int InetHostNameToUnicodeW(const char16_t* lpszHostName, char16_t* lpszUnicodeName, int nMaxLength);
TV_EXPORT int InetGetDefaultHostFileA(char* lpszFileName, int cchMaxLength);
TV_EXPORT int InetGetDefaultHostFileW(char16_t* lpszFileName, int cchMaxLength);
TV_EXPORT int InetGetHostFileA(char* lpszFileName, int cchMaxLength);
TV_EXPORT int InetGetHostFileW(char16_t* lpszFileName, int cchMaxLength);
TV_EXPORT int InetSetHostFileA(const char* lpszFileName);
TV_EXPORT int InetSetHostFileW(const char16_t* lpszFileName);

/* Network adapters and the external address */
#define INET_ADAPTER_IPV4 1
// Adapter address types are numbered apart from the address families. INET_ADAPTER_IPV6 is 2, the
// value of INET_ADDRESS_IPV4, so passing a family to InetGetAdapterAddress would ask for the wrong
// kind of address.
#define INET_ADAPTER_IPV6 2
#define INET_ADAPTER_MAC 3
// nMaxAddresses counts entries, not bytes: a list of 8 occupies 8 * 20 = 160 bytes.
TV_EXPORT int InetEnumNetworkAddresses(int nAddressFamily, LPINTERNET_ADDRESS lpAddressList, int nMaxAddresses);
TV_EXPORT int InetGetAdapterAddressA(int nAdapterIndex, int nAddressType, char* lpszAddress, int nMaxLength);
TV_EXPORT int InetGetAdapterAddressW(int nAdapterIndex, int nAddressType, char16_t* lpszAddress, int nMaxLength);
TV_EXPORT int InetGetPhysicalAddressA(char* lpszAddress, int cchAddress);
TV_EXPORT int InetGetPhysicalAddressW(char16_t* lpszAddress, int cchAddress);
TV_EXPORT int InetGetExternalAddress(int nAddressFamily, LPINTERNET_ADDRESS lpAddress);

/* Lines and streams */
TV_EXPORT TV_BOOL InetReadLineA(TV_SOCKET hSocket, char* lpszBuffer, int* lpnLength);
// lpnLength is the only parameter that can tell the call how large the buffer is, so set it before
// every call, including repeated calls in a loop.
TV_EXPORT TV_BOOL InetReadLineW(TV_SOCKET hSocket, char16_t* lpszBuffer, int* lpnLength);
TV_EXPORT TV_BOOL InetWriteLineA(TV_SOCKET hSocket, const char* lpszBuffer, int* lpnLength);
TV_EXPORT TV_BOOL InetWriteLineW(TV_SOCKET hSocket, const char16_t* lpszBuffer, int* lpnLength);
// Receiving a block needs mode 2 stated explicitly together with the address of a handle variable.
// With mode 0, reading means plain memory, and the received bytes would be written over that
// variable. The marker is a pointer with a byte count, so it may contain NUL bytes.
TV_EXPORT TV_BOOL InetReadStream(TV_SOCKET hSocket, void* lpvBuffer, TV_DWORD* lpdwLength, TV_DWORD dwOptions,
                                 const void* lpMarker, TV_DWORD cbMarker, TV_DWORD dwReserved);
// State the mode when passing a descriptor. With mode 0, descriptor 7 is no valid block, as 7 is
// not 16-byte aligned, and would be taken as memory at address 7. In modes 3 and 4 a null
// lpvBuffer is not proof of a missing argument, because descriptor 0 casts to it.
TV_EXPORT TV_BOOL InetWriteStream(TV_SOCKET hSocket, void* lpvBuffer, TV_DWORD* lpdwLength, TV_DWORD dwOptions);
TV_EXPORT TV_BOOL InetStoreStreamA(TV_SOCKET hSocket, const char* lpszFileName, TV_DWORD dwLength, TV_DWORD* lpdwCopied,
                                   TV_DWORD dwOffset, TV_DWORD dwOptions);
TV_EXPORT TV_BOOL InetStoreStreamW(TV_SOCKET hSocket, const char16_t* lpszFileName, TV_DWORD dwLength,
                                   TV_DWORD* lpdwCopied, TV_DWORD dwOffset, TV_DWORD dwOptions);
TV_EXPORT int InetGetStreamInfo(TV_SOCKET hSocket, LPINETSTREAMINFO lpStreamInfo);

/* Listening, accepting and rejecting */
TV_EXPORT TV_SOCKET InetAsyncListenExA(const char* lpszLocalAddress, int nLocalPort, int nBacklog, TV_DWORD dwOptions,
                                       TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncListenExW(const char16_t* lpszLocalAddress, int nLocalPort, int nBacklog,
                                       TV_DWORD dwOptions, TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncListenA(const char* lpszAddress, int nLocalPort, TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncListenW(const char16_t* lpszAddress, int nLocalPort, TV_HWND hEventWnd,
                                     unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetListenExA(const char* lpszAddress, int nLocalPort, int nBacklog, TV_DWORD dwOptions);
TV_EXPORT TV_SOCKET InetListenExW(const char16_t* lpszAddress, int nLocalPort, int nBacklog, TV_DWORD dwOptions);
TV_EXPORT TV_SOCKET InetListenA(const char* lpszAddress, int nLocalPort);
TV_EXPORT TV_SOCKET InetListenW(const char16_t* lpszAddress, int nLocalPort);
TV_EXPORT TV_SOCKET InetAsyncAcceptExA(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                       LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncAcceptExW(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                       LPSECURITYCREDENTIALSW lpCredentials, TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAcceptExA(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                  LPSECURITYCREDENTIALS lpCredentials);
TV_EXPORT TV_SOCKET InetAcceptExW(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_DWORD dwOptions,
                                  LPSECURITYCREDENTIALSW lpCredentials);
// Carries neither credentials nor text, so one function serves both character forms.
TV_EXPORT TV_SOCKET InetAsyncAccept(TV_SOCKET hSocket, TV_DWORD nTimeout, TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAccept(TV_SOCKET hSocket, TV_DWORD nTimeout);
TV_EXPORT TV_BOOL InetReject(TV_SOCKET hSocket);

/* Event notification */
TV_EXPORT int InetEnableEvents(TV_SOCKET hSocket, TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT int InetEnableEventsEx(TV_SOCKET hSocket, TV_HWND hEventWnd, unsigned uEventMsg, unsigned uEventMask);
TV_EXPORT int InetDisableEvents(TV_SOCKET hSocket);
// dwParam is wide enough for a pointer, but the library sees just a number. Whatever it points to
// must outlive the last callback that may use it.
TV_EXPORT int InetRegisterEvent(TV_SOCKET hSocket, unsigned nEventId, INETEVENTPROC lpEventProc, uintptr_t dwParam);
TV_EXPORT int InetFreezeEvents(TV_SOCKET hSocket, TV_BOOL bFreeze);

/* Server engine: a server's handle is its listening socket, a client's its connected socket */
TV_EXPORT TV_SOCKET InetServerStartA(const char* lpszLocalHost, int nLocalPort, int nBacklog, int nMaxClients,
                                     TV_DWORD nTimeout, int nPriority, TV_DWORD dwOptions, INETEVENTPROC lpEventProc,
                                     uintptr_t dwEventParam, LPSECURITYCREDENTIALS lpCredentials);
// With INET_OPTION_SYNCHRONIZE the starting thread must keep pumping messages after this returns,
// since the callbacks depend on it.
TV_EXPORT TV_SOCKET InetServerStartW(const char16_t* lpszLocalHost, int nLocalPort, int nBacklog, int nMaxClients,
                                     TV_DWORD nTimeout, int nPriority, TV_DWORD dwOptions, INETEVENTPROC lpEventProc,
                                     uintptr_t dwEventParam, LPSECURITYCREDENTIALSW lpCredentials);
TV_EXPORT TV_BOOL InetServerStop(TV_SOCKET hServer);
TV_EXPORT TV_BOOL InetServerStopEx(TV_SOCKET hServer, TV_DWORD dwMilliseconds);
TV_EXPORT TV_BOOL InetServerSuspend(TV_SOCKET hServer);
TV_EXPORT TV_BOOL InetServerSuspendEx(TV_SOCKET hServer, TV_DWORD dwOptions);
TV_EXPORT TV_BOOL InetServerResume(TV_SOCKET hServer);
// A server's handle is its listening socket, so a restart can yield a different one. Store the
// returned handle in place of the old.
TV_EXPORT TV_SOCKET InetServerRestart(TV_SOCKET hServer);
TV_EXPORT TV_BOOL InetServerThrottle(TV_SOCKET hServer, int nMaxClients, int nMaxClientsPerAddress,
                                     TV_DWORD dwConnectionRate);
TV_EXPORT TV_BOOL InetServerLock(TV_SOCKET hServer);
TV_EXPORT TV_BOOL InetServerUnlock(TV_SOCKET hServer);
TV_EXPORT TV_SOCKET InetGetLockedServer(TV_DWORD* lpdwThreadId);
TV_EXPORT int InetGetServerStatus(TV_SOCKET hServer);
TV_EXPORT int InetGetServerPriority(TV_SOCKET hServer);
TV_EXPORT TV_DWORD InetGetServerThreadId(TV_SOCKET hServer);
TV_EXPORT TV_DWORD InetGetServerStackSize(TV_SOCKET hServer);
TV_EXPORT int InetGetServerClient(TV_SOCKET hServer);
TV_EXPORT int InetGetClientThreads(TV_SOCKET hServer);
TV_EXPORT int InetGetServerQueueCount(TV_SOCKET hServer);
TV_EXPORT int InetSetServerPriority(TV_SOCKET hServer, int nPriority);
TV_EXPORT int InetSetClientPriority(TV_SOCKET hClient, int nPriority);
TV_EXPORT TV_BOOL InetSetServerStackSize(TV_SOCKET hServer, TV_DWORD dwStackSize);
// The pointer comes back through lppvData, so a stored NULL can be told from a failed call.
TV_EXPORT TV_BOOL InetGetServerData(TV_SOCKET hServer, void** lppvData);
// No size is passed, so the data itself cannot be copied from this pointer; the caller keeps the
// object alive while it may still be fetched.
TV_EXPORT TV_BOOL InetSetServerData(TV_SOCKET hServer, void* lpvData);
TV_EXPORT TV_BOOL InetGetClientData(TV_SOCKET hClient, void** lppvData);
TV_EXPORT TV_BOOL InetSetClientData(TV_SOCKET hClient, void* lpvData);
TV_EXPORT TV_BOOL InetServerAsyncNotify(TV_SOCKET hServer, TV_HWND hWnd, unsigned nMsg);
TV_EXPORT int InetServerBroadcast(TV_SOCKET hServer, const void* lpBuffer, int cbBuffer);
// Expects a client's handle where InetServerBroadcast expects the server's; both are plain ints,
// so a mix-up compiles.
TV_EXPORT int InetClientBroadcast(TV_SOCKET hClient, const void* lpBuffer, int cbBuffer);
TV_EXPORT int InetEnumServerClients(TV_SOCKET hServer, TV_SOCKET* lpClients, int nMaxClients);
TV_EXPORT int InetEnumServerClientsByAddress(TV_SOCKET hServer, const INTERNET_ADDRESS* lpAddress, TV_SOCKET* lpClients,
                                             int nMaxClients);
TV_EXPORT TV_SOCKET InetFindClientMonikerA(TV_SOCKET hServer, const char* lpszMoniker);
TV_EXPORT TV_SOCKET InetFindClientMonikerW(TV_SOCKET hServer, const char16_t* lpszMoniker);
TV_EXPORT int InetGetClientMonikerA(TV_SOCKET hClient, char* lpszMoniker, int nMaxLength);
TV_EXPORT int InetGetClientMonikerW(TV_SOCKET hClient, char16_t* lpszMoniker, int nMaxLength);
TV_EXPORT int InetSetClientMonikerA(TV_SOCKET hClient, const char* lpszMoniker);
TV_EXPORT int InetSetClientMonikerW(TV_SOCKET hClient, const char16_t* lpszMoniker);
TV_EXPORT int InetGetClientId(TV_SOCKET hClient);
TV_EXPORT TV_DWORD InetGetClientThreadId(TV_SOCKET hClient);
TV_EXPORT TV_SOCKET InetGetClientServer(TV_SOCKET hClient);
TV_EXPORT int InetGetClientPriority(TV_SOCKET hClient);
TV_EXPORT TV_DWORD InetGetClientIdleTime(TV_SOCKET hClient);
// Turns a client id back into a handle. The system reuses descriptor numbers after a close, so a
// stored handle may later name another connection.
TV_EXPORT TV_SOCKET InetGetClientHandle(TV_SOCKET hServer, int nClientId);
// Takes an id without a server, so the lookup relies on ids being distinct across the running
// servers.
TV_EXPORT TV_SOCKET InetGetClientServerById(int nClientId);
TV_EXPORT TV_SOCKET InetGetThreadClient(TV_DWORD dwThreadId);
TV_EXPORT TV_BOOL InetServerEnqueue(TV_SOCKET hServer, const void* lpData, TV_DWORD cbData);
TV_EXPORT TV_BOOL InetServerDequeue(TV_SOCKET hServer, TV_BOOL bRemove, void* lpBuffer, TV_DWORD* lpdwSize);
TV_EXPORT TV_BOOL InetClearServerQueue(TV_SOCKET hServer);
TV_EXPORT TV_BOOL InetDisconnectServerClients(TV_SOCKET hServer, TV_DWORD dwTimeout);

TV_EXTERN_C_END
