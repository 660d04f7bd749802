// QR payloads and pictures: the two payload forms, the picture's size by `identify`, its
// payload read back by `zbarimg`, a name with a character whose low byte is 0, and a text
// too long for any version.
#include "users/QrCode.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::string zbar(const fs::path& p, bool binary = false)
{
    RunResult r = run({"zbarimg", "--quiet", "--raw", binary ? "-Sbinary" : "-Sdisable", binary ? "-Sqrcode.enable" : "-Sqrcode.enable", p.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace

TEST(QrCode, PayloadsPicturesAndTheirReading)
{
    const uint32_t card = (12u << 16) | 345u;
    EXPECT_EQ(qr::FormatQrPayload(card, false), "QRCo55W0001200345.");
    EXPECT_EQ(qr::FormatQrPayload(card, true), "QRCo10A0000786777.");
    EXPECT_EQ(qr::FormatQrPayload(0xFFFFFFFFu, true), "QRCo10A4294967295.");
    TempDir dir;
    for (bool aba : {false, true}) {
        SCOPED_TRACE(aba);
        const QString payload = qr::FormatQrPayload(card, aba);
        EXPECT_EQ(payload.size(), 18);
        // Byte mode (lower-case letters): version 3 at level HIGH, 29 modules.
        EXPECT_EQ(qr::encode(payload).size, 29);
        const fs::path file = dir / "QRCode0007.jpg";
        ASSERT_EQ(qr::imagePath(q(dir.path()) + "/", "QRCode", 7), q(file));
        ASSERT_TRUE(qr::writeQrImage(payload, q(file)));
        RunResult id = run({"identify", "-format", "%w x %h %m", file.string()});
        EXPECT_EQ(id.out, "264 x 264 JPEG");
        EXPECT_EQ(zbar(file), payload.toStdString() + "\n");
    }
    // Digits alone go in numeric mode: far more fit a small symbol.
    EXPECT_EQ(qr::encode(QString(40, '7')).size, 29);  // 40 bytes would need version 5
    // A name with U+4E00 (low byte 0) is encoded whole, one byte a character.
    const QString named = qr::FormatQrPayload(card, false) + QStringLiteral("一Lee");
    ASSERT_TRUE(qr::writeQrImage(named, q(dir / "User0007.jpg")));
    std::string expect = "QRCo55W0001200345.";
    expect += std::string(1, '\0') + "Lee";
    std::string got = zbar(dir / "User0007.jpg", true);
    EXPECT_EQ(got.substr(0, expect.size()), expect);
    // Too long for version 40 at HIGH: nothing written.
    EXPECT_EQ(qr::encode(QString(1300, 'x')).size, 0);
    EXPECT_FALSE(qr::writeQrImage(QString(1300, 'x'), q(dir / "QRCode0008.jpg")));
    EXPECT_FALSE(fs::exists(dir / "QRCode0008.jpg"));
}
