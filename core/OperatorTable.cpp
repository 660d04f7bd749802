/*
 * Keeps the operators' names, passwords, levels and flags in one byte block, stores that block as
 * an encrypted file, and writes event records in the name of the current operator. The accessors
 * work on the block at fixed offsets, so the table in memory and the decrypted file content are
 * the same bytes. LoadLoginFile comes first, as its result in m_lastLoad decides how later saves
 * and refreshes treat the file. LoginByName sets m_current, from which the records take their
 * index and name.
 */
#include "core/OperatorTable.h"
#include "core/OperatorFileCipher.h"

#include "core/CDES.h"
#include "core/DataFolder.h"
#include "core/OperatorRecord.h"
#include "core/SystemError.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// The table: names and passwords of 20 UTF-16 characters, then 32-bit levels and flags.
constexpr size_t kFieldBytes = 2 * OperatorTable::kNameChars;
// The checks below tie the offsets together: 100 operators at 40 bytes make 4000 for the names and
// as much for the passwords, then 400 each for levels and flags, 8800 in all. The magic in front
// makes the file 8804.
constexpr size_t kNames = 0;
constexpr size_t kPasswords = 4000;
constexpr size_t kLevels = 8000;
constexpr size_t kFlags = 8400;
static_assert(kNames + kFieldBytes * OperatorTable::kOperators == kPasswords);
static_assert(kPasswords + kFieldBytes * OperatorTable::kOperators == kLevels);
static_assert(kLevels + 4 * OperatorTable::kOperators == kFlags);
static_assert(kFlags + 4 * OperatorTable::kOperators == OperatorTable::kTableSize);
static_assert(4 + OperatorTable::kTableSize == OperatorTable::kFileSize);

// The older plain form: names and passwords of 20 8-bit characters.
constexpr size_t kOldFieldBytes = 20;
// The same 100 operators take 4800 bytes here. LoadLoginFile tells this form from the others by
// size alone, so the sizes must stay different.
constexpr size_t kOldNames = 0;
constexpr size_t kOldPasswords = 2000;
constexpr size_t kOldLevels = 4000;
constexpr size_t kOldFlags = 4400;
static_assert(kOldNames + kOldFieldBytes * OperatorTable::kOperators == kOldPasswords);
static_assert(kOldPasswords + kOldFieldBytes * OperatorTable::kOperators == kOldLevels);
static_assert(kOldLevels + 4 * OperatorTable::kOperators == kOldFlags);
static_assert(kOldFlags + 4 * OperatorTable::kOperators == OperatorTable::kOldPlainSize);

// Stops at the first zero, or after 20 characters when the field is full, so a field without a
// terminator does not run into the next one.
QString readField(const uint8_t* p)
{
    QString s;
    for (int i = 0; i < OperatorTable::kNameChars; ++i) {
        const char16_t c = rec::le16(p, 2 * i);
        if (c == 0)
            break;
        s.append(QChar(c));
    }
    return s;
}

// Clears the field first, so nothing of a longer old name stays behind a shorter one. At most 19
// characters are kept, which leaves a zero at the end: a name of 25 characters is stored as its
// first 19.
void writeField(uint8_t* p, const QString& s)
{
    std::memset(p, 0, 2 * OperatorTable::kNameChars);
    const int n = std::min<int>(s.size(), OperatorTable::kNameChars - 1);
    for (int i = 0; i < n; ++i)
        rec::putLe16(p, 2 * i, s.at(i).unicode());
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped; an error or
// an early end of file gives false.
bool readAll(int fd, uint8_t* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buf + done, n - done, off_t(done));
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

}  // namespace

OperatorTable::OperatorTable() = default;

QString OperatorTable::loginFilePath() const { return DataFolder::join(m_dataFolder, DataFolder::loginFile()); }

void OperatorTable::clear() { m_table.fill(0); }

void OperatorTable::setDefaults()
{
    clear();
    auto put = [this](int i, const char* n, int level, uint32_t flags) {
        setName(i, QString::fromLatin1(n));
        setPassword(i, QString::fromLatin1(n));
        setLevel(i, level);
        setFlags(i, flags);
    };
    put(0, "plome", 0, 0x01);
    put(1, "tandreviel", 63, 0xFFFFFF7F);
    put(99, "brenu", 63, 0xFFFFFF7F);
}

