/*
 * Round trips here pit the reader and writer class against independent codecs: Python or iconv
 * makes or decodes one side, the class does the other, and the text must agree. Three helpers
 * carry most of it: one writes a fixture through Python, one decodes a file through Python, and
 * one opens a file with a given code page and collects its lines. The other tests cover seeking,
 * reading in pieces, files that grow, writing in place, failed opens, symbolic links and pipes.
 * Each test works in its own temporary folder, and a code page is always set before the file is
 * opened.
 */
#include "core/CStdioFileEx.h"

#include "tests/common/TestSupport.h"

#include "platform/MessageService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using testsupport::TempDir;

namespace {

// The lines every fixture holds: ASCII, an empty line, a line over 4,096 characters (and one
// longer than the reader's buffer), and text of the fixture's language.
QStringList sampleLines(const QString& national)
{
    // With the seven-character Chinese text this comes to 6,890 characters: 700 times 7, plus
    // 1,990 digits. The running number makes every piece different, so a block lost or read twice
    // at a buffer edge changes the line.
    QString longLine;
    for (int i = 0; i < 700; ++i)
        longLine += national + QString::number(i);
    QString huge(300000, QLatin1Char('x'));
    huge += national;
    return {QStringLiteral("first line"), QString(), national, longLine, QStringLiteral("tab\there"), huge,
            QStringLiteral("last, no line end ") + national};
}

// Writes the lines with Python's codec, CR LF between them and none after the last.
void pythonWrite(const std::filesystem::path& file, const char* codec, const QStringList& lines)
{
    // The UTF-8 intermediate lives in a folder of its own, so nothing but the encoded result lands
    // beside the caller's fixture.
    TempDir dir;
    testsupport::writeFile(dir / "lines.txt", lines.join(QLatin1Char('\n')).toStdString());
    // An empty newline argument stops Python from translating line ends on reading, so the replace
    // alone decides them. The utf-16 and utf-8-sig codecs add their mark by themselves.
    auto r = testsupport::run({testsupport::python(), "-c",
                               "import sys\n"
                               "t = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                               "open(sys.argv[2], 'wb').write(t.replace('\\n', '\\r\\n').encode(sys.argv[3]))\n",
                               (dir / "lines.txt").string(), file.string(), codec});
    // A fatal assertion returns from this helper only, which is why it returns void; the calling
    // test goes on and then fails on the file's content.
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Python's decoding of a file as UTF-8 text.
std::string pythonRead(const std::filesystem::path& file, const char* codec)
{
    // The utf-16 and utf-8-sig codecs swallow the mark while decoding, so the returned text never
    // shows whether one was there; callers check the raw bytes for that.
    auto r = testsupport::run({testsupport::python(), "-c",
                               "import sys\n"
                               "sys.stdout.buffer.write(open(sys.argv[1], 'rb').read().decode(sys.argv[2]).encode('utf-8'))\n",
                               file.string(), codec});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Collects lines without their line ends until the first failed read. A failed open is recorded
// but not fatal, because a function that returns a value cannot use ASSERT; the caller then sees
// an empty list.
QStringList readAll(const std::filesystem::path& file, int codePage, bool* unicode = nullptr)
{
    CStdioFileEx f;
    f.SetCodePage(codePage);
    EXPECT_TRUE(f.Open(QString::fromStdString(file.string()), CStdioFileEx::modeRead | CStdioFileEx::typeText));
    if (unicode)
        *unicode = f.IsUnicode();
    QStringList lines;
    QString line;
    while (f.ReadString(line))
        lines << line;
    // The read that reports the end must also clear the string, or a caller could take the last
    // line twice.
    EXPECT_TRUE(line.isEmpty());
    return lines;
}

QString path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

TEST(StdioFileEx, ReadsFixturesOfEveryEncoding)
{
    TempDir dir;
    const QString chinese = QString::fromUtf8("門禁考勤 中文");
    const QString western = QString::fromUtf8("Café €uro ÄÖÜ ß");
    // The utf-16 case is given code page 1252, which has no Chinese characters: it can pass only
    // if the mark overrides the code page. The UTF-8 cases run with and without a mark, and
    // neither counts as Unicode.
    struct Case {
        const char* codec;
        int codePage;
        QString national;
        bool unicode;
    } cases[] = {
        {"utf-16", 1252, chinese, true},  // Python writes the 0xFF 0xFE mark
        {"utf-8-sig", 65001, chinese, false},
        {"utf-8", 65001, chinese, false},
        {"cp950", 950, chinese, false},
        {"cp1252", 1252, western, false},
    };
    for (const auto& c : cases) {
        const auto file = dir / (std::string(c.codec) + ".txt");
        const QStringList lines = sampleLines(c.national);
        pythonWrite(file, c.codec, lines);
        bool unicode = false;
        const QStringList got = readAll(file, c.codePage, &unicode);
        EXPECT_EQ(unicode, c.unicode) << c.codec;
        // Fatal, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(got.size(), lines.size()) << c.codec;
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_EQ(got[i], lines[i]) << c.codec << " line " << i;
    }

    // A fixture made by iconv, line ends LF only.
    testsupport::writeFile(dir / "utf8.txt", "第一行\n卡號 0123\n");
    auto r = testsupport::shell("iconv -f UTF-8 -t CP950 '" + (dir / "utf8.txt").string() + "' > '" +
                                (dir / "big5.txt").string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file ends with a line feed, and that must not yield a third, empty line.
    EXPECT_EQ(readAll(dir / "big5.txt", 950), QStringList({QString::fromUtf8("第一行"), QString::fromUtf8("卡號 0123")}));
}

TEST(StdioFileEx, Utf8WithoutMarkKeepsItsFirstBytes)
{
    // Looking for a UTF-8 mark takes three bytes from the front. When they are no mark they belong
    // to the text, so "abc" must come back as part of "abcdef".
    TempDir dir;
    testsupport::writeFile(dir / "plain.txt", "abcdef\r\nxyz");
    EXPECT_EQ(readAll(dir / "plain.txt", 65001), QStringList({"abcdef", "xyz"}));
    // Two bytes are fewer than the mark itself, so the check must also cope with a short read and
    // still hand out both.
    testsupport::writeFile(dir / "short.txt", "ab");
    EXPECT_EQ(readAll(dir / "short.txt", 65001), QStringList({"ab"}));
    // A UTF-16 file is recognised only by its mark; without one, the bytes are 8-bit text.
    testsupport::writeFile(dir / "nomark.txt", std::string("a\0\n\0", 4));
    // The explicit length of 4 keeps the zero bytes in the fixture; a plain literal would end
    // after the "a".
    EXPECT_FALSE(CStdioFileEx::IsFileUnicode(path(dir / "nomark.txt")));
    // A file that cannot be opened answers false, just like one without a mark.
    EXPECT_FALSE(CStdioFileEx::IsFileUnicode(path(dir / "missing.txt")));
    // Half a mark is not a mark.
    testsupport::writeFile(dir / "one.txt", "\xFF");
    EXPECT_FALSE(CStdioFileEx::IsFileUnicode(path(dir / "one.txt")));
}

TEST(StdioFileEx, WrittenTextDecodesWithPython)
{
    TempDir dir;
    // The cut at 15 falls inside the second line: 11 characters and CR LF make 13, then two
    // Chinese characters. The second write therefore starts with ",0123", and a mark repeated
    // there would show up in the middle of the text.
    const QString text = QString::fromUtf8("門禁 line one\r\n卡號,0123\r\n");
    // Code page 950 has no mark, so its start value is simply the first character of the text
    // encoded.
    struct Case {
        const char* name;
        unsigned extraFlags;
        int codePage;
        const char* codec;
        std::string start;  // the file's first bytes
    } cases[] = {
        {"u16.txt", CStdioFileEx::modeUnicode, -1, "utf-16", "\xFF\xFE"},
        {"u8.txt", 0, 65001, "utf-8-sig", "\xEF\xBB\xBF"},
        {"big5.txt", 0, 950, "cp950", "\xAA\xF9"},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        {
            CStdioFileEx f;
            f.SetCodePage(c.codePage);
            ASSERT_TRUE(f.Open(path(file), CStdioFileEx::modeCreate | CStdioFileEx::modeWrite |
                                                CStdioFileEx::typeText | c.extraFlags));
            // Two writes: only the first, at position 0, carries the mark.
            ASSERT_TRUE(f.WriteString(text.left(15)));
            ASSERT_TRUE(f.WriteString(text.mid(15)));
            // Closed before Python opens the file, so buffered text has reached the disk.
            ASSERT_TRUE(f.Close());
        }
        EXPECT_EQ(pythonRead(file, c.codec), text.toStdString()) << c.name;
        // Compared as raw bytes, since the decoding above hides the mark.
        EXPECT_EQ(testsupport::readFile(file).substr(0, c.start.size()), c.start) << c.name;
        // Written in memory, the same bytes.
        {
            // Uses the same path, but the file on disk must stay as it was: it is the reference
            // for the bytes held in memory and is read again afterwards.
            CStdioFileEx f;
            f.SetCodePage(c.codePage);
            ASSERT_TRUE(f.OpenInMemory(path(file), CStdioFileEx::modeCreate | CStdioFileEx::typeText | c.extraFlags));
            ASSERT_TRUE(f.WriteString(text.left(15)));
            ASSERT_TRUE(f.WriteString(text.mid(15)));
            const std::optional<QByteArray> bytes = f.WrittenBytes();
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->toStdString(), testsupport::readFile(file)) << c.name;
        }
        // Read back through the class itself.
        EXPECT_EQ(readAll(file, c.codePage), QStringList({QString::fromUtf8("門禁 line one"), QString::fromUtf8("卡號,0123")}))
            << c.name;
    }
    // What the code page lacks is written as '?'.
    {
        // The inner scope closes the file through the destructor before its bytes are compared.
        CStdioFileEx f;
        f.SetCodePage(1252);
        ASSERT_TRUE(f.Open(path(dir / "lossy.txt"), CStdioFileEx::modeCreate | CStdioFileEx::modeWrite));
        f.WriteString(QString::fromUtf8("A中e\u0301"));  // e + combining acute is composed
    }
    // Four UTF-16 units become three bytes: "A", "?" for the Chinese character, and one 0xE9 for
    // the composed e-acute. Without composing, the accent would be a character of its own that
    // 1252 lacks.
    EXPECT_EQ(testsupport::readFile(dir / "lossy.txt"), "A?\xE9");
}

TEST(StdioFileEx, SeekToStartSkipsTheMarkAgain)
{
    TempDir dir;
    pythonWrite(dir / "u16.txt", "utf-16", {"one", "two"});
    CStdioFileEx f;
    ASSERT_TRUE(f.Open(path(dir / "u16.txt"), CStdioFileEx::modeRead));
    // Three letters, CR LF and three letters make 8 characters, although the file holds 18 bytes
    // with its mark. Asking for the count must not move the reading position, since the next read
    // still returns the first line.
    EXPECT_EQ(f.GetCharCount(), 8);  // "one\r\ntwo" after the mark
    QString line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "one");
    // Position 0 is reported although the mark lies there; the next read has to step over it, or
    // the line would start with U+FEFF.
    EXPECT_EQ(f.Seek(0, CStdioFileEx::begin), 0);
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_TRUE(line.isEmpty());
}

TEST(StdioFileEx, BufferFormReadsInPieces)
{
    TempDir dir;
    testsupport::writeFile(dir / "a.txt", "abcdefgh\r\nxy\n");
    CStdioFileEx f;
    f.SetCodePage(1252);
    ASSERT_TRUE(f.Open(path(dir / "a.txt"), CStdioFileEx::modeRead));
    // Room for five characters and the terminating zero. The first line, 10 characters with its CR
    // LF, gives exactly two pieces, "abcde" and "fgh" with the line end, and no empty piece
    // follows.
    char16_t buf[6];
    std::vector<std::u16string> pieces;
    while (f.ReadString(buf, 6))
        pieces.push_back(buf);
    // Unlike the string form, the buffer form keeps line ends, so a caller can tell a finished
    // line from a piece of one.
    EXPECT_EQ(pieces, (std::vector<std::u16string>{u"abcde", u"fgh\r\n", u"xy\n"}));
    // The string form takes the rest of a line the buffer form began.
    f.SeekToBegin();
    // A size of 4 takes "abc", leaving "defgh" for the string form, which drops the line end.
    ASSERT_TRUE(f.ReadString(buf, 4));
    QString rest;
    ASSERT_TRUE(f.ReadString(rest));
    EXPECT_EQ(rest, "defgh");
}

TEST(StdioFileEx, AFileThatGrowsWhileOpenIsReadWhole)
{
    // A small file's buffer is small: lines another writer adds later, longer than that buffer
    // and than the largest one, still come back whole.
    TempDir dir;
    testsupport::writeFile(dir / "day.txt", "first\n");
    CStdioFileEx f;
    f.SetCodePage(1252);
    ASSERT_TRUE(f.Open(path(dir / "day.txt"), CStdioFileEx::modeRead | CStdioFileEx::shareDenyNone));
    QString line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "first");
    // Reaching the end must not stick: the same open object has to find the lines appended below.
    EXPECT_FALSE(f.ReadString(line));
    const std::string mid(10000, 'm'), huge(300 * 1024, 'h');
    {
        // A second handle stands for the other writer; leaving the scope closes it, so everything
        // is in the file before the next read.
        std::ofstream out(dir / "day.txt", std::ios::app | std::ios::binary);
        out << mid << "\n" << huge << "\nlast";
    }
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line.toStdString(), mid);
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line.size(), qsizetype(huge.size()));
    EXPECT_TRUE(line.startsWith('h') && line.endsWith('h'));
    ASSERT_TRUE(f.ReadString(line));
    // The last line has no line end and is complete only because the file ends there.
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(f.ReadString(line));
}

