/*
 * Checks a settings store kept in an ini file, mostly by writing through one object and reading
 * through a second on the same path, so the values compared come from disk. A damaged file, a
 * leftover temporary file and a reader on another thread are covered too.
 */
#include "platform/Registry.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using platform::Registry;
using testsupport::TempDir;

TEST(Registry, TypedValuesPersistAndNamesIgnoreCase)
{
    TempDir dir;
    {
        Registry r(dir / "registry.ini");
        EXPECT_TRUE(r.loadError().isEmpty());
        EXPECT_FALSE(r.getString("Files", "Path"));
        r.setString("Files", "Path", "");
        // An equals sign, backslash, line break and bracket can all carry meaning in an ini file,
        // so they must come back unchanged.
        r.setString("Settings", "Text", QString::fromUtf8("a=b\\c\n[x] 中文"));
        r.setInt("Settings", "WaitHiding", 30);
        r.setInt64("Settings", "Big", -5000000000LL);
        // The explicit length is needed because the first byte is zero.
        r.setBinary("Settings", "Blob", QByteArray("\x00\x01\xff", 3));
    }
    Registry r(dir / "registry.ini");
    ASSERT_TRUE(r.getString("files", "PATH"));  // missing is not empty
    EXPECT_TRUE(r.getString("files", "PATH")->isEmpty());
    EXPECT_EQ(*r.getString("SETTINGS", "text"), QString::fromUtf8("a=b\\c\n[x] 中文"));
    EXPECT_EQ(*r.getInt("Settings", "waithiding"), 30u);
    EXPECT_EQ(*r.getInt64("Settings", "Big"), -5000000000LL);
    EXPECT_EQ(*r.getBinary("Settings", "Blob"), QByteArray("\x00\x01\xff", 3));
    // A value stored as binary is not handed out as text.
    EXPECT_FALSE(r.getString("Settings", "Blob"));
}

TEST(Registry, CorruptFileIsKeptAsideAndReported)
{
    TempDir dir;
    testsupport::writeFile(dir / "registry.ini", "[Settings]\nthis is not a value\n");
    Registry r(dir / "registry.ini");
    EXPECT_FALSE(r.loadError().isEmpty());
    bool keptAside = false;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("registry.ini.corrupt-"))
            keptAside = testsupport::readFile(e.path()) == "[Settings]\nthis is not a value\n";
    EXPECT_TRUE(keptAside);
}

TEST(Registry, InterruptedSaveLeavesOldFileWhole)
{
    TempDir dir;
    {
        Registry r(dir / "registry.ini");
        r.setInt("S", "A", 1);
    }
    // A save that died before its rename leaves only a stale temporary file.
    testsupport::writeFile(dir / "registry.ini.tmp", "[S]\nA=d:");
    Registry r(dir / "registry.ini");
    EXPECT_TRUE(r.loadError().isEmpty());
    EXPECT_EQ(*r.getInt("S", "A"), 1u);
}

TEST(Registry, ConcurrentReadersAndWriter)
{
    TempDir dir;
    Registry r(dir / "registry.ini");
    // Set before the thread starts, since the reader expects a value on every pass.
    r.setInt("S", "N", 0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            EXPECT_TRUE(r.getInt("S", "N").has_value());
    });
    {
        Registry::Batch batch(r);
        for (uint32_t i = 0; i < 2000; ++i)
            r.setInt("S", "N", i);
    }
    stop = true;
    reader.join();
    // A second object loads the file, so the last i, 1999, must have been saved once the batch
    // went out of scope.
    EXPECT_EQ(*Registry(dir / "registry.ini").getInt("S", "N"), 1999u);
}
