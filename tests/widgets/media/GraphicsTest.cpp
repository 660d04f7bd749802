// The JPEG bridge (BMP in, BMP out) checked with PIL, and shaded rectangles against the
// lighting formula computed in Python.
#include "tests/widgets/media/MediaTestSupport.h"

#include "widgets/COXBMPFile.h"
#include "widgets/COXGraphics.h"

#include <QBuffer>
#include <QFile>

using media::check;
using media::fixture;

// Compresses three BMP fixtures and lets check.py compare each JPEG with the fixture's raw RGB
// pixels, so the expected side does not come from the bridge itself. JPEG is lossy, so the match
// is close and not exact.
TEST(GraphicFiles, BmpInputCompressesCloseToTheSource)
{
    testsupport::TempDir dir;
    for (const char* name : {"grad24", "grad24_64", "grad8_64"}) {
        SCOPED_TRACE(name);
        COXBMPFile bmp(fixture(std::string(name) + ".bmp"));
        QByteArray jpeg;
        ASSERT_EQ(bmp.CompressTo(jpeg, 95), 0);
        const std::string out = (dir / (std::string(name) + ".jpg")).string();
        testsupport::writeFile(out, jpeg.toStdString());
        EXPECT_EQ(check({"jpeg", out, (media::fixtures() / (std::string(name) + ".rgb")).string(), "4"}), "ok\n");
    }
    // A file handed in open is read where it stands and is not closed.
    QFile open(fixture("grad24.bmp"));
    ASSERT_TRUE(open.open(QIODevice::ReadOnly));
    {
        // The inner scope destroys the bridge object before isOpen is asked, so its destructor as
        // well as CompressTo has to leave the caller's file open.
        COXBMPFile bmp(&open);
        QByteArray jpeg;
        EXPECT_EQ(bmp.CompressTo(jpeg), 0);
    }
    EXPECT_TRUE(open.isOpen());
    // Braces are needed here: with round ones the line would declare a function. A null path names
    // nothing to open, and Open reports that by throwing, unlike the codec calls, which return a
    // code.
    COXBMPFile noPath{QString()};
    EXPECT_THROW(noPath.Open(QIODevice::ReadOnly), GraphicFileError);
}

