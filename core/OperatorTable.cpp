#include "OperatorTable.h"

#include "CDES.h"
#include "SystemError.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Log.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kNames = 0;
constexpr size_t kPasswords = 4000;
constexpr size_t kLevels = 8000;
constexpr size_t kFlags = 8400;
static_assert(kFlags + 4 * OperatorTable::kOperators == OperatorTable::kTableSize);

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

void writeField(uint8_t* p, const QString& s)
{
    std::memset(p, 0, 2 * OperatorTable::kNameChars);
    const int n = std::min<int>(s.size(), OperatorTable::kNameChars - 1);
    for (int i = 0; i < n; ++i)
        rec::putLe16(p, 2 * i, s.at(i).unicode());
}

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

bool writeAll(int fd, const uint8_t* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

}  // namespace

QString dayFileName(int year, int month, int day)
{
    return QString::asprintf("%04d%02d%02d.msg", year, month, day);
}

QString joinFolder(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    QString f = folder;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!f.endsWith(QLatin1Char('/')))
        f.append(QLatin1Char('/'));
    return f + name;
}

OperatorTable::OperatorTable() = default;

QString OperatorTable::loginFilePath() const { return joinFolder(m_dataFolder, QStringLiteral("Login.dat")); }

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

QString OperatorTable::name(int i) const { return readField(m_table.data() + kNames + 40 * i); }
QString OperatorTable::password(int i) const { return readField(m_table.data() + kPasswords + 40 * i); }
int OperatorTable::level(int i) const { return rec::les32(m_table.data(), kLevels + 4 * i); }
uint32_t OperatorTable::flags(int i) const { return rec::le32(m_table.data(), kFlags + 4 * i); }
void OperatorTable::setName(int i, const QString& s) { writeField(m_table.data() + kNames + 40 * i, s); }
void OperatorTable::setPassword(int i, const QString& s) { writeField(m_table.data() + kPasswords + 40 * i, s); }
void OperatorTable::setLevel(int i, int level) { rec::putLe32(m_table.data(), kLevels + 4 * i, uint32_t(level)); }
void OperatorTable::setFlags(int i, uint32_t f) { rec::putLe32(m_table.data(), kFlags + 4 * i, f); }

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

bool OperatorTable::LoginByName(const QString& n, const QString& p)
{
    const int i = find(n, p);
    if (i < 0)
        return false;
    m_current = i;
    return true;
}

int OperatorTable::LoadLoginFile()
{
    clear();
    m_setAside.clear();
    const QString path = loginFilePath();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        m_lastLoad = LoadResult::OpenFailed;
        ShowSystemError(err, path);
        return 0;
    }
    struct stat st{};
    ::fstat(fd, &st);
    bool rewrite = false;
    const off_t size = st.st_size;
    if (size == kOldPlainSize) {
        std::array<uint8_t, kOldPlainSize> old{};
        readAll(fd, old.data(), old.size());
        for (int i = 0; i < kOperators; ++i) {
            auto conv = [&](size_t off) {
                const char* p = reinterpret_cast<const char*>(old.data() + off);
                std::string bytes(p, strnlen(p, 20));
                std::u16string u;
                platform::toUtf16(platform::CP_ACP, bytes, u, true);
                return QString::fromStdU16String(u);
            };
            setName(i, conv(20 * i));
            setPassword(i, conv(2000 + 20 * i));
            setLevel(i, rec::les32(old.data(), 4000 + 4 * i));
            setFlags(i, rec::le32(old.data(), 4400 + 4 * i));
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
        if (rec::le32(file.data(), 0) == kMagic) {
            size_t len = kTableSize;
            std::array<uint8_t, kTableSize> plain{};
            std::span<uint8_t> in(file.data() + 4, kTableSize);
            CDES::RunDes(plain, in, len, std::span<const uint8_t>(kOperatorFileKey, 8), true, CDES::CBC);
            m_table = plain;
            m_lastLoad = LoadResult::Loaded;
        } else {
            // Not ours or damaged: leave it as it is and let nobody in.
            m_lastLoad = LoadResult::BadMagic;
        }
    } else {
        if (size > 0) {
            // A file we cannot read is kept aside before the defaults replace it.
            const QString aside = keepAside(path);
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
    if (rewrite)
        SaveLoginFile();
    return 1;
}

QString OperatorTable::keepAside(const QString& path)
{
    const QString aside = path + QStringLiteral(".unknown-%1").arg(QString::number(qint64(::time(nullptr))));
    QFile::copy(path, aside);
    m_setAside = aside;
    return aside;
}

bool OperatorTable::SaveLoginFile()
{
    // A file of another magic was left alone at load; a save (the accounts dialog) keeps it
    // aside before replacing it.
    if (m_lastLoad == LoadResult::BadMagic && QFile::exists(loginFilePath())) {
        keepAside(loginFilePath());
        m_lastLoad = LoadResult::SetAside;
    }
    std::array<uint8_t, kFileSize> file{};
    rec::putLe32(file.data(), 0, kMagic);
    std::array<uint8_t, kTableSize> plain = m_table;
    size_t len = kTableSize;
    std::span<uint8_t> out(file.data() + 4, kTableSize);
    if (!CDES::RunDes(out, plain, len, std::span<const uint8_t>(kOperatorFileKey, 8), false, CDES::CBC))
        return false;
    // Written beside and renamed into place so a crash never leaves half a table.
    const QString path = loginFilePath();
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ShowSystemError(errno, path);
        return false;
    }
    const bool ok = writeAll(fd, file.data(), file.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(tmp.constData());
        ShowSystemError(err, path);
        return false;
    }
    return true;
}

std::array<uint8_t, 100> OperatorTable::BuildOperatorRecord(uint8_t action, const uint8_t data[4]) const
{
    const platform::LocalTime t = platform::Clock::current().now();
    std::array<uint8_t, 100> r{};
    r[3] = uint8_t(t.second);
    r[4] = uint8_t(t.minute);
    r[5] = uint8_t(t.hour);
    r[6] = uint8_t(t.weekday + 1);
    r[7] = uint8_t(t.day);
    r[8] = uint8_t(t.month);
    r[9] = uint8_t(t.year % 100);
    r[10] = action;
    r[11] = 0xAA;
    // The name field holds ten characters; a longer name is cut, never written past it.
    const QString n = name(m_current);
    for (int i = 0; i < 10 && i < n.size(); ++i)
        rec::putLe16(r.data(), 12 + 2 * i, n.at(i).unicode());
    if (data)
        std::memcpy(r.data() + 32, data, 4);
    r[80] = 0xAA;
    r[81] = 0x55;
    r[96] = uint8_t(m_current);
    return r;
}

bool OperatorTable::WriteOperatorRecord(uint8_t action, const uint8_t data[4])
{
    const auto r = BuildOperatorRecord(action, data);
    if (m_sqlSink)
        return m_sqlSink(r, m_current);
    const platform::LocalTime t = platform::Clock::current().now();
    const QString path = joinFolder(m_eventFolder, dayFileName(t.year, t.month, t.day));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        platform::logLine("operators", QStringLiteral("cannot append to %1: %2").arg(path, systemErrorText(errno)));
        return false;
    }
    const bool ok = ::write(fd, r.data(), r.size()) == ssize_t(r.size());
    ::close(fd);
    return ok;
}
