/* TovrinMime: build, read and serialise Internet mail messages.
 *
 * Flat C interface. A forms take and return UTF-8, W forms UTF-16 (char16_t). Handles are
 * int; failure is -1 (MIME_ERROR, INVALID_MESSAGE) or 0 for Boolean operations, with the
 * reason in the calling thread's last error (MimeGetLastError). Texts a W form returns by
 * pointer are temporary strings of the message: valid until 128 more are made on that
 * message or the message is reset or deleted.
 */
#ifndef TOVRIN_MIME_H
#define TOVRIN_MIME_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(TOVRINMIME_BUILD)
/* Keeps a function exported by GCC or Clang even when the library is compiled with
   -fvisibility=hidden. Callers leave TOVRINMIME_BUILD undefined and get plain declarations. */
#define MIMEAPI __attribute__((visibility("default")))
#else
#define MIMEAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Has the same value as the two constants below, so a test against -1 catches each of them. The
   parentheses keep the minus sign attached when the macro stands inside a larger expression. */
#define INVALID_MESSAGE (-1)
#define INVALID_MESSAGEPART (-1)
#define MIME_ERROR (-1)

/* Filled by MimeInitialize when given: dwSize must be sizeof the form's record. */
typedef struct {
    /* Seven 4-byte fields make 28 bytes, and the 128-byte text brings the record to 156 with no
       padding. Adding or resizing a field changes this size for callers that are already compiled. */
    uint32_t dwSize; /* 156 */
    uint32_t dwVersionMajor;
    uint32_t dwVersionMinor;
    uint32_t dwVersionBuild;
    uint32_t dwOptions;
    uint32_t dwReserved1;
    uint32_t dwReserved2;
    /* Counts bytes, so UTF-8 text with accented letters fits fewer characters than plain ASCII. */
    char szDescription[128];
} INITDATAA;

typedef struct {
    /* The same seven fields take 28 bytes and 128 two-byte units take 256, giving 284. Because
       this differs from the 156 of the A record, dwSize also tells the two forms apart. */
    uint32_t dwSize; /* 284 */
    uint32_t dwVersionMajor;
    uint32_t dwVersionMinor;
    uint32_t dwVersionBuild;
    uint32_t dwOptions;
    uint32_t dwReserved1;
    uint32_t dwReserved2;
    char16_t szDescription[128];
} INITDATAW;

/* Character sets */
#define MIME_CHARSET_UNKNOWN 0
/* Equal to MIME_CHARSET_UNKNOWN, so a stored 0 cannot say which of the two was meant. */
#define MIME_CHARSET_NONE 0
#define MIME_CHARSET_USASCII 1
/* An alias with the same number, like the other repeated values in this list. A switch cannot have
   case labels for both names, since duplicate case values do not compile. */
#define MIME_CHARSET_ASCII 1
#define MIME_CHARSET_ISO8859_1 2
#define MIME_CHARSET_ISO8859 2
#define MIME_CHARSET_ISOLATIN1 2
#define MIME_CHARSET_ISO8859_2 3
#define MIME_CHARSET_ISOLATIN2 3
#define MIME_CHARSET_ISO8859_5 4
#define MIME_CHARSET_ISO8859_6 5
#define MIME_CHARSET_ISO8859_7 6
#define MIME_CHARSET_ISO8859_8 7
#define MIME_CHARSET_ISO8859_9 8
/* The Latin number is not the ISO 8859 part number: Latin-5 is part 9, value 8, while
   MIME_CHARSET_ISO8859_5 is Cyrillic, value 4. Latin-6 to Latin-9 differ from their part numbers
   in the same way. */
#define MIME_CHARSET_ISOLATIN5 8
#define MIME_CHARSET_UTF7 9
#define MIME_CHARSET_UTF8 10
/* The default is UTF-8 with value 10, not 0, so a zero-filled variable holds MIME_CHARSET_UNKNOWN
   instead. */
#define MIME_CHARSET_DEFAULT 10
#define MIME_CHARSET_UTF16 11
/* The ISO 8859 sets resume here after the Unicode ones, so the family covers 2 to 8 and 12 to 17.
   A test for 2 to 8 alone would miss ISO8859_3, and one for 2 to 17 would take in UTF-7, UTF-8 and
   UTF-16. */
