// Sequences of calls, not only inputs: the input is a script of calls on two messages (parse a
// block, set, delete and clear headers, create, choose and delete parts, attach, enumerate,
// extract into a private folder, export, import, compare, read back), so that whatever a caller
// may do between two blocks of a parse, or between any two calls, is tried.
//
// Script: one byte picks a verb from kVerbs (modulo its length); the verb then reads its own
// arguments from the bytes after it (Script::byte, number, text). A script that runs out of
// bytes ends; missing bytes read as zeros. To add calls, add a function and a row to kVerbs
// (appending keeps the scripts of the existing corpus meaning what they meant); handles the new
// verbs keep (a store's, say) live in Script beside the two messages and are released where
// the messages are, at the end of LLVMFuzzerTestOneInput.
// The message store's calls run on two handles over one file of the private folder, so what one
// handle appends, deletes or purges is under the other's feet; a step cuts the file from outside.
#include "TovrinMime.h"
#include "TovrinMemory.h"

#include "tests/fuzz/FuzzScratch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxSteps = 96;          // verbs per script
constexpr size_t kMaxText = 1024;      // bytes of one text argument
constexpr int kMaxParts = 48;          // parts a script may create (each costs headers)

class Script {
public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool done() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A small signed number: mostly near 0, sometimes far off (offsets, part numbers, sizes).
    int number()
    {
        const uint8_t b = byte();
        if (b < 0xF0)
            return int(b % 16) - 2;
        return int(int16_t(uint16_t(byte()) << 8 | byte()));
    }
    // A text: a length byte (a high bit asks for a second one) and that many bytes.
    std::string text()
    {
        size_t n = byte();
        if (n & 0x80)
            n = (n & 0x7F) << 8 | byte();
        n = std::min({n, kMaxText, m_size - std::min(m_pos, m_size)});
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return s;
    }
    // A header name: one the library handles specially, or any text.
    std::string headerName()
    {
        static const char* const kNames[] = {"Subject", "Content-Type", "Content-Transfer-Encoding",
                                             "Content-Disposition", "From", "To", "Cc", "Date", "Received",
                                             "MIME-Version", "X-Attachments", "Message-Id", "X-Other"};
        const uint8_t b = byte();
        return b < 0xF0 ? kNames[b % std::size(kNames)] : text();
    }

    int& message() { return m_messages[m_current]; }
    void other() { m_current ^= 1; }
    int otherMessage() const { return m_messages[m_current ^ 1]; }
    int& createdParts() { return m_created; }

    std::array<int, 2> m_messages{};
    std::array<int, 2> m_stores{-1, -1};
    std::vector<int> m_copies;  // messages a store handed out as copies, deleted at the end

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    int m_current = 0;
    int m_created = 0;
};

std::filesystem::path outFolder() { return fuzzscratch::folder() / "out"; }

void parseBlock(Script& s)
{
    const std::string block = s.text();
    MimeParseBufferA(s.message(), block.data(), int(block.size()));
}

void parseHeader(Script& s) { MimeParseHeaderA(s.message(), s.text().c_str()); }

void importText(Script& s)
{
    const std::string text = s.text();
    MimeImportMessageExA(s.message(), MIME_IMPORT_MEMORY, s.byte() & 0x3, text.data(), uint32_t(text.size()));
}

void resetMessage(Script& s) { MimeResetMessage(s.message()); }

void renewMessage(Script& s)
{
    MimeDeleteMessage(s.message());
    s.message() = MimeCreateMessage();
}

void switchMessage(Script& s) { s.other(); }

void setHeader(Script& s)
{
    const std::string name = s.headerName();
    MimeSetMessageHeaderA(s.message(), name.c_str(), s.text().c_str());
}

void setHeaderEx(Script& s)
{
    const int part = s.number();
    const std::string name = s.headerName();
    MimeSetMessageHeaderExA(s.message(), part, name.c_str(), s.text().c_str(), 0);
}

void deleteHeader(Script& s) { MimeDeleteMessageHeaderA(s.message(), s.headerName().c_str()); }

void clearHeaders(Script& s) { MimeClearMessageHeaders(s.message()); }

