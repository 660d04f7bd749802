// The access editors offscreen over a File System Mode folder: their edge cases, with a
// screenshot of each in the artifacts folder.
#include "tests/access/AccessTestSupport.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/Standin.h"

#include "access/ui/AccessUserDoors.h"
#include "access/ui/CDlgUserDoorGroupSet.h"
#include "access/ui/CDlgUserDoorGroupSetToolbar.h"
#include "access/ui/CEditDoorName.h"
#include "access/ui/CEditDoorNameToolbar.h"
#include "access/ui/CGroupEdit.h"
#include "access/ui/CHolidayEdit.h"
#include "access/ui/CTimeZoneEdit.h"
#include "access/ui/DlgEditIOName.h"

#include "core/AreaNodeTable.h"
#include "core/CoreState.h"
#include "core/CJsonClient.h"

#include "platform/Clock.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include "TovrinNet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>

using accesstest::Folder;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Drives each access editor through its own widgets and slots and then checks what the store or
// the raw file holds, so a test covers the way from control to disk. Controls are found by their
// numeric id, which is their object name. A modal dialog or a file choice is answered from inside
// the slot that asks for it, so the answer has to be queued before the slot is called. Message
// boxes are collected in f.boxes. Mode flags live in coreState and are set before an editor is
// built, because the rows it lists depend on them.
struct Editors : ::testing::Test {
    Editors()
    {
        clienttest::app();
        // A library loaded by an earlier test of the same process is kept and not loaded again.
        if (!res::languageLibraryLoaded())
            res::loadLanguageLibrary(QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string()));
    }
    Folder f;
    platform::ScriptedChooserService chooser;
    void shot(QWidget& w, const char* name)
    {
        // The widget is shown and its pending events run before grab(), so that layout is settled
        // in the picture. It stays visible afterwards.
        w.show();
        QApplication::processEvents();
        w.grab().save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
    }
    // Id 2145 finds the child whose object name is "2145". The result is null when no child of
    // type T has that name, so T must be the control's class or a base of it.
    template <class T>
    T* child(QWidget& w, int id)
    {
        return w.findChild<T*>(QString::number(id));
    }
    // Names doors of area 1 (the one-area mode's slot) and of area 2.
    void nameDoors()
    {
        ASSERT_EQ(f.store.InitDoorNameStore(), 1);
        // The many-area mode is on only while the names are saved, so that all five keep their own
        // area. With it off again the door name editor lists 3 of them (doors 1, 2 and 7 of area
        // 1), with it on all 5. Door 7 is named in two areas on purpose.
        coreState(f.app).modes.HugeDoorGroupMode = 1;
        for (auto [a, d, n] : {std::tuple{1, 1, "Front door"}, {1, 2, "Back door"}, {1, 7, "Server room"},
                               {2, 9, "Loading bay"}, {3, 7, "Car park"}})
            ASSERT_EQ(f.store.SaveDoorName(a, d, n), 1);
        coreState(f.app).modes.HugeDoorGroupMode = 0;
    }
};

}  // namespace

TEST_F(Editors, DoorNameEditorRefusesADoorAlreadyListed)
{
    nameDoors();
    auto* e = new CEditDoorName(f.app, f.store);
    ASSERT_EQ(e->list()->count(), 3);
    EXPECT_TRUE(e->list()->item(2)->text().startsWith("007  Server room"));
    shot(*e, "access-door-names.png");
    // Queued before OnAddDoor, which does not return until its dialog is closed. The dialog is
    // accepted with door 7, the number row 2 already shows.
    clienttest::onNextModal([](QWidget* w) {
        w->findChild<QLineEdit*>("2139")->setText("7");
        w->findChild<QLineEdit*>("2133")->setText("Another");
        static_cast<QDialog*>(w)->accept();
    });
    e->OnAddDoor();
    ASSERT_EQ(f.boxes.boxes().size(), 1u);
    EXPECT_EQ(f.boxes.boxes()[0].text, "Door Existed !");
    EXPECT_EQ(f.boxes.boxes()[0].caption, "Error");
    // The refused entry must not have reached the store: the old name is still there, not
    // "Another".
    EXPECT_EQ(f.store.LoadDoorName(1, 7), "Server room");
    // Delete: gone from the store and from a new editor.
    e->list()->setCurrentRow(0);
    e->OnDelete();
    EXPECT_EQ(f.store.LoadDoorName(1, 1), QString());
    e->reject();
    // No event loop runs here, so the deferred delete that follows reject() is delivered by hand
    // before the next editor opens on the same store.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CEditDoorName again(f.app, f.store);
    EXPECT_EQ(again.list()->count(), 2);
}

