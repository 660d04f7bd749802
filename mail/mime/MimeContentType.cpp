// Content types of files: the message's own registrations, then the system's mime.types file
// (Linux has no registry of file types), then the built-in table, then a look at the bytes.
#include "MimeInternal.h"

#include "Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mime {
namespace {

// Resolves a file name to a "type/subtype" string and a class number from 1 to 8, stopping at the
// first source that gives a usable answer. Both getters go through contentTypeOf, which checks the
// handle and the name before fileContentType does the lookup. The setters edit the message's
// fileTypes list, which that lookup consults first, so a registration affects later lookups on the
// same message only. Nothing read from the mime.types file is cached: it is opened again for each
// lookup that gets that far.
struct TypeRow {
    const char* type;
    // The first extension is also the one extensionForType returns for the type, so order within a
    // row matters: "jpg jpe jpeg" yields ".jpg".
    const char* extensions;  // blank-separated, without dots
};

// Searched in order; the first row listing an extension wins. ".txt" is text/plain: the
// message/rfc822 row lists only ".eml".
constexpr TypeRow kTypes[] = {
    {"application/mac-binhex40", "hqx"},
    {"application/msaccess", "mdb"},
    {"application/msexcel", "xls xlt xla xlw"},
    {"application/msword", "doc dot"},
    {"application/octet-stream", "bin dat"},
    {"application/pdf", "pdf"},
    {"application/pkcs10", "p10"},
    {"application/pkcs7-mime", "p7m"},
    {"application/pkcs7-signature", "p7s"},
    {"application/pkix-cert", "cer"},
    {"application/postscript", "eps ps"},
    {"application/vnd.microsoft.portable-executable", "exe dll ocx"},
    {"application/vnd.ms-office.calx", "calcx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.slideshow", "ppsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.template", "potx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.template", "xltx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.template", "dotx"},
    {"application/x-cdf", "cdf"},
    {"application/x-cdlink", "vcd"},
    {"application/x-chess-pgn", "pgn"},
    {"application/x-compress", "z"},
    {"application/x-cpio", "cpio"},
    {"application/x-csh", "csh"},
    {"application/x-director", "dcr dir dxr"},
    {"application/x-dvi", "dvi"},
    {"application/x-gtar", "gtar"},
    {"application/x-gzip", "gzip gz"},
    {"application/x-hdf", "hdf"},
    {"application/x-javascript", "js"},
    {"application/x-koan", "skp skd skt skm"},
    {"application/x-latex", "latex"},
    {"application/x-msdownload", "exe"},
    {"application/x-msexcel", "xla xlb xlc xls"},
    {"application/x-mshelp", "hlp"},
    {"application/x-pkcs7-certificate", "spc"},
    {"application/x-sh", "sh"},
    {"application/x-shar", "shar"},
    {"application/x-shockwave-flash", "swf"},
    {"application/x-stuffit", "sit"},
    {"application/x-tar", "tar"},
    {"application/x-tcl", "tcl"},
    {"application/x-tex", "tex"},
    {"application/x-texinfo", "texinfo texi"},
    {"application/x-troff", "tr roff"},
    {"application/x-troff-man", "man"},
    {"application/x-uuencode", "uue uu"},
    {"application/x-vbscript", "vbs"},
    {"application/x-winhelp", "hlp"},
    {"application/x-zip-compressed", "zip"},
    {"audio/aiff", "aif aiff aifc"},
    {"audio/basic", "au snd"},
    {"audio/midi", "mid midi rmi"},
    {"audio/mpeg", "mpg mpga mp3"},
    {"audio/x-ms-wma", "wma"},
    {"audio/x-pn-realaudio", "ram rm"},
    {"audio/x-pn-realaudio-plugin", "rpm"},
    {"audio/x-realaudio", "ra"},
    {"audio/x-voc", "voc"},
    {"audio/x-wav", "wav"},
    {"image/bmp", "bmp dib"},
    {"image/gif", "gif"},
    {"image/ief", "ief"},
    {"image/jpeg", "jpg jpe jpeg"},
    {"image/png", "png"},
    {"image/tiff", "tif tiff"},
    {"image/x-icon", "ico"},
    {"image/x-ms-wmf", "wmf"},
    {"image/x-pcx", "pcx"},
    {"image/x-portable-anymap", "pnm"},
    {"image/x-portable-bitmap", "pbm"},
    {"image/x-portable-graymap", "pgm"},
    {"image/x-portable-pixmap", "ppm"},
    {"image/x-rgb", "rgb"},
    {"image/x-xbitmap", "xbm"},
    {"image/x-xpixmap", "xpm"},
    {"message/rfc822", "eml"},
    {"model/vrml", "wrl vrml"},
    {"text/css", "css"},
    {"text/html", "htm html sht shtm shtml"},
    {"text/plain", "asc txt text"},
    {"text/richtext", "rtx"},
    {"text/rtf", "rtf"},
    {"text/scriptlet", "wsc"},
    {"text/sgml", "sgm sgml"},
    {"text/comma-separated-values", "csv"},
    {"text/tab-separated-values", "tsv"},
    {"text/xml", "xml xsl"},
    {"video/mpeg", "mpg mpe mp2 mpeg mpv2"},
    {"video/quicktime", "mov qt"},
    {"video/x-ivf", "ivf"},
    {"video/x-ms-asf", "asf"},
    {"video/x-ms-asf-plugin", "asx"},
    {"video/x-msvideo", "avi"},
    {"video/x-sgi-movie", "movie"},
};

// A word's position plus one is its class number, so "application" is 1 and "text" is 6. The order
// must stay in step with the MIME_CONTENT_ constants returned beside these words.
constexpr const char* kClassWords[] = {"application", "audio", "image", "message",
                                       "multipart",   "text",  "video", "widetext"};

// ext without the dot; true when the blank-separated list holds it (case ignored).
bool listHas(std::string_view list, std::string_view ext)
{
    // Whole words are compared, so "xl" does not match "xls". For "xls xlt" and "xlt", the first
    // pass compares characters 0 to 2, then pos moves to 4 and the second word matches.
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find_first_of(" \t", pos);
        if (end == std::string_view::npos)
            end = list.size();
        // The length test skips the empty words that runs of blanks produce, which the padded
        // columns of a mime.types file rely on.
        if (end > pos && equalsNoCase(list.substr(pos, end - pos), ext))
            return true;
        pos = end + 1;
    }
    return false;
}

