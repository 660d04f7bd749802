// Bitmap classes against BMP fixtures laid out by Python struct; written files checked by
// struct and PIL (check.py).
#include "tests/widgets/media/MediaTestSupport.h"

#include "platform/MessageService.h"
#include "widgets/CDib.h"
#include "widgets/COXBMPFile.h"
#include "widgets/COXDIB.h"
#include "widgets/CTransDIB.h"
#include "widgets/DibFormat.h"

#include <QBuffer>

#include <QFile>
#include <QPainter>

using media::check;
using media::fixture;

namespace {

// One row of the reader table: what the CDib readers, COXDIB and COXBMPFile should do with the
// same fixture. The verdicts are kept apart because the readers disagree on some files.
struct ReaderCase {
    const char* name;
    int w, h;              // of the expected pixels (0: none to compare)
    const char* toMemory;  // CDib::ReadToMemory: "" accepted, else the message
    bool section;          // CDib::Read accepts
    const char* mapped;    // CDib::OpenMapped
    bool oxdib;            // COXDIB::Read accepts
    int jpegCode;          // COXBMPFile as compression input: 0 or the code
};

// The file is name plus ".bmp". p16_bf, for example, is taken by ReadToMemory, OpenMapped and
// COXDIB, refused by CDib::Read and gives code 1002 on compression, while p8_core is refused by
// the three CDib readers and still compresses with 0. planes2 is accepted by the readers but has 0
// x 0 here, so only its verdicts are tested, not its pixels.
const ReaderCase kReaders[] = {
    {"p1", 13, 7, "", true, "", true, 1002},
    {"p4", 11, 5, "", true, "", true, 1002},
    {"p4_used5", 11, 5, "", true, "", true, 1002},
    {"p8", 9, 6, "", true, "", true, 0},
    {"p8_used20", 9, 6, "", true, "", true, 0},
    {"p8_gap", 9, 6, "", true, "", true, 0},
    {"p8_topdown", 9, 6, "", true, "", true, 0},
    {"p16", 5, 4, "", true, "", true, 1002},
    {"p16_bf", 5, 4, "", false, "", true, 1002},
    {"p24", 7, 5, "", true, "", true, 0},
    {"p24_bigsize", 7, 5, "", true, "", true, 0},
    {"p32", 6, 3, "", true, "", true, 1002},
    {"p32_bf", 6, 3, "", false, "", true, 1002},
    {"rle8", 10, 4, "", false, "", true, 1006},
    {"rle4", 7, 3, "", false, "", true, 1002},
    {"p8_core", 9, 6, "Read error", false, "Invalid bitmap file", true, 0},
    {"p24_core", 7, 5, "Read error", false, "Invalid bitmap file", true, 0},
    {"p8_64", 9, 6, "Read error", false, "Invalid bitmap file", true, 0},
    {"p24_64", 7, 5, "Read error", false, "Invalid bitmap file", true, 0},
    {"p24_108", 7, 5, "Read error", false, "Invalid bitmap file", true, 1003},
    {"planes2", 0, 0, "", true, "", true, 1004},
    {"empty", 0, 0, "Read error", false, "Empty bitmap file", false, 40},
    {"notbm", 0, 0, "Read error", false, "Invalid bitmap file", false, 1007},
    {"trunc_bits", 0, 0, "Read error", false, "Invalid bitmap file", false, 40},
    {"trunc_header", 0, 0, "Read error", false, "Invalid bitmap file", false, 40},
    {"trunc_table", 0, 0, "Read error", false, "Invalid bitmap file", false, 40},
    {"huge_width", 0, 0, "Read error", false, "Invalid bitmap file", false, 1003},
    {"min_height", 0, 0, "Read error", false, "Invalid bitmap file", false, 1003},
    {"bits7", 0, 0, "Read error", false, "Invalid bitmap file", false, 1002},
    {"used300", 0, 0, "Read error", false, "Invalid bitmap file", false, 1001},
    {"used17_4bit", 0, 0, "Read error", false, "Invalid bitmap file", false, 1002},
    {"off_past_end", 0, 0, "Read error", false, "Invalid bitmap file", false, 40},
    {"off_in_header", 0, 0, "Read error", false, "Invalid bitmap file", false, 1003},
};

}  // namespace