TEST_F(Editors, DoorNameEditorAddsByAreaInTheManyAreaMode)
{
    nameDoors();
    // Set before the editor is built, so that its list takes in areas 2 and 3 as well.
    coreState(f.app).modes.HugeDoorGroupMode = 1;
    CEditDoorName e(f.app, f.store);
    ASSERT_EQ(e.list()->count(), 5);
    clienttest::onNextModal([](QWidget* w) {
        // Index 2 of the area combo stands for area 2, as the load of door 7 in area 2 below
        // confirms.
        w->findChild<QComboBox*>("2263")->setCurrentIndex(2);
        w->findChild<QLineEdit*>("2139")->setText("7");
        w->findChild<QLineEdit*>("2133")->setText(QString(25, u'x'));
        static_cast<QDialog*>(w)->accept();
    });
    e.OnAddDoor();
    // Door 7 is already named in areas 1 and 3, yet no box appears: an entry counts as existing
    // only when area and door both match.
    EXPECT_TRUE(f.boxes.boxes().empty());
    // 25 characters were typed and the first 20 are kept.
    EXPECT_EQ(f.store.LoadDoorName(2, 7), QString(20, u'x'));
    EXPECT_EQ(e.list()->count(), 6);
    // The new row stands last and not in door order: area 2 door 7 comes after area 2 door 9,
    // which was listed before.
    EXPECT_TRUE(e.list()->item(5)->text().startsWith("02.007  "));
    // Save As writes the store's own form.
    chooser.answer(f.dataQ("copy.dor"));
    e.OnSaveAs();
    EXPECT_EQ(f.bytes("copy.dor"), f.bytes("Default.dor"));
    shot(e, "access-door-names-areas.png");
}

TEST_F(Editors, IoNamePagesAndSaves)
{
    DlgEditIOName d(f.store);
    // A page shows 16 names, so page 40 starts at index 40 * 16 = 640. The outputs start at index
    // 512, which makes its first row DO 640 - 512 = 128 and its last DO 143.
    d.pageCombo()->setCurrentIndex(40);
    d.ShowNames();
    EXPECT_EQ(d.label(0)->text(), "DO:128");
    EXPECT_EQ(d.label(15)->text(), "DO:143");
    EXPECT_EQ(d.nameEdit(0)->text(), "00_01.DO0128");
    // No name has been stored yet, so the field shows a default built from the file's two numbers
    // and the output number.
    const std::string before = f.bytes("IO_00_001.dat");
    d.OnSave();
    // Saving a page nobody edited leaves the file byte for byte as it was, defaults included.
    EXPECT_EQ(f.bytes("IO_00_001.dat"), before);
    // An edit lives only in the field until OnSave. Leaving the page and showing it again reads
    // the stored name back, so this "Siren" is lost.
    d.nameEdit(3)->setText("Siren");
    d.pageCombo()->setCurrentIndex(0);
    d.ShowNames();
    d.pageCombo()->setCurrentIndex(40);
    d.ShowNames();
    EXPECT_EQ(d.nameEdit(3)->text(), "00_01.DO0131");
    d.nameEdit(3)->setText("Siren on the roof top");
    d.OnSave();
    QString stored;
    // Row 3 of page 40 is index 40 * 16 + 3 = 643, the same as 512 + 131. The 21 characters typed
    // are cut to 16.
    ASSERT_EQ(f.store.LoadIoName(0, 1, 512 + 131, stored), 1);
    EXPECT_EQ(stored, "Siren on the roo");
    shot(d, "access-io-names.png");
}

