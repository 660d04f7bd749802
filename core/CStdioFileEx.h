#pragma once
// Line-oriented text file for imports, exports and reports. Text is UTF-16 in memory; in the
// file it is either UTF-16LE (a 0xFF 0xFE mark is detected when reading and written when
// asked) or 8-bit text in a chosen code page, UTF-8 included (then written with its mark).
// The file is always handled untranslated: the caller's line ends reach the file as given,
// and reading drops a line's LF and a CR before it. Buffered; lines may be of any length.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

class CStdioFileEx {
public:
    // Open flags. modeUnicode selects UTF-16 text instead of 8-bit text.
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
        modeUnicode = 0x200000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    struct FileException {
        enum Cause {
            none,
            genericException,
            fileNotFound,
            badPath,
            tooManyOpenFiles,
            accessDenied,
            invalidFile,
            diskFull,
            hardIO
        };
        Cause cause = none;
        int osError = 0;  // errno
        QString fileName;
        QString message() const;
    };
    // Thrown by the constructor that opens at once, as the framework's file class does.
    class OpenError : public std::runtime_error {
    public:
        explicit OpenError(FileException e);
        FileException error;
    };

    CStdioFileEx();
    CStdioFileEx(const QString& path, unsigned flags);  // throws OpenError
    virtual ~CStdioFileEx();
    CStdioFileEx(const CStdioFileEx&) = delete;
    CStdioFileEx& operator=(const CStdioFileEx&) = delete;

    // A file opened neither for writing only nor with modeCreate is tested for the UTF-16 mark.
    virtual bool Open(const QString& path, unsigned flags, FileException* error = nullptr);
    // A text written to memory (modeWrite or modeReadWrite implied) for a caller that puts the
    // bytes in place itself, as a whole file replaced through the store layer; path only names it.
    bool OpenInMemory(const QString& path, unsigned flags, FileException* error = nullptr);
    // A text read from bytes held in memory (a file read once, through a descriptor that
    // followed no link), as Open reads a file; path only names it.
    bool OpenInMemory(const QString& path, const QByteArray& bytes, unsigned flags, FileException* error = nullptr);
    // Everything written so far (what is buffered written first); nullopt when it cannot be read.
    std::optional<QByteArray> WrittenBytes();
    // Writes what is buffered and closes; false when some text could not be written.
    bool Close();
    bool IsOpen() const;

    // The next line without its line end; false at the end of the file (line then empty).
    virtual bool ReadString(QString& line);
    // At most size - 1 characters of the current line, its line end kept when it fits, then
    // a terminator; the rest of a longer line comes with the next read. nullptr at the end.
    virtual char16_t* ReadString(char16_t* buffer, unsigned size);
    // Writes the text as it is (the caller supplies line ends); false when it was not written.
    virtual bool WriteString(const QString& text);
    // Writes of 8-bit text that held a character the code page lacks (written as '?').
    int64_t GetLossyWrites() const;
    // Moves to the position and marks the file as at its start again (a mark is skipped
    // again when the next read starts at 0). Returns the new position, -1 on failure.
    virtual int64_t Seek(int64_t offset, SeekPosition from);
    int64_t SeekToEnd() { return Seek(0, end); }
    void SeekToBegin() { Seek(0, begin); }
    int64_t GetPosition() const;
    int64_t GetLength() const;
    bool Flush();

    // Code page of 8-bit text; -1 (the default) is the system's ANSI code page.
    void SetCodePage(int codePage);
    int GetCodePage() const;
    static int GetCurrentLocaleCodePage();
    static bool IsFileUnicode(const QString& path);
    // Characters in the file: UTF-16 units after the mark, or bytes.
    int64_t GetCharCount() const;
    // Whether a write at position 0 starts with the mark (on by default).
    void SetWriteMark(bool writeMark);

    bool IsUnicode() const;
    unsigned GetOpenFlags() const;
    QString GetFilePath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