// The index is not checked here and must be 0 to 99: the names end where the passwords begin, so
// name(100) would already read the first password.
QString OperatorTable::name(int i) const { return readField(m_table.data() + kNames + kFieldBytes * i); }
QString OperatorTable::password(int i) const { return readField(m_table.data() + kPasswords + kFieldBytes * i); }
int OperatorTable::level(int i) const { return rec::les32(m_table.data(), kLevels + 4 * i); }
uint32_t OperatorTable::flags(int i) const { return rec::le32(m_table.data(), kFlags + 4 * i); }
void OperatorTable::setName(int i, const QString& s) { writeField(m_table.data() + kNames + kFieldBytes * i, s); }
void OperatorTable::setPassword(int i, const QString& s)
{
    writeField(m_table.data() + kPasswords + kFieldBytes * i, s);
}
void OperatorTable::setLevel(int i, int level) { rec::putLe32(m_table.data(), kLevels + 4 * i, uint32_t(level)); }
void OperatorTable::setFlags(int i, uint32_t f) { rec::putLe32(m_table.data(), kFlags + 4 * i, f); }

// An empty name or password finds nobody, which also keeps unused slots from matching, as these
// read as empty text. The comparison minds case, and of two equal entries the lower index wins.
int OperatorTable::find(const QString& typedName, const QString& typedPassword) const
{
    // Compared whole: the dialog's edits already hold at most 17 characters, and a longer
    // name or password from the command line must not match by its first 17.
    const QString& n = typedName;
    const QString& p = typedPassword;
    if (n.isEmpty() || p.isEmpty())
        return -1;
    for (int i = 0; i < kOperators; ++i)
        if (name(i) == n && password(i) == p)
            return i;
    return -1;
}

// m_current changes only on success, so a failed try leaves the former operator in place for the
// records.
bool OperatorTable::LoginByName(const QString& n, const QString& p)
{
    const int i = find(n, p);
    if (i < 0)
        return false;
    m_current = i;
    return true;
}

namespace {

OperatorFileCipher* g_cipher = nullptr;

bool fileCipher(std::span<uint8_t> out, std::span<uint8_t> in, bool decrypt)
{
    return OperatorFileCipher::current().run(out, in, decrypt);
}

}  // namespace

bool OperatorFileCipher::run(std::span<uint8_t> out, std::span<uint8_t> in, bool decrypt)
{
    size_t len = in.size();
    return CDES::RunDes(out, in, len, std::span<const uint8_t>(kOperatorFileKey, 8), decrypt, CDES::CBC) == 1;
}

OperatorFileCipher& OperatorFileCipher::current()
{
    static OperatorFileCipher des;
    return g_cipher ? *g_cipher : des;
}

void OperatorFileCipher::install(OperatorFileCipher* cipher) { g_cipher = cipher; }

