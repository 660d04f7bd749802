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
#define INET_OPTION_BROADCAST 0x00000001u
#define INET_OPTION_DONTROUTE 0x00000002u
#define INET_OPTION_KEEPALIVE 0x00000004u
#define INET_OPTION_REUSEADDRESS 0x00000008u
#define INET_OPTION_REUSEADDR 0x00000008u
#define INET_OPTION_NODELAY 0x00000010u
#define INET_OPTION_INLINE 0x00000020u
#define INET_OPTION_EXCLUSIVE 0x00000040u
#define INET_OPTION_RESERVEDPORT 0x00000080u
#define INET_OPTION_TRUSTEDSITE 0x00000800u
#define INET_OPTION_SECURE 0x00001000u
#define INET_OPTION_SECURE_FALLBACK 0x00008000u
#define INET_OPTION_PREFER_IPV6 0x00040000u
#define INET_OPTION_IPV6ONLY 0x00040000u
#define INET_OPTION_FREETHREAD 0x00080000u

/* Protocols */
#define INET_PROTOCOL_TCP 6
#define INET_PROTOCOL_UDP 17
#define INET_PROTOCOL_RAW 255

/* Shutdown modes */
#define INET_SHUTDOWN_READ 0
#define INET_SHUTDOWN_WRITE 1
#define INET_SHUTDOWN_READWRITE 2
#define INET_SHUTDOWN_BOTH 2

/* Socket status */
#define INET_STATUS_UNUSED 0
#define INET_STATUS_IDLE 1
#define INET_STATUS_LISTEN 2
#define INET_STATUS_CONNECT 3
#define INET_STATUS_ACCEPT 4
#define INET_STATUS_READ 5
#define INET_STATUS_WRITE 6
#define INET_STATUS_FLUSH 7
#define INET_STATUS_DISCONNECT 8

/* Streams: the low byte of dwOptions is the mode.
 *  1 memory: lpvBuffer is the caller's buffer.
 *  2 movable block: reading, lpvBuffer points at a TV_HGLOBAL that receives a new block (free it
 *    with TvGlobalFree); writing, lpvBuffer is the TV_HGLOBAL itself.
 *  3 file: lpvBuffer carries an open descriptor, (void*)(intptr_t)fd.
 *  4 socket: lpvBuffer carries another socket handle of this library, (void*)(intptr_t)h.
 * 0 means 1 when reading; when writing, 2 if lpvBuffer is a valid block, else 1. */
#define INET_STREAM_DEFAULT 0x00000000u
#define INET_STREAM_MEMORY 0x00000001u
#define INET_STREAM_HGLOBAL 0x00000002u
#define INET_STREAM_HANDLE 0x00000003u
#define INET_STREAM_SOCKET 0x00000004u
#define INET_STREAM_CONVERT 0x00010000u /* text mode: CR and NUL dropped, LF delivered as CR LF */
#define INET_STREAM_UNICODE 0x80000000u /* each byte received stored as a 16-bit character */

typedef struct INETSTREAMINFO {
    uint32_t dwStreamThread;
    uint32_t dwStreamSize;
    uint32_t dwStreamCopied;
    uint32_t dwStreamMode; /* 1 reading, 2 writing */
    uint32_t dwStreamError;
    uint32_t dwBytesPerSecond;
    uint32_t dwTimeElapsed;   /* seconds */
    uint32_t dwTimeEstimated; /* seconds */
} INETSTREAMINFO, *LPINETSTREAMINFO;

#ifdef __cplusplus
static_assert(sizeof(INETSTREAMINFO) == 32, "INETSTREAMINFO is 32 bytes");
#endif

TV_EXTERN_C_BEGIN

