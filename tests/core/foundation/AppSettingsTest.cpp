/*
 * Checks what the loaders of the settings store return for an empty store, for stored values, for
 * empty texts and while another thread writes. Each test first builds a Store, which points the
 * process-wide registry at a file in its own temporary directory, then writes values through the
 * registry and reads them back through the loaders. Two tables, one for integers and one for
 * texts, tie each stored name to its default and to a getter on the loaded options, so one loop
 * can cover a whole group of options. The Store has to exist before the first load, and a load has
 * to be repeated after a write before the new value can be seen.
 */
#include "core/AppSettings.h"
#include "attendance/AttendanceExportOptions.h"

#include "tests/common/TestSupport.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using platform::Registry;

namespace {

// A fresh per-test store behind the profile functions.
struct Store {
    // Declared as a member so that it is built before the constructor body takes a path from it,
    // and destroyed only after the destructor body has reset that path.
    testsupport::TempDir dir;
    Store() { Registry::setInstancePath(dir / "registry.ini"); }
    // The instance path is shared by the whole process, so it is reset here; otherwise the next
    // test would still be bound to this directory.
    ~Store() { Registry::setInstancePath(std::nullopt); }
    Registry& r() { return Registry::instance(); }
};

using O = AttendanceExportOptions;

// The core's settings beside the attendance options, which the attendance subsystem loads.
struct Settings : AppSettings {
    // Kept outside the AppSettings base, so the tests reach these options through s.attendance and
    // the confirm settings through s.confirm.
    AttendanceExportOptions attendance;
    void LoadAppSettings() { attendance.load(); }
};

// One row of the integer table: the key in the "Settings" section, the value expected when that
// key is absent, and a getter that picks the matching member out of loaded options. The name is a
// borrowed pointer and is also printed when a check fails.
struct IntField {
    const char* name;
    int def;
    std::function<int(const O&)> get;
};

// Every integer option with its default from an empty store.
std::vector<IntField> intFields()
{
    // The unnumbered keys come first. ATT_SEL_READER and ATT_SEL_HDGCTL fill entry 0 of the
    // readers, and the numbered keys added below fill entries 1 to 29.
    std::vector<IntField> f = {
        {"YearStr", 2000, [](const O& o) { return o.yearStr; }},
        {"YearEnd", 2000, [](const O& o) { return o.yearEnd; }},
        {"MonthStr", 1, [](const O& o) { return o.monthStr; }},
        {"MonthEnd", 1, [](const O& o) { return o.monthEnd; }},
        {"DayStr", 1, [](const O& o) { return o.dayStr; }},
        {"DayEnd", 31, [](const O& o) { return o.dayEnd; }},
        {"YYMMDD", 0, [](const O& o) { return o.yymmdd; }},
        {"HHMM", 0, [](const O& o) { return o.hhmm; }},
        {"GREGORIAN", 0, [](const O& o) { return o.gregorian; }},
        {"ATT_NODE_CODE", 0, [](const O& o) { return o.nodeCode; }},
        {"ATT_ITEM_SPACE", 0, [](const O& o) { return o.itemSpace; }},
        {"ATT_WG_FORMAT", 0, [](const O& o) { return o.wgFormat; }},
        {"AttFixFilePath", 0, [](const O& o) { return o.fixFilePath; }},
        {"AttFixFileName", 0, [](const O& o) { return o.fixFileName; }},
        {"ATT_CHK_SYMBOL", 0, [](const O& o) { return o.chkSymbol; }},
        {"ATT_CHK_ROWNUM", 0, [](const O& o) { return o.chkRowNum; }},
        {"ATT_CHK_ZONERANGE", 0, [](const O& o) { return o.chkZoneRange; }},
        {"ATT_CHK_SORTUSER", 0, [](const O& o) { return o.chkSortUser; }},
        {"ATT_CHK_IMMTEXT", 0, [](const O& o) { return o.chkImmText; }},
        {"ATT_CHK_NOYEAR", 0, [](const O& o) { return o.chkNoYear; }},
        {"ATT_CHK_ONLYLATCH", 0, [](const O& o) { return o.chkOnlyLatch; }},
        {"ATT_CHK_FILEYYYYMM", 0, [](const O& o) { return o.chkFileYYYYMM; }},
        {"ATT_CHK_AUTOTEXT", 0, [](const O& o) { return o.chkAutoText; }},
        {"ATT_AUTOTEXT_TIME", 1, [](const O& o) { return o.autoTextTime; }},
        {"ATT_CHK_AUTOTEXT_REP", 0, [](const O& o) { return o.chkAutoTextRep; }},
        {"ATT_AUTOTEXT_TIME_REP", 30, [](const O& o) { return o.autoTextTimeRep; }},
        {"ATT_CHK_DEPARTMENT", 0, [](const O& o) { return o.chkDepartment; }},
        {"ATT_SEL_DEPARTMENT", 0, [](const O& o) { return o.selDepartment; }},
        {"ATT_CHK_READER", 0, [](const O& o) { return o.chkReader; }},
        {"ATT_SEL_READER", 0, [](const O& o) { return o.readers[0].reader; }},
        {"ATT_SEL_HDGCTL", 1, [](const O& o) { return o.readers[0].controller; }},
    };
    // Defaults by position: the first seven count up from 0 to 6 and the last three repeat 6, so
    // ATT_REC_ORDER10 expects order[9], which is 6.
    const int order[10] = {0, 1, 2, 3, 4, 5, 6, 6, 6, 6};
    static std::vector<std::string> names;  // keeps the generated names alive
    names.reserve(200);
    auto add = [&](std::string name, int def, std::function<int(const O&)> get) {
        names.push_back(std::move(name));
        f.push_back({names.back().c_str(), def, std::move(get)});
    };
    // Keys count from 1 and the array from 0, hence i - 1. The getters capture i by value because
    // they are called long after the loop variable is gone.
    for (int i = 1; i <= 10; ++i)
        add("ATT_REC_ORDER" + std::to_string(i), order[i - 1], [i](const O& o) { return o.recOrder[size_t(i - 1)]; });
    // Entries 1 to 8 use a plain digit and, like entry 0, expect 1 for the controller. Here the
    // index equals the number in the key, because entry 0 belongs to the unnumbered key.
    for (int i = 1; i <= 8; ++i) {
        add("ATT_SEL_READER" + std::to_string(i), 0, [i](const O& o) { return o.readers[size_t(i)].reader; });
        add("ATT_SEL_HDGCTL" + std::to_string(i), 1, [i](const O& o) { return o.readers[size_t(i)].controller; });
    }
    // From entry 9 on the key has two digits and the controller default changes from 1 to 0, which
    // is why these entries need a loop of their own.
    for (int i = 9; i < 30; ++i) {
        char r[32], h[32];
        // The width of two turns 9 into "09" and leaves 10 to 29 as they are. The longest result
        // has 16 characters, well within the buffer.
        snprintf(r, sizeof r, "ATT_SEL_READER%02d", i);
        snprintf(h, sizeof h, "ATT_SEL_HDGCTL%02d", i);
        add(r, 0, [i](const O& o) { return o.readers[size_t(i)].reader; });
        add(h, 0, [i](const O& o) { return o.readers[size_t(i)].controller; });
    }
    // Start and stop defaults for each of the six pairs; key number 3, for example, expects 1020
    // and 1080. The last two rows are equal on purpose of the table, so a mix-up between them
    // shows only with stored values.
    const int lunch[6][2] = {{360, 420}, {660, 780}, {1020, 1080}, {1260, 1320}, {1250, 1410}, {1250, 1410}};
    for (int i = 1; i <= 6; ++i) {
        add("LUNCHSTART" + std::to_string(i), lunch[i - 1][0], [i](const O& o) { return o.lunch[size_t(i - 1)].start; });
        add("LUNCHSTOPT" + std::to_string(i), lunch[i - 1][1], [i](const O& o) { return o.lunch[size_t(i - 1)].stop; });
    }
    return f;
}

// The text counterpart of IntField. Its default covers two cases, a missing key and a key stored
// with an empty text, whereas an integer default covers only the missing key.
struct TextField {
    const char* name;
    const char* def;  // taken when the text is missing or empty; "" for none
    std::function<QString(const O&)> get;
};

// Builds the text table: fifteen fixed rows, then the five ATT_USERSTR keys, which have no default
// text.
std::vector<TextField> textFields()
{
    std::vector<TextField> f = {
        {"ATT_DUTYON", "1", [](const O& o) { return o.dutyTexts[O::DutyOn]; }},
        {"ATT_DUTYOFF", "2", [](const O& o) { return o.dutyTexts[O::DutyOff]; }},
        {"ATT_OVT_ON", "3", [](const O& o) { return o.dutyTexts[O::OvertimeOn]; }},
        {"ATT_OVT_OFF", "4", [](const O& o) { return o.dutyTexts[O::OvertimeOff]; }},
        {"ATT_BREAK_OUT", "5", [](const O& o) { return o.dutyTexts[O::BreakOut]; }},
        {"ATT_BREAK_IN", "6", [](const O& o) { return o.dutyTexts[O::BreakIn]; }},
        {"ATT_DAY_OUT", "7", [](const O& o) { return o.dutyTexts[O::DayOut]; }},
        {"ATT_DAY_RTN", "8", [](const O& o) { return o.dutyTexts[O::DayReturn]; }},
        {"ATT_WEEKTBL", "7123456", [](const O& o) { return o.weekTable; }},
        {"AttFileName", "ADEF.TXT", [](const O& o) { return o.attFileName; }},
        {"ATT_SYMBOL", "\"", [](const O& o) { return o.symbol; }},
        {"ATT_LEADINGSTR", "", [](const O& o) { return o.leadingStr; }},
        {"ATT_FALLINGSTR", "", [](const O& o) { return o.fallingStr; }},
        {"AttFilePath", "", [](const O& o) { return o.attFilePath; }},
        {"ATT_FILEHEAD", "", [](const O& o) { return o.fileHead; }},
    };
    static const char* const user[5] = {"ATT_USERSTR1", "ATT_USERSTR2", "ATT_USERSTR3", "ATT_USERSTR4", "ATT_USERSTR5"};
    // Key and array index differ by one: ATT_USERSTR1 is read from userStr[0].
    for (int i = 0; i < 5; ++i)
        f.push_back({user[i], "", [i](const O& o) { return o.userStr[size_t(i)]; }});
    return f;
}

}  // namespace