TEST(GraphicFiles, JpegOutputBecomesBmpOfTheAskedKind)
{
    testsupport::TempDir dir;
    const std::string jpg = (dir / "pil.jpg").string();
    const auto made = testsupport::run({testsupport::python(), "-c",
                                        "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.save(sys.argv[2], quality=90)",
                                        (media::fixtures() / "grad24.bmp").string(), jpg});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const QByteArray jpeg = QByteArray::fromStdString(testsupport::readFile(jpg));
    struct Case {
        const char* what;
        bool grey;
        int colors;
        bool os2;
        const char* header;   // fields check.py must report
        const char* mode;     // PIL mode compared
        const char* tolerance;
    };
    // The expected offsets follow from the BMP layout: 14 + 40 = 54 without a colour table, 54 +
    // 256 * 4 = 1078 with one, and for the 12-byte OS/2 header 14 + 12 = 26 or 26 + 256 * 3 = 794.
    // The 64-colour case still expects 1078, so its table takes the room of all 256 entries.
    const Case cases[] = {
        {"rgb", false, 0, false, "off=54\nhs=40\nw=64\nh=48\nbits=24\n", "RGB", "1"},
        {"grey", true, 0, false, "off=1078\nhs=40\nw=64\nh=48\nbits=8\n", "L", "1"},
        {"quantised", false, 64, false, "off=1078\nhs=40\nw=64\nh=48\nbits=8\n", "RGB", "12"},
        {"os2", false, 0, true, "off=26\nhs=12\n", "RGB", "1"},
        {"os2 grey", true, 0, true, "off=794\nhs=12\n", "L", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = (dir / (std::string(c.what) + ".bmp")).string();
        {
            // The object goes out of scope before the file is examined, so the checks see the file
            // as its destruction leaves it.
            COXBMPFile bmp(QString::fromStdString(out));
            bmp.SetWriteOs2Header(c.os2);
            ASSERT_EQ(bmp.DecompressFrom(jpeg, c.grey, c.colors), 0);
        }
        const std::string hdr = check({"header", out});
        EXPECT_NE(hdr.find(c.header), std::string::npos) << hdr;
        if (!c.os2) {
            const std::string size = "size=" + std::to_string(std::filesystem::file_size(out)) + "\n";
            EXPECT_NE(hdr.find(size), std::string::npos) << hdr;
        }
        EXPECT_EQ(check({"near", out, jpg, c.mode, c.tolerance}), "ok\n");
    }
    // Four-component JPEGs are neither grey nor RGB.
    const std::string cmyk = (dir / "cmyk.jpg").string();
    const auto madeCmyk = testsupport::run({testsupport::python(), "-c",
                                            "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('CMYK').save(sys.argv[2])",
                                            (media::fixtures() / "grad24.bmp").string(), cmyk});
    ASSERT_EQ(madeCmyk.exitCode, 0) << madeCmyk.err;
    COXBMPFile four(QString::fromStdString((dir / "cmyk.bmp").string()));
    EXPECT_EQ(four.DecompressFrom(QByteArray::fromStdString(testsupport::readFile(cmyk))), COXBMPFile::kBadColorspace);

    // Not a JPEG: the codec's own error ends it.
    testsupport::TempDir other;
    COXBMPFile bad(QString::fromStdString((other / "bad.bmp").string()));
    EXPECT_NE(bad.DecompressFrom(QByteArray("not a jpeg at all")), 0);
}

TEST(Graphics, ShadedRectangleFollowsTheLightingFormula)
{
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        int x, y, w, h, r, inner;
        uint32_t background;
        float a, b;
        int exponent;
    };
    // The shapes cover the edges of the radius: 100 in a rectangle of 20 by 11, an inner value
    // equal to the radius, and no radius with an inner value of 3. They are passed unclamped to
    // both sides, so both have to limit them alike.
    const Case cases[] = {
        {"white background keeps the target", 5, 6, 40, 30, 10, 4, 0xFFFFFF, 30, 45, 3},
        {"coloured background", 2, 3, 33, 21, 8, 0, 0x102030, 60, 200, 1},
        {"radius larger than the rectangle", 1, 1, 20, 11, 100, 100, 0xFFFFFF, 20, 90, 2},
        {"inner equal to radius", 4, 4, 25, 25, 6, 6, 0x445566, 45, 0, 4},
        {"no radius", 3, 3, 10, 7, 0, 3, 0xFFFFFF, 10, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage target(52, 40, QImage::Format_RGB32);
        // Gives the target a pattern that depends on position, with red up to 51 * 3 = 153 and
        // green up to 39 * 5 = 195, so an untouched pixel can be told from a painted one.
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x)
                target.setPixel(x, y, qRgb((x * 3) % 256, (y * 5) % 256, 77));
        COXGraphics g;
        g.DrawShadedRect(target, c.x, c.y, c.w, c.h, c.r, c.inner, nullptr, 0x336699, 0xFFFFFF, c.a, c.b, 1.0f,
                         c.exponent, 0.5f, 0.8f, 0.2f, c.background);
        const std::string raw = (dir / "shaded.raw").string();
        // At 4 bytes a pixel a 52-pixel row takes 208 bytes and needs no padding, so the dump is
        // 208 * 40 = 8320 bytes of plain pixels.
        testsupport::writeFile(raw, std::string(reinterpret_cast<const char*>(target.constBits()), size_t(target.sizeInBytes())));
        target.save(QString::fromStdString((testsupport::artifactsDir() / ("shaded_" + std::to_string(&c - cases) + ".png")).string()));
        auto n = [](auto v) { return std::to_string(v); };
        char bg[16];
        std::snprintf(bg, sizeof bg, "0x%06X", c.background);
        // The light settings are repeated here as text and must be changed together with those
        // passed to DrawShadedRect above.
        EXPECT_EQ(check({"shaded", raw, "52", "40", n(c.x), n(c.y), n(c.w), n(c.h), n(c.r), n(c.inner), "0x336699",
                         "0xFFFFFF", n(c.a), n(c.b), "1.0", n(c.exponent), "0.5", "0.8", "0.2", bg}),
                  "ok\n");
    }
}

TEST(Graphics, ImagePaletteKeepsTheDeviceEntries)
{
    std::vector<QRgb> pixels;
    for (int i = 0; i < 100; ++i)
        pixels.push_back(qRgb(i, 255 - i, 3));
    COXGraphics g;
    QVector<QRgb> palette;
    struct Case {
        int current;
        int added;
    };
    // The result holds at most 256 entries: 0 current ones leave room for all 100 colours, 236
    // leave 20, 256 leave none, and 300 are cut to 256.
    for (const Case c : {Case{0, 100}, Case{236, 20}, Case{256, 0}, Case{300, 0}}) {
        QVector<QRgb> current(c.current, qRgb(9, 9, 9));
        ASSERT_TRUE(g.BuildImagePalette(current, pixels.data(), 10, 10, palette));
        EXPECT_EQ(palette.size(), std::min(c.current, 256) + c.added) << c.current;
        if (c.added == 20) {
            // With 100 colours for 20 places the step is 100 / 20 = 5, so the second added entry,
            // at 237, is colour 5 with red 5 and green 250.
            EXPECT_EQ(palette[236 + 1], qRgb(5, 250, 3));   // every fifth distinct colour
        }
    }
}