#define MIME_CHARSET_ISO8859_3 12
#define MIME_CHARSET_ISOLATIN3 12
#define MIME_CHARSET_ISO8859_4 13
#define MIME_CHARSET_ISOLATIN4 13
#define MIME_CHARSET_ISO8859_10 14
#define MIME_CHARSET_ISOLATIN6 14
#define MIME_CHARSET_ISO8859_13 15
#define MIME_CHARSET_ISOLATIN7 15
#define MIME_CHARSET_ISO8859_14 16
#define MIME_CHARSET_ISOLATIN8 16
#define MIME_CHARSET_ISO8859_15 17
#define MIME_CHARSET_ISOLATIN9 17
/* The ISO 2022 sets switch alphabets with escape or shift sequences, so a byte's meaning depends
   on what came before it. Text in them cannot be cut at an arbitrary byte and decoded piecewise. */
#define MIME_CHARSET_ISO2022_JP 18
#define MIME_CHARSET_ISO2022_KR 19
#define MIME_CHARSET_ISO2022_CN 20
#define MIME_CHARSET_KOI8R 21
#define MIME_CHARSET_KOI8U 22
#define MIME_CHARSET_GB2312 23
#define MIME_CHARSET_GB18030 24
#define MIME_CHARSET_BIG5 25

/* Content classes */
#define MIME_CONTENT_UNKNOWN 0
#define MIME_CONTENT_APPLICATION 1
#define MIME_CONTENT_AUDIO 2
#define MIME_CONTENT_IMAGE 3
#define MIME_CONTENT_MESSAGE 4
#define MIME_CONTENT_MULTIPART 5
#define MIME_CONTENT_TEXT 6
/* Shares the value 6 with MIME_CONTENT_TEXT; a zero-filled variable means unknown, not text. */
#define MIME_CONTENT_DEFAULT 6
#define MIME_CONTENT_VIDEO 7
#define MIME_CONTENT_WIDETEXT 8

/* Content transfer encodings */
#define MIME_ENCODING_UNKNOWN 0
/* The values 1 to 3 label data that is carried as it stands, while 4 to 6 rewrite it and change
   its length. Quoted-printable, for instance, turns the byte E9 into the three characters =E9. */
#define MIME_ENCODING_7BIT 1
#define MIME_ENCODING_8BIT 2
#define MIME_ENCODING_BINARY 3
#define MIME_ENCODING_QUOTED 4
#define MIME_ENCODING_BASE64 5
#define MIME_ENCODING_UUCODE 6

/* Header identifiers */
#define MIME_HEADER_FROM 1
#define MIME_HEADER_TO 2
#define MIME_HEADER_DATE 3
#define MIME_HEADER_SUBJECT 4
#define MIME_HEADER_CC 5
#define MIME_HEADER_ORGANIZATION 6
#define MIME_HEADER_MESSAGEID 7
#define MIME_HEADER_VERSION 8
#define MIME_HEADER_CONTENT 9
#define MIME_HEADER_ENCODING 10
#define MIME_HEADER_CONTENTID 11
#define MIME_HEADER_DISPOSITION 12
#define MIME_HEADER_CONTENTMD5 13
#define MIME_HEADER_MAILER 14

/* Library frame */
MIMEAPI int MimeInitializeA(uintptr_t dwReserved);
MIMEAPI int MimeInitializeW(uintptr_t dwReserved);
MIMEAPI void MimeUninitialize(void);
MIMEAPI int MimeCreateMessage(void);
MIMEAPI int MimeDeleteMessage(int hMessage);
MIMEAPI int MimeResetMessage(int hMessage);
MIMEAPI uint32_t MimeAttachThread(int hMessage, uint32_t dwThreadId);
/* Call it on the thread that saw the failure, and before further library calls there, which may
   replace the value. */
MIMEAPI uint32_t MimeGetLastError(void);
MIMEAPI void MimeSetLastError(uint32_t dwError);
MIMEAPI int MimeGetErrorStringA(uint32_t dwError, char* lpszError, int nMaxLength);
MIMEAPI int MimeGetErrorStringW(uint32_t dwError, char16_t* lpszError, int nMaxLength);

/* Parts */
MIMEAPI int MimeCreateMessagePart(int hMessage);
/* The text carries no length, so it ends at its first zero character. Character set and encoding
   are both plain int, so swapping them compiles without complaint. */
MIMEAPI int MimeCreateMessagePartExA(int hMessage, int nCharacterSet, int nEncodingType, const char* lpszMessageText);
MIMEAPI int MimeCreateMessagePartExW(int hMessage, int nCharacterSet, int nEncodingType,
                                     const char16_t* lpszMessageText);