TEST_F(Editors, UserDoorWindowShowsZonesAndPastesTheOpeningSet)
{
    nameDoors();
    ASSERT_EQ(f.store.InitDoorGroupSetStore(), 1);
    UserDoorGroupSet s;
    s.setDoor(1, 1, true);
    s.setZone(1, 1, 5);
    s.setDoor(1, 3, true);  // a door without a name keeps its mark
    s.setZone(1, 2, 70);
    ASSERT_EQ(f.store.SaveUserDoorGroupSet(12, s), 1);
    // Zone 70 on disk: read back as free.
    auto* w = new CDlgUserDoorGroupSet(f.app, f.store, 12);
    // Only named doors get a row: 1, 2 and 7. Door 3 is set in the record but has no row, so the
    // checks on it below go through the store.
    ASSERT_EQ(w->list()->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(w->list()->item(i)->text().startsWith("01.")) << i;
    EXPECT_TRUE(w->list()->item(0)->text().endsWith("Zone(0005)"));
    EXPECT_TRUE(w->list()->item(1)->text().endsWith("Zone(Free)"));
    EXPECT_EQ(w->list()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(child<QLabel>(*w, 2145)->text(), "00012");
    shot(*w, "access-user-doors.png");

    // Modify Zone on the free door preselects "Free" and stores the choice with the ticks.
    w->list()->item(1)->setCheckState(Qt::Checked);
    // The tick just set on row 1 is only in the list so far. OnModifyZone works on the current row
    // but stores the ticks of the list along with the zone.
    w->list()->setCurrentRow(1);
    int preselected = -1;
    clienttest::onNextModal([&](QWidget* t) {
        auto* c = t->findChild<QComboBox*>("1193");
        preselected = c->currentIndex();
        // The combo index is the zone number, with 0 for "Free", so index 9 is stored as zone 9.
        c->setCurrentIndex(9);
        static_cast<QDialog*>(t)->accept();
    });
    w->OnModifyZone();
    EXPECT_EQ(preselected, 0);
    UserDoorGroupSet now = f.store.LoadUserDoorGroupSet(12);
    EXPECT_EQ(now.zone(1, 2), 9);
    EXPECT_TRUE(now.door(1, 2));
    // Storing the ticks must change only the listed doors. Door 3 has no row and would be lost if
    // the record were built from the list alone.
    EXPECT_TRUE(now.door(1, 3));

    // Erase All, then Paste: the set as it was when the window opened.
    w->OnEraseAll();
    // Erasing clears the whole record, the mark of the unlisted door 3 too.
    EXPECT_EQ(f.store.LoadUserDoorGroupSet(12).bytes, UserDoorGroupSet{}.bytes);
    w->OnPaste();
    // Paste also undoes the tick and zone 9 given to door 2 since opening. The one difference from
    // the saved set is zone 70, which was read as 0 when the window opened.
    UserDoorGroupSet opened = s;
    opened.setZone(1, 2, 0);
    EXPECT_EQ(f.store.LoadUserDoorGroupSet(12).bytes, opened.bytes);

    // Ticks apply to the window's own user even when the store last served another.
    f.store.LoadUserDoorGroupSet(3);
    w->list()->item(2)->setCheckState(Qt::Checked);
    w->StoreDoorChecks();
    EXPECT_TRUE(f.store.LoadUserDoorGroupSet(12).door(1, 7));
    EXPECT_FALSE(f.store.LoadUserDoorGroupSet(3).door(1, 7));
    w->SetUser(3);
    EXPECT_EQ(child<QLabel>(*w, 2145)->text(), "00003");
    // Row 2 was ticked for user 12. The same window must show user 3's own record after the
    // switch, not the ticks left in the list.
    EXPECT_EQ(w->list()->item(2)->checkState(), Qt::Unchecked);
    w->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Editors, HolidayEditorKeepsTheFirst120DaysAndMakesOfficeDayFiles)
{
    platform::ManualClock clock;
    // Set before the editor is built, because the editor opens on the clock's year and month.
    clock.set({2026, 1, 10, 9, 0, 0, 0});
    // An office day file has one record for each user of the capacity, so 2 here gives the two
    // records compared below.
    coreState(f.app).modes.userCapacity = 2;
    writeFile(f.dir / "server/20260102.dut", "kept");
    CHolidayEdit e(f.app, f.store);
    EXPECT_EQ(e.year(), 2026);
    // January 2026 starts on a Thursday: button 4 is the 1st.
    EXPECT_FALSE(e.dayButton(3)->isVisible() && e.dayButton(3)->isEnabled());
    // The grid starts on Sunday, so day d of this month is button 4 + d - 1. Button 5, ticked
    // next, is 2 January.
    EXPECT_EQ(e.dayButton(4)->text(), " 1");
    e.dayButton(4)->setChecked(true);
    e.dayButton(5)->setChecked(true);
    e.OnSaveOfficeDay();
    // A record is 48 bytes, zero except for four FF bytes at offset 12 and the bytes 09 80 at
    // offset 24.
    std::string rec(48, '\0');
    rec.replace(12, 4, std::string(4, '\xff'));
    rec.replace(24, 2, std::string("\x09\x80", 2));
    EXPECT_EQ(readFile(f.dir / "server/20260101.dut"), rec + rec);
    // 2 January is ticked too, but its file existed before: office day files are created where
    // none is present and never written over.
    EXPECT_EQ(readFile(f.dir / "server/20260102.dut"), "kept");
    // The same slot saved the holidays as month and day pairs: 1/1, 1/2, then an empty pair. The
    // explicit length 6 keeps the zero bytes in the expected string.
    EXPECT_EQ(f.bytes("2026Duty.wth").substr(0, 6), std::string("\x01\x01\x01\x02\0\0", 6));
    shot(e, "access-holidays.png");

    // 121 ticked days (January to April, and 1 May): the first 120 in month and day order are kept.
    for (int m = 0; m < 12; ++m) {
        // Months count from 0 here and from 1 in the table. Ticks made in one month have to
        // survive the change to the next, as all are saved together at the end.
        e.OnSelectMonth(m);
        for (int i = 0; i < 42; ++i)
            if (e.dayButton(i)->isEnabled())
                e.dayButton(i)->setChecked(m < 4 || (m == 4 && e.dayButton(i)->text().toInt() == 1));
    }
    e.OnSave();
    HolidayTable saved;
    ASSERT_EQ(f.store.LoadHolidays(saved), 1);
    // January to April have 31 + 28 + 31 + 30 = 120 days, filling entries 0 to 119. The last is
    // therefore 30 April, and 1 May is dropped.
    EXPECT_EQ(saved.month(119), 4);
    EXPECT_EQ(saved.day(119), 30);
    EXPECT_FALSE(saved.empty(119));
}

TEST_F(Editors, HolidayEntriesOffTheGridAreLeftOut)
{
    HolidayTable t;
    t.set(0, 2, 30);
    t.set(1, 13, 5);
    t.set(2, 4, 40);
    ASSERT_EQ(f.store.SaveHolidays(t), 1);
    platform::ManualClock clock;
    clock.set({2026, 2, 1, 9, 0, 0, 0});
    CHolidayEdit e(f.app, f.store);
    // February 30 has no button, but the grid keeps it; the others are dropped.
    e.OnSave();
    HolidayTable saved;
    ASSERT_EQ(f.store.LoadHolidays(saved), 1);
    EXPECT_EQ(saved.month(0), 2);
    EXPECT_EQ(saved.day(0), 30);
    // Entry 1 is empty, so neither month 13 nor day 40 was carried over.
    EXPECT_TRUE(saved.empty(1));
}

TEST_F(Editors, GroupEditorRenamesImportsAndKeepsWhatItCannotShow)
{
    nameDoors();
    ASSERT_EQ(f.store.InitAreaDoorGroupStore(), 1);
    ASSERT_EQ(f.store.InitDoorGroupNameStore(), 1);
    AreaDoorGroupRecord g;
    // Byte 0 is the link byte. 254 must come back unchanged from a save in which nobody touches
    // the link combo.
    g.bytes[0] = 254;
    g.bytes[1] = 5;
    g.setDoor(1, 2, true);
    ASSERT_EQ(f.store.SaveAreaDoorGroup(1, g), 1);
    CGroupEdit e(f.app, f.store);
    ASSERT_EQ(e.doorList()->count(), 3);
    EXPECT_TRUE(e.doorList()->item(1)->text().startsWith("002 Back door"));
    EXPECT_EQ(e.doorList()->item(1)->checkState(), Qt::Checked);
    e.doorList()->item(0)->setCheckState(Qt::Checked);
    // Rename group 1 through the name combo: the link combo follows.
    auto* name = child<QComboBox>(e, 1265);
    name->setEditText("Cleaners");
    e.OnSave();
    // Item 1 of the combo is group 1, so the list index is the group number.
    EXPECT_EQ(child<QComboBox>(e, 1268)->itemText(1), "Cleaners");
    DoorGroupNameTable names;
    ASSERT_EQ(f.store.LoadDoorGroupNames(names), 1);
    EXPECT_EQ(names.names[1], "Cleaners");
    // Drops the group the store holds in memory, so that the next load shows what was really
    // written to the file.
    f.store.forgetAreaDoorGroup();
    const auto back = f.store.LoadAreaDoorGroup(1);
    EXPECT_EQ(back->linkByte(), 254);
    EXPECT_TRUE(back->door(1, 1));
    EXPECT_TRUE(back->door(1, 2));
    shot(e, "access-door-groups.png");

    // Import: a file that does not open, then one of another format.
    chooser.answer(f.dataQ("missing.txt"));
    e.OnImport();
    EXPECT_EQ(f.boxes.lastText(), "Cannot open Door Group file !");
    writeFile(f.data("other.txt"), "Name;Doors\r\n");
    chooser.answer(f.dataQ("other.txt"));
    e.OnImport();
    EXPECT_EQ(f.boxes.lastText(), "Unknow File Format !");
    // The row label is the number of its first door and the fields count from it: the eighth field
    // of row 000 is door 7, which is list row 2.
    writeFile(f.data("in.txt"), "#DoorGroup,001,Link,003,Level,004\r\n;Area,01:\r\n000:x,x,x,x,x,x,x,Y,\r\n");
    chooser.answer(f.dataQ("in.txt"));
    e.OnImport();
    EXPECT_EQ(e.doorList()->item(2)->checkState(), Qt::Checked);
    // Door 2 was ticked before. An import replaces the marks shown and does not add to them.
    EXPECT_EQ(e.doorList()->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(child<QComboBox>(e, 1264)->currentIndex(), 4);
}

TEST_F(Editors, TimeZoneEditorFilesTextAndLinksItCannotShow)
{
    ASSERT_EQ(f.store.InitTimeZoneStore(), 1);
    TimeZoneTable t;
    TimeZoneRecord r;
    // The low bits hold link 70, for which the link combo has no entry, hence index -1 below.
    r.setLinkByte(0x80 | 70);
    r.setLevel(3);
    // Times are minutes of the day: 480 is 08:00 and 1080 is 18:00.
    r.setOn(1, 480);
    r.setOff(1, 1080);
    t.setZone(1, r);
    ASSERT_EQ(f.store.SaveTimeZones(t), 1);
    // Written before the editor is built, so that its file combo can list it.
    writeFile(f.data("short.zon"), std::string(100, 'q'));
    CTimeZoneEdit e(f.app, f.store);
    EXPECT_EQ(child<QComboBox>(e, 2097)->currentIndex(), -1);
    EXPECT_TRUE(child<QCheckBox>(e, 1285)->isChecked());
    EXPECT_EQ(child<QTimeEdit>(e, 1545)->time(), QTime(8, 0));
    shot(e, "access-time-zones.png");
    // Saving keeps link 70 (no entry shows it); choosing one replaces it.
    child<QComboBox>(e, 1264)->setCurrentIndex(9);
    e.OnSave();
    TimeZoneTable back;
    ASSERT_EQ(f.store.LoadTimeZones(back), 1);
    EXPECT_EQ(back.zone(1).linkByte(), 0x80 | 70);
    EXPECT_EQ(back.zone(1).level(), 9);
    child<QComboBox>(e, 2097)->setCurrentIndex(64);
    e.OnSave();
    ASSERT_EQ(f.store.LoadTimeZones(back), 1);
    // The new link takes the place of 70 in the low bits, while bit 0x80 stays set.
    EXPECT_EQ(back.zone(1).linkByte(), 0x80 | 64);

    // A 100-byte ".zon" chosen in the file combo: kept aside, then an empty table.
    auto* files = child<QComboBox>(e, 1175);
    const int shortIndex = files->findText("short.zon");
    ASSERT_GE(shortIndex, 0);
    e.OnSelectFile(shortIndex);
    // The file itself is rewritten at the full table length of 1920 bytes, all zero.
    EXPECT_EQ(f.bytes("short.zon"), std::string(1920, '\0'));
    EXPECT_EQ(f.keptAside("short.zon", "unknown"), 1);
    EXPECT_EQ(e.table().bytes, TimeZoneTable{}.bytes);

    // The text export of the table shown.
    chooser.answer(f.dataQ("TimeZone.txt"));
    e.OnSaveText();
    // The table exported is the empty one just loaded, so link and level read 0 and not the 64 and
    // 9 saved earlier.
    EXPECT_EQ(f.bytes("TimeZone.txt").substr(0, 36), std::string("TimeZone:01 - Link:00  Level:000\r\n00"));
}

TEST_F(Editors, TimeZoneEditorDownloadsToTheChosenController)
{
    ASSERT_TRUE(InetInitializeW());
    {
        Standin standin("model", R"({"areas": [{"area": 1, "name": "Yard", "nodes": [
            {"node": 3, "name": "Gate", "model": 10}, {"node": 4, "name": "Old", "model": 9}]}]})");
        QString ip = "127.0.0.1", port = standin.portText();
        CJsonClient link(ip, port);
        ASSERT_EQ(link.Init(), 1);
        AreaNodeTable table;
        table.setNetFamily(1, 3, 10);
        table.setNetFamily(1, 4, 9);
        // The services get plain pointers to locals of this block, so both are set back to null
        // before the block ends.
        f.app.services().provide<CJsonClient>(&link);
        f.app.services().provide<AreaNodeTable>(&table);
        ASSERT_EQ(f.store.InitTimeZoneStore(), 1);
        CTimeZoneEdit e(f.app, f.store);
        child<QComboBox>(e, 1201)->setCurrentIndex(1);
        // The node combo counts from node 1: index 3 is node 4, of model 9, and index 2 further
        // down is node 3, of model 10.
        child<QComboBox>(e, 1167)->setCurrentIndex(3);
        e.OnDownload();
        EXPECT_EQ(f.boxes.lastText(), "The Controller cann't support Time Zone Function !");
        int frames = 0;
        for (const Json::Value& l : standin.log())
            frames += l["cmd"].asInt() == 0x2A;
        // The refusal comes before anything is sent. The counter is still 0 here and is used again
        // for the second download.
        EXPECT_EQ(frames, 0);
        child<QComboBox>(e, 1167)->setCurrentIndex(2);
        child<QTimeEdit>(e, 1544)->setTime(QTime(8, 0));
        e.OnDownload();
        for (const Json::Value& l : standin.log())
            frames += l["cmd"].asInt() == 0x2A && l["area"].asInt() == 1 && l["node"].asInt() == 3;
        EXPECT_EQ(frames, 12);
        // The shown zone was stored and saved first: its Sunday on time went out as 01 E0.
        bool sent = false;
        // The two literals join into one prefix, and rfind from position 0 tests that the data
        // starts with it. 08:00 is 480 minutes, 0x01E0.
        for (const Json::Value& l : standin.log())
            sent = sent || l["data"].asString().rfind("01010000" "01E0", 0) == 0;
        EXPECT_TRUE(sent);
        f.app.services().provide<CJsonClient>(nullptr);
        f.app.services().provide<AreaNodeTable>(nullptr);
    }
    InetUninitialize();
}