// Loads from a store without any key, so each value seen must be a default.
TEST(AppSettings, DefaultsFromAnEmptyStore)
{
    Store store;
    Settings s;
    s.LoadAppSettings();
    for (const auto& f : intFields())
        EXPECT_EQ(f.get(s.attendance), f.def) << f.name;
    for (const auto& f : textFields())
        EXPECT_EQ(f.get(s.attendance), QString::fromUtf8(f.def)) << f.name;
    // Checked apart from the tables because it is stored as a text but loaded as a 64-bit number,
    // which fits neither row type.
    EXPECT_EQ(s.attendance.fixFileLength64, 0);

    EXPECT_EQ(s.LoadConfirmSettings(), 1);
    EXPECT_EQ(s.confirm.alarmConfirm, 0);
    EXPECT_EQ(s.confirm.errorConfirm, 0);
    EXPECT_EQ(s.confirm.nodeDetail, 0);
    EXPECT_EQ(s.confirm.autoHiding, 0);
    EXPECT_EQ(s.confirm.waitHiding, 30);
    // The countdown is derived from the wait, at five steps for each unit: 30 gives 150.
    EXPECT_EQ(s.confirm.hidingCountdown, 150);

    const ServerAddress a = AppSettings::LoadServerAddress();
    EXPECT_EQ(a.ip, "127.0.0.1");
    EXPECT_EQ(a.port, "1631");
    // Nothing is written back by the loaders.
    EXPECT_FALSE(std::filesystem::exists(store.dir / "registry.ini"));
}