/* Library frame and errors */
TV_EXPORT TV_BOOL InetInitializeA(void);
TV_EXPORT TV_BOOL InetInitializeW(void);
TV_EXPORT int InetUninitialize(void);
TV_EXPORT TV_DWORD InetGetLastError(void);
TV_EXPORT void InetSetLastError(TV_DWORD dwError);
TV_EXPORT int InetGetErrorStringA(TV_DWORD dwError, char* lpszError, int nMaxLength);
TV_EXPORT int InetGetErrorStringW(TV_DWORD dwError, char16_t* lpszError, int nMaxLength);
TV_EXPORT TV_BOOL InetEnableTraceA(const char* lpszTraceFile, TV_DWORD dwTraceFlags);
TV_EXPORT TV_BOOL InetEnableTraceW(const char16_t* lpszTraceFile, TV_DWORD dwTraceFlags);
TV_EXPORT void InetDisableTrace(void);

/* Handles between threads and processes */
TV_EXPORT TV_SOCKET InetAttachSocket(TV_SOCKET hSocket, TV_DWORD dwProcessId);
TV_EXPORT TV_BOOL InetDetachSocket(TV_SOCKET hSocket, TV_DWORD dwThreadId);
TV_EXPORT int InetAttachThread(TV_SOCKET hSocket, TV_DWORD dwThreadId);

/* Connections */
TV_EXPORT TV_SOCKET InetAsyncConnectExA(const char* lpszRemoteHost, int nRemotePort, int nProtocol,
                                        TV_DWORD nTimeout, TV_DWORD dwOptions, const char* lpszLocalAddress,
                                        int nLocalPort, LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd,
                                        unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncConnectExW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol,
                                        TV_DWORD nTimeout, TV_DWORD dwOptions, const char16_t* lpszLocalAddress,
                                        int nLocalPort, LPSECURITYCREDENTIALSW lpCredentials, TV_HWND hEventWnd,
                                        unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncConnectA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                      TV_DWORD dwOptions, LPSECURITYCREDENTIALS lpCredentials, TV_HWND hEventWnd,
                                      unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetAsyncConnectW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol,
                                      TV_DWORD nTimeout, TV_DWORD dwOptions, LPSECURITYCREDENTIALSW lpCredentials,
                                      TV_HWND hEventWnd, unsigned uEventMsg);
TV_EXPORT TV_SOCKET InetConnectExA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                   TV_DWORD dwOptions, const char* lpszLocalAddress, int nLocalPort,
                                   LPSECURITYCREDENTIALS lpCredentials);
TV_EXPORT TV_SOCKET InetConnectExW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                   TV_DWORD dwOptions, const char16_t* lpszLocalAddress, int nLocalPort,
                                   LPSECURITYCREDENTIALSW lpCredentials);
TV_EXPORT TV_SOCKET InetConnectA(const char* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                 TV_DWORD dwOptions, LPSECURITYCREDENTIALS lpCredentials);
TV_EXPORT TV_SOCKET InetConnectW(const char16_t* lpszRemoteHost, int nRemotePort, int nProtocol, TV_DWORD nTimeout,
                                 TV_DWORD dwOptions, LPSECURITYCREDENTIALSW lpCredentials);

/* TLS: credentials, switching it on and off on a connected socket, the session's information */
TV_EXPORT TV_BOOL InetCreateSecurityCredentialsA(TV_DWORD dwProtocol, TV_DWORD dwOptions, const char* lpszUserName,
                                                 const char* lpszPassword, const char* lpszCertStore,
                                                 const char* lpszCertName, void* lpvReserved,
                                                 LPSECURITYCREDENTIALS* lppCredentials);
TV_EXPORT TV_BOOL InetCreateSecurityCredentialsW(TV_DWORD dwProtocol, TV_DWORD dwOptions,
                                                 const char16_t* lpszUserName, const char16_t* lpszPassword,
                                                 const char16_t* lpszCertStore, const char16_t* lpszCertName,
                                                 void* lpvReserved, LPSECURITYCREDENTIALSW* lppCredentials);