TEST_F(Editors, TheUserEditorsDoorWindowFollowsItsUser)
{
    nameDoors();
    ASSERT_EQ(f.store.InitDoorGroupSetStore(), 1);
    ASSERT_EQ(f.store.InitDoorGroupNameStore(), 1);
    QWidget editor;
    editor.setGeometry(100, 100, 400, 300);
    editor.show();
    AccessUserDoors doors(f.app, f.store);
    EXPECT_EQ(doors.doorGroupName(3), "Group_003");
    EXPECT_EQ(doors.doorGroupName(254), QString());
    doors.showDoorGroupSet(&editor, 4, true);
    // A QPointer turns null when its window is destroyed, which the last check relies on.
    QPointer<CDlgUserDoorGroupSet> w = doors.window();
    ASSERT_TRUE(w);
    // Beside the editor: its right edge less 8, its top plus 78 (kept inside the screen).
    EXPECT_EQ(w->pos().y(), editor.frameGeometry().top() + 78);
    doors.showDoorGroupSet(&editor, 6, true);
    // Showing another user moves the open window over to that user; no second window is made.
    EXPECT_EQ(doors.window(), w.data());
    EXPECT_EQ(w->user(), 6);
    w->list()->item(0)->setCheckState(Qt::Checked);
    doors.storeDoorGroupSet(6);
    EXPECT_TRUE(f.store.LoadUserDoorGroupSet(6).door(1, 1));
    // The window was first opened for user 4, whose record must stay free of the tick made for
    // user 6.
    EXPECT_FALSE(f.store.LoadUserDoorGroupSet(4).door(1, 1));
    doors.showDoorGroupSet(&editor, 6, false);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
}
