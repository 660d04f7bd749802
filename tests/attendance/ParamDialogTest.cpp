// The attendance export parameters dialog and the lunch-time dialog offscreen over a settings
// store of their own, with screenshots in the artifacts folder.
#include "attendance/exportui/CDlgLunchTime.h"
#include "attendance/exportui/CTimeAttPara.h"

#include "attendance/TimeAttParamFile.h"

#include "tests/common/GuiApp.h"
#include "tests/common/TestSupport.h"

#include "core/SettingsKeys.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"

#include "res/Resources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The fixture gives each test an empty registry file in its own temp folder, scripted choosers and
// message boxes, and an options store that the dialog applies its saves to. Tests therefore see
// two results: the settings keys show what was written, and store.snapshot() shows what running
// code would use. A test that needs stored values sets the keys before it constructs the dialog.
struct ParamDialogs : ::testing::Test {
    TempDir dir;
    platform::ScriptedChooserService chooser;
    platform::ScriptedMessageService boxes;
    AttendanceOptionsStore store;
    // Keys are area and door. With the "None" entry in front, the one-area list is None, Lobby,
    // Gate 7, and huge mode adds Dock at position 3; the stored positions in the tests below count
    // on this order.
    std::map<std::pair<int, int>, QString> doorNames{{{1, 0}, "Lobby"}, {{1, 7}, "Gate 7"}, {{2, 3}, "Dock"}};
    int huge = 0;

    void SetUp() override
    {
        guiApp();
        // The path has to be set before store.load(), so that the store and the settings keys read
        // this test's file and not one left by another test.
        platform::Registry::setInstancePath(dir / "registry.ini");
        // The library stays loaded for the whole process, so later tests skip this step.
        if (!res::languageLibraryLoaded())
            res::loadLanguageLibrary(QString::fromStdString((binaryDir() / "bin/Language/English.so").string()));
        store.load();
    }
    // TearDown runs before the fixture's members are destroyed, so the registry is released from
    // the temp folder while the folder still exists.
    void TearDown() override { platform::Registry::setInstancePath(std::nullopt); }
    // The callbacks hold the fixture's this pointer and s.options points at its store, so a dialog
    // must not outlive the test. huge is copied here, which means a test must set it before
    // calling services().
    CTimeAttPara::Services services()
    {
        CTimeAttPara::Services s;
        // An empty name marks a door that does not exist, and the dialog leaves such doors out of
        // its lists.
        s.doorName = [this](int a, int d) {
            auto it = doorNames.find({a, d});
            return it == doorNames.end() ? QString() : it->second;
        };
        s.department = [](int n) { return n == 300 ? QStringLiteral("Stores") : QString(); };
        s.hugeDoorGroupMode = huge;
        s.options = &store;
        return s;
    }
    // Controls are found by object name, which is the resource id written as a decimal number. A
    // wrong id is reported with its number here.
    template <class T>
    static T* child(QWidget& w, int id)
    {
        T* c = w.findChild<T*>(QString::number(id));
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    // The widget is shown and its pending events are run first, so that layout and painting are
    // done when the picture is grabbed.
    static void shot(QWidget& w, const char* name)
    {
        w.show();
        QApplication::processEvents();
        w.grab().save(QString::fromStdString((artifactsDir() / name).string()));
    }
    static std::filesystem::path registryFile(const TempDir& d) { return d / "registry.ini"; }
};

}  // namespace