void readHeaders(Script& s)
{
    const int h = s.message();
    MimeGetMessageHeaderA(h, s.headerName().c_str());
    char name[64], value[256];
    const int size = 1 + s.byte() % 255;
    for (int ok = MimeGetFirstMessageHeaderA(h, name, 64, value, size), n = 0; ok > 0 && n < 64; ++n)
        ok = MimeGetNextMessageHeaderA(h, name, 64, value, size);
    const int count = MimeEnumMessageHeadersA(h, nullptr, 0);
    if (count > 0 && count < 4096) {
        std::vector<const char*> list(size_t(count), nullptr);
        const int got = MimeEnumMessageHeadersA(h, list.data(), count);
        for (int i = 0; i < got && i < count; ++i)
            if (list[size_t(i)])
                (void)std::strlen(list[size_t(i)]);
    }
    std::string all(size_t(s.byte()) * 16 + 1, '\0');
    MimeGetAllHeadersA(h, all.data(), int(all.size()));
}

void createPart(Script& s)
{
    if (++s.createdParts() > kMaxParts)
        return;
    if (s.byte() & 1)
        MimeCreateMessagePart(s.message());
    else
        MimeCreateMessagePartExA(s.message(), s.byte() % 27, s.byte() % 8, s.text().c_str());
}

void choosePart(Script& s) { MimeSetMessagePart(s.message(), s.number()); }

void deletePart(Script& s) { MimeDeleteMessagePart(s.message(), s.number()); }

void setText(Script& s)
{
    const int offset = s.number();
    MimeSetMessageTextA(s.message(), offset, s.text().c_str());
}

void readText(Script& s)
{
    const int offset = s.number();
    const int size = 1 + s.byte() % 200;
    if (s.byte() & 1) {
        std::vector<char> buffer(static_cast<size_t>(size));
        MimeGetMessageTextA(s.message(), offset, buffer.data(), size);
    } else {
        std::vector<char16_t> buffer(static_cast<size_t>(size));
        MimeGetMessageTextW(s.message(), offset, buffer.data(), size);
    }
}

void compareText(Script& s)
{
    int offset = std::max(0, s.number());
    const bool caseSensitive = s.byte() & 1;
    const std::string text = s.text();
    MimeCompareMessageTextA(s.message(), &offset, text.data(), int(text.size()), caseSensitive);
}

void clearText(Script& s) { MimeClearMessageText(s.message()); }

void attachData(Script& s)
{
    if (++s.createdParts() > kMaxParts)
        return;
    const std::string data = s.text();
    const std::string name = s.text();
    const std::string type = s.text();
    const uint32_t options = uint32_t(s.byte() % 5) | (uint32_t(s.byte() % 4) << 16);
    MimeAttachDataA(s.message(), data.empty() ? "x" : data.data(), uint32_t(std::max<size_t>(data.size(), 1)),
                    name.c_str(), type.c_str(), options);
}

void attachFile(Script& s)
{
    if (++s.createdParts() > kMaxParts)
        return;
    static const char* const kNames[] = {"a.txt", "b.bin", "c.pdf", "d", "e.png", "f.eml"};
    const std::filesystem::path file = fuzzscratch::folder() / "in" / kNames[s.byte() % std::size(kNames)];
    const std::string data = s.text();
    std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    const uint32_t options = uint32_t(s.byte() % 5) | (uint32_t(s.byte() % 4) << 16);
    if (options & 0x40000)
        MimeAttachImageA(s.message(), file.c_str(), s.text().c_str());
    else
        MimeAttachFileA(s.message(), file.c_str(), options & 0x3FFFF);
}

void enumerate(Script& s)
{
    const int h = s.message();
    if (s.byte() & 1) {
        const int count = MimeEnumAttachmentsA(h, nullptr, 0);
        if (count <= 0)
            return;
        std::vector<const char*> names(size_t(count), nullptr);
        if (MimeEnumAttachmentsA(h, names.data(), count) == count)
            for (const char* n : names)
                (void)std::strlen(n);
    } else {
        const int count = MimeEnumAttachmentsW(h, nullptr, 0);
        if (count <= 0)
            return;
        std::vector<const char16_t*> names(size_t(count), nullptr);
        if (MimeEnumAttachmentsW(h, names.data(), count) == count)
            for (const char16_t* n : names)
                (void)std::u16string_view(n).size();
    }
}

