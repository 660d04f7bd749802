#pragma once
/* Small Windows-like types shared by the network libraries (TovrinNet, TovrinMime, TovrinMail) and
 * the programs that call them. Prefixed names so they never clash with other headers that carry
 * their own BOOL/DWORD/HWND (unixODBC's sqltypes.h, for one). Plain C, usable from C++. */
#include "../../platform/window/TovrinBase.h"  // linkage, export, TV_BOOL, TV_DWORD, TV_HWND

#ifndef __cplusplus
#include <uchar.h>
#endif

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

/* A calendar time as the interfaces carry it (UTC), eight 16-bit fields. */
typedef struct TV_SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} TV_SYSTEMTIME;

/* TLS protocol bits (dwProtocol of the credentials and of the session information) */
#define SECURITY_PROTOCOL_NONE 0x0000u
#define SECURITY_PROTOCOL_SSL2 0x0001u
#define SECURITY_PROTOCOL_SSL3 0x0002u
#define SECURITY_PROTOCOL_SSL 0x0002u
#define SECURITY_PROTOCOL_TLS10 0x0004u
#define SECURITY_PROTOCOL_TLS11 0x0008u
#define SECURITY_PROTOCOL_TLS12 0x0010u
#define SECURITY_PROTOCOL_DEFAULT 0x0010u
#define SECURITY_PROTOCOL_TLS13 0x0020u
#define SECURITY_PROTOCOL_TLS1 0x001Cu
#define SECURITY_PROTOCOL_TLS 0x001Cu
#define SECURITY_PROTOCOL_SSH1 0x0100u
#define SECURITY_PROTOCOL_SSH2 0x0200u
#define SECURITY_PROTOCOL_SSH 0x0200u
#define SECURITY_PROTOCOL_UNKNOWN 0x1000u

/* Where the certificate store of the credentials lies (dwOptions) */
#define CREDENTIAL_CURRENT_USER 0x0001u
#define CREDENTIAL_LOCAL_MACHINE 0x0002u
#define CREDENTIAL_KEY_FILE 0x0004u

#define SECURITY_CIPHER_NONE 0x0000u
#define SECURITY_CIPHER_RC2 0x0001u
#define SECURITY_CIPHER_RC4 0x0002u
#define SECURITY_CIPHER_RC5 0x0004u
#define SECURITY_CIPHER_DES 0x0008u
#define SECURITY_CIPHER_DES3 0x0010u
#define SECURITY_CIPHER_DESX 0x0020u
#define SECURITY_CIPHER_AES 0x0040u
#define SECURITY_CIPHER_SKIPJACK 0x0080u
#define SECURITY_CIPHER_BLOWFISH 0x0100u
#define SECURITY_CIPHER_UNKNOWN 0x1000u

#define SECURITY_HASH_NONE 0x0000u
#define SECURITY_HASH_MD5 0x0001u
#define SECURITY_HASH_SHA1 0x0002u
#define SECURITY_HASH_SHA 0x0002u
#define SECURITY_HASH_SHA256 0x0004u
#define SECURITY_HASH_SHA2 0x0004u
#define SECURITY_HASH_SHA384 0x0008u
#define SECURITY_HASH_SHA512 0x0010u
#define SECURITY_HASH_UNKNOWN 0x1000u

#define SECURITY_KEYEX_NONE 0x0000u
#define SECURITY_KEYEX_RSA 0x0001u
#define SECURITY_KEYEX_KEA 0x0002u
#define SECURITY_KEYEX_DH 0x0004u
#define SECURITY_KEYEX_ECDH 0x0008u
#define SECURITY_KEYEX_UNKNOWN 0x1000u

#define SECURITY_CERTIFICATE_NONE 0
#define SECURITY_CERTIFICATE_VALID 1
#define SECURITY_CERTIFICATE_NOMATCH 2
#define SECURITY_CERTIFICATE_EXPIRED 3
#define SECURITY_CERTIFICATE_REVOKED 4
#define SECURITY_CERTIFICATE_UNTRUSTED 5
#define SECURITY_CERTIFICATE_INVALID 6

/* TLS credentials: the header, then the strings (in the same block when the library made it).
 * dwSize is sizeof(SECURITYCREDENTIALS). lpszCertStore is a store name (optionally "HKLM:" or
 * "HKCU:" before it) or the path of a PKCS#12 file; lpszCertName the friendly name or a part of
 * the subject of the certificate to present. The W form carries UTF-16 strings. */
typedef struct SECURITYCREDENTIALS {
    uint32_t dwSize;
    uint32_t dwProtocol;
    uint32_t dwOptions;
    uint32_t dwReserved;
    const char* lpszHostName;
    const char* lpszUserName;
    const char* lpszPassword;
    const char* lpszCertStore;
    const char* lpszCertName;
    const char* lpszKeyFile;
} SECURITYCREDENTIALS, SECURITYCREDENTIALSA, *LPSECURITYCREDENTIALS, *LPSECURITYCREDENTIALSA;

typedef struct SECURITYCREDENTIALSW {
    uint32_t dwSize;
    uint32_t dwProtocol;
    uint32_t dwOptions;
    uint32_t dwReserved;
    const char16_t* lpszHostName;
    const char16_t* lpszUserName;
    const char16_t* lpszPassword;
    const char16_t* lpszCertStore;
    const char16_t* lpszCertName;
    const char16_t* lpszKeyFile;
} SECURITYCREDENTIALSW, *LPSECURITYCREDENTIALSW;

/* What a TLS session negotiated and what its peer certificate says. dwSize is
 * sizeof(SECURITYINFO). The strings belong to the socket and stay valid until its next security
 * call or its release. */
typedef struct SECURITYINFO {
    uint32_t dwSize;
    uint32_t dwProtocol;
    uint32_t dwCipher;
    uint32_t dwCipherStrength;
    uint32_t dwHash;
    uint32_t dwHashStrength;
    uint32_t dwKeyExchange;
    uint32_t dwCertStatus;
    TV_SYSTEMTIME stCertIssued;
    TV_SYSTEMTIME stCertExpires;
    const char* lpszCertIssuer;
    const char* lpszCertSubject;
    const char* lpszFingerprint;
} SECURITYINFO, SECURITYINFOA, *LPSECURITYINFO, *LPSECURITYINFOA;

typedef struct SECURITYINFOW {
    uint32_t dwSize;
    uint32_t dwProtocol;
    uint32_t dwCipher;
    uint32_t dwCipherStrength;
    uint32_t dwHash;
    uint32_t dwHashStrength;
    uint32_t dwKeyExchange;
    uint32_t dwCertStatus;
    TV_SYSTEMTIME stCertIssued;
    TV_SYSTEMTIME stCertExpires;
    const char16_t* lpszCertIssuer;
    const char16_t* lpszCertSubject;
    const char16_t* lpszFingerprint;
} SECURITYINFOW, *LPSECURITYINFOW;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(SECURITYCREDENTIALS) == 64 && sizeof(SECURITYCREDENTIALSW) == 64, "64-bit credentials");
static_assert(sizeof(SECURITYINFO) == 88 && sizeof(SECURITYINFOW) == 88, "64-bit session information");
#endif
