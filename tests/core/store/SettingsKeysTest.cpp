// Settings keys: the names existing stores hold, typed reads and writes with their defaults,
// and one home for keys, file replacement and day-file names in the sources.
#include "core/SettingsKeys.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using platform::Registry;

namespace {

struct Store {
    testsupport::TempDir dir;
    Store() { Registry::setInstancePath(dir / "registry.ini"); }
    ~Store() { Registry::setInstancePath(std::nullopt); }
    Registry& r() { return Registry::instance(); }
};

}  // namespace

TEST(SettingsKeys, NumberedNamesAreThoseStoresHold)
{
    using namespace settings;
    const struct {
        QString got;
        const char* expected;
    } cases[] = {
        {kAttSelReader0.fullName(), "ATT_SEL_READER"},
        {kAttSelReaders1[0].fullName(), "ATT_SEL_READER1"},
        {kAttSelReaders1[7].fullName(), "ATT_SEL_READER8"},
        {kAttSelReaders9[0].fullName(), "ATT_SEL_READER09"},
        {kAttSelControllers9[20].fullName(), "ATT_SEL_HDGCTL29"},
        {kLunchStart[0].fullName(), "LUNCHSTART1"},
        {kLunchStop[5].fullName(), "LUNCHSTOPT6"},
        {kAttRecOrder[9].fullName(), "ATT_REC_ORDER10"},
        {kCardAutoExportTimes[5].fullName(), "CARD_TIME_AUTOEXPORT6"},
        {kAttUserStr[4].fullName(), "ATT_USERSTR5"},
        {kServerPort.defaultText(), "1631"},
        {kControlBarState.get() ? QStringLiteral("stored") : QStringLiteral("missing"), "missing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, QString::fromLatin1(c.expected));
    EXPECT_EQ(kLunchStop[5].def, 1410);
    EXPECT_EQ(kAttSelControllers1[3].def, 1);
    EXPECT_EQ(kAttSelControllers9[3].def, 0);
}

TEST(SettingsKeys, TypedReadsAndWritesWithTheirDefaults)
{
    Store store;
    using namespace settings;
    // Missing values read as their defaults; nothing is written by reading.
    EXPECT_EQ(kWaitHiding.get(), 30);
    EXPECT_EQ(kShowEvents.getOr(2), 2);
    EXPECT_EQ(kProject.get(), "Default");
    EXPECT_EQ(kServerIp.nonEmpty(), "127.0.0.1");
    EXPECT_EQ(kDataPath.get(), "");
    EXPECT_FALSE(std::filesystem::exists(store.dir / "registry.ini"));

    // Writes land under the section and name other programs read.
    ASSERT_TRUE(kAttSelControllers9[0].set(7));
    EXPECT_EQ(store.r().getInt("Settings", "ATT_SEL_HDGCTL09"), 7u);
    ASSERT_TRUE(kServerPort.set("2000"));
    EXPECT_EQ(store.r().getString("DorielServer", "Port"), "2000");
    // A key whose section the caller names.
    constexpr IntKey kOffset{{}, "Offset", 5};
    ASSERT_TRUE(kOffset.setIn("Workspace", 9));
    EXPECT_EQ(store.r().getInt("Workspace", "Offset"), 9u);
    EXPECT_EQ(kOffset.getIn("Workspace", kOffset.def), 9);
    EXPECT_EQ(kOffset.getIn("Elsewhere", kOffset.def), 5);
    ASSERT_TRUE(kControlBarState.set(QByteArray("\x00\x01", 2)));
    EXPECT_EQ(store.r().getBinary("Control Bars", "State"), QByteArray("\x00\x01", 2));

    // An empty stored text: get() keeps it, nonEmpty() takes the default, setIfEmpty fills it.
    store.r().setString("Files", "Project", "");
    EXPECT_EQ(kProject.get(), "");
    EXPECT_EQ(kProject.nonEmpty(), "Default");
    kProject.setIfEmpty("Site A");
    EXPECT_EQ(kProject.get(), "Site A");
    kProject.setIfEmpty("Site B");
    EXPECT_EQ(kProject.get(), "Site A");
    // Integers stored as text are parsed, names compare without case.
    store.r().setString("settings", "waithiding", "12");
    EXPECT_EQ(kWaitHiding.get(), 12);
}

TEST(SettingsKeys, OneHomeForKeysFileReplacementAndDayFiles)
{
    // Each pattern may appear only in its home; any other source file that spells it
    // bypasses the shared declaration.
    const struct {
        const char* pattern;
        std::vector<std::string> homes;
    } rules[] = {
        // The widget kit sits below core/: its tab area names its own values in a section its owner gives.
        {R"((Get|Write)Profile(Int|String|Binary)\s*\()",
         {"platform/Registry.h", "platform/Registry.cpp", "core/SettingsKeys.h", "widgets/COXTabClientWnd.cpp"}},
        {R"(\b(fsync|fdatasync|rename)\s*\()", {"platform/AtomicFile.cpp", "platform/TrustedFolder.cpp"}},
        {R"(%04d%02d%02d\.msg)", {"core/DataFolder.h", "core/DataFolder.cpp"}},
    };
    const std::filesystem::path root = testsupport::sourceDir();
    const char* const folders[] = {"core", "platform", "app", "attendance", "users", "access", "monitor", "widgets"};
    for (const auto& rule : rules) {
        const QRegularExpression re(QString::fromLatin1(rule.pattern));
        std::vector<std::string> offenders;
        for (const char* folder : folders) {
            if (!std::filesystem::exists(root / folder))
                continue;
            for (const auto& e : std::filesystem::recursive_directory_iterator(root / folder)) {
                const std::string ext = e.path().extension().string();
                if (ext != ".cpp" && ext != ".h")
                    continue;
                const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
                if (std::find(rule.homes.begin(), rule.homes.end(), rel) != rule.homes.end())
                    continue;
                if (QString::fromStdString(testsupport::readFile(e.path())).contains(re))
                    offenders.push_back(rel);
            }
        }
        EXPECT_EQ(offenders, std::vector<std::string>{}) << rule.pattern;
    }
}