// Returns 0 only when the file could not be opened. A foreign magic gives 1 with an empty table,
// in which find() matches nobody, so only m_lastLoad tells that case from a good load. The table
// is cleared first, so no operators of an earlier load survive a failure.
int OperatorTable::LoadLoginFile()
{
    clear();
    m_setAside.clear();
    const QString path = loginFilePath();
    // The operators' passwords: a file made here is for its owner alone, and one reached
    // through a link is refused (it would read or make a file wherever the link leads).
    const int fd = platform::storefile::openRegular(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        const int err = errno;
        m_lastLoad = LoadResult::OpenFailed;
        if (platform::storefile::refused(err))  // the system's text would not say what is wrong
            platform::MessageBox(QStringLiteral("The operator file %1 was not opened: %2.")
                                     .arg(path, platform::storefile::reasonText(err)),
                                 path, platform::MB_OK | platform::MB_ICONERROR);
        else
            ShowSystemError(err, path);
        return 0;
    }
    struct stat st {};
    ::fstat(fd, &st);
    bool rewrite = false;
    // The size picks the form: 4800 is the old plain one, 8800 the table without magic or cipher,
    // 8804 the present one, and 0 a file that O_CREAT has just made or that was empty.
    const off_t size = st.st_size;
    if (size == kOldPlainSize) {
        std::array<uint8_t, kOldPlainSize> old{};
        readAll(fd, old.data(), old.size());
        for (int i = 0; i < kOperators; ++i) {
            // An old field that uses all 20 bytes has no terminator, so strnlen sets the bound.
            // The setters then keep at most 19 characters of the result.
            auto conv = [&](size_t off) {
                const char* p = reinterpret_cast<const char*>(old.data() + off);
                std::string bytes(p, strnlen(p, kOldFieldBytes));
                std::u16string u;
                platform::toUtf16(platform::CP_ACP, bytes, u, true);
                return QString::fromStdU16String(u);
            };
            setName(i, conv(kOldNames + kOldFieldBytes * i));
            setPassword(i, conv(kOldPasswords + kOldFieldBytes * i));
            setLevel(i, rec::les32(old.data(), kOldLevels + 4 * i));
            setFlags(i, rec::le32(old.data(), kOldFlags + 4 * i));
        }
        rewrite = true;
        m_lastLoad = LoadResult::Converted;
    } else if (size == kTableSize) {
        readAll(fd, m_table.data(), m_table.size());
        rewrite = true;
        m_lastLoad = LoadResult::Converted;
    } else if (size == kFileSize) {
        std::array<uint8_t, kFileSize> file{};
        readAll(fd, file.data(), file.size());
        // The magic stands unencrypted in front, so a foreign file is recognised before anything
        // is decrypted. Neither outcome sets rewrite, so the file is not written here.
        if (rec::le32(file.data(), 0) == kMagic) {
            std::array<uint8_t, kTableSize> plain{};
            std::span<uint8_t> in(file.data() + 4, kTableSize);
            fileCipher(plain, in, true);
            m_table = plain;
            m_lastLoad = LoadResult::Loaded;
        } else {
            // Not ours or damaged: leave it as it is and let nobody in.
            m_lastLoad = LoadResult::BadMagic;
        }
    } else {
        if (size > 0) {
            // A file we cannot read is kept aside before the defaults replace it; when no copy
            // can be made it stays as it is and nobody is let in, as with a foreign magic.
            const QString aside = keepAside(path);
            if (aside.isEmpty()) {
                m_lastLoad = LoadResult::BadMagic;
                platform::logLine("operators", QStringLiteral("%1 has an unknown length (%2 bytes) and could not be "
                                                              "kept aside; left as it is")
                                                   .arg(path)
                                                   .arg(qint64(size)));
                ::close(fd);
                return 1;
            }
            m_lastLoad = LoadResult::SetAside;
            platform::logLine("operators", QStringLiteral("%1 has an unknown length (%2 bytes); kept as %3")
                                               .arg(path)
                                               .arg(qint64(size))
                                               .arg(aside));
        } else {
            m_lastLoad = LoadResult::Created;
        }
        setDefaults();
        rewrite = true;
    }
    ::close(fd);
    // Saved after the close, as the save puts a new file in place and does not use fd.
    // SaveLoginFile reads m_lastLoad, so the branches above must have set it by now.
    if (rewrite)
        SaveLoginFile();
    return 1;
}

QString OperatorTable::keepAside(const QString& path)
{
    m_setAside = platform::storefile::keepAside(path);
    return m_setAside;
}

// An empty result means that the cipher failed; SaveLoginFile then writes nothing. The cipher
// takes a writable input, hence the copy of the table.
QByteArray OperatorTable::fileBytes(const std::array<uint8_t, kTableSize>& table)
{
    std::array<uint8_t, kFileSize> file{};
    rec::putLe32(file.data(), 0, kMagic);
    std::array<uint8_t, kTableSize> plain = table;
    std::span<uint8_t> out(file.data() + 4, kTableSize);
    if (!fileCipher(out, plain, false))
        return {};
    return QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
}

// The reverse of fileBytes. After false the content of table is not to be used, which is why the
// callers pass a buffer of their own and not m_table.
bool OperatorTable::tableOf(const QByteArray& file, std::array<uint8_t, kTableSize>& table)
{
    if (file.size() != kFileSize)
        return false;
    std::array<uint8_t, kFileSize> bytes{};
    std::memcpy(bytes.data(), file.constData(), bytes.size());
    if (rec::le32(bytes.data(), 0) != kMagic)
        return false;
    std::span<uint8_t> in(bytes.data() + 4, kTableSize);
    return fileCipher(table, in, true);
}

bool OperatorTable::SaveLoginFile()
{
    // A file of another magic was left alone at load; a save (the accounts dialog) keeps it
    // aside before replacing it.
    if (m_lastLoad == LoadResult::BadMagic && platform::storefile::exists(loginFilePath())) {
        keepAside(loginFilePath());
        m_lastLoad = LoadResult::SetAside;
    }
    const QByteArray file = fileBytes(m_table);
    // Written beside and renamed into place so a crash never leaves half a table.
    return !file.isEmpty() && platform::storefile::replacePrivate(loginFilePath(), file);
}