// Goes through three states of one store: all keys filled, all texts emptied, and then single keys
// rewritten to check how names are matched.
TEST(AppSettings, StoredValuesWinAndOnlyTextsTreatEmptyAsMissing)
{
    Store store;
    auto& r = store.r();
    // Every value stored: integers as 7 and 0 alternately, texts as their own name.
    int k = 0;
    // The value 7 is no integer default in the table, so reading it proves that the store was
    // used. The alternating 0 does the same where the default is not 0: YearEnd must give 0 and
    // not 2000.
    for (const auto& f : intFields())
        r.setInt("Settings", f.name, (k++ % 2) ? 0 : 7);
    // Each text gets its own lower-cased key, for example "att_dutyon", so two options swapped in
    // the loader would be noticed.
    for (const auto& f : textFields())
        r.setString("Settings", f.name, QString::fromLatin1(f.name).toLower());
    // This number lies below the 32-bit range, so a loader that narrowed it on the way would
    // return something else.
    r.setString("Settings", "AttFixFileLength64", "-9000000000");
    Settings s;
    s.LoadAppSettings();
    // The counter restarts so that the read-back follows the same alternation as the writes; this
    // relies on intFields() giving its rows in the same order on each call.
    k = 0;
    for (const auto& f : intFields())
        EXPECT_EQ(f.get(s.attendance), (k++ % 2) ? 0 : 7) << f.name;  // a stored 0 is no default
    for (const auto& f : textFields())
        EXPECT_EQ(f.get(s.attendance), QString::fromLatin1(f.name).toLower()) << f.name;
    EXPECT_EQ(s.attendance.fixFileLength64, -9000000000LL);

    // Empty texts: the ones with a default take it, each its own.
    for (const auto& f : textFields())
        r.setString("Settings", f.name, QString());
    // An empty text here must load as 0 and replace the large number left in the same Settings
    // object by the previous load.
    r.setString("Settings", "AttFixFileLength64", QString());
    s.LoadAppSettings();
    for (const auto& f : textFields())
        EXPECT_EQ(f.get(s.attendance), QString::fromUtf8(f.def)) << f.name;
    EXPECT_EQ(s.attendance.dutyTexts[O::DutyOff], "2");
    EXPECT_EQ(s.attendance.dutyTexts[O::DayReturn], "8");
    EXPECT_EQ(s.attendance.fixFileLength64, 0);

    // Names are compared without regard to case, as existing stores were written.
    r.setInt("settings", "att_sel_hdgctl09", 5);
    s.LoadAppSettings();
    EXPECT_EQ(s.attendance.readers[9].controller, 5);
    // Entry 9 is only ever stored with two digits.
    r.setInt("Settings", "ATT_SEL_HDGCTL9", 6);
    // The unpadded name must be ignored: the value stays at the 5 stored under the two-digit name
    // and does not become 6.
    s.LoadAppSettings();
    EXPECT_EQ(s.attendance.readers[9].controller, 5);
}

