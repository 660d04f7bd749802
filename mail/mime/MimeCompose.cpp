// One-call composition of a message (sender, recipients, subject, plain text and HTML), and
// the message's default export options.
#include "MimeInternal.h"
#include "Text.h"

#include <string>

namespace mime {
namespace {

// Builds a whole message from plain strings in one call, and reads or stores a message's export
// option bits. The W entry converts its strings and forwards to the A entry, which fills in
// defaults, checks charset and encoding, creates the message and passes it to composeInto. That
// helper writes the headers on part 0 and then picks a text, HTML or multipart layout. If it
// fails, the caller deletes the half-built message, so a handle comes back only for a finished
// one.
bool hasText(const char* s) { return s && *s; }

// The HTML part is labelled with the character set its bytes are kept in, so that readers
// show non-ASCII HTML as written.
std::string htmlContentType(int charset)
{
    const char* name = charsetName(charset);
    return name ? std::string("text/html; charset=") + name : std::string("text/html");
}

// Fills a freshly created message; false with the error set.
bool composeInto(int h, Message* m, const char* from, const char* to, const char* cc, const char* subject,
                 const char* text, const char* html, int charset, int encoding)
{
    Part* p0 = findPart(m, 0);
    if (!p0 || setTextHeaders(m, p0, charset, encoding) != 1)
        return false;
    if (!MimeSetMessageDateA(h, nullptr, 0))
        return false;
    // Absent or empty fields are skipped, so no blank Cc or Subject header is written.
    const std::pair<const char*, const char*> fields[] = {{"From", from}, {"To", to}, {"Cc", cc}, {"Subject", subject}};
    for (const auto& [name, value] : fields)
        if (hasText(value) && !setHeader(m, p0, name, value))
            return false;

    // With both bodies empty this branch writes nothing and still succeeds, leaving a message that
    // has headers only.
    if (!hasText(html)) {
        if (hasText(text) && setBodyText(m, p0, 0, text) < 0)
            return false;
    } else if (!hasText(text)) {
        // HTML alone is put in quoted-printable whatever encoding was asked for. Content-Type is
        // set after setTextHeaders so that the HTML type is the one that stands.
        if (setTextHeaders(m, p0, charset, MIME_ENCODING_QUOTED) != 1 ||
            !setHeader(m, p0, "Content-Type", htmlContentType(charset)) || setBodyText(m, p0, -1, html) < 0)
            return false;
    } else {
        const std::string boundary = generateBoundary(m);
        // The container is labelled US-ASCII and 7bit because the requested charset belongs to the
        // two child parts.
        if (setTextHeaders(m, p0, MIME_CHARSET_USASCII, MIME_ENCODING_7BIT) != 1 ||
            !setHeader(m, p0, "Content-Type", "multipart/alternative; boundary=\"" + boundary + "\"") ||
            setBodyText(m, p0, 0, kPreamble) < 0)
            return false;
        // Plain text goes in before HTML, since readers of multipart/alternative prefer the last
        // form they can show.
        if (MimeCreateMessagePartExA(h, charset, encoding, text) < 0 && MimeGetLastError() != 0)
            return false;
        // The part is created without text, then given its HTML type and body.
        const int htmlPart = MimeCreateMessagePartExA(h, charset, MIME_ENCODING_QUOTED, nullptr);
        Part* p2 = htmlPart < 0 ? nullptr : findPart(m, htmlPart);
        if (!p2 || !setHeader(m, p2, "Content-Type", htmlContentType(charset)) || setBodyText(m, p2, 0, html) < 0)
            return false;
    }
    m->currentPart = 0;
    return true;
}

}  // namespace
}  // namespace mime

extern "C" {

MIMEAPI int MimeComposeMessageA(const char* lpszFrom, const char* lpszTo, const char* lpszCc, const char* lpszSubject,
                                const char* lpszMessageText, const char* lpszMessageHTML, int nCharacterSet,
                                int nEncodingType)
{
    const int charset = nCharacterSet ? nCharacterSet : MIME_CHARSET_UTF8;
    const int encoding = nEncodingType ? nEncodingType : MIME_ENCODING_8BIT;
    if (!mime::charsetName(charset)) {
        mime::setError(TV_ERROR_INVALID_CHARACTER_SET);
        return INVALID_MESSAGE;
    }
    // 7bit is refused for UTF-8, including when UTF-8 came from the default: charset 0 with 7bit
    // fails, while 0 and 0 give UTF-8 in 8bit.
    const bool encodingOk = encoding == MIME_ENCODING_8BIT || encoding == MIME_ENCODING_QUOTED ||
                            encoding == MIME_ENCODING_BASE64 ||
                            (encoding == MIME_ENCODING_7BIT && charset != MIME_CHARSET_UTF8);
    if (!encodingOk) {
        mime::setError(TV_ERROR_INVALID_ENCODING_TYPE);
        return INVALID_MESSAGE;
    }
    const int h = MimeCreateMessage();
    mime::Message* m = h == INVALID_MESSAGE ? nullptr : mime::findMessage(h);
    if (!m)
        return INVALID_MESSAGE;
    m->composed = true;
    m->defaultCharset = charset;
    m->defaultEncoding = encoding;
    if (!mime::composeInto(h, m, lpszFrom, lpszTo, lpszCc, lpszSubject, lpszMessageText, lpszMessageHTML, charset,
                           encoding)) {
        // The error is read before the message is deleted, so that the clean-up cannot replace it.
        const uint32_t error = MimeGetLastError();
        MimeDeleteMessage(h);
        mime::setError(error ? error : TV_ERROR_OUT_OF_MEMORY);
        return INVALID_MESSAGE;
    }
    mime::setError(0);
    return h;
}

MIMEAPI int MimeComposeMessageW(const char16_t* lpszFrom, const char16_t* lpszTo, const char16_t* lpszCc,
                                const char16_t* lpszSubject, const char16_t* lpszMessageText,
                                const char16_t* lpszMessageHTML, int nCharacterSet, int nEncodingType)
{
    tv::Utf8Arg from(lpszFrom), to(lpszTo), cc(lpszCc), subject(lpszSubject), text(lpszMessageText),
        html(lpszMessageHTML);
    return MimeComposeMessageA(from, to, cc, subject, text, html, nCharacterSet, nEncodingType);
}

MIMEAPI int MimeGetExportOptions(int hMessage, uint32_t* lpdwOptions)
{
    mime::Message* m = mime::findMessage(hMessage);
    if (!m)
        return 0;
    if (!lpdwOptions) {
        mime::setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    *lpdwOptions = m->exportOptions;
    return 1;
}

MIMEAPI int MimeSetExportOptions(int hMessage, uint32_t dwOptions)
{
    mime::Message* m = mime::findMessage(hMessage);
    if (!m)
        return 0;
    // The new value replaces the old options entirely; bits are not merged.
    m->exportOptions = dwOptions;
    return 1;
}

}  // extern "C"
