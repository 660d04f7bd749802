// Which language library the client loads, and what happens when it is missing.
#include "core/CClientApp.h"

#include "tests/common/TestSupport.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