TEST_F(ParamDialogs, EmptyRegistryShowsTheDialogsDefaults)
{
    CTimeAttPara d(services());
    shot(d, "attendance-export-parameters.png");
    EXPECT_EQ(child<QDateEdit>(d, 1534)->date(), QDate(2000, 1, 1));
    EXPECT_EQ(child<QDateEdit>(d, 1533)->date(), QDate(2000, 1, 31));
    EXPECT_EQ(child<QComboBox>(d, 2061)->currentText(), "YYMMDD");
    EXPECT_EQ(child<QComboBox>(d, 2062)->currentText(), "HHMM");
    EXPECT_EQ(child<QComboBox>(d, 2063)->currentText(), "Space(0x20)");
    EXPECT_TRUE(child<QRadioButton>(d, 1690)->isChecked());
    EXPECT_TRUE(child<QRadioButton>(d, 1815)->isChecked());
    EXPECT_TRUE(child<QRadioButton>(d, 2037)->isChecked());
    // F1, F2, F3, F4, F1#, F2#, F3#, F4#.
    const int duty[8] = {1824, 1825, 1828, 1829, 1826, 1827, 1830, 1831};
    // In order of control id the defaults simply count up: 1824 holds "1", 1826 holds "3" and 1831
    // holds "8". They look shuffled here because duty[] puts the four plain keys before the four #
    // keys.
    const char* codes[8] = {"1", "2", "5", "6", "3", "4", "7", "8"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(child<QLineEdit>(d, duty[i])->text(), codes[i]) << duty[i];
    EXPECT_EQ(child<QLineEdit>(d, 1839)->text(), "7123456");
    EXPECT_EQ(child<QLineEdit>(d, 1809)->text(), "ADEF.TXT");
    EXPECT_EQ(child<QLineEdit>(d, 1823)->text(), "\"");
    const char* items[10] = {"DATE", "TIME", "DUTY", "READER", "Card #", "UserID", "=Skip=", "=Skip=", "=Skip=", "=Skip="};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(child<QComboBox>(d, CTimeAttPara::kItemCombos[i])->currentText(), items[i]);
    EXPECT_EQ(child<QTimeEdit>(d, 1842)->time(), QTime(0, 1));
    EXPECT_EQ(child<QTimeEdit>(d, 1853)->time(), QTime(0, 30));
    const QTime zones[12] = {{6, 0}, {7, 0}, {11, 0}, {13, 0}, {17, 0}, {18, 0}, {21, 0}, {22, 0}, {20, 50}, {23, 30}, {20, 50}, {23, 30}};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(child<QTimeEdit>(d, CTimeAttPara::kZonePickers[i])->time(), zones[i]) << i;
    // One-area mode lists area 1's named doors only.
    EXPECT_EQ(child<QComboBox>(d, 2056)->count(), 3);
    // Position 0 is None and Lobby is 1. Dock belongs to area 2 and is absent, which makes the
    // count 3.
    EXPECT_EQ(child<QComboBox>(d, 2056)->itemText(2), "Gate 7");
}

TEST_F(ParamDialogs, ExitWritesNothingSaveWritesAndApplies)
{
    {
        CTimeAttPara d(services());
        child<QLineEdit>(d, 1824)->setText("IN");
        d.reject();
    }
    // Either no registry file at all or one without the duty key passes. The exists() test comes
    // first so that readFile is not asked for a file that is not there.
    EXPECT_FALSE(std::filesystem::exists(registryFile(dir)) && readFile(registryFile(dir)).find("ATT_DUTYON") != std::string::npos);
    EXPECT_EQ(store.snapshot().dutyTexts[AttendanceExportOptions::DutyOn], "1");

    CTimeAttPara d(services());
    child<QLineEdit>(d, 1824)->setText("IN");
    child<QComboBox>(d, CTimeAttPara::kItemCombos[3])->setCurrentIndex(21);  // "Zone"
    child<QComboBox>(d, 2057)->setCurrentIndex(2);                           // Gate 7 of area 1
    child<QCheckBox>(d, 1845)->setChecked(true);                             // run-time and daily:
    child<QCheckBox>(d, 1841)->setChecked(true);                             // daily saved as 0
    child<QCheckBox>(d, 1850)->setChecked(true);                             // month file and fixed
    child<QCheckBox>(d, 1843)->setChecked(true);                             // name: fixed saved as 0
    child<QPushButton>(d, 1304)->click();
    EXPECT_EQ(settings::kAttDutyTexts[0].get(), "IN");
    EXPECT_EQ(settings::kAttChkZoneRange.get(), 1);
    EXPECT_EQ(settings::kAttChkAutoText.get(), 0);
    // Only the stored value is forced to 0; the box on the screen keeps the operator's tick.
    EXPECT_TRUE(child<QCheckBox>(d, 1841)->isChecked());
    EXPECT_EQ(settings::kAttFixFileName.get(), 0);
    // One choice in a door list is stored as three values: reader 7, controller 1 and list
    // position 2.
    EXPECT_EQ(settings::kAttSelReaders1[0].get(), 7);
    EXPECT_EQ(settings::kAttSelControllers1[0].get(), 1);
    EXPECT_EQ(settings::kAttSelDoorIdx1[0].get(), 2);
    EXPECT_EQ(settings::kAttSelController0.get(), 0);  // None
    const AttendanceExportOptions o = store.snapshot();
    EXPECT_EQ(o.dutyTexts[AttendanceExportOptions::DutyOn], "IN");
    EXPECT_EQ(o.chkZoneRange, 1);
    // The first door list has its own keys (kAttSelController0, kAttSelReader0), so element 0 of
    // the numbered keys arrives as readers[1] in the options.
    EXPECT_EQ(o.readers[1].reader, 7);
    EXPECT_EQ(o.recOrder[3], 21);
    // The folder: the current one, whole, ending with its separator.
    EXPECT_EQ(settings::kAttFilePath.get(), QDir::currentPath() + "/");
}

TEST_F(ParamDialogs, EndDateRepair)
{
    // An end date before the begin date takes over the begin date's year, then its month, then its
    // day, and stops as soon as it is no longer earlier. 2023-03-20 against 2024-05-10 becomes
    // 2024-03-20, still too early, and then 2024-05-20. 2023-12-05 needs only the year. 2020-02-29
    // moved to 2021 lands on 28 February, as 2021 has no 29th.
    struct Case {
        QDate begin, end, want;
    } cases[] = {
        {{2024, 5, 10}, {2023, 3, 20}, {2024, 5, 20}},
        {{2024, 5, 10}, {2023, 12, 5}, {2024, 12, 5}},
        {{2024, 5, 10}, {2024, 5, 1}, {2024, 5, 10}},
        {{2021, 1, 10}, {2020, 2, 29}, {2021, 2, 28}},
    };
    for (const Case& c : cases) {
        CTimeAttPara d(services());
        child<QDateEdit>(d, 1534)->setDate(c.begin);
        child<QDateEdit>(d, 1533)->setDate(c.end);
        d.SaveToProfile();
        // The end date is stored as three separate numbers, so they are put together again before
        // comparing.
        EXPECT_EQ(QDate(settings::kYearEnd.get(), settings::kMonthEnd.get(), settings::kDayEnd.get()), c.want) << c.end.toString().toStdString();
    }
}

TEST_F(ParamDialogs, ValuesWithoutAListEntryAreKept)
{
    // These keys are set after the fixture has loaded the store, so the dialog has to read the
    // settings themselves when it opens. None of the three values can be selected in its list, and
    // saving untouched controls must not replace them with a list position.
    settings::kYymmdd.set(25);
    settings::kAttSelDepartment.set(700);
    settings::kAttRecOrder[9].set(40);
    CTimeAttPara d(services());
    d.SaveToProfile();
    EXPECT_EQ(settings::kYymmdd.get(), 25);
    EXPECT_EQ(settings::kAttSelDepartment.get(), 700);
    EXPECT_EQ(settings::kAttRecOrder[9].get(), 40);
}

TEST_F(ParamDialogs, HugeModeListsEveryAreaAndStoredPositionsPastTheListAreNone)
{
    huge = 1;
    // Only the position is stored. Saving must work out area 2 and reader 3 from the entry at that
    // position, which the last two checks confirm.
    settings::kAttSelDoorIdx0.set(3);  // Dock, area 2
    // The list has positions 0 to 3, so 4 falls back to None instead of leaving the combo without
    // a selection.
    settings::kAttSelDoorIdx1[0].set(4);  // one past the list
    CTimeAttPara d(services());
    EXPECT_EQ(child<QComboBox>(d, 2056)->count(), 4);
    EXPECT_EQ(child<QComboBox>(d, 2056)->currentText(), "Dock");
    EXPECT_EQ(child<QComboBox>(d, 2057)->currentIndex(), 0);
    d.SaveToProfile();
    EXPECT_EQ(settings::kAttSelController0.get(), 2);
    EXPECT_EQ(settings::kAttSelReader0.get(), 3);
}

TEST_F(ParamDialogs, SaveFileThenLoadFileRestoresEveryControl)
{
    CTimeAttPara d(services());
    child<QLineEdit>(d, 1810)->setText(QString(35, 'L'));  // past its 29 characters
    child<QComboBox>(d, 2058)->setCurrentIndex(1);
    child<QComboBox>(d, CTimeAttPara::kItemCombos[0])->setCurrentIndex(28);
    child<QTimeEdit>(d, 2074)->setTime(QTime(23, 45));
    const QString path = QString::fromStdString((dir / "set").string());
    // The answer must be queued before the click, since the chooser is asked while the click is
    // handled. The path has no extension, and the dialog adds ".att" itself.
    chooser.answer(path);
    child<QPushButton>(d, 2108)->click();
    EXPECT_EQ(readFile(dir / "set.att").size(), 2152u);
    EXPECT_NE(boxes.lastText().indexOf("ATT_LEADINGSTR"), -1);  // the operator is told of the cut

    CTimeAttPara other(services());
    chooser.answer(path + ".att");
    child<QPushButton>(other, 2109)->click();
    // The field holds 30 characters with its terminator, so 29 of the 35 come back.
    EXPECT_EQ(child<QLineEdit>(other, 1810)->text(), QString(29, 'L'));
    EXPECT_EQ(child<QComboBox>(other, 2058)->currentIndex(), 1);
    EXPECT_EQ(child<QComboBox>(other, CTimeAttPara::kItemCombos[0])->currentIndex(), 28);
    EXPECT_EQ(child<QTimeEdit>(other, 2074)->time(), QTime(23, 45));
    EXPECT_EQ(child<QPushButton>(other, 1934)->text(), QDir::currentPath() + "/");

    // A file that is not there: told, the dialog unchanged.
    chooser.answer(QString::fromStdString((dir / "missing.att").string()));
    child<QPushButton>(other, 2109)->click();
    EXPECT_EQ(child<QLineEdit>(other, 1810)->text(), QString(29, 'L'));
    // One box for the cut text and one for the missing file; the successful load between them
    // raised none.
    EXPECT_EQ(boxes.boxes().size(), 2u);
}

TEST_F(ParamDialogs, LunchTimeShowsDefaultsAndOkWritesNothing)
{
    // Minutes since midnight: 690 = 11 * 60 + 30, shown as 11:30 in place of the default 11:00.
    settings::kLunchStart[1].set(690);
    CDlgLunchTime d;
    shot(d, "attendance-lunch-time.png");
    EXPECT_EQ(d.windowTitle(), "用餐時間表");
    // The first argument is the row, 0 to 5; the second picks the start (false) or the stop (true)
    // of that row.
    EXPECT_EQ(d.picker(0, false)->time(), QTime(6, 0));
    EXPECT_EQ(d.picker(0, true)->time(), QTime(7, 0));
    EXPECT_EQ(d.picker(1, false)->time(), QTime(11, 30));
    EXPECT_EQ(d.picker(5, true)->time(), QTime(23, 30));
    EXPECT_EQ(child<QTimeEdit>(d, 2071)->time(), QTime(23, 30));
    const std::string before = readFile(dir / "registry.ini");
    d.picker(2, false)->setTime(QTime(9, 9));
    child<QPushButton>(d, 1)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The whole file is compared, so a write to any key would show, not just one to the row edited
    // above.
    EXPECT_EQ(readFile(dir / "registry.ini"), before);
}