TV_EXPORT void InetDeleteSecurityCredentialsA(LPSECURITYCREDENTIALS* lppCredentials);
TV_EXPORT void InetDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW* lppCredentials);
TV_EXPORT int InetEnableSecurityA(TV_SOCKET hSocket, TV_DWORD dwReserved, const SECURITYCREDENTIALS* lpCredentials);
TV_EXPORT int InetEnableSecurityW(TV_SOCKET hSocket, TV_DWORD dwReserved, const SECURITYCREDENTIALSW* lpCredentials);
TV_EXPORT int InetDisableSecurity(TV_SOCKET hSocket, TV_DWORD dwReserved);
TV_EXPORT TV_BOOL InetGetSecurityInformationA(TV_SOCKET hSocket, LPSECURITYINFO lpSecurityInfo);
TV_EXPORT TV_BOOL InetGetSecurityInformationW(TV_SOCKET hSocket, LPSECURITYINFOW lpSecurityInfo);

/* Socket I/O */
TV_EXPORT int InetRead(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer);
TV_EXPORT int InetReadEx(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer, TV_DWORD dwReserved,
                         LPINTERNET_ADDRESS lpRemoteAddress, int* lpnRemotePort);
TV_EXPORT int InetWrite(TV_SOCKET hSocket, const void* lpBuffer, int cbBuffer);
TV_EXPORT int InetWriteEx(TV_SOCKET hSocket, const void* lpBuffer, int cbBuffer, TV_DWORD dwReserved,
                          const INTERNET_ADDRESS* lpRemoteAddress, int nRemotePort);
