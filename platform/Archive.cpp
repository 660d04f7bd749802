/*
 * Turns numbers and strings into bytes on a QIODevice and back. The number operators and the
 * string methods all go through Write and readExact, which throw ArchiveError unless the full
 * count is transferred. Nothing is rewound on a throw, so the device stays wherever the failed
 * call left it.
 */
#include "platform/Archive.h"

#include "platform/Bytes.h"

#include <vector>

namespace platform {

qint64 CArchive::Read(void* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    qint64 done = 0;
    // A device may hand over less than asked, so reading goes on until count is met; end of data
    // and an error both end it with a partial count.
    while (done < count) {
        const qint64 n = m_file->read(static_cast<char*>(buffer) + done, count - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void CArchive::readExact(void* buffer, qint64 count)
{
    if (Read(buffer, count) != count)
        throw ArchiveError("archive ended early");
}

void CArchive::Write(const void* buffer, qint64 count)
{
    if (count > 0 && m_file->write(static_cast<const char*>(buffer), count) != count)
        throw ArchiveError("archive write failed");
}

CArchive& CArchive::operator<<(uint32_t v)
{
    uint8_t b[4];
    rec::putLe32(b, 0, v);
    Write(b, 4);
    return *this;
}

CArchive& CArchive::operator>>(uint32_t& v)
{
    uint8_t b[4];
    readExact(b, 4);
    v = rec::le32(b, 0);
    return *this;
}

CArchive& CArchive::operator>>(int32_t& v)
{
    uint32_t u;
    *this >> u;
    // Undoes the cast made when storing: -1 travels as 0xFFFFFFFF and comes back as -1.
    v = int32_t(u);
    return *this;
}

void CArchive::WriteString(const QString& s)
{
    std::vector<uint8_t> out{0xFF, 0xFE, 0xFF};
    const uint32_t n = uint32_t(s.size());
    auto put16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    if (n < 0xFF) {
        out.push_back(uint8_t(n));
    } else if (n < 0xFFFE) {
        // 300 characters give FF, then 2C 01. Length 0xFFFE must take the 32-bit form, because
        // ReadString takes that 16-bit value for the UTF-16 mark.
        out.push_back(0xFF);
        put16(uint16_t(n));
    } else {
        out.push_back(0xFF);
        put16(0xFFFF);
        put16(uint16_t(n));
        put16(uint16_t(n >> 16));
    }
    for (QChar c : s)
        put16(c.unicode());
    Write(out.data(), qint64(out.size()));
}

QString CArchive::ReadString()
{
    bool wide = false;
    auto readLength = [&]() -> uint32_t {
        uint8_t b[4];
        readExact(b, 1);
        if (b[0] < 0xFF)
            return b[0];
        readExact(b, 2);
        const uint16_t w = rec::le16(b, 0);
        if (w == 0xFFFE) {
            wide = true;
            // UINT32_MAX alone could be a stored 32-bit length; only together with wide does it
            // mean that a second length must be read.
            return UINT32_MAX;  // the real length follows
        }
        if (w < 0xFFFF)
            return w;
        readExact(b, 4);
        return rec::le32(b, 0);
    };
    uint32_t n = readLength();
    if (n == UINT32_MAX && wide)
        n = readLength();
    // The length comes from outside: read in pieces so a false length cannot claim memory.
    QByteArray bytes;
    // Widened to 64 bits before doubling, as a large n times 2 would wrap in 32.
    const qint64 total = qint64(n) * (wide ? 2 : 1);
    while (bytes.size() < total) {
        char chunk[4096];
        const qint64 want = std::min<qint64>(sizeof chunk, total - bytes.size());
        readExact(chunk, want);
        bytes.append(chunk, want);
    }
    if (wide)
        return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    return QString::fromLatin1(bytes);
}

}  // namespace platform
