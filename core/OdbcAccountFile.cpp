#include "core/OdbcAccountFile.h"

#include "platform/AtomicFile.h"
#include "platform/Bytes.h"
#include "platform/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Field order in the block.
constexpr int kUserName = 0, kAdminName = 1, kUserPassword = 2, kAdminPassword = 3;

// A keystream of our own (xorshift) mixed with the byte's position: reversible and enough to
// keep the passwords from being read at a glance.
uint8_t keyByte(uint32_t& state, int i)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return uint8_t(state >> 11) ^ uint8_t(i * 0x3B);
}

int openFile(const QString& path)
{
    // The database accounts' passwords: made for the owner alone; a file that others may read
    // loses that permission (whatever else an administrator set stays). Never through a link:
    // the mode would be set on whatever file it leads to.
    int fd = platform::storefile::openRegular(path, O_RDWR | O_CREAT, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXO))
        ::fchmod(fd, st.st_mode & 0770);
    return fd;
}

}  // namespace

QString OdbcAccountFile::defaultUserName() { return QStringLiteral("root"); }
QString OdbcAccountFile::defaultUserPassword() { return QStringLiteral("qelmo"); }
QString OdbcAccountFile::defaultAdminName() { return QStringLiteral("Kob_obsu1"); }
QString OdbcAccountFile::defaultAdminPassword() { return QStringLiteral("Kob#qelmo"); }

OdbcAccountFile::OdbcAccountFile()
{
    setField(kUserName, defaultUserName());
    setField(kUserPassword, defaultUserPassword());
    setField(kAdminName, defaultAdminName());
    setField(kAdminPassword, defaultAdminPassword());
}

void OdbcAccountFile::setField(int index, const QString& text)
{
    char16_t* f = m_block.data() + index * kFieldChars;
    std::fill(f, f + kFieldChars, u'\0');
    const int n = std::min<int>(int(text.size()), kFieldChars - 1);
    std::memcpy(f, text.utf16(), size_t(n) * 2);
}

QString OdbcAccountFile::field(int index) const
{
    const char16_t* f = m_block.data() + index * kFieldChars;
    int n = 0;
    while (n < kFieldChars && f[n])
        ++n;
    return QString::fromUtf16(f, n);
}

QString OdbcAccountFile::Name(int account) const { return field(account == AdminAccount ? kAdminName : kUserName); }

QString OdbcAccountFile::Password(int account) const
{
    return field(account == AdminAccount ? kAdminPassword : kUserPassword);
}

void OdbcAccountFile::SetName(int account, const QString& name)
{
    setField(account == AdminAccount ? kAdminName : kUserName, name.left(kMaxInputChars));
}

void OdbcAccountFile::SetPassword(int account, const QString& password)
{
    setField(account == AdminAccount ? kAdminPassword : kUserPassword, password.left(kMaxInputChars));
}

QByteArray OdbcAccountFile::Block() const
{
    QByteArray b(kBlockBytes, '\0');
    for (int i = 0; i < int(m_block.size()); ++i)
        rec::putLe16(reinterpret_cast<uint8_t*>(b.data()), size_t(i) * 2, m_block[size_t(i)]);
    return b;
}

QByteArray OdbcAccountFile::Scramble(const QByteArray& plain)
{
    QByteArray out = plain;
    uint32_t state = 0x9E3779B9u;
    uint8_t prev = 0xA5;
    for (int i = 0; i < out.size(); ++i) {
        const uint8_t c = uint8_t(uint8_t(out[i]) ^ keyByte(state, i) ^ prev);
        out[i] = char(c);
        prev = c;
    }
    return out;
}

QByteArray OdbcAccountFile::Unscramble(const QByteArray& scrambled)
{
    QByteArray out = scrambled;
    uint32_t state = 0x9E3779B9u;
    uint8_t prev = 0xA5;
    for (int i = 0; i < out.size(); ++i) {
        const uint8_t c = uint8_t(scrambled[i]);
        out[i] = char(c ^ keyByte(state, i) ^ prev);
        prev = c;
    }
    return out;
}

bool OdbcAccountFile::Load(const QString& path)
{
    m_path = path;
    m_block = OdbcAccountFile().m_block;
    const int fd = openFile(path);
    if (fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(path, platform::storefile::reasonText(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == kBlockBytes) {
        QByteArray raw(kBlockBytes, '\0');
        if (::pread(fd, raw.data(), kBlockBytes, 0) == kBlockBytes) {
            const QByteArray plain = Unscramble(raw);
            for (int i = 0; i < int(m_block.size()); ++i)
                m_block[size_t(i)] = rec::le16(reinterpret_cast<const uint8_t*>(plain.constData()), size_t(i) * 2);
        }
    }
    ::close(fd);
    return true;
}

bool OdbcAccountFile::Save() const
{
    // Replaced whole (temporary file, flush, rename), so a crash leaves the old accounts or the
    // new ones; private, so the passwords stay the owner's.
    const QByteArray raw = Scramble(Block());
    int error = 0;
    if (platform::replaceFile(m_path.toStdString(), std::string_view(raw.constData(), size_t(raw.size())), &error,
                              platform::FileAccess::Private))
        return true;
    m_error = QString::fromLocal8Bit(std::strerror(error ? error : EIO));
    return false;
}
