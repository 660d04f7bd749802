#pragma once
// The framework's archive stream over a file: raw bytes, little-endian numbers and strings
// with a length prefix (a byte; 0xFF then a 16-bit length; 0xFFFF then a 32-bit one; UTF-16
// text is marked by 0xFF 0xFFFE before the length). Classes that serialise themselves take
// one; a short read throws ArchiveError, which the callers turn into their failure result.
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace platform {

struct ArchiveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CArchive {
public:
    enum Mode { load = 1, store = 0 };
    CArchive(QIODevice* file, Mode mode) : m_file(file), m_mode(mode) {}

    bool IsLoading() const { return m_mode == load; }
    bool IsStoring() const { return m_mode == store; }
    QIODevice* GetFile() const { return m_file; }
    void Flush() {}

    // Reads up to count bytes; the number read.
    qint64 Read(void* buffer, qint64 count);
    // Writes all bytes or throws.
    void Write(const void* buffer, qint64 count);

    CArchive& operator<<(uint32_t v);
    CArchive& operator<<(int32_t v) { return *this << uint32_t(v); }
    CArchive& operator>>(uint32_t& v);
    CArchive& operator>>(int32_t& v);
    void WriteString(const QString& s);  // written as UTF-16 text
    QString ReadString();                // accepts the 8-bit and the UTF-16 forms

private:
    void readExact(void* buffer, qint64 count);
    QIODevice* m_file;
    Mode m_mode;
};

}  // namespace platform