TEST(Dib, EachReaderAcceptsOrRefusesWithItsMessageOrCode)
{
    // Collects the message texts the CDib readers raise. It is cleared before each of them, since
    // a text left by the previous reader would otherwise be compared with the next one's
    // expectation.
    platform::ScriptedMessageService boxes;
    for (const ReaderCase& c : kReaders) {
        SCOPED_TRACE(c.name);
        const QString path = fixture(std::string(c.name) + ".bmp");
        // Rows without dimensions get a null image, so each pixel comparison below must also test
        // c.w.
        const QImage want = c.w ? media::expected(c.name, c.w, c.h) : QImage();

        boxes.clear();
        CDib mem;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The expected result comes from the message's first character: "Read error" starts with a
        // non-zero 'R', so the negation gives false. Result and message thus cannot be listed in
        // contradiction.
        EXPECT_EQ(mem.ReadToMemory(f), !*c.toMemory);
        EXPECT_EQ(boxes.lastText(), QString::fromLatin1(c.toMemory));
        if (!*c.toMemory && c.w) {
            EXPECT_EQ(media::compare(mem.image(), want), "") << "ReadToMemory";
        }

        boxes.clear();
        CDib section;
        // A second handle on the same file starts at offset 0, whereas f stands wherever
        // ReadToMemory left it.
        QFile g(path);
        ASSERT_TRUE(g.open(QIODevice::ReadOnly));
        EXPECT_EQ(section.Read(g), c.section);
        // Read is handed only the device, yet its message names the file, so the text must end
        // with the same path that g was opened with.
        EXPECT_EQ(boxes.lastText(), c.section ? QString() : "ReadSection error on " + path);
        if (c.section && c.w) {
            EXPECT_TRUE(section.hasSection());
            EXPECT_EQ(media::compare(section.image(), want), "") << "Read";
        }

        boxes.clear();
        CDib mapped;
        EXPECT_EQ(mapped.OpenMapped(path, true), !*c.mapped);
        EXPECT_EQ(boxes.lastText(), QString::fromLatin1(c.mapped));
        if (!*c.mapped && c.w) {
            EXPECT_EQ(media::compare(mapped.image(), want), "") << "OpenMapped";
        }

        // COXDIB's refusal is checked by its result and by IsEmpty, which must be the opposite of
        // it: a refused file leaves the object without a picture.
        COXDIB ox;
        EXPECT_EQ(ox.Read(path), c.oxdib);
        EXPECT_EQ(ox.IsEmpty(), !c.oxdib);
        if (c.oxdib && c.w) {
            EXPECT_EQ(media::compare(ox.MakeDeviceBitmap(), want), "") << "COXDIB";
        }

        // The compression code is separate from the readers' verdicts: planes2 gives 1004 although
        // they accept it, and p8_64 gives 0 although CDib refuses it. So this step runs for every
        // row, whatever happened above.
        COXBMPFile bmp(path);
        QByteArray jpeg;
        EXPECT_EQ(bmp.CompressTo(jpeg), c.jpegCode);
    }
}

// Reading a core-header file widens it: the 12-byte header becomes a 40-byte one and 256 entries
// of 3 bytes become 256 of 4, which is 1024 bytes. The written file then has its pixels at 14 + 40
// + 1024 = 1078.
TEST(Dib, CoreHeaderIsHeldAsInfoHeaderWithFourByteEntries)
{
    COXDIB ox;
    ASSERT_TRUE(ox.Read(fixture("p8_core.bmp")));
    // The header's size field is little-endian, so its first byte alone shows the 40.
    const auto* h = reinterpret_cast<const uint8_t*>(ox.block().constData());
    EXPECT_EQ(h[0], 40);
    EXPECT_EQ(ox.GetNumColors(), 256u);
    EXPECT_EQ(ox.PaletteBytes(), 1024u);
    testsupport::TempDir dir;
    const QString out = QString::fromStdString((dir / "core.bmp").string());
    ASSERT_TRUE(ox.Write(out));
    const std::string hdr = check({"header", out.toStdString()});
    EXPECT_NE(hdr.find("hs=40\n"), std::string::npos) << hdr;
    EXPECT_NE(hdr.find("off=1078\n"), std::string::npos) << hdr;
    // A row of 9 one-byte pixels is padded to 12 bytes, and 6 rows make 72, so the file is 1078 +
    // 72 = 1150 bytes long. The header's size field must give the same number.
    const std::string length = "length=" + std::to_string(1078 + 12 * 6);
    EXPECT_NE(hdr.find("size=" + std::to_string(1078 + 12 * 6) + "\n"), std::string::npos) << hdr;
    EXPECT_NE(hdr.find(length), std::string::npos) << hdr;
    EXPECT_EQ(check({"pixels", out.toStdString(), (media::fixtures() / "p8_core.rgb").string()}), "ok\n");
}