TV_EXPORT int InetPeek(TV_SOCKET hSocket, void* lpBuffer, int cbBuffer);
TV_EXPORT int InetFlush(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsReadable(TV_SOCKET hSocket, TV_DWORD dwTimeout, TV_DWORD* lpdwAvail);
TV_EXPORT TV_BOOL InetIsWritable(TV_SOCKET hSocket, TV_DWORD dwTimeout);
TV_EXPORT TV_BOOL InetIsUrgent(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsConnected(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsClosed(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsListening(TV_SOCKET hSocket);
TV_EXPORT TV_BOOL InetIsBlocking(TV_SOCKET hSocket);
TV_EXPORT int InetGetStatus(TV_SOCKET hSocket);
TV_EXPORT TV_SOCKET InetGetBlockingSocket(void);
TV_EXPORT int InetCancel(TV_SOCKET hSocket);
TV_EXPORT int InetAbort(TV_SOCKET hSocket);
TV_EXPORT int InetDisconnect(TV_SOCKET hSocket);
TV_EXPORT int InetShutdown(TV_SOCKET hSocket, TV_DWORD dwOptions);
TV_EXPORT int InetSetTimeout(TV_SOCKET hSocket, TV_DWORD nTimeout);
TV_EXPORT int InetGetTimeout(TV_SOCKET hSocket);
TV_EXPORT int InetGetOption(TV_SOCKET hSocket, TV_DWORD dwOption, TV_BOOL* lpbEnabled);
TV_EXPORT int InetSetOption(TV_SOCKET hSocket, TV_DWORD dwOption, TV_BOOL bEnable);
TV_EXPORT TV_BOOL InetIsProtocolAvailable(int nAddressFamily, int nProtocol);
TV_EXPORT int InetSelectEvent(TV_SOCKET* lpSockets, int nSockets, int nEventId, TV_DWORD dwTimeout,
                              TV_DWORD dwReserved);

/* Host names, services and addresses */
TV_EXPORT int InetGetAddressA(const char* lpszAddress, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetAddressW(const char16_t* lpszAddress, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetAddressFamilyA(const char* lpszAddress);
TV_EXPORT int InetGetAddressFamilyW(const char16_t* lpszAddress);
TV_EXPORT int InetFormatAddressA(const INTERNET_ADDRESS* lpAddress, char* lpszAddress, int nMaxLength);
TV_EXPORT int InetFormatAddressW(const INTERNET_ADDRESS* lpAddress, char16_t* lpszAddress, int nMaxLength);
TV_EXPORT TV_BOOL InetCompareAddress(const INTERNET_ADDRESS* lpAddress1, const INTERNET_ADDRESS* lpAddress2);
TV_EXPORT TV_BOOL InetIsAddressNull(const INTERNET_ADDRESS* lpAddress);
TV_EXPORT TV_BOOL InetIsAddressRoutable(const INTERNET_ADDRESS* lpAddress);
TV_EXPORT int InetGetHostAddressA(const char* lpszHostName, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetHostAddressW(const char16_t* lpszHostName, int nAddressFamily, LPINTERNET_ADDRESS lpAddress);
TV_EXPORT int InetGetHostNameA(const INTERNET_ADDRESS* lpAddress, char* lpszHostName, int nMaxLength);
TV_EXPORT int InetGetHostNameW(const INTERNET_ADDRESS* lpAddress, char16_t* lpszHostName, int nMaxLength);
TV_EXPORT int InetGetLocalNameA(char* lpszHostName, int cchHostName);
TV_EXPORT int InetGetLocalNameW(char16_t* lpszHostName, int cchHostName);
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
#define INET_ADAPTER_IPV6 2
#define INET_ADAPTER_MAC 3
TV_EXPORT int InetEnumNetworkAddresses(int nAddressFamily, LPINTERNET_ADDRESS lpAddressList, int nMaxAddresses);
TV_EXPORT int InetGetAdapterAddressA(int nAdapterIndex, int nAddressType, char* lpszAddress, int nMaxLength);
TV_EXPORT int InetGetAdapterAddressW(int nAdapterIndex, int nAddressType, char16_t* lpszAddress, int nMaxLength);
TV_EXPORT int InetGetPhysicalAddressA(char* lpszAddress, int cchAddress);
TV_EXPORT int InetGetPhysicalAddressW(char16_t* lpszAddress, int cchAddress);
TV_EXPORT int InetGetExternalAddress(int nAddressFamily, LPINTERNET_ADDRESS lpAddress);

/* Lines and streams */
TV_EXPORT TV_BOOL InetReadLineA(TV_SOCKET hSocket, char* lpszBuffer, int* lpnLength);
TV_EXPORT TV_BOOL InetReadLineW(TV_SOCKET hSocket, char16_t* lpszBuffer, int* lpnLength);
TV_EXPORT TV_BOOL InetWriteLineA(TV_SOCKET hSocket, const char* lpszBuffer, int* lpnLength);
TV_EXPORT TV_BOOL InetWriteLineW(TV_SOCKET hSocket, const char16_t* lpszBuffer, int* lpnLength);
TV_EXPORT TV_BOOL InetReadStream(TV_SOCKET hSocket, void* lpvBuffer, TV_DWORD* lpdwLength, TV_DWORD dwOptions,
                                 const void* lpMarker, TV_DWORD cbMarker, TV_DWORD dwReserved);
TV_EXPORT TV_BOOL InetWriteStream(TV_SOCKET hSocket, void* lpvBuffer, TV_DWORD* lpdwLength, TV_DWORD dwOptions);
TV_EXPORT TV_BOOL InetStoreStreamA(TV_SOCKET hSocket, const char* lpszFileName, TV_DWORD dwLength,
                                   TV_DWORD* lpdwCopied, TV_DWORD dwOffset, TV_DWORD dwOptions);
TV_EXPORT TV_BOOL InetStoreStreamW(TV_SOCKET hSocket, const char16_t* lpszFileName, TV_DWORD dwLength,
                                   TV_DWORD* lpdwCopied, TV_DWORD dwOffset, TV_DWORD dwOptions);
TV_EXPORT int InetGetStreamInfo(TV_SOCKET hSocket, LPINETSTREAMINFO lpStreamInfo);

TV_EXTERN_C_END