TEST(StdioFileEx, AppendsAndOverwritesInPlace)
{
    TempDir dir;
    testsupport::writeFile(dir / "att.txt", "line 1\r\n");
    CStdioFileEx f;
    f.SetCodePage(1252);
    ASSERT_TRUE(f.Open(path(dir / "att.txt"), CStdioFileEx::modeReadWrite | CStdioFileEx::shareDenyNone));
    QString line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "line 1");
    EXPECT_EQ(f.SeekToEnd(), 8);
    ASSERT_TRUE(f.WriteString("line 2,"));
    EXPECT_EQ(f.GetLength(), 15);
    // One back from the current position overwrites the last character written.
    f.Seek(-1, CStdioFileEx::current);
    // This starts at offset 14, on the comma, and leaves 16 bytes. A growing record can be ended
    // this way without rewriting the file.
    ASSERT_TRUE(f.WriteString("\r\n"));
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(testsupport::readFile(dir / "att.txt"), "line 1\r\nline 2\r\n");

    // Created anew without truncating: what is there stays.
    ASSERT_TRUE(f.Open(path(dir / "att.txt"), CStdioFileEx::modeCreate | CStdioFileEx::modeNoTruncate |
                                                  CStdioFileEx::modeWrite));
    // The 16 bytes are kept, so seeking to the end puts the "3" after them.
    f.SeekToEnd();
    f.WriteString("3");
    f.Close();
    EXPECT_EQ(testsupport::readFile(dir / "att.txt"), "line 1\r\nline 2\r\n3");
}

