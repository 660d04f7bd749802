/* TovrinMime: reading messages back: parsing, import and the message store.
 * Included by TovrinMime.h; conventions as described there. */
#ifndef TOVRIN_MIME_READ_H
#define TOVRIN_MIME_READ_H

#include "TovrinMime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Import modes (low 16 bits of dwImportMode). lpvMessage by mode: a file name (FILE, DEFAULT with
 * a name), ignored (CLIPBOARD, DEFAULT without one), the text (MEMORY) or a TV_HGLOBAL (HGLOBAL);
 * a size of 0 means up to the terminating zero. */
#define MIME_IMPORT_DEFAULT 0
/* The mode is a number in the low 16 bits, so it is compared after masking with 0xFFFF; 3 means
   MEMORY and not FILE joined with CLIPBOARD. */
#define MIME_IMPORT_FILE 1
#define MIME_IMPORT_CLIPBOARD 2
#define MIME_IMPORT_MEMORY 3
#define MIME_IMPORT_HGLOBAL 4

MIMEAPI int MimeParseBufferA(int hMessage, const char* lpszBuffer, int cbBuffer);
MIMEAPI int MimeParseBufferW(int hMessage, const char16_t* lpszBuffer, int cbBuffer);
MIMEAPI int MimeParseHeaderA(int hMessage, const char* lpszBuffer);
MIMEAPI int MimeParseHeaderW(int hMessage, const char16_t* lpszBuffer);
/* As a size of 0 asks for a search for the terminator, an unterminated buffer must come with its
   real size, and an empty text cannot be expressed by a size of 0 alone. */
MIMEAPI int MimeImportMessageExA(int hMessage, uint32_t dwImportMode, uint32_t dwImportOptions, const void* lpvMessage,
                                 uint32_t dwMessageSize);
MIMEAPI int MimeImportMessageExW(int hMessage, uint32_t dwImportMode, uint32_t dwImportOptions, const void* lpvMessage,
                                 uint32_t dwMessageSize);
MIMEAPI int MimeImportMessageA(int hMessage, const char* lpszFileName);
MIMEAPI int MimeImportMessageW(int hMessage, const char16_t* lpszFileName);
/* These take the arguments of MimeImportMessageEx without the message handle, so the rules for
   lpvMessage and the size by mode are the same. */
MIMEAPI int MimeCreateMessageExA(uint32_t dwImportMode, uint32_t dwImportOptions, const void* lpvMessage,
                                 uint32_t dwMessageSize);
MIMEAPI int MimeCreateMessageExW(uint32_t dwImportMode, uint32_t dwImportOptions, const void* lpvMessage,
                                 uint32_t dwMessageSize);

/* Message store */
#define INVALID_MESSAGESTORE (-1)

/* READ is zero and cannot be tested with AND; read-only access shows as the absence of WRITE. The
   other modes are single bits: WRITE, CREATE and LOCK together are 7. */
#define MIME_STORAGE_READ 0x0
#define MIME_STORAGE_WRITE 0x1
#define MIME_STORAGE_CREATE 0x2
#define MIME_STORAGE_LOCK 0x4
#define MIME_STORAGE_COMPRESS 0x1000
#define MIME_STORAGE_MAILBOX 0x2000

#define MIME_COPY_STORED_MESSAGE 0x1

#define MIME_SEARCH_DEFAULT 0x0
/* The search options are bits and may be combined, for example 0x1 with 0x2 as 0x3; zero leaves
   them all off. */
#define MIME_SEARCH_CASE_SENSITIVE 0x1
#define MIME_SEARCH_PARTIAL_MATCH 0x2
#define MIME_SEARCH_DECODE_HEADERS 0x4

/* The invalid store handle is -1 and not zero, so compare the result with INVALID_MESSAGESTORE and
   do not test it for truth. */
MIMEAPI int MimeOpenMessageStoreA(const char* lpszFileName, uint32_t dwOpenMode);
MIMEAPI int MimeOpenMessageStoreW(const char16_t* lpszFileName, uint32_t dwOpenMode);
MIMEAPI int MimeCloseMessageStore(int hStorage, int bPurgeMessages);
MIMEAPI int MimeGetStoredMessageCount(int hStorage, int* lpnLastMessage);
MIMEAPI int MimeGetStoredMessage(int hStorage, int nMessage, uint32_t dwOptions);
MIMEAPI int MimeFindStoredMessageA(int hStorage, int nMessageId, const char* lpszHeader, const char* lpszValue,
                                   uint32_t dwOptions);
MIMEAPI int MimeFindStoredMessageW(int hStorage, int nMessageId, const char16_t* lpszHeader, const char16_t* lpszValue,
                                   uint32_t dwOptions);
MIMEAPI int MimeStoreMessage(int hStorage, int hMessage, uint32_t dwReserved);
MIMEAPI int MimeReplaceStoredMessage(int hStorage, int nMessageId, int hMessage, uint32_t dwReserved);
MIMEAPI int MimeDeleteStoredMessage(int hStorage, int nMessageId);
MIMEAPI int MimeFlushMessageStore(int hStorage);
MIMEAPI int MimePurgeMessageStore(int hStorage);
/* The source is a store that is already open, given by its handle, while the target is a file
   name. */
MIMEAPI int MimeCopyMessageStoreA(int hStorage, const char* lpszFileName);
MIMEAPI int MimeCopyMessageStoreW(int hStorage, const char16_t* lpszFileName);
/* Both sides are file names here, so no store handle is needed for the call. */
MIMEAPI int MimeConvertMessageStoreA(const char* lpszOldFile, const char* lpszNewFile, uint32_t dwReserved);
MIMEAPI int MimeConvertMessageStoreW(const char16_t* lpszOldFile, const char16_t* lpszNewFile, uint32_t dwReserved);

#ifdef __cplusplus
}
#endif

#endif /* TOVRIN_MIME_READ_H */