// Takes in what another station may have saved. m_table is replaced only after size, magic and
// cipher have passed, so a failure keeps the operators in memory. m_current stays the same index
// and so means whoever holds that slot in the new table.
bool OperatorTable::RefreshFromFile()
{
    std::array<uint8_t, kTableSize> table{};
    const std::optional<QByteArray> file = platform::storefile::readAll(loginFilePath(), kFileSize);
    if (m_lastLoad == LoadResult::BadMagic || !file || !tableOf(*file, table))
        return false;
    m_table = table;
    return true;
}

// Merges by operator: before is what the dialog read, after is what it made of it, and the file
// may have changed meanwhile. If before has level 10 and after has 20, a file with 10 or 20 ends
// at 20 without a question, while a file with 15 calls overwrite. Operators not changed here keep
// what the file holds.
bool OperatorTable::SaveChangedOperators(const std::array<uint8_t, kTableSize>& before,
                                         const std::array<uint8_t, kTableSize>& after,
                                         const std::function<bool(int index)>& overwrite)
{
    // A file not read as ours at load is no table to put operators into: saved whole, as at
    // its first save.
    if (m_lastLoad == LoadResult::BadMagic || fileBytes(after).isEmpty()) {
        m_table = after;
        return SaveLoginFile();
    }
    OperatorTable was, now;
    was.setBytes(before);
    now.setBytes(after);
    // The four fields are compared and copied as one, so a level changed here and a password
    // changed elsewhere are a conflict and are not combined.
    auto entry = [](const OperatorTable& t, int i) {
        return std::tuple(t.name(i), t.password(i), t.level(i), t.flags(i));
    };
    std::array<uint8_t, kTableSize> stored{};
    std::map<int, bool> answered;  // asked once per operator, however often the merge runs
    const auto merge = [&](const std::optional<QByteArray>& held) {
        OperatorTable t;
        std::array<uint8_t, kTableSize> table{};
        // What the file holds, or (unreadable as a table) the dialog's table whole.
        const bool read = held && tableOf(*held, table);
        t.setBytes(read ? table : after);
        for (int i = 0; i < kOperators; ++i)
            if (entry(was, i) != entry(now, i)) {
                // Changed here and by another station since the dialog read it: theirs stays
                // unless the operator chose to overwrite it.
                if (read && entry(t, i) != entry(was, i) && entry(t, i) != entry(now, i)) {
                    // Without an overwrite function the answer is no, and the other station's
                    // entry stays.
                    if (!answered.contains(i))
                        answered[i] = overwrite && overwrite(i);
                    if (!answered[i])
                        continue;
                }
                t.setName(i, now.name(i));
                t.setPassword(i, now.password(i));
                t.setLevel(i, now.level(i));
                t.setFlags(i, now.flags(i));
            }
        stored = t.bytes();
        return fileBytes(stored);
    };
    if (!platform::storefile::updateMerged(loginFilePath(), merge, platform::FileAccess::Private))
        return false;
    // Memory follows the file only after the update has succeeded, and then includes the changes
    // of other stations.
    m_table = stored;
    return true;
}

// The clock counts weekdays from 0 and the record from 1 for Sunday, so a Wednesday goes from 3 to
// 4. The record holds only the first ten characters of the name.
EventRecord::Bytes OperatorTable::BuildOperatorRecord(uint8_t action, const uint8_t data[4]) const
{
    const platform::LocalTime t = platform::Clock::current().now();
    return OperatorRecord::build(action, name(m_current), m_current, t.year, t.month, t.day, t.hour, t.minute, t.second,
                                 t.weekday + 1, data);
}

// With a sink set the record goes there alone and the sink's result is returned; otherwise it is
// added to the file of the day.
bool OperatorTable::WriteOperatorRecord(uint8_t action, const uint8_t data[4])
{
    const auto r = BuildOperatorRecord(action, data);
    if (m_sqlSink)
        return m_sqlSink(r, m_current);
    const platform::LocalTime t = platform::Clock::current().now();
    const QString path = DataFolder::join(m_eventFolder, DataFolder::dayFileName(t.year, t.month, t.day));
    // A link planted in the day's place is refused, never written through.
    const int fd = platform::storefile::openRegular(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        const int err = errno;
        platform::logLine("operators",
                          QStringLiteral("cannot append to %1: %2").arg(path, platform::storefile::reasonText(err)));
        if (platform::storefile::refused(err))  // the record would be lost without a word
            platform::storefile::tellNotOpened(path, err);
        return false;
    }
    const bool ok = ::write(fd, r.data(), r.size()) == ssize_t(r.size());
    ::close(fd);
    return ok;
}