// Covers the two values that are worked out while loading: the countdown, with its upper limit,
// and the address, where each part falls back by itself.
TEST(AppSettings, ConfirmCountdownAndServerAddress)
{
    Store store;
    auto& r = store.r();
    r.setInt("Settings", "WaitHiding", 12);
    r.setInt("Settings", "AlarmConfirm", 1);
    r.setInt("Settings", "AutoHiding", 1);
    Settings s;
    s.LoadConfirmSettings();
    EXPECT_EQ(s.confirm.waitHiding, 12);
    // Twelve times five.
    EXPECT_EQ(s.confirm.hidingCountdown, 60);
    EXPECT_EQ(s.confirm.alarmConfirm, 1);
    EXPECT_EQ(s.confirm.autoHiding, 1);
    // Five times this wait does not fit in an int, so the countdown must stop at the largest int
    // instead of wrapping round to a negative number.
    r.setInt("Settings", "WaitHiding", 0x7FFFFFFF);
    s.LoadConfirmSettings();
    EXPECT_EQ(s.confirm.hidingCountdown, 0x7FFFFFFF);

    // An empty IP counts as missing and gives the loopback address, while the stored port beside
    // it is still used.
    r.setString("DorielServer", "IP", "");
    r.setString("DorielServer", "Port", "2000");
    const ServerAddress a = AppSettings::LoadServerAddress();
    EXPECT_EQ(a.ip, "127.0.0.1");
    EXPECT_EQ(a.port, "2000");
}

// Paths written in Windows form must come out usable here, and files without a stored path of
// their own are placed below the main path.
TEST(AppSettings, FilePathsFromThisAndOtherSystems)
{
    Store store;
    auto& r = store.r();
    FileSettings f = AppSettings::LoadFileSettings();
    EXPECT_TRUE(f.path.isEmpty());
    EXPECT_EQ(f.project, "Default");

    // The drive letter goes, backslashes become slashes and a closing slash is added, so that file
    // names can be appended directly.
    r.setString("Files", "Path", "C:\\Doriel\\Data");
    // The double slash that opens a network path is kept, and the closing one is not doubled.
    r.setString("Files", "Server", "\\\\Server\\Msg\\");
    r.setString("Files", "UserCards", "");
    r.setString("Files", "Language", "English.so");
    f = AppSettings::LoadFileSettings();
    EXPECT_EQ(f.path, "/Doriel/Data/");
    // UserCards was stored empty and Access not at all; both are derived from the path in the same
    // way.
    EXPECT_EQ(f.userCards, "/Doriel/Data/Default.usr");
    EXPECT_EQ(f.popGra, "/Doriel/Data/PopGra/");
    EXPECT_EQ(f.access, "/Doriel/Data/Default.acc");
    EXPECT_EQ(f.server, "//Server/Msg/");
    // A bare file name is passed through without the main path in front of it.
    EXPECT_EQ(f.language, "English.so");
    EXPECT_TRUE(f.doorName.isEmpty());

    r.setString("Files", "Path", "/srv/doriel/");
    // A stored path wins over the derived one, which would be /srv/doriel/Default.acc.
    r.setString("Files", "Access", "/srv/other.acc");
    f = AppSettings::LoadFileSettings();
    EXPECT_EQ(f.path, "/srv/doriel/");
    EXPECT_EQ(f.access, "/srv/other.acc");
}

// Reloads while a second thread keeps changing one key; each load must see a complete value.
TEST(AppSettings, LoadWhileAnotherThreadWrites)
{
    Store store;
    auto& r = store.r();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            r.setInt("Settings", "DayEnd", uint32_t(i % 2 ? 28 : 30));
    });
    Settings s;
    for (int i = 0; i < 200; ++i) {
        s.LoadAppSettings();
        // The default 31 is allowed as well, because the first loads may run before the writer has
        // stored anything.
        EXPECT_TRUE(s.attendance.dayEnd == 28 || s.attendance.dayEnd == 30 || s.attendance.dayEnd == 31);
    }
    // The flag has to be set before the join, since the writer loops until it sees it.
    stop = true;
    writer.join();
}