// The type the mime.types file gives an extension, or empty.
std::string fromMimeTypesFile(std::string_view ext)
{
    // A file that cannot be opened counts as having no answer, and the caller goes on to the
    // built-in table.
    FILE* f = std::fopen(mimeTypesPath().c_str(), "r");
    if (!f)
        return {};
    std::string found;
    char line[4096];
    // Reading stops at the first line that lists the extension, so earlier lines take precedence.
    while (found.empty() && std::fgets(line, sizeof line, f)) {
        std::string_view l(line);
        if (size_t hash = l.find('#'); hash != std::string_view::npos)
            l = l.substr(0, hash);
        // A line ending left in place would stick to the last extension, and "htm\n" would not
        // match "htm".
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.remove_suffix(1);
        size_t typeEnd = l.find_first_of(" \t");
        // Skips lines that name a type without extensions, as well as empty lines and those
        // starting with a blank.
        if (typeEnd == std::string_view::npos || typeEnd == 0)
            continue;
        if (listHas(l.substr(typeEnd + 1), ext))
            found.assign(l.substr(0, typeEnd));
    }
    std::fclose(f);
    return found;
}

const char* classWord(int contentClass)
{
    // Null for anything outside 1 to 8, including the 0 that marks a cleared registration.
    return contentClass >= 1 && contentClass <= 8 ? kClassWords[contentClass - 1] : nullptr;
}

}  // namespace