TEST(StdioFileEx, OpenFailuresAreReported)
{
    TempDir dir;
    CStdioFileEx f;
    CStdioFileEx::FileException e;
    // A missing folder is reported with the same cause as a missing file.
    EXPECT_FALSE(f.Open(path(dir / "none" / "x.txt"), CStdioFileEx::modeRead, &e));
    EXPECT_EQ(e.cause, CStdioFileEx::FileException::fileNotFound);
    EXPECT_EQ(e.fileName, path(dir / "none" / "x.txt"));
    // A folder exists but cannot be opened as a file, hence the different cause.
    EXPECT_FALSE(f.Open(path(dir.path()), CStdioFileEx::modeRead, &e));
    EXPECT_EQ(e.cause, CStdioFileEx::FileException::accessDenied);
    // A constructor has no result to return, so the opening form throws instead.
    EXPECT_THROW(CStdioFileEx(path(dir / "missing.txt"), CStdioFileEx::modeRead), CStdioFileEx::OpenError);
    QString line;
    // After two failed opens the object holds no file: reading and writing return false and do not
    // throw. It can still be opened again, as below.
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_FALSE(f.WriteString("x"));
    // Reading a file opened for reading only cannot write.
    testsupport::writeFile(dir / "r.txt", "x");
    ASSERT_TRUE(f.Open(path(dir / "r.txt"), CStdioFileEx::modeRead));
    EXPECT_FALSE(f.WriteString("y"));
}

