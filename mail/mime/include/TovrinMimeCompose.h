/* TovrinMime: composition, export, attachments, dates and addresses.
 * Included by TovrinMime.h; conventions as described there. */
#ifndef TOVRIN_MIME_COMPOSE_H
#define TOVRIN_MIME_COMPOSE_H

#include "TovrinMime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Export modes and options */
#define MIME_EXPORT_DEFAULT 0
/* These values are consecutive numbers, not bits, so a call passes exactly one of them. They run
   parallel to the MIME_IMPORT_ values: FILE is 1, CLIPBOARD 2, MEMORY 3 and HGLOBAL 4 in both
   sets, and renumbering one set would break that match. */
#define MIME_EXPORT_FILE 1
#define MIME_EXPORT_CLIPBOARD 2
#define MIME_EXPORT_MEMORY 3
#define MIME_EXPORT_HGLOBAL 4

/* NONE and DEFAULT are both zero, so a callee cannot tell one from the other; either simply means
   that no option bit is set. */
#define MIME_OPTION_NONE 0
#define MIME_OPTION_DEFAULT 0
/* From here on the values are single bits and may be joined with OR: ALLHEADERS with KEEPORDER
   gives 3. A new option needs the next free bit, 8. */
#define MIME_OPTION_ALLHEADERS 1
#define MIME_OPTION_KEEPORDER 2
#define MIME_OPTION_NOHEADERS 4

/* Attachment options: the low 16 bits choose the encoding */
#define MIME_ATTACH_DEFAULT 0
/* The encodings are numbers within the low 16 bits, not flags. The value 3 is QUOTED and not
   BASE64 joined with UUCODE, so mask with 0xFFFF and compare for equality instead of testing bits. */
#define MIME_ATTACH_BASE64 1
#define MIME_ATTACH_UUCODE 2
#define MIME_ATTACH_QUOTED 3
/* Flags start above the low 16 bits so that they can be added to an encoding without changing it:
   INLINE with BASE64 is 0x20001, and masking that with 0xFFFF gives 1 again. */
#define MIME_ATTACH_ALTERNATIVE 0x10000
#define MIME_ATTACH_INLINE 0x20000

/* Composition and export options */
MIMEAPI int MimeComposeMessageA(const char* lpszFrom, const char* lpszTo, const char* lpszCc, const char* lpszSubject,
                                const char* lpszMessageText, const char* lpszMessageHTML, int nCharacterSet,
                                int nEncodingType);
/* The W forms take char16_t, a 16-bit unit on the platforms in common use, and not wchar_t, which
   is 32 bits wide on Linux. Wide literals passed here need the u"" prefix. */
MIMEAPI int MimeComposeMessageW(const char16_t* lpszFrom, const char16_t* lpszTo, const char16_t* lpszCc,
                                const char16_t* lpszSubject, const char16_t* lpszMessageText,
                                const char16_t* lpszMessageHTML, int nCharacterSet, int nEncodingType);
MIMEAPI int MimeGetExportOptions(int hMessage, uint32_t* lpdwOptions);
MIMEAPI int MimeSetExportOptions(int hMessage, uint32_t dwOptions);

/* Export. lpvMessage by mode: a file name (FILE, DEFAULT), ignored (CLIPBOARD), a buffer whose size
 * is in *lpdwMessageSize (MEMORY), or a TV_HGLOBAL variable that receives a new block (HGLOBAL). */
MIMEAPI int MimeExportMessageExA(int hMessage, uint32_t dwExportMode, uint32_t dwExportOptions, void* lpvMessage,
                                 uint32_t* lpdwMessageSize);
/* Because lpvMessage is a void pointer, the compiler cannot check it against dwExportMode.
   Changing the mode at a call site means checking the pointer and the size argument as well. */
MIMEAPI int MimeExportMessageExW(int hMessage, uint32_t dwExportMode, uint32_t dwExportOptions, void* lpvMessage,
                                 uint32_t* lpdwMessageSize);
MIMEAPI int MimeExportMessageA(int hMessage, const char* lpszFileName);
MIMEAPI int MimeExportMessageW(int hMessage, const char16_t* lpszFileName);
/* The size comes back through a 32-bit variable, so a value of 4 GiB or more cannot be expressed
   here or in the export calls. */
MIMEAPI int MimeGetMessageSize(int hMessage, uint32_t dwOptions, uint32_t* lpdwMessageSize);

/* Attachments */
MIMEAPI int MimeAttachFileA(int hMessage, const char* lpszFileName, uint32_t dwOptions);
MIMEAPI int MimeAttachFileW(int hMessage, const char16_t* lpszFileName, uint32_t dwOptions);
/* The data is given by pointer and byte count, so it may hold zero bytes and needs no terminator.
   The name and the type are ordinary zero-terminated strings. */
MIMEAPI int MimeAttachDataA(int hMessage, const void* lpBuffer, uint32_t cbBuffer, const char* lpszContentName,
                            const char* lpszContentType, uint32_t dwOptions);
/* Only the name and the type are wide in this form; lpBuffer stays untyped and cbBuffer still
   counts bytes. */
MIMEAPI int MimeAttachDataW(int hMessage, const void* lpBuffer, uint32_t cbBuffer, const char16_t* lpszContentName,
                            const char16_t* lpszContentType, uint32_t dwOptions);
