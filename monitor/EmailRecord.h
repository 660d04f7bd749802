#pragma once
// The alert e-mail account's 676-byte record: its offsets in one table, its fields, and the
// scrambling of the account file and the password column (the key is this program's own).
// Qt Core only, so the fuzz build can take it alone.
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace email {

// Field offsets of the record; texts are UTF-16, NUL-terminated within their field.
struct Layout {
    static constexpr size_t bAuth = 0;
    static constexpr size_t Password = 4;   // 30 characters (29 and the terminator)
    static constexpr size_t HostName = 64;  // 60 characters each from here
    static constexpr size_t UserName = 184;
    static constexpr size_t MailFrom = 304;
    static constexpr size_t Mailto = 424;
    static constexpr size_t Ccto = 544;
    static constexpr size_t nHostPort = 664;
    static constexpr size_t nTimeout = 668;
    static constexpr size_t dwOptions = 672;
    static constexpr size_t Size = 676;
    static constexpr size_t PasswordChars = 30;
    static constexpr size_t TextChars = 60;
};
static_assert(Layout::Password + 2 * Layout::PasswordChars == Layout::HostName);
static_assert(Layout::HostName + 2 * Layout::TextChars == Layout::UserName);
static_assert(Layout::UserName + 2 * Layout::TextChars == Layout::MailFrom);
static_assert(Layout::MailFrom + 2 * Layout::TextChars == Layout::Mailto);
static_assert(Layout::Mailto + 2 * Layout::TextChars == Layout::Ccto);
static_assert(Layout::Ccto + 2 * Layout::TextChars == Layout::nHostPort);
static_assert(Layout::dwOptions + 4 == Layout::Size);

using Record = std::array<uint8_t, Layout::Size>;

// The 93-byte key: every byte has its top bit set, so an ASCII character never scrambles to 0,
// and byte 0 is nonzero, so an empty password still stores one character.
const std::array<uint8_t, 93>& key();
// Byte i XOR key[i mod 93] (its own inverse).
void scramble(std::span<uint8_t> bytes);
// The password column's form: character i XOR key[i]; the first character always, so an
// empty password is one character.
QString scramblePassword(const QString& plain);
QString unscramblePassword(const QString& stored, int maxChars = 29);

// The record as fields and back. Texts are read within their field; writing cuts them.
struct Account {
    uint32_t bAuth = 0;
    QString Password, HostName, UserName, MailFrom, Mailto, Ccto;
    int32_t nHostPort = 0;
    int32_t nTimeout = 0;
    uint32_t dwOptions = 0;

    bool operator==(const Account&) const = default;
    static Account fromRecord(const uint8_t* record);
    void toRecord(uint8_t* record) const;
    // The defaults of a new file record.
    static Account fileDefaults();
};

// Reads an account file's bytes: only a file of exactly 676 bytes is one.
bool decodeFile(std::span<const uint8_t> bytes, Record& out);

}  // namespace email
