/*
 * Makes the picture and sound fixtures available and compares results against them. The first call
 * that needs a fixture runs the Python script into a temporary directory, and later calls reuse
 * it. Results are then judged either in process, by loading the expected pixels and comparing
 * images, or by passing arguments to check.py and reading what it prints.
 */
#pragma once
// Shared by the picture and sound tests: the fixtures written once per run by fixtures.py,
// and the independent checks of check.py.
#include "tests/common/TestSupport.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace media {

inline const std::filesystem::path& fixtures()
{
    static testsupport::TempDir dir;
    // Declared after dir, since the script writes into it. A failed run is reported once and the
    // tests go on, so later failures may trace back to it.
    static const bool made = [] {
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/widgets/media/fixtures.py").string(),
                                         dir.path().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return true;
    }();
    (void)made;
    return dir.path();
}

inline QString fixture(const std::string& name) { return QString::fromStdString((fixtures() / name).string()); }

inline std::string check(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{testsupport::python(), (testsupport::sourceDir() / "tests/widgets/media/check.py").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::run(argv);
    // Error output is appended, so a crash of the script shows up in the failed comparison with
    // the expected text.
    return r.out + r.err;
}

// The expected pixels of a fixture as an RGB32 image.
inline QImage expected(const std::string& name, int w, int h)
{
    const std::string rgb = testsupport::readFile(fixtures() / (name + ".rgb"));
    QImage img(w, h, QImage::Format_RGB32);
    // A file of the wrong length gives a null image, which compare then reports as a size
    // difference.
    if (rgb.size() != size_t(w) * size_t(h) * 3)
        return {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
            img.setPixel(x, y, qRgb(uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])));
        }
    return img;
}

// Empty when equal, else where they first differ.
inline std::string compare(const QImage& got, const QImage& want)
{
    if (got.size() != want.size())
        return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height());
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if ((got.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

}  // namespace media
