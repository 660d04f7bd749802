#pragma once
/* Small Windows-like types shared by the network libraries (TovrinNet, TovrinMime, TovrinMail) and
 * the programs that call them. Prefixed names so they never clash with other headers that carry
 * their own BOOL/DWORD/HWND (unixODBC's sqltypes.h, for one). Plain C, usable from C++. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TV_EXTERN_C extern "C"
#define TV_EXTERN_C_BEGIN extern "C" {
#define TV_EXTERN_C_END }
#else
#define TV_EXTERN_C
#define TV_EXTERN_C_BEGIN
#define TV_EXTERN_C_END
#endif

/* Functions the libraries export; everything else in them is hidden. */
#define TV_EXPORT __attribute__((visibility("default")))

typedef int32_t TV_BOOL;
#define TV_TRUE 1
#define TV_FALSE 0
typedef uint32_t TV_DWORD;

/* A window of the libraries' message-window emulation (event notification); opaque. */
typedef void* TV_HWND;
/* A movable memory block (see TovrinMemory.h). */
typedef struct TvGlobalBlock* TV_HGLOBAL;
/* An open file: a POSIX file descriptor, -1 for none. */
typedef int TV_HFILE;
#define TV_INVALID_FILE (-1)

/* Socket handles are the descriptors themselves; -1 is never a handle. */
typedef int TV_SOCKET;
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif
#define INET_ERROR (-1)

/* Trace flags of the libraries' trace switches */
#define TRACE_DEFAULT 0x0000u
#define TRACE_INFO 0x0000u
#define TRACE_ERROR 0x0001u
#define TRACE_WARNING 0x0002u
#define TRACE_HEXDUMP 0x0004u
#define TRACE_PROCESS 0x1000u

/* An address as every interface carries it: family, then 16 address bytes (IPv4 uses the first
 * four, in network order). 20 bytes on every platform. */
#define INET_ADDRESS_UNKNOWN 0
#define INET_ADDRESS_ANY 0
#define INET_ADDRESS_IPV4 2
#define INET_ADDRESS_DEFAULT 2
#define INET_ADDRESS_IPV6 23

typedef struct INTERNET_ADDRESS {
    int32_t ipFamily;
    uint8_t ipNumber[16];
} INTERNET_ADDRESS, *LPINTERNET_ADDRESS;

#ifdef __cplusplus
static_assert(sizeof(INTERNET_ADDRESS) == 20, "INTERNET_ADDRESS is 20 bytes");
#else
_Static_assert(sizeof(INTERNET_ADDRESS) == 20, "INTERNET_ADDRESS is 20 bytes");
#endif

/* TLS credentials and session information; their fields come with the secure channel. */
typedef struct SECURITYCREDENTIALS SECURITYCREDENTIALS, *LPSECURITYCREDENTIALS;
typedef struct SECURITYINFO SECURITYINFO, *LPSECURITYINFO;