std::string mimeTypesPath()
{
    // The variable is read on each call, so a change takes effect at the next lookup. When set but
    // empty it still replaces the default path.
    const char* v = std::getenv("DORIEL_MIME_TYPES");
    return v ? v : "/etc/mime.types";
}

int contentClassOf(std::string_view type)
{
    size_t slash = type.find('/');
    // Without a slash the whole string is taken as the class word, so "text" and "Text /plain"
    // both give 6. An unknown word such as "font" gives 0.
    std::string_view word = type.substr(0, slash);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t'))
        word.remove_suffix(1);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
        word.remove_prefix(1);
    for (int i = 0; i < 8; ++i)
        if (!word.empty() && equalsNoCase(word, kClassWords[i]))
            return i + 1;
    return 0;
}

std::string extensionForType(std::string_view typeSubtype)
{
    // The comparison covers the entire string, so callers must pass the type without parameters
    // such as a charset.
    for (const auto& r : kTypes)
        if (equalsNoCase(typeSubtype, r.type)) {
            std::string_view exts = r.extensions;
            std::string ext(1, '.');
            ext.append(exts.substr(0, exts.find(' ')));
            return ext;
        }
    return ".bin";
}

// Returns the class number, or 0 for an extension registered as having no type. m may be null,
// which skips the registrations, and fullType may be null when only the class is wanted.
int fileContentType(const Message* m, std::string_view fileName, std::string* fullType)
{
    // The directory or drive prefix is cut off first; otherwise a dot in a folder name, as in
    // "a.b/readme", would be taken for the start of an extension.
    std::string_view base = fileName;
    if (size_t sep = base.find_last_of("/\\"); sep != std::string_view::npos)
        base = base.substr(sep + 1);
    else if (base.size() >= 2 && base[1] == ':')
        base = base.substr(2);
    size_t dot = base.rfind('.');
    std::string type;
    int cls = 0;
    // Only what follows the last dot counts: "a.tar.gz" is looked up as "gz". A name ending in a
    // dot has no extension and is judged by its bytes.
    if (dot != std::string_view::npos && dot + 1 < base.size()) {
        std::string_view ext = base.substr(dot + 1);
        // Stored extensions must begin with a dot, as MimeSetFileContentTypeA ensures, because the
        // first character is dropped before comparing.
        if (m)
            for (const auto& ft : m->fileTypes)
                if (equalsNoCase(std::string_view(ft.extension).substr(1), ext)) {
                    // A cleared registration ends the search with class 0 and an empty type; the
                    // later sources are not asked.
                    if (ft.contentClass == 0) {
                        if (fullType)
                            fullType->clear();
                        return 0;
                    }
                    // Each nonzero class the setter accepts needs an entry in kClassWords, since a
                    // std::string cannot be built from the null that classWord gives otherwise.
                    if (fullType)
                        *fullType = std::string(classWord(ft.contentClass)) + "/" + ft.subtype;
                    return ft.contentClass;
                }
        type = fromMimeTypesFile(ext);
        cls = contentClassOf(type);
        // A mime.types entry whose class is not among the eight is dropped as if absent. For
        // "font/woff" the class is 0, so the table is searched and, with no row for it, the bytes
        // decide.
        if (cls == 0) {
            type.clear();
            for (const auto& r : kTypes)
                if (listHas(r.extensions, ext)) {
                    // Some extensions appear in several rows, so row order decides: "xls" becomes
                    // application/msexcel, not application/x-msexcel.
                    type = r.type;
                    cls = contentClassOf(type);
                    break;
                }
        }
    }
    if (type.empty()) {
        // The full path is passed here because the file itself is examined, whereas the steps
        // above need only its name.
        bool binary = isBinaryFile(std::string(fileName));
        type = binary ? "application/octet-stream" : "text/plain";
        cls = binary ? MIME_CONTENT_APPLICATION : MIME_CONTENT_TEXT;
    }
    if (fullType)
        *fullType = type;
    return cls;
}

}  // namespace mime

