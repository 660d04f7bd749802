// Which language library the client loads, and what happens when it is missing.
#include "core/CClientApp.h"

#include "tests/common/TestSupport.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

TEST(Language, LibraryNameByLocaleAndSetting)
{
    struct Case {
        const char* locale;
        const char* configured;
        const char* want;
    } cases[] = {
        {"zh_TW.UTF-8", "", ""},
        {"zh_HK.UTF-8", "", ""},
        {"zh_CN.UTF-8", "", "Chinese_sim.so"},
        {"zh_SG", "", "Chinese_sim.so"},
        {"ru_RU.UTF-8", "", "russian.so"},
        {"sah_RU", "", "russian.so"},
        {"da_DK.UTF-8", "", "Danish.so"},
        {"es_ES.UTF-8", "", "Spanish.so"},
        {"hu_HU", "", "Hungarian.so"},
        {"pt_BR.UTF-8", "", "Portuguese.so"},
        {"en_US.UTF-8", "", "English.so"},
        {"de_DE@euro", "", "English.so"},
        {"C", "", "English.so"},
        {"zh_TW.UTF-8", "English.dll", "English.so"},
        {"en_US.UTF-8", "russian.DLL", "russian.so"},
        {"en_US.UTF-8", "Danish", "Danish.so"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CClientApp::languageLibraryName(c.locale, c.configured), QString::fromLatin1(c.want))
            << c.locale << " / " << c.configured;
}

namespace {

struct LanguageSite : ::testing::Test {
    testsupport::TempDir dir;
    platform::ScriptedMessageService boxes;
    void SetUp() override
    {
        platform::Registry::setInstancePath(dir / "registry.ini");
        std::filesystem::create_directories(dir / "Language");
        platform::WriteProfileString("Files", "Path", QString::fromStdString(dir.path().string()));
        platform::WriteProfileString("Files", "Server", QString::fromStdString(dir.path().string()));
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override
    {
        res::unloadLanguageLibrary();
        platform::Registry::setInstancePath(std::nullopt);
    }
    QString startWith(const char* lang)
    {
        setenv("LANG", lang, 1);
        CClientApp app;  // the plain environment: no display, no server
        EXPECT_TRUE(app.InitInstance());
        for (const QString& t : app.trace())
            if (t.startsWith("language:"))
                return t.mid(9);
        return {};
    }
};

}  // namespace

TEST_F(LanguageSite, FileNamesMatchWithoutRegardToCase)
{
    std::filesystem::copy_file(testsupport::binaryDir() / "bin/Language/English.so", dir / "Language/english.SO");
    // Russian is not there: English serves, found whatever the case of its name.
    EXPECT_EQ(startWith("ru_RU.UTF-8"), "english.SO");
    EXPECT_TRUE(res::languageLibraryLoaded());
    EXPECT_EQ(res::str(10297), "The user name existed !");
    for (const auto& b : boxes.boxes())
        EXPECT_FALSE(b.text.startsWith("Can't open")) << b.text.toStdString();
}

TEST_F(LanguageSite, TraditionalChineseKeepsTheBuiltInTexts)
{
    std::filesystem::copy_file(testsupport::binaryDir() / "bin/Language/English.so", dir / "Language/English.so");
    EXPECT_EQ(startWith("zh_TW.UTF-8"), "built-in");
    EXPECT_FALSE(res::languageLibraryLoaded());
    EXPECT_NE(res::str(10297), "The user name existed !");
    EXPECT_FALSE(res::str(10297).isEmpty());
}

TEST_F(LanguageSite, MissingLibrariesAreReportedAndBuiltInTextsServe)
{
    platform::WriteProfileString("Files", "Language", "Spanish.dll");
    EXPECT_EQ(startWith("en_US.UTF-8"), "missing");
    const QString lang = QString::fromStdString((dir / "Language").string());
    bool told = false;
    for (const auto& b : boxes.boxes())
        told = told || b.text == QStringLiteral("Can't open: %1/Spanish.so and %1/English.so, Used default Language !").arg(lang);
    EXPECT_TRUE(told);
    EXPECT_FALSE(res::languageLibraryLoaded());
}

namespace {

namespace fs = std::filesystem;

fs::path installedEnglish() { return testsupport::binaryDir() / "bin/Language/English.so"; }

bool told(const platform::ScriptedMessageService& boxes, const char* start)
{
    for (const auto& b : boxes.boxes())
        if (b.text.startsWith(QString::fromLatin1(start)))
            return true;
    return false;
}

// The box that says which libraries of the data folder were passed over, and why ("path: why"
// each), and that the installed copy serves.
QString passedOverBox(const QStringList& refused)
{
    return QStringLiteral("Not loaded:\n%1\n\nThe language library installed with the program is used: %2")
        .arg(refused.join(QLatin1Char('\n')), QString::fromStdString(installedEnglish().string()));
}

// The boxes that told of libraries not loaded (the plain start tells of other files too).
QStringList boxTexts(const platform::ScriptedMessageService& boxes)
{
    QStringList out;
    for (const auto& b : boxes.boxes())
        if (b.text.startsWith(QLatin1String("Not loaded:")))
            out << b.text;
    return out;
}

constexpr const char* kOthersMayWrite = "another account can write it or a folder it is in";
constexpr const char* kLink = "it is reached through a symbolic link";

}  // namespace

// Another account replaced the operator's Language folder inside a shared data folder with its
// own, holding a library and a pipe: neither is opened as code (the pipe would hold the start),
// and the copy installed beside the program serves in their place.
TEST_F(LanguageSite, CodePlantedByAnotherAccountInASharedFolderIsNeverLoaded_NotAsWritten)
{
    fs::copy_file(installedEnglish(), dir / "Language/English.so");
    fs::permissions(dir.path(), fs::perms(0777));
    fs::copy_file(installedEnglish(), dir / "English.planted");
    fs::permissions(dir / "English.planted", fs::perms(0644));
    ASSERT_TRUE(testsupport::asNobody([&] {
        std::error_code ec;
        fs::rename(dir / "Language", dir / "Language.old", ec);
        fs::create_directory(dir / "Language", ec);
        fs::copy_file(dir / "English.planted", dir / "Language/English.so", ec);
        return !ec && ::mkfifo((dir / "Language/russian.so").c_str(), 0666) == 0;
    }));
    // Russian is the pipe, English the planted library.
    EXPECT_EQ(startWith("ru_RU.UTF-8"), "English.so");
    EXPECT_EQ(res::languageLibraryPath().toStdString(), installedEnglish().string());
    EXPECT_EQ(res::str(10297), "The user name existed !");
    EXPECT_FALSE(told(boxes, "Can't open"));
    // Said in a box, not only in the log (the data folder itself is one others may write).
    const QString lang = QString::fromStdString((dir / "Language").string());
    EXPECT_EQ(boxTexts(boxes), QStringList{passedOverBox({lang + "/russian.so: " + kOthersMayWrite,
                                                          lang + "/English.so: " + kOthersMayWrite})});
}

// In the operator's own data folder, a library reached through a link or one another account
// may change is not loaded either; the installed copy serves.
TEST_F(LanguageSite, CodeNotHeldByTheOperatorAloneIsNotLoaded_NotAsWritten)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& data)> plant;
        const char* why;  // what the box says of the library passed over (none: no box)
    } cases[] = {
        {"the Language folder is a link",
         [](const fs::path& data) {
             fs::create_directory(data / "elsewhere");
             fs::copy_file(installedEnglish(), data / "elsewhere/English.so");
             fs::remove(data / "Language");
             fs::create_directory_symlink(data / "elsewhere", data / "Language");
         },
         kLink},
        {"the library is a link",
         [](const fs::path& data) {
             fs::copy_file(installedEnglish(), data / "English.elsewhere");
             fs::create_symlink(data / "English.elsewhere", data / "Language/English.so");
         },
         kLink},
        // As the package's launcher makes it: what the link reaches is what is loaded, so there
        // is nothing to tell but the log's line.
        {"the Language folder is a link to the installed libraries",
         [](const fs::path& data) {
             fs::remove(data / "Language");
             fs::create_directory_symlink(installedEnglish().parent_path(), data / "Language");
         },
         nullptr},
        {"the library is a link to the installed one",
         [](const fs::path& data) { fs::create_symlink(installedEnglish(), data / "Language/English.so"); }, nullptr},
        {"others may write the library",
         [](const fs::path& data) {
             fs::copy_file(installedEnglish(), data / "Language/English.so");
             fs::permissions(data / "Language/English.so", fs::perms(0666));
         },
         kOthersMayWrite},
        {"others may write the Language folder",
         [](const fs::path& data) {
             fs::copy_file(installedEnglish(), data / "Language/English.so");
             fs::permissions(data / "Language", fs::perms(0777));
         },
         kOthersMayWrite},
        {"the library is another account's",
         [](const fs::path& data) {
             fs::copy_file(installedEnglish(), data / "Language/English.so");
             ASSERT_EQ(::chown((data / "Language/English.so").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
         },
         kOthersMayWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A site of its own: the settings a start writes back name its folders.
        testsupport::TempDir data;
        fs::create_directories(data / "Language");
        platform::Registry::setInstancePath(data / "registry.ini");
        platform::WriteProfileString("Files", "Path", QString::fromStdString(data.path().string()));
        platform::WriteProfileString("Files", "Server", QString::fromStdString(data.path().string()));
        c.plant(data.path());
        EXPECT_EQ(startWith("en_US.UTF-8"), "English.so");
        EXPECT_EQ(res::languageLibraryPath().toStdString(), installedEnglish().string());
        EXPECT_FALSE(told(boxes, "Can't open"));
        // Said in a box, not only in the log, and once.
        EXPECT_EQ(boxTexts(boxes),
                  c.why ? QStringList{passedOverBox(
                              {QString::fromStdString((data / "Language/English.so").string()) + ": " + c.why})}
                        : QStringList{});
        boxes.clear();
        res::unloadLanguageLibrary();
    }
}