// A name that is a symbolic link (in a folder others may write to it could lead to any file of
// the operator's) is never opened to write, in any mode; the refusal is told with the file. A
// file the operator names is still read through a link.
TEST(StdioFileEx, WritesNeverFollowALinkAndTheRefusalIsTold)
{
    TempDir dir;
    testsupport::writeFile(dir / "private.txt", "the operator's own\n");
    ::chmod((dir / "private.txt").c_str(), 0600);
    // One link leads to an existing file that could be overwritten, the other to a name that a
    // create through the link would bring into being.
    std::filesystem::create_symlink(dir / "private.txt", dir / "planted.txt");
    std::filesystem::create_symlink(dir / "nowhere.txt", dir / "dangling.txt");
    platform::ScriptedMessageService boxes;
    for (const unsigned flags :
         {unsigned(CStdioFileEx::modeCreate | CStdioFileEx::modeWrite),
          unsigned(CStdioFileEx::modeCreate | CStdioFileEx::modeNoTruncate | CStdioFileEx::modeWrite),
          unsigned(CStdioFileEx::modeWrite), unsigned(CStdioFileEx::modeReadWrite)}) {
        for (const char* name : {"planted.txt", "dangling.txt"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(flags));
            // Cleared for each of the eight combinations, so the single box counted below belongs
            // to this open.
            boxes.clear();
            CStdioFileEx f;
            CStdioFileEx::FileException e;
            EXPECT_FALSE(f.Open(path(dir / name), flags, &e));
            // Checked for the dangling link too, where following it without creating would give
            // ENOENT instead.
            EXPECT_EQ(e.osError, ELOOP);
            EXPECT_TRUE(e.message().contains("symbolic link")) << e.message().toStdString();
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_TRUE(boxes.lastText().contains(path(dir / name))) << boxes.lastText().toStdString();
        }
    }
    // The refusals alone do not prove that nothing happened; the target's content and the absence
    // of the other file do.
    EXPECT_EQ(testsupport::readFile(dir / "private.txt"), "the operator's own\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.txt"));
    EXPECT_EQ(readAll(dir / "planted.txt", -1), QStringList({"the operator's own"}));
}