using namespace mime;

namespace {

// The class of a file name, with its "type/subtype" (at most 2047 characters) for the caller.
int contentTypeOf(int hMessage, const char* fileName, std::string& type)
{
    // Failure is -1 here, to keep it apart from class 0, which is a valid result.
    Message* m = findMessage(hMessage);
    if (!m)
        return -1;
    if (!fileName || !*fileName) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    int cls = fileContentType(m, fileName, &type);
    if (type.size() > 2047)
        type.resize(2047);
    // Clearing the error lets a caller of the getters tell a genuine class 0 from a failure, as
    // both come back as 0.
    setError(0);
    return cls;
}

}  // namespace

extern "C" MIMEAPI int MimeGetFileContentTypeA(int hMessage, const char* lpszFileName, char* lpszBuffer, int cchBuffer)
{
    std::string type;
    int cls = contentTypeOf(hMessage, lpszFileName, type);
    // The buffer is optional and is left untouched on failure. For class 0 it receives an empty
    // string.
    if (cls >= 0 && lpszBuffer && cchBuffer > 0)
        copyOut(type, lpszBuffer, cchBuffer);
    return cls < 0 ? 0 : cls;
}

extern "C" MIMEAPI int MimeGetFileContentTypeW(int hMessage, const char16_t* lpszFileName, char16_t* lpszBuffer,
                                               int cchBuffer)
{
    tv::Utf8Arg name(lpszFileName);
    std::string type;
    int cls = contentTypeOf(hMessage, name, type);
    if (cls >= 0 && lpszBuffer && cchBuffer > 0)
        copyOut(tv::Utf8ToUtf16(type), lpszBuffer, cchBuffer);
    return cls < 0 ? 0 : cls;
}

extern "C" MIMEAPI int MimeSetFileContentTypeA(int hMessage, int nContentType, const char* lpszSubtype,
                                               const char* lpszExtension)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    // Class 0 clears an extension and needs no subtype; every other class requires one. The
    // extension is required in both cases.
    if (!lpszExtension || !*lpszExtension || (nContentType != 0 && (!lpszSubtype || !*lpszSubtype)) ||
        nContentType < 0 || nContentType > MIME_CONTENT_WIDETEXT) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With the dot added when missing, "png" and ".png" refer to the same registration.
    std::string ext = lpszExtension[0] == '.' ? lpszExtension : std::string(".") + lpszExtension;
    std::string sub = lpszSubtype ? lpszSubtype : "";
    // "image/png" and "png" both name the subtype png.
    if (size_t slash = sub.find('/'); slash != std::string::npos)
        sub = sub.substr(slash + 1);
    // An existing entry is changed in place, keeping at most one per extension, whatever its
    // letter case.
    for (auto& ft : m->fileTypes)
        if (equalsNoCase(ft.extension, ext)) {
            // Clearing an extension that is already cleared returns 0 without setting an error.
            if (nContentType == 0 && ft.contentClass == 0)
                return 0;
            // With class 0 the entry stays in the list as a marker, which is what makes
            // fileContentType stop there.
            ft.contentClass = nContentType;
            ft.subtype = sub;
            return 1;
        }
    if (nContentType == 0)
        return 0;  // nothing registered to clear
    m->fileTypes.push_back(FileType{nContentType, sub, ext});
    return 1;
}

extern "C" MIMEAPI int MimeSetFileContentTypeW(int hMessage, int nContentType, const char16_t* lpszSubtype,
                                               const char16_t* lpszExtension)
{
    std::string sub = fromW8(lpszSubtype), ext = fromW8(lpszExtension);
    // Null arguments are passed on as null rather than as converted strings, leaving the argument
    // checks to the A function.
    return MimeSetFileContentTypeA(hMessage, nContentType, lpszSubtype ? sub.c_str() : nullptr,
                                   lpszExtension ? ext.c_str() : nullptr);
}