MIMEAPI int MimeDeleteMessagePart(int hMessage, int nPart);
MIMEAPI int MimeGetMessagePartCount(int hMessage);
MIMEAPI int MimeGetMessagePart(int hMessage);
/* The selection is state of the message and outlasts the call: the body text functions take no
   part number and work on whatever was selected last. Code that changes it for a while should save
   MimeGetMessagePart first and restore it afterwards. */
MIMEAPI int MimeSetMessagePart(int hMessage, int nPart);

/* Headers */
MIMEAPI int MimeSetMessageHeaderA(int hMessage, const char* lpszHeader, const char* lpszValue);
MIMEAPI int MimeSetMessageHeaderW(int hMessage, const char16_t* lpszHeader, const char16_t* lpszValue);
MIMEAPI int MimeSetMessageHeaderExA(int hMessage, int nPart, const char* lpszHeader, const char* lpszValue,
                                    uint32_t dwReserved);
MIMEAPI int MimeSetMessageHeaderExW(int hMessage, int nPart, const char16_t* lpszHeader, const char16_t* lpszValue,
                                    uint32_t dwReserved);
MIMEAPI const char* MimeGetMessageHeaderA(int hMessage, const char* lpszHeader);
/* By the 128-text rule, a returned text survives 127 further ones on the same message and ends
   with the next. Copy it before a long loop over W forms, or use MimeGetMessageHeaderExW, which
   writes to the caller's buffer. */
MIMEAPI const char16_t* MimeGetMessageHeaderW(int hMessage, const char16_t* lpszHeader);
MIMEAPI int MimeGetMessageHeaderExA(int hMessage, int nPart, const char* lpszHeader, char* lpszValue, int nMaxValue,
                                    uint32_t dwReserved);
MIMEAPI int MimeGetMessageHeaderExW(int hMessage, int nPart, const char16_t* lpszHeader, char16_t* lpszValue,
                                    int nMaxValue, uint32_t dwReserved);
MIMEAPI int MimeGetFirstMessageHeaderA(int hMessage, char* lpszHeader, int cchHeader, char* lpszValue, int cchValue);
MIMEAPI int MimeGetFirstMessageHeaderW(int hMessage, char16_t* lpszHeader, int cchHeader, char16_t* lpszValue,
                                       int cchValue);
/* Takes no position, so the place in the walk is remembered between calls and has to be set by
   MimeGetFirstMessageHeaderA. Two walks over one message should not be interleaved. */
MIMEAPI int MimeGetNextMessageHeaderA(int hMessage, char* lpszHeader, int cchHeader, char* lpszValue, int cchValue);
MIMEAPI int MimeGetNextMessageHeaderW(int hMessage, char16_t* lpszHeader, int cchHeader, char16_t* lpszValue,
                                      int cchValue);
/* The caller supplies an array of pointers, and nMaxHeaders counts its entries, not bytes. */
MIMEAPI int MimeEnumMessageHeadersA(int hMessage, const char** lpHeaderList, int nMaxHeaders);
MIMEAPI int MimeEnumMessageHeadersW(int hMessage, const char16_t** lpHeaderList, int nMaxHeaders);
MIMEAPI int MimeDeleteMessageHeaderA(int hMessage, const char* lpszHeader);
MIMEAPI int MimeDeleteMessageHeaderW(int hMessage, const char16_t* lpszHeader);
MIMEAPI int MimeClearMessageHeaders(int hMessage);
MIMEAPI int MimeGetAllHeadersA(int hMessage, char* lpszBuffer, int nMaxLength);
MIMEAPI int MimeGetAllHeadersW(int hMessage, char16_t* lpszBuffer, int nMaxLength);
MIMEAPI int MimeGetContentDigestA(int hMessage, char* lpszDigest, int cchDigest);
MIMEAPI int MimeGetContentDigestW(int hMessage, char16_t* lpszDigest, int cchDigest);
MIMEAPI const char* MimeGetMessageVersionA(int hMessage);
MIMEAPI const char16_t* MimeGetMessageVersionW(int hMessage);
MIMEAPI int MimeSetMessageVersionA(int hMessage, const char* lpszVersion);
MIMEAPI int MimeSetMessageVersionW(int hMessage, const char16_t* lpszVersion);
MIMEAPI const char* MimeGetMessageBoundaryA(int hMessage);
MIMEAPI const char16_t* MimeGetMessageBoundaryW(int hMessage);