TEST(StdioFileEx, Utf16FromAPipeInOddPieces)
{
    // Short reads of odd sizes split line-feed units between reads.
    TempDir dir;
    // A pipe cannot be rewound, so the mark and any bytes read ahead must be handled in one
    // forward pass.
    const auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const QString text = QString::fromUtf8("ab\r\n中\n\nxyz\r\n");
    std::string bytes = "\xFF\xFE";
    // The units are copied in the machine's own byte order, which matches the 0xFF 0xFE mark on a
    // little-endian machine.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), size_t(text.size()) * 2);
    // Opening a pipe blocks until the other end is opened too, so the writer needs its own thread.
    std::thread writer([&] {
        FILE* w = fopen(fifo.c_str(), "wb");
        // Twelve units and the mark make 26 bytes, sent as eight pieces of 3 and one of 2. The
        // first line feed sits in bytes 8 and 9, so its halves arrive in different pieces.
        for (size_t i = 0; i < bytes.size(); i += 3) {
            fwrite(bytes.data() + i, 1, std::min<size_t>(3, bytes.size() - i), w);
            // Without the flush the C library would collect the pieces and send them as one.
            fflush(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Closing the last writing end is what lets the reader see the end of the file and leave
        // its loop.
        fclose(w);
    });
    CStdioFileEx f;
    ASSERT_TRUE(f.Open(path(fifo), CStdioFileEx::modeRead | CStdioFileEx::modeUnicode));
    QStringList lines;
    QString line;
    while (f.ReadString(line))
        lines << line;
    writer.join();
    EXPECT_EQ(lines, QStringList({"ab", QString::fromUtf8("中"), "", "xyz"}));
}