MIMEAPI int MimeAttachImageA(int hMessage, const char* lpszImageFile, const char* lpszContentId);
MIMEAPI int MimeAttachImageW(int hMessage, const char16_t* lpszImageFile, const char16_t* lpszContentId);
MIMEAPI int MimeGetAttachedFileNameA(int hMessage, char* lpszFileName, int cbFileName);
MIMEAPI int MimeGetAttachedFileNameW(int hMessage, char16_t* lpszFileName, int cbFileName);
/* The caller supplies an array of pointers, not a text buffer, and nMaxAttachments is its capacity
   in entries. The strings are const and must not be written through these pointers. */
MIMEAPI int MimeEnumAttachmentsA(int hMessage, const char** lpAttachments, int nMaxAttachments);
MIMEAPI int MimeEnumAttachmentsW(int hMessage, const char16_t** lpAttachments, int nMaxAttachments);
MIMEAPI int MimeFindAttachmentA(int hMessage, const char* lpszAttachment);
MIMEAPI int MimeFindAttachmentW(int hMessage, const char16_t* lpszAttachment);
MIMEAPI int MimeExtractFileA(int hMessage, const char* lpszFileName);
MIMEAPI int MimeExtractFileW(int hMessage, const char16_t* lpszFileName);
MIMEAPI int MimeExtractFileExA(int hMessage, int nMessagePart, const char* lpszAttachment, const char* lpszFileName,
                               uint32_t dwReserved);
MIMEAPI int MimeExtractFileExW(int hMessage, int nMessagePart, const char16_t* lpszAttachment,
                               const char16_t* lpszFileName, uint32_t dwReserved);
MIMEAPI int MimeExtractAllFilesA(int hMessage, const char* lpszDirectory, uint32_t dwReserved);
MIMEAPI int MimeExtractAllFilesW(int hMessage, const char16_t* lpszDirectory, uint32_t dwReserved);

/* Dates: seconds since 1970 UTC; a zone is the seconds to add to local time to obtain UTC
 * (-7200 for "+0200"); -1 given to the formatter means the local zone of this computer. */
MIMEAPI char* MimeFormatDateA(int32_t nSeconds, int32_t nTimezone, char* lpszDate, int cchDate);
/* Worked example for the sign: 14:00 in zone "+0200" plus -7200 seconds is 12:00 UTC. As -1 is
   taken for the local zone, a literal offset of one second cannot be asked for. A signed 32-bit
   count of seconds ends in January 2038. */
MIMEAPI char16_t* MimeFormatDateW(int32_t nSeconds, int32_t nTimezone, char16_t* lpszDate, int cchDate);
/* The moment and the zone are returned separately, since the seconds alone are UTC and would lose
   the zone written in the text. */
MIMEAPI int MimeParseDateA(const char* lpszDate, int bLocalize, int32_t* lpnSeconds, int32_t* lpnTimezone);
MIMEAPI int MimeParseDateW(const char16_t* lpszDate, int bLocalize, int32_t* lpnSeconds, int32_t* lpnTimezone);
MIMEAPI const char* MimeGetMessageDateA(int hMessage, int bLocalize);
MIMEAPI const char16_t* MimeGetMessageDateW(int hMessage, int bLocalize);
MIMEAPI int MimeSetMessageDateA(int hMessage, const char* lpszDate, int bLocalize);
MIMEAPI int MimeSetMessageDateW(int hMessage, const char16_t* lpszDate, int bLocalize);

/* Addresses and recipients */
MIMEAPI int MimeParseAddressA(const char* lpszString, const char* lpszDomain, char* lpszAddress, int nMaxLength);
MIMEAPI int MimeParseAddressW(const char16_t* lpszString, const char16_t* lpszDomain, char16_t* lpszAddress,
                              int nMaxLength);
MIMEAPI int MimeGetMessageSenderA(int hMessage, char* lpszAddress, int nMaxLength);
MIMEAPI int MimeGetMessageSenderW(int hMessage, char16_t* lpszAddress, int nMaxLength);
/* The list is each address followed by a zero, then one more zero; *lpcbBuffer in bytes (A) or
 * characters (W). */
MIMEAPI int MimeEnumMessageRecipientsA(int hMessage, const char* lpszExtraAddress, char* lpBuffer,
                                       uint32_t* lpcbBuffer);
/* Two addresses of 5 and 7 characters need 6 + 8 + 1 = 15 places: each has its own zero and one
   more ends the list. In this form that means 15 characters, which is 30 bytes, so do not pass
   sizeof of the buffer. */
MIMEAPI int MimeEnumMessageRecipientsW(int hMessage, const char16_t* lpszExtraAddress, char16_t* lpBuffer,
                                       uint32_t* lpcbBuffer);
/* Here the limit is passed by value and there is no size variable to be updated, unlike the
   enumerating pair above. */
MIMEAPI int MimeGetAllRecipientsA(int hMessage, const char* lpszExtraAddress, char* lpszRecipients, int nMaxLength);
MIMEAPI int MimeGetAllRecipientsW(int hMessage, const char16_t* lpszExtraAddress, char16_t* lpszRecipients,
                                  int nMaxLength);

#ifdef __cplusplus
}
#endif

#endif /* TOVRIN_MIME_COMPOSE_H */