// A packed DIB block with a core header (a block handed over as it is) keeps 3-byte colour
// entries: drawing it reads the table in that size, never past the block's end.
TEST(Dib, PackedCoreBlockDrawsWithItsThreeByteEntries)
{
    // The block is 12 + 768 + 4 = 784 bytes. The core header's fields are 16 bits wide, and as the
    // buffer is zeroed, setting the low bytes is enough.
    QByteArray block(12, '\0');
    auto* h = reinterpret_cast<uint8_t*>(block.data());
    h[0] = 12;                    // bcSize
    h[4] = 1;                     // width 1
    h[6] = 1;                     // height 1
    h[8] = 1;                     // planes
    h[10] = 8;                    // 8 bits: 256 entries of 3 bytes
    QByteArray table(256 * 3, '\0');
    table[3] = 0x10;              // entry 1: blue, green, red
    table[4] = 0x20;
    table[5] = 0x30;
    block += table;
    // The explicit length is needed because the literal holds zero bytes; without it QByteArray
    // would stop after the first byte and the row would lose its padding.
    block += QByteArray("\x01\0\0\0", 4);  // the one pixel, index 1, row padded to 4
    const COXDIB ox(block);
    const QImage img = ox.MakeDeviceBitmap();
    ASSERT_FALSE(img.isNull());
    // The entry is stored blue, green, red, so 10 20 30 reads as 0x302010. Taken as 4-byte
    // entries, index 1 would start at table[4] and give 0x003020, and the table would need 1024
    // bytes, more than the whole block has.
    EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFFu, 0x302010u);
}