/* Body text of the current part */
MIMEAPI int MimeSetMessageTextA(int hMessage, int nOffset, const char* lpszText);
MIMEAPI int MimeSetMessageTextW(int hMessage, int nOffset, const char16_t* lpszText);
MIMEAPI int MimeAppendMessageTextA(int hMessage, const char* lpszText);
MIMEAPI int MimeAppendMessageTextW(int hMessage, const char16_t* lpszText);
MIMEAPI int MimeGetMessageTextA(int hMessage, int nOffset, char* lpszText, int nMaxLength);
MIMEAPI int MimeGetMessageTextW(int hMessage, int nOffset, char16_t* lpszText, int nMaxLength);
/* The offset is passed by address, unlike in the other text functions, so the call can change it;
   keep a copy if the starting value is needed again. */
MIMEAPI int MimeCompareMessageTextA(int hMessage, int* lpnOffset, const char* lpszText, int cbText, int bCaseSensitive);
MIMEAPI int MimeCompareMessageTextW(int hMessage, int* lpnOffset, const char16_t* lpszText, int cbText,
                                    int bCaseSensitive);
MIMEAPI int MimeClearMessageText(int hMessage);
MIMEAPI int MimeGetContentLength(int hMessage);

/* Content encodings */
MIMEAPI int MimeEncodeTextA(int nEncodingType, const char* lpszInput, int cchInput, char* lpszOutput, int cchOutput);
MIMEAPI int MimeEncodeTextW(int nEncodingType, const char16_t* lpszInput, int cchInput, char16_t* lpszOutput,
                            int cchOutput);
MIMEAPI int MimeDecodeTextA(int nEncodingType, const char* lpszInput, int cchInput, char* lpszOutput, int cchOutput);
MIMEAPI int MimeDecodeTextW(int nEncodingType, const char16_t* lpszInput, int cchInput, char16_t* lpszOutput,
                            int cchOutput);
/* The character set decides which bytes get encoded: é is E9 in ISO 8859-1 and becomes =E9 in
   quoted-printable, but C3 A9 in UTF-8 and becomes =C3=A9. Decoding therefore needs the same pair
   of values. */
MIMEAPI int MimeEncodeTextExA(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char* lpszInput,
                              int cchInput, char* lpszOutput, int cchOutput);
MIMEAPI int MimeEncodeTextExW(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char16_t* lpszInput,
                              int cchInput, char16_t* lpszOutput, int cchOutput);
MIMEAPI int MimeDecodeTextExA(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char* lpszInput,
                              int cchInput, char* lpszOutput, int cchOutput);
MIMEAPI int MimeDecodeTextExW(int nCharacterSet, int nEncodingType, uint32_t dwReserved, const char16_t* lpszInput,
                              int cchInput, char16_t* lpszOutput, int cchOutput);

/* Character sets and content types */
MIMEAPI int MimeGetFileContentTypeA(int hMessage, const char* lpszFileName, char* lpszBuffer, int cchBuffer);
MIMEAPI int MimeGetFileContentTypeW(int hMessage, const char16_t* lpszFileName, char16_t* lpszBuffer, int cchBuffer);
/* The class is a MIME_CONTENT number and the subtype is text, so image/png is given as 3 and
   "png". */
MIMEAPI int MimeSetFileContentTypeA(int hMessage, int nContentType, const char* lpszSubtype, const char* lpszExtension);
MIMEAPI int MimeSetFileContentTypeW(int hMessage, int nContentType, const char16_t* lpszSubtype,
                                    const char16_t* lpszExtension);
/* Output is untyped and measured in bytes because the result need not be a char string: in UTF-16
   the letter A contains a zero byte, so strlen cannot find its length. */
MIMEAPI int MimeLocalizeTextA(int nCharacterSet, const char* lpszInput, int cchInput, void* lpOutput, int cbOutput);
MIMEAPI int MimeLocalizeTextW(int nCharacterSet, const char16_t* lpszInput, int cchInput, void* lpOutput, int cbOutput);

#ifdef __cplusplus
}
#endif

/* Composition, export, attachments, dates and addresses, and reading messages back (parsing,
 * import, the message store) are declared in their own headers. */
#if defined(__has_include)
#if __has_include("TovrinMimeCompose.h")
#include "TovrinMimeCompose.h"
#endif
#if __has_include("TovrinMimeRead.h")
#include "TovrinMimeRead.h"
#endif
#endif

#endif /* TOVRIN_MIME_H */
