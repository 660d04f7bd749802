/*
 * Converts an account between its fields and a record of fixed layout, and applies the scrambling
 * used on the file and on the SQL password. A file is scrambled as a whole record of bytes, a
 * password as a string of 16-bit units; both XOR with the same repeating key. decodeFile yields a
 * plain record, which Account::fromRecord can then read.
 */
#include "monitor/EmailRecord.h"

#include "platform/Bytes.h"

#include <algorithm>

namespace email {

namespace {

QString field(const uint8_t* r, size_t off, size_t chars)
{
    // Within the field: a full field without a terminator stops at its end.
    return QString::fromStdU16String(rec::utf16Field(r, off, chars));
}

void putField(uint8_t* r, size_t off, size_t chars, const QString& s)
{
    rec::putUtf16Field(r, off, chars, s.toStdU16String());
}

}  // namespace

// Every byte has its top bit set, so an ASCII character XORed with it always lands beyond ASCII.
// At i = 1, 37 + 0x5B is 0x80, which masks to 0 and gives 0x80. Changing the formula would make
// accounts already stored unreadable.
const std::array<uint8_t, 93>& key()
{
    static const std::array<uint8_t, 93> k = [] {
        std::array<uint8_t, 93> a{};
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = uint8_t(0x80 | ((i * 37 + 0x5B) & 0x7F));
        return a;
    }();
    return k;
}

// XOR undoes itself, so the same call scrambles and unscrambles. The key starts over at each call,
// so pass the whole record, not pieces of it.
void scramble(std::span<uint8_t> bytes)
{
    const auto& k = key();
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] ^= k[i % k.size()];
}

QString scramblePassword(const QString& plain)
{
    const auto& k = key();
    QString out;
    const qsizetype n = std::min<qsizetype>(plain.size(), 60);
    for (qsizetype i = 0; i < n; ++i)
        out.append(QChar(char16_t(plain[i].unicode() ^ k[size_t(i) % k.size()])));
    // Keeps an empty password distinct from an empty column: the single unit unscrambles to 0,
    // which unscramblePassword drops.
    if (out.isEmpty())
        out.append(QChar(char16_t(k[0])));  // the terminator, transformed
    return out;
}

QString unscramblePassword(const QString& stored, int maxChars)
{
    // By length: a character that scrambles to 0 is still part of the text; the transformed
    // terminator (0 after unscrambling) ends it.
    const auto& k = key();
    QString out;
    for (qsizetype i = 0; i < stored.size() && i < 80; ++i) {
        const char16_t c = char16_t(stored[i].unicode() ^ k[size_t(i) % k.size()]);
        // A 0 ends the text just in the last place; an earlier one is kept as a character.
        if (c == 0 && i == stored.size() - 1)
            break;
        out.append(QChar(c));
    }
    return out.left(maxChars);
}

Account Account::fromRecord(const uint8_t* r)
{
    Account a;
    a.bAuth = rec::le32(r, Layout::bAuth);
    a.Password = field(r, Layout::Password, Layout::PasswordChars);
    a.HostName = field(r, Layout::HostName, Layout::TextChars);
    a.UserName = field(r, Layout::UserName, Layout::TextChars);
    a.MailFrom = field(r, Layout::MailFrom, Layout::TextChars);
    a.Mailto = field(r, Layout::Mailto, Layout::TextChars);
    a.Ccto = field(r, Layout::Ccto, Layout::TextChars);
    a.nHostPort = rec::les32(r, Layout::nHostPort);
    a.nTimeout = rec::les32(r, Layout::nTimeout);
    a.dwOptions = rec::le32(r, Layout::dwOptions);
    return a;
}

// Clearing first leaves no remains of a longer earlier text behind a shorter one. The result is
// plain and must be scrambled before it goes to the file.
void Account::toRecord(uint8_t* r) const
{
    std::fill(r, r + Layout::Size, uint8_t(0));
    rec::putLe32(r, Layout::bAuth, bAuth);
    putField(r, Layout::Password, Layout::PasswordChars, Password);
    putField(r, Layout::HostName, Layout::TextChars, HostName);
    putField(r, Layout::UserName, Layout::TextChars, UserName);
    putField(r, Layout::MailFrom, Layout::TextChars, MailFrom);
    putField(r, Layout::Mailto, Layout::TextChars, Mailto);
    putField(r, Layout::Ccto, Layout::TextChars, Ccto);
    rec::putLe32(r, Layout::nHostPort, uint32_t(nHostPort));
    rec::putLe32(r, Layout::nTimeout, uint32_t(nTimeout));
    rec::putLe32(r, Layout::dwOptions, dwOptions);
}

Account Account::fileDefaults()
{
    Account a;
    a.bAuth = 1;
    a.Password = QStringLiteral("tarnwick");
    a.HostName = QStringLiteral("mail.example.net");
    a.UserName = QStringLiteral("email_user");
    a.MailFrom = QStringLiteral("my_email");
    a.nHostPort = 25;
    a.nTimeout = 20;
    a.dwOptions = 0;
    return a;
}

// On a wrong length, out is left untouched, so a caller can fill it with a fallback beforehand.
bool decodeFile(std::span<const uint8_t> bytes, Record& out)
{
    if (bytes.size() != Layout::Size)
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    scramble(out);
    return true;
}

}  // namespace email