// A header that promises a huge picture over a few bytes (bits missing, or a short run-length
// stream) is refused instead of allocating gigabytes; a small one still decodes, missing rows black.
TEST(Dib, TinyInputsCannotAskForHugePictures)
{
    // Stores v at offset at, lowest byte first: 16384, or 0x4000, becomes 00 40 00 00. It
    // overwrites and does not append, so the four bytes must already be in the array.
    auto put32 = [](QByteArray& b, int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    // Builds a 40-byte info header; the fields it does not set stay zero. Planes and bit count are
    // adjacent 16-bit fields written as one 32-bit value: 24 bits give 0x00180001, which is planes
    // 1 followed by 24.
    auto infoHeader = [&](int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t sizeImage) {
        QByteArray b(40, '\0');
        put32(b, 0, 40);
        put32(b, 4, uint32_t(w));
        put32(b, 8, uint32_t(h));
        put32(b, 12, 1u | uint32_t(bits) << 16);
        put32(b, 16, compression);
        put32(b, 20, sizeImage);
        return b;
    };
    // The sizes the headers promise: 32768 pixels at 1 bit are 4096 bytes a row, 128 MiB in all,
    // and 9000 x 9000 at 24 bits is 243,000,000 bytes. The 8 x 8 case lacks just 32 bytes and must
    // still decode.
    const struct {
        const char* name;
        int32_t w, h;
        uint16_t bits;
        bool decodes;
    } packed[] = {
        {"1-bit 32768 x 32768, no bits", 32768, 32768, 1, false},
        {"24-bit 9000 x 9000, no bits", 9000, 9000, 24, false},
        {"1-bit 8 x 8, no bits", 8, 8, 1, true},
    };
    for (const auto& c : packed) {
        SCOPED_TRACE(c.name);
        QByteArray block = infoHeader(c.w, c.h, c.bits, dib::BI_RGB, 0);
        if (c.bits == 1)
            block += QByteArray(8, '\0');  // two colour entries
        const auto* d = reinterpret_cast<const uint8_t*>(block.constData());
        dib::PackedDib p;
        // Parsing has to succeed for all three blocks, because header and colour table are
        // complete. That places the refusal in decode, which is the step that compares the
        // promised size with the data.
        ASSERT_TRUE(dib::parsePackedDib(d, size_t(block.size()), p));
        const QVector<QRgb> table = dib::readTable(d + p.tableOffset, p.entries, p.tableEntrySize);
        // The block ends with its colour table, so no pixel bytes are left to pass: 48 - 48 in the
        // 1-bit cases. The subtraction is unsigned and relies on bitsOffset not lying beyond the
        // block.
        const QImage img = dib::decode(p.h, table, p.masks, d + p.bitsOffset, size_t(block.size()) - p.bitsOffset);
        EXPECT_EQ(!img.isNull(), c.decodes);
    }
    // A BMP file of 16384 x 16384 at 8 bits whose run-length stream is one end-of-bitmap code.
    const QByteArray rle("\x00\x01", 2);
    QByteArray file("BM", 2);
    file += QByteArray(12, '\0');
    file += infoHeader(16384, 16384, 8, dib::BI_RLE8, uint32_t(rle.size()));
    file += QByteArray(256 * 4, '\0');  // the colour table
    file += rle;
    // The size field is filled in last, when all parts have been appended: 14 + 40 + 1024 + 2 =
    // 1080. The bits offset is 1078, where the two-byte stream begins.
    put32(file, 2, uint32_t(file.size()));
    put32(file, 10, 14 + 40 + 256 * 4);
    const auto* f = reinterpret_cast<const uint8_t*>(file.constData());
    dib::BmpLayout layout;
    // The layout is valid, so parseBmp answers Ok. Only decodeBmp refuses, as two bytes of stream
    // stand against 268,435,456 promised pixels.
    ASSERT_EQ(dib::parseBmp(f, size_t(file.size()), layout), dib::BmpStatus::Ok);
    EXPECT_TRUE(dib::decodeBmp(f, size_t(file.size())).isNull());
}

// Saves each picture by both routes, Write and SaveMapped, then checks header fields and pixels.
// The two differ in the header's size field: Write leaves it 0, SaveMapped stores the real file
// length.
TEST(Dib, WrittenFilesCarryTheirSizeFieldsAndPixels)
{
    platform::ScriptedMessageService boxes;
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        int entries;
    };
    // entries is the number of colours expected in the written table and fixes the bits offset at
    // 54 + 4 * entries: 1078 for p8, 74 for p4_used5 with its 5 colours, and 54 for p24, which has
    // no table.
    for (const Case c : {Case{"p8", 256}, Case{"p4_used5", 5}, Case{"p24", 0}, Case{"p8_gap", 256}}) {
        SCOPED_TRACE(c.name);
        const std::string rgb = (media::fixtures() / (std::string(c.name) + ".rgb")).string();
        CDib dib;
        QFile in(fixture(std::string(c.name) + ".bmp"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        ASSERT_TRUE(dib.ReadToMemory(in));
        const std::string written = (dir / (std::string(c.name) + "_w.bmp")).string();
        QFile out(QString::fromStdString(written));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(dib.Write(out));
        // Closing flushes QFile's buffer. The checks below open the file by its path and could
        // otherwise see only part of it.
        out.close();
        std::string hdr = check({"header", written});
        EXPECT_NE(hdr.find("size=0\n"), std::string::npos) << hdr;
        EXPECT_NE(hdr.find("off=" + std::to_string(54 + 4 * c.entries) + "\n"), std::string::npos) << hdr;
        EXPECT_EQ(check({"pixels", written, rgb}), "ok\n");
        // Read back by all three readers.
        CDib back, section, mapped;
        // Two handles, so that ReadToMemory and Read both start at the beginning of the file.
        QFile r1(QString::fromStdString(written)), r2(QString::fromStdString(written));
        ASSERT_TRUE(r1.open(QIODevice::ReadOnly) && r2.open(QIODevice::ReadOnly));
        EXPECT_TRUE(back.ReadToMemory(r1));
        EXPECT_TRUE(section.Read(r2));
        EXPECT_TRUE(mapped.OpenMapped(QString::fromStdString(written), false));

        const std::string saved = (dir / (std::string(c.name) + "_m.bmp")).string();
        ASSERT_TRUE(dib.SaveMapped(QString::fromStdString(saved)));
        // After a successful SaveMapped the object works on the new file, so the image compared
        // below comes from the mapped data and no longer from the memory block that was read in.
        EXPECT_TRUE(dib.isMapped());
        hdr = check({"header", saved});
        const std::string size = "size=" + std::to_string(std::filesystem::file_size(saved)) + "\n";
        EXPECT_NE(hdr.find(size), std::string::npos) << hdr;
        EXPECT_EQ(check({"pixels", saved, rgb}), "ok\n");
        EXPECT_EQ(media::compare(dib.image(), media::expected(c.name, dib.GetDimensions().width(), std::abs(dib.GetDimensions().height()))), "");
    }
    // The boxes are not cleared anywhere in this test, so a message from any pass of the loop
    // would still be here.
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(Dib, FailedSavesLeaveTheOldFile)
{
    platform::ScriptedMessageService boxes;
    testsupport::TempDir dir;
    const std::string old = (dir / "old.bmp").string();
    testsupport::writeFile(old, "previous");
    // An object without a picture must be refused before the target is opened for writing, since
    // opening would already truncate the old contents.
    COXDIB empty;
    EXPECT_FALSE(empty.Write(QString::fromStdString(old)));
    EXPECT_EQ(testsupport::readFile(old), "previous");

    CDib dib;
    QFile in(fixture("p8.bmp"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && dib.ReadToMemory(in));
    // The folder "no" does not exist, so the file cannot be created. SaveMapped must report that
    // with the path and leave the object as it was: not mapped, and still 9 x 6.
    const QString inMissingFolder = QString::fromStdString((dir / "no/such/x.bmp").string());
    EXPECT_FALSE(dib.SaveMapped(inMissingFolder));
    EXPECT_EQ(boxes.lastText(), "Write error on " + inMissingFolder);
    EXPECT_FALSE(dib.isMapped());
    EXPECT_EQ(dib.GetDimensions(), QSize(9, 6));   // still holds its picture
}

TEST(Dib, RunLengthOutputHasTheSamePixels)
{
    platform::ScriptedMessageService boxes;
    testsupport::TempDir dir;
    for (const char* name : {"p8", "p4", "p4_used5", "p8_used20"}) {
        SCOPED_TRACE(name);
        CDib dib;
        QFile in(fixture(std::string(name) + ".bmp"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && dib.ReadToMemory(in));
        // CompressImage(true) changes the held picture itself, so the Write that follows saves
        // run-length data. The pixels are then compared with the same .rgb reference as for the
        // plain file.
        ASSERT_TRUE(dib.CompressImage(true));
        const std::string written = (dir / (std::string(name) + "_rle.bmp")).string();
        QFile out(QString::fromStdString(written));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && dib.Write(out));
        out.close();
        const std::string hdr = check({"header", written});
        // The compression field follows the depth: 1 for the 8-bit pictures and 2 for the 4-bit
        // ones, so p4_used5 must give 2.
        EXPECT_NE(hdr.find(std::string("comp=") + (std::string(name).starts_with("p8") ? "1" : "2")), std::string::npos) << hdr;
        EXPECT_EQ(check({"pixels", written, (media::fixtures() / (std::string(name) + ".rgb")).string()}), "ok\n");
        // And back to plain rows.
        ASSERT_TRUE(dib.CompressImage(false));
        EXPECT_EQ(media::compare(dib.image(), media::expected(name, dib.GetDimensions().width(), dib.GetDimensions().height())), "");
    }
    // Only 4- and 8-bit pictures without a section.
    CDib deep, section;
    QFile a(fixture("p24.bmp")), b(fixture("p8.bmp"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && deep.ReadToMemory(a));
    // This is the p8 picture that compressed above. Loaded with Read it lives in a section, and
    // that alone must make CompressImage refuse it; deep is refused for its 24 bits.
    ASSERT_TRUE(b.open(QIODevice::ReadOnly) && section.Read(b));
    EXPECT_FALSE(deep.CompressImage(true));
    EXPECT_FALSE(section.CompressImage(true));
}

TEST(Dib, PalettesAndAttachedHeaders)
{
    platform::ScriptedMessageService boxes;
    CDib deep;
    QFile a(fixture("p24.bmp"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && deep.ReadToMemory(a));
    // A 24-bit picture has no colour table to build a palette from, so this fails; the halftone
    // palette does not depend on the picture and always has 256 colours.
    EXPECT_FALSE(deep.BuildPalette());
    EXPECT_TRUE(deep.UseHalftonePalette());
    EXPECT_EQ(deep.palette().size(), 256);

    // A picture made from its dimensions has a header and 16 table entries, but no pixel memory
    // until MakeSection is called.
    CDib made(10, 4, 4);
    EXPECT_EQ(made.GetDimensions(), QSize(10, 4));
    EXPECT_EQ(made.entries(), 16u);
    EXPECT_EQ(made.bits(), nullptr);
    ASSERT_NE(made.MakeSection(), nullptr);
    // Ten pixels at 4 bits take 5 bytes, padded to 8, and there are 4 rows: 32 bytes.
    EXPECT_EQ(made.imageSize(), 4u * 8u);

    // A core header with room for two 3-byte entries; only the size byte is set. AttachHeader must
    // refuse it with a message and leave the object without dimensions.
    uint8_t core[12 + 6] = {12};
    CDib attached;
    EXPECT_FALSE(attached.AttachHeader(core, sizeof core, true));
    EXPECT_EQ(boxes.lastText(), "AttachMemory error");
    EXPECT_EQ(attached.GetDimensions(), QSize(0, 0));
}

TEST(Dib, SerializesThroughTheArchive)
{
    platform::ScriptedMessageService boxes;
    testsupport::TempDir dir;
    const QString path = QString::fromStdString((dir / "ar.bin").string());
    CDib dib;
    COXDIB ox;
    QFile in(fixture("p8.bmp"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && dib.ReadToMemory(in));
    ASSERT_TRUE(ox.Read(fixture("p24.bmp")));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The archive is declared after the file and so is destroyed before it. Both are gone at
        // the end of this scope, before the file is opened again for loading.
        platform::CArchive ar(&f, platform::CArchive::store);
        dib.Serialize(ar);
        ox.Serialize(ar);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    platform::CArchive ar(&f, platform::CArchive::load);
    CDib dib2;
    COXDIB ox2;
    // The archive is a plain sequence, so the objects must be loaded in the order in which they
    // were stored, the CDib first.
    dib2.Serialize(ar);
    ox2.Serialize(ar);
    EXPECT_EQ(media::compare(dib2.image(), media::expected("p8", 9, 6)), "");
    EXPECT_EQ(media::compare(ox2.MakeDeviceBitmap(), media::expected("p24", 7, 5)), "");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(Dib, CompositeShowsTheBackgroundWherePureBlack)
{
    const QImage symbol = media::expected("symbol", 6, 5);
    struct Case {
        int scale;
        bool clipped;   // the painter's clip sends the drawing through QPainter
    };
    for (const Case c : {Case{2, false}, Case{3, false}, Case{2, true}, Case{3, true}}) {
        SCOPED_TRACE(c.scale * 10 + c.clipped);
        QImage target(40, 40, QImage::Format_RGB32);
        // Red grows by 5 with x and green by 6 with y, up to 195 and 234, so no two pixels are
        // alike and a background copied from the wrong place shows up.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                target.setPixel(x, y, qRgb(x * 5, y * 6, 99));
        const QImage background = target.copy();
        CTransDIB dib;
        QFile in(fixture("symbol.bmp"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && dib.ReadToMemory(in));
        const QRect rect(3, 4, 6 * c.scale, 5 * c.scale);
        {
            QPainter p(&target);
            EXPECT_EQ(dib.DrawStretched(p, rect), 0);   // no composite yet: nothing drawn
            // DrawTransparent has to come first: it builds the composite at the size of rect, and
            // DrawStretched draws from that. Before it DrawStretched returns 0, afterwards the
            // height drawn.
            dib.DrawTransparent(p, rect);
            EXPECT_EQ(dib.GetCompositeSize(), rect.size());
            EXPECT_EQ(dib.CountColors(), 0u);
            if (c.clipped)
                p.setClipRect(QRect(0, 0, 40, 40));
            EXPECT_EQ(dib.DrawStretched(p, rect), rect.height());
        }
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                QRgb want = background.pixel(x, y);
                if (rect.contains(x, y)) {
                    // Maps a target pixel back to its source: with scale 2 and rect.left() 3, x =
                    // 8 gives (8 - 3) / 2 = 2. The mask in the next test drops alpha, so opaque
                    // black counts as black.
                    const QRgb s = symbol.pixel((x - rect.left()) / c.scale, (y - rect.top()) / c.scale);
                    if (s & 0xFFFFFF)
                        want = s;
                }
                ASSERT_EQ(target.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
            }
        dib.Empty();
        EXPECT_EQ(dib.GetCompositeSize(), QSize(0, 0));
    }
}

// Each picture is read afresh for each turn, so the turns do not add up. The checker gets the
// source, the result and the same arguments, and r.bmp is overwritten every time.
TEST(Dib, RotationFollowsTheTable)
{
    testsupport::TempDir dir;
    struct Turn {
        int angle;
        bool fv, fh;
    };
    // Angles may be negative or beyond a full circle: -90 and 450 are accepted as they are, with
    // no reduction by the caller.
    const Turn turns[] = {{0, false, true}, {0, true, false}, {90, false, false}, {-90, false, false},
                          {180, false, false}, {270, false, false}, {90, false, true}, {270, true, false},
                          {180, true, true}, {450, true, false}};
    for (const char* name : {"p1", "p4", "p8", "p16_bf", "p24", "p32"}) {
        for (const Turn& t : turns) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(t.angle) + (t.fv ? " v" : "") + (t.fh ? " h" : ""));
            COXDIB ox;
            ASSERT_TRUE(ox.Read(fixture(std::string(name) + ".bmp")));
            ASSERT_TRUE(ox.Rotate(t.angle, t.fv, t.fh));
            const std::string out = (dir / "r.bmp").string();
            ASSERT_TRUE(ox.Write(QString::fromStdString(out)));
            EXPECT_EQ(check({"rotate", (media::fixtures() / (std::string(name) + ".bmp")).string(), out,
                             std::to_string(t.angle), t.fv ? "1" : "0", t.fh ? "1" : "0"}), "ok\n");
        }
    }
    COXDIB ox, empty;
    ASSERT_TRUE(ox.Read(fixture("p8.bmp")));
    // A copy of the block, to prove that neither the refused 45 degrees nor the turn by 0 without
    // flips changes a byte. The latter still counts as success.
    const QByteArray before = ox.block();
    EXPECT_FALSE(ox.Rotate(45, false, false));
    EXPECT_TRUE(ox.Rotate(0, false, false));
    EXPECT_EQ(ox.block(), before);
    EXPECT_FALSE(empty.Rotate(90, false, false));
}

TEST(Dib, ResizeRepeatsPixelsByTheCountRule)
{
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        int w, h;
    };
    // The targets cover growing, shrinking and both at once: p8 is 9 x 6 and is doubled in width
    // only or cut down to one pixel, while p16 goes from 5 x 4 to 11 x 3, wider but lower.
    for (const Case c : {Case{"p8", 18, 6}, Case{"p8", 4, 3}, Case{"p8", 9, 13}, Case{"p8", 1, 1}, Case{"p24", 14, 10},
                         Case{"p24", 3, 2}, Case{"p32", 7, 9}, Case{"p16", 11, 3}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        COXDIB ox;
        ASSERT_TRUE(ox.Read(fixture(std::string(c.name) + ".bmp")));
        ASSERT_TRUE(ox.ResizeImage(c.w, c.h));
        const std::string out = (dir / "s.bmp").string();
        ASSERT_TRUE(ox.Write(QString::fromStdString(out)));
        EXPECT_EQ(check({"resize", (media::fixtures() / (std::string(c.name) + ".bmp")).string(), out,
                         std::to_string(c.w), std::to_string(c.h)}), "ok\n");
    }
    COXDIB four, eight;
    ASSERT_TRUE(four.Read(fixture("p4.bmp")));
    ASSERT_TRUE(eight.Read(fixture("p8.bmp")));
    // 22 x 10 is exactly twice p4's 11 x 5, so the size is no reason to refuse; the 4-bit depth
    // is. The 8-bit picture is refused for a zero or negative side and keeps its size.
    EXPECT_FALSE(four.ResizeImage(22, 10));
    EXPECT_FALSE(eight.ResizeImage(0, 5));
    EXPECT_FALSE(eight.ResizeImage(5, -1));
    EXPECT_EQ(eight.GetSize(), QSize(9, 6));
}

TEST(Dib, HalftoneGivesEachPixelItsCubeColour)
{
    testsupport::TempDir dir;
    // A gradient wide enough to cross every dither cell and cube level.
    QImage grad(45, 37, QImage::Format_RGB32);
    // Red and green run from 0 to 255 across the width and height. Blue climbs by 7 and 3 and
    // wraps: the last pixel has 308 + 108 = 416, which becomes 160.
    for (int y = 0; y < grad.height(); ++y)
        for (int x = 0; x < grad.width(); ++x)
            grad.setPixel(x, y, qRgb(x * 255 / 44, y * 255 / 36, (x * 7 + y * 3) % 256));
    COXDIB made;
    ASSERT_TRUE(made.FromBitmap(grad));
    const std::string gradPath = (dir / "grad.bmp").string();
    ASSERT_TRUE(made.Write(QString::fromStdString(gradPath)));
    for (const std::string& src : {gradPath, (media::fixtures() / "p24.bmp").string(), (media::fixtures() / "p32.bmp").string(),
                                   (media::fixtures() / "p32_bf.bmp").string()}) {
        SCOPED_TRACE(src);
        COXDIB ox;
        ASSERT_TRUE(ox.Read(QString::fromStdString(src)));
        ASSERT_TRUE(ox.HalftoneTo8Bit());
        EXPECT_EQ(ox.GetBitCount(), 8);
        ASSERT_NE(ox.GetPalette(), nullptr);
        const std::string out = (dir / "h.bmp").string();
        ASSERT_TRUE(ox.Write(QString::fromStdString(out)));
        EXPECT_EQ(check({"halftone", src, out}), "ok\n");
    }
    COXDIB eight;
    ASSERT_TRUE(eight.Read(fixture("p8.bmp")));
    // Halftoning starts from the deeper pictures above; one that already has 8 bits is refused.
    EXPECT_FALSE(eight.HalftoneTo8Bit());
}

TEST(Dib, SmallQueries)
{
    struct Pad {
        int width, bits, padding;
    };
    // Padding fills a row up to a multiple of 4 bytes, after its bits are rounded up to whole
    // bytes: 33 pixels at 1 bit are 5 bytes, padding 3, while 8 pixels at 4 bits are exactly 4
    // bytes, padding 0.
    for (const Pad p : {Pad{8, 4, 0}, Pad{9, 8, 3}, Pad{7, 24, 3}, Pad{1, 1, 3}, Pad{33, 1, 3}, Pad{3, 32, 0}})
        EXPECT_EQ(COXDIB::RowPadding(p.width, p.bits), p.padding) << p.width << "x" << p.bits;
    COXDIB mono;
    ASSERT_TRUE(mono.Read(fixture("p1.bmp")));
    QRgb a = 0, b = 0;
    ASSERT_TRUE(mono.SetMonoColors(qRgb(1, 2, 3), qRgb(250, 251, 252)));
    ASSERT_TRUE(mono.GetMonoColors(a, b));
    EXPECT_EQ(a & 0xFFFFFF, qRgb(1, 2, 3) & 0xFFFFFF);
    EXPECT_EQ(b & 0xFFFFFF, qRgb(250, 251, 252) & 0xFFFFFF);
    COXDIB copy(mono);
    EXPECT_EQ(copy.block(), mono.block());
    QByteArray core(20, '\0');
    core[0] = 12;
    copy = core;   // not a 40-byte header: unchanged
    EXPECT_EQ(copy.block(), mono.block());
    COXDIB eight, rle;
    ASSERT_TRUE(eight.Read(fixture("p8.bmp")));
    EXPECT_FALSE(eight.GetMonoColors(a, b));
    QSize size;
    EXPECT_FALSE(eight.SelectIntoDC(size).isNull());
    EXPECT_EQ(size, QSize(9, 6));
    ASSERT_TRUE(rle.Read(fixture("rle8.bmp")));
    // size still holds 9 x 6 from the call above, so the check after this one shows that a refusal
    // resets it and does not just leave it alone.
    EXPECT_TRUE(rle.SelectIntoDC(size).isNull());
    EXPECT_EQ(size, QSize(0, 0));
}

TEST(Dib, EveryPrefixOfAFileIsReadOrRefusedWithinIt)
{
    platform::ScriptedMessageService boxes;
    for (const char* name : {"p8_gap", "p16_bf", "rle8", "rle4", "p8_core", "p24_64"}) {
        SCOPED_TRACE(name);
        const std::string whole = testsupport::readFile(media::fixtures() / (std::string(name) + ".bmp"));
        // Runs up to and including the full length, so the last pass is the whole file. At n = 0
        // the vector is empty and its data() may be null, which decodeBmp has to accept along with
        // the length 0.
        for (size_t n = 0; n <= whole.size(); ++n) {
            // A copy of exactly n bytes, so reading past it is caught.
            std::vector<uint8_t> bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n));
            const QImage img = dib::decodeBmp(bytes.data(), bytes.size());
            QByteArray a(reinterpret_cast<const char*>(bytes.data()), qsizetype(n));
            QBuffer b1(&a), b2(&a), b3(&a);
            b1.open(QIODevice::ReadOnly);
            b2.open(QIODevice::ReadOnly);
            b3.open(QIODevice::ReadOnly);
            CDib mem;
            const bool memOk = mem.ReadToMemory(b1);
            COXDIB ox;
            platform::CArchive ar(&b2, platform::CArchive::load);
            const bool oxOk = ox.ReadArchive(ar);
            COXBMPFile bmp(&b3);
            QByteArray jpeg;
            // The code is ignored on purpose of the loop: it varies with the cut, and what counts
            // here is that compressing a cut file returns at all.
            bmp.CompressTo(jpeg);
            if (n < whole.size()) {
                // Short files may still hold a whole picture (RLE ends early); never more.
                EXPECT_TRUE(img.isNull() || std::string(name).starts_with("rle")) << n;
            } else {
                EXPECT_FALSE(img.isNull());
                EXPECT_TRUE(oxOk);
                // p8_core and p24_64 are the two names in this list that ReadToMemory refuses even
                // when complete, as in the reader table.
                EXPECT_EQ(memOk, std::string(name) != "p8_core" && std::string(name) != "p24_64");
            }
            boxes.clear();
        }
    }
}

TEST(Dib, DrawingCopiesOrStretchesByNearestPixel)
{
    platform::ScriptedMessageService boxes;
    const QImage want = media::expected("p8", 9, 6);
    CDib dib;
    QFile in(fixture("p8.bmp"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && dib.ReadToMemory(in));
    COXDIB ox;
    ASSERT_TRUE(ox.Read(fixture("p8.bmp")));
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        QImage a(9 * scale, 6 * scale, QImage::Format_RGB32), b = a;
        a.fill(Qt::white);
        b.fill(Qt::white);
        {
            QPainter pa(&a), pb(&b);
            EXPECT_TRUE(dib.Draw(pa, 0, 0, a.width(), a.height()));
            // Paint returns the number of source rows, 6 at each scale, and not the height painted
            // on the target.
            EXPECT_EQ(ox.Paint(pb, b.rect(), QRect(0, 0, 9, 6)), 6);
        }
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                // Nearest pixel means plain integer division: at scale 3, target x = 7 shows
                // source column 2. Alpha is compared as well, so the expected image must be
                // opaque.
                ASSERT_EQ(a.pixel(x, y), want.pixel(x / scale, y / scale)) << x << "," << y;
                ASSERT_EQ(b.pixel(x, y), want.pixel(x / scale, y / scale)) << x << "," << y;
            }
    }
    CDib empty;
    QImage c(4, 4, QImage::Format_RGB32);
    // Declared after the image, so the painter ends before the image it paints on is destroyed.
    // The contents of c are never set or compared; only the return values for empty pictures
    // matter.
    QPainter pc(&c);
    EXPECT_FALSE(empty.Draw(pc, 0, 0, 4, 4));
    EXPECT_EQ(COXDIB().Paint(pc, c.rect(), c.rect()), 0);
}