void attachmentName(Script& s)
{
    const int size = 1 + s.byte() % 64;
    std::vector<char> a(static_cast<size_t>(size));
    MimeGetAttachedFileNameA(s.message(), a.data(), size);
    std::vector<char16_t> w(static_cast<size_t>(size));
    MimeGetAttachedFileNameW(s.message(), w.data(), size);
    MimeFindAttachmentA(s.message(), s.text().c_str());
}

void extractAll(Script& s)
{
    MimeExtractAllFilesA(s.message(), outFolder().c_str(), 0);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(outFolder(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

void extractOne(Script& s)
{
    const int part = s.number();
    const std::string target = (outFolder() / "one.bin").string();
    MimeExtractFileExA(s.message(), part, nullptr, (s.byte() & 1) ? target.c_str() : nullptr, 0);
    std::error_code ec;
    std::filesystem::remove(target, ec);
}

void exportAndRead(Script& s)
{
    const uint32_t options = s.byte();
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    if (MimeExportMessageExA(s.message(), MIME_EXPORT_HGLOBAL, options, &block, &size) != 1)
        return;
    // Read into the other message: a copy that the rest of the script works on.
    MimeImportMessageExA(s.otherMessage(), MIME_IMPORT_HGLOBAL, 0, block, size);
    TvGlobalFree(block);
}

void exportToFile(Script& s)
{
    const std::string file = (outFolder() / "m.eml").string();
    MimeExportMessageA(s.message(), file.c_str());
    MimeImportMessageA(s.otherMessage(), file.c_str());
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

void readDateAndAddresses(Script& s)
{
    const int h = s.message();
    MimeGetMessageDateA(h, s.byte() & 1);
    char buffer[256];
    MimeGetMessageSenderA(h, buffer, sizeof buffer);
    const int size = MimeGetAllRecipientsA(h, nullptr, nullptr, 0);
    if (size > 0 && size < (1 << 20)) {
        std::vector<char> list(static_cast<size_t>(size));
        MimeGetAllRecipientsA(h, nullptr, list.data(), size);
    }
    if (s.byte() & 1)
        MimeSetMessageDateA(h, s.text().c_str(), 0);
}

void fileType(Script& s)
{
    const std::string extension = s.text();
    MimeSetFileContentTypeA(s.message(), s.byte() % 9, s.text().c_str(), extension.c_str());
}

std::filesystem::path storeFile() { return fuzzscratch::folder() / "out" / "store.mbx"; }

int& store(Script& s) { return s.m_stores[s.byte() & 1]; }

// A message number near the store's range: 0, 1 .. last + 1, or far off.
int storedNumber(Script& s, int h)
{
    int last = 0;
    MimeGetStoredMessageCount(h, &last);
    const int n = s.number();
    return n >= -1 && n <= 13 ? std::min(n + 1, last + 1) : n;
}

void openStore(Script& s)
{
    int& h = store(s);
    if (h != -1)
        MimeCloseMessageStore(h, 0);
    static constexpr uint32_t kAccess[] = {MIME_STORAGE_READ, MIME_STORAGE_WRITE, MIME_STORAGE_CREATE,
                                           MIME_STORAGE_WRITE | MIME_STORAGE_CREATE, MIME_STORAGE_LOCK};
    static constexpr uint32_t kForm[] = {0, MIME_STORAGE_COMPRESS, MIME_STORAGE_MAILBOX};
    const uint8_t b = s.byte();
    h = MimeOpenMessageStoreA(storeFile().c_str(), kAccess[b % 5] | kForm[(b / 5) % 3]);
}

void closeStore(Script& s)
{
    int& h = store(s);
    MimeCloseMessageStore(h, s.byte() & 1);
    h = -1;
}

void storeMessage(Script& s) { MimeStoreMessage(store(s), s.message(), 0); }

void replaceStored(Script& s)
{
    const int h = store(s);
    MimeReplaceStoredMessage(h, storedNumber(s, h), s.message(), 0);
}

void deleteStored(Script& s)
{
    const int h = store(s);
    MimeDeleteStoredMessage(h, storedNumber(s, h));
}

void purgeOrFlush(Script& s)
{
    const int h = store(s);
    if (s.byte() & 1)
        MimePurgeMessageStore(h);
    else
        MimeFlushMessageStore(h);
}

void readStored(Script& s)
{
    const int h = store(s);
    const int n = storedNumber(s, h);
    if (s.byte() & 1) {
        const int copy = MimeGetStoredMessage(h, n, MIME_COPY_STORED_MESSAGE);
        if (copy != -1)
            s.m_copies.push_back(copy);
    } else {
        MimeGetStoredMessage(h, n, 0);  // the store's own message, kept by the store
    }
}

void findStored(Script& s)
{
    const int h = store(s);
    const int n = storedNumber(s, h);
    const std::string name = s.headerName();
    MimeFindStoredMessageA(h, n, name.c_str(), s.text().c_str(), s.byte() & 0x7);
}

void copyOrConvertStore(Script& s)
{
    const std::string other = (outFolder() / "other.mbx").string();
    if (s.byte() & 1)
        MimeCopyMessageStoreA(store(s), other.c_str());
    else
        MimeConvertMessageStoreA(storeFile().c_str(), (s.byte() & 1) ? other.c_str() : "", s.byte() & 1 ? MIME_STORAGE_COMPRESS : 0);
}

// Another program cuts the store's file short, or writes a line at its end.
void touchStoreFile(Script& s)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(storeFile(), ec);
    if (ec)
        return;
    if (s.byte() & 1) {
        std::filesystem::resize_file(storeFile(), size - std::min<uintmax_t>(size, uint8_t(s.byte())), ec);
    } else {
        std::ofstream out(storeFile(), std::ios::binary | std::ios::app);
        out << s.text();
    }
}

struct Verb {
    const char* name;
    void (*run)(Script&);
};

// Append only: a verb's place is its byte in every script of the corpus.
constexpr Verb kVerbs[] = {
    {"parse a block", parseBlock},
    {"parse a header line", parseHeader},
    {"import", importText},
    {"reset", resetMessage},
    {"delete and create the message", renewMessage},
    {"switch to the other message", switchMessage},
    {"set a header", setHeader},
    {"set a header of a part", setHeaderEx},
    {"delete a header", deleteHeader},
    {"clear the headers", clearHeaders},
    {"read the headers", readHeaders},
    {"create a part", createPart},
    {"choose a part", choosePart},
    {"delete a part", deletePart},
    {"set the text", setText},
    {"read the text", readText},
    {"compare the text", compareText},
    {"clear the text", clearText},
    {"attach data", attachData},
    {"attach a file", attachFile},
    {"enumerate attachments", enumerate},
    {"attachment name and search", attachmentName},
    {"extract all", extractAll},
    {"extract one part", extractOne},
    {"export and read into the other", exportAndRead},
    {"export to a file and import it", exportToFile},
    {"date, sender, recipients", readDateAndAddresses},
    {"register a file type", fileType},
    {"open a store", openStore},
    {"close a store", closeStore},
    {"store the message", storeMessage},
    {"replace a stored message", replaceStored},
    {"delete a stored message", deleteStored},
    {"purge or flush a store", purgeOrFlush},
    {"read a stored message", readStored},
    {"find a stored message", findStored},
    {"copy or convert a store", copyOrConvertStore},
    {"cut or extend the store's file", touchStoreFile},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    if (!ready)
        return 0;
    fuzzscratch::put("script", data, 0);  // empties the private folder
    std::error_code ec;
    std::filesystem::create_directories(fuzzscratch::folder() / "in", ec);
    std::filesystem::create_directories(outFolder(), ec);
    Script s(data, size);
    s.m_messages = {MimeCreateMessage(), MimeCreateMessage()};
    for (int step = 0; step < kMaxSteps && !s.done(); ++step)
        kVerbs[s.byte() % std::size(kVerbs)].run(s);
    for (int h : s.m_stores)
        if (h != -1)
            MimeCloseMessageStore(h, 0);
    for (int h : s.m_copies)
        MimeDeleteMessage(h);
    for (int h : s.m_messages)
        MimeDeleteMessage(h);
    return 0;
}
