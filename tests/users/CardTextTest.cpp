// The card text file against a users file in a temporary folder: the default export compared
// byte for byte with the Python peer's file, the separator rule, the import's edge cases as a
// table, door-set lines, a UTF-16 file, and export-then-import of every column.
#include "users/CardTextTransfer.h"
#include "users/DepartmentStore.h"
#include "core/contracts/AccessServices.h"

#include "platform/Registry.h"

#include "tests/common/KillAtFlush.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// ASSERT_EQ needs a void function, and when the script fails it returns only from this helper: the
// failure is recorded, but the calling test goes on to its next line.
void peer(const std::string& args)
{
    RunResult r = shell(python() + " " + (sourceDir() / "tests/users/cardtext.py").string() + " " + args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Door sets in a map, so a test can place a user's set before an import and read the result
// afterwards. A user without an entry loads an empty set, and the count() check keeps loading from
// adding one; saving replaces the user's whole set.
struct MemoryDoorSets : UserDoorSets {
    std::map<int, UserDoorGroupSet> sets;
    UserDoorGroupSet loadDoorSet(int user) override { return sets.count(user) ? sets[user] : UserDoorGroupSet{}; }
    bool saveDoorSet(int user, const UserDoorGroupSet& set) override
    {
        sets[user] = set;
        return true;
    }
};

struct CardText : ::testing::Test {
    TempDir dir;
    DepartmentNames first = DepartmentNames::defaults(1), second = DepartmentNames::defaults(2);
    QStringList duty;
    MemoryDoorSets doors;
    std::vector<std::pair<int, UserRecord>> downloads;
    QStringList reports;

    static void SetUpTestSuite() { setenv("DORIEL_ACP", "1252", 1); }
    void SetUp() override
    {
        // Settings go to a file inside the temporary folder, so values such as CARD_TEXT_SPACE do
        // not carry over from one test to the next.
        platform::Registry::setInstancePath(dir / "registry.ini");
        // Duty_00 to Duty_49. The import takes such a default name for a free slot: in the
        // door-set test below, "Night" replaces Duty_01.
        for (int i = 0; i < 50; ++i)
            duty << QString::asprintf("Duty_%02d", i);
    }
    void TearDown() override { platform::Registry::setInstancePath(std::nullopt); }
    // Builds a new store over the same users file at each call, so user() reads through a store
    // that took no part in the import.
    UserStore store(int capacity = 50000)
    {
        UserStoreConfig c;
        c.capacity = capacity;
        c.usersFile = q(dir / "Default.usr");
        c.pictureFolder = q(dir.path()) + "/";
        c.codePage = 1252;
        return UserStore(c);
    }
    // An import writes new names into the fixture's own lists, so a test can check first, second
    // and duty afterwards. No department store is hooked in here; the flush test sets one itself.
    CardTextTransfer transfer(int capacity = 50000)
    {
        CardTextTransfer::Hooks h;
        h.doorSets = &doors;
        h.download = [this](int a, UserRecord& r) { downloads.emplace_back(a, r); };
        h.report = [this](const QString& t) { reports << t; };
        return CardTextTransfer(store(capacity), first, second, duty, h);
    }
    UserRecord user(int a)
    {
        UserRecord r;
        store().LoadUserRecord(a, r);
        return r;
    }
    void blankUsers() { peer("users " + (dir / "Default.usr").string()); }
    // The import takes the first line for the header, so the bytes must begin with one, if only
    // "h".
    bool import(const std::string& bytes, const cardtext::Format& f, CardTextTransfer::ImportRange range = {})
    {
        writeFile(dir / "in.txt", bytes);
        return transfer().importFile(q(dir / "in.txt"), f, range);
    }
};

// Puts the given kinds in the first slots, in file order, and Skip in all the others; without the
// fill, default columns behind a short list would be read or written too. The list must not be
// longer than the columns array.
cardtext::Format columns(std::initializer_list<int> kinds, QChar sep = QLatin1Char(','))
{
    cardtext::Format f = cardtext::Format::defaults();
    f.columns.fill(cardtext::Skip);
    size_t i = 0;
    for (int k : kinds)
        f.columns[i++] = k;
    f.separator = sep;
    return f;
}

}  // namespace

TEST_F(CardText, DefaultExportEqualsThePeersFileByteForByte)
{
    blankUsers();
    // No settings stored: the export's own defaults (100..200, space, titles).
    ASSERT_TRUE(transfer().exportFile(q(dir / "UserCard.txt")));
    // The peer is told the range 100 to 200 outright. Its last argument picks the separator: 0 for
    // the space, 1 for the comma further down.
    peer("export " + (dir / "Default.usr").string() + " " + (dir / "expect.txt").string() + " 100 200 0");
    const std::string got = readFile(dir / "UserCard.txt"), want = readFile(dir / "expect.txt");
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.substr(0, 6), "Serial");
    EXPECT_NE(got.find("_<Address" + std::string(33, ' ') + ">_ TEL#1" + std::string(15, ' ') + "\r\n"), std::string::npos);
    EXPECT_NE(got.find("12345678  "), std::string::npos);
    EXPECT_NE(got.find("Zo\xEB"), std::string::npos);  // cp1252, not UTF-8
    // rfind() with position 0 matches only at the start of a name, so any file beginning with
    // "UserCard" other than the export itself fails here.
    for (const auto& e : fs::directory_iterator(dir.path()))  // no temporary file left behind
        EXPECT_TRUE(e.path().filename() == "UserCard.txt" || e.path().filename().string().rfind("UserCard", 0) != 0);

    // With the comma: a name ending in "," ends in "_", a comma inside stays; no separator
    // after the last slot, none at the end of the header.
    platform::WriteProfileInt("Settings", "CARD_TEXT_SPACE", 1);
    ASSERT_TRUE(transfer().exportFile(q(dir / "comma.txt")));
    peer("export " + (dir / "Default.usr").string() + " " + (dir / "comma-expect.txt").string() + " 100 200 1");
    const std::string comma = readFile(dir / "comma.txt");
    EXPECT_EQ(comma, readFile(dir / "comma-expect.txt"));
    EXPECT_NE(comma.find("Zo\xEB, Smith_"), std::string::npos);
    // Only the comma format can show this: with spaces, a separator at the end of a line would
    // look like the padding.
    EXPECT_EQ(comma.find(",\r\n"), std::string::npos);
    // A separator value the dialog never stores means a space.
    platform::WriteProfileInt("Settings", "CARD_TEXT_SPACE", 7);
    ASSERT_TRUE(transfer().exportFile(q(dir / "seven.txt")));
    EXPECT_EQ(readFile(dir / "seven.txt"), want);
}

TEST_F(CardText, ExportRangeStopsAtTheCapacityAndFailuresAreReported)
{
    blankUsers();
    // First address, last address, leave out nameless users, leave out users with mode 0. The last
    // address lies far beyond the capacity of 195, so the lines must end at 194.
    CardTextTransfer::ExportRange range{190, 60000, false, false};
    ASSERT_TRUE(transfer(195).exportFile(q(dir / "a.txt"), cardtext::Format::defaults(), range));
    const std::string a = readFile(dir / "a.txt");
    EXPECT_NE(a.find("\r\n00194 "), std::string::npos);
    EXPECT_EQ(a.find("\r\n00195 "), std::string::npos);
    // A folder that does not exist: reported, nothing left behind.
    EXPECT_FALSE(transfer().exportFile(q(dir / "no/such/x.txt"), cardtext::Format::defaults(), range));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Cannot create file"));
    // Department 500 or more, duty 50 or more: empty names, not bytes past the lists.
    UserRecord r = user(150);
    r.setDepartment1(700);
    r.setU8(UserRecord::DutyGroup, 200);
    store().SaveUserRecord(150, r);
    cardtext::Format f = columns({cardtext::Address, cardtext::Department1, cardtext::Duty});
    ASSERT_TRUE(transfer().exportFile(q(dir / "d.txt"), f, {150, 150, false, false}));
    // The address is five digits padded to six characters, and a name without a slot is sixteen
    // spaces. A comma follows the duty because more slots come after it, though all are Skip; only
    // the last slot goes without a separator.
    EXPECT_NE(readFile(dir / "d.txt").find("00150 ," + std::string(16, ' ') + "," + std::string(16, ' ') + ",\r\n"),
              std::string::npos);
    // Leaving out nameless and mode-0 users.
    ASSERT_TRUE(transfer().exportFile(q(dir / "n.txt"), f, {100, 200, true, true}));
    const std::string n = readFile(dir / "n.txt");
    EXPECT_NE(n.find("00100 "), std::string::npos);
    EXPECT_EQ(n.find("00120 "), std::string::npos);
    EXPECT_EQ(n.find("00200 "), std::string::npos);  // named, but mode 0
}

TEST_F(CardText, ImportEdgeCases)
{
    using namespace cardtext;
    // One line of a file and what it must do to one user. kinds names the line's columns in order;
    // check gets the user as read before and after the import, so it can also prove that a field
    // stayed as it was.
    struct Case {
        const char* what;
        std::string line;
        std::vector<int> kinds;
        std::function<void(const UserRecord& before, const UserRecord& after)> check;
    };
    const std::vector<Case> cases = {
        {"PIN 12345678 keeps both halves", "00100,12345678", {Address, Pin},
         [](const UserRecord&, const UserRecord& u) {
             // The 16-bit field holds the low half of the PIN: 12345678 - 188 * 65536 = 24910. The
             // 32-bit field holds the whole number.
             EXPECT_EQ(u.u16(UserRecord::Pin16), 24910);
             EXPECT_EQ(u.u32(UserRecord::Pin32), 12345678u);
         }},
        {"2GxTx: mode 2, guard and card control", "00100,2GxTx", {Address, AccessMode},
         [](const UserRecord& b, const UserRecord& u) {
             // The mode digit fills the top two bits, 2 << 6 = 0x80, and the letters G and T add
             // 0x20 and 0x08. Bits 0 and 1 have no place in the column, so they must come through
             // from the old record.
             EXPECT_EQ(u.u8(UserRecord::Access), uint8_t(0x80 | 0x20 | 0x08 | (b.u8(UserRecord::Access) & 3)));
         }},
        {"2Fxxx: mode 2 without flags", "00100,2Fxxx", {Address, AccessMode},
         [](const UserRecord& b, const UserRecord& u) {
             EXPECT_EQ(u.u8(UserRecord::Access), uint8_t(0x80 | (b.u8(UserRecord::Access) & 3)));
         }},
        {"begin 00 is 2002-01-01", "00100,20240000", {Address, Begin},
         [](const UserRecord&, const UserRecord& u) {
             // The text is year, month, day. The zero month and day replace the whole date, so the
             // year 2024 is lost as well.
             EXPECT_EQ(u.u16(UserRecord::BeginYear), 2002);
             EXPECT_EQ(u.u8(UserRecord::BeginMonth), 1);
             EXPECT_EQ(u.u8(UserRecord::BeginDay), 1);
         }},
        {"an impossible begin date is 2002-01-01", "00100,20230230", {Address, Begin},
         [](const UserRecord&, const UserRecord& u) { EXPECT_EQ(u.u16(UserRecord::BeginYear), 2002); }},
        {"expiry Y sets Date Limits after the mode", "00100,3xxxx,20300101Y", {Address, AccessMode, Expiry},
         [](const UserRecord&, const UserRecord& u) {
             // Mode 3 gives 3 << 6 = 0xC0, and the Y behind the date adds 0x04 without touching
             // the mode bits. The mask 0xFC takes out bits 0 and 1, which the file does not carry.
             EXPECT_EQ(u.u8(UserRecord::Access) & 0xFC, 0xC0 | 0x04);
             EXPECT_EQ(u.u16(UserRecord::EndYear), 2030);
         }},
        {"expiry without letter clears Date Limits; 0 month is 2099-12-01", "00100,xxxxD,20300001",
         {Address, Name, Expiry},
         [](const UserRecord&, const UserRecord& u) {
             // In 20300001 the month is 00, so the year 2030 is dropped with it and the end
             // becomes December 2099.
             EXPECT_EQ(u.u8(UserRecord::Access) & 0x04, 0);
             EXPECT_EQ(u.u16(UserRecord::EndYear), 2099);
             EXPECT_EQ(u.u8(UserRecord::EndMonth), 12);
         }},
        {"birthday 0 day is 1980-01-01", "00100,19900500", {Address, Birthday},
         [](const UserRecord&, const UserRecord& u) { EXPECT_EQ(u.u16(UserRecord::BirthYear), 1980); }},
        {"values out of range leave their fields", "00100,256,64,64,65536:00001,100000000,4Gxxx",
         {Address, DoorGroup, Zone, Level, Card, Pin, AccessMode},
         [](const UserRecord& b, const UserRecord& u) { EXPECT_EQ(b, u); }},
        {"a short line changes only its columns", "00100,New Name", {Address, Name, EmployeeNo, Alias},
         [](const UserRecord& b, const UserRecord& u) {
             EXPECT_EQ(u.text(UserRecord::Name, UserRecord::NameChars), "New Name");
             EXPECT_EQ(u.text(UserRecord::EmployeeNo, 20), b.text(UserRecord::EmployeeNo, 20));
             EXPECT_EQ(u.text(UserRecord::Alias, 20), b.text(UserRecord::Alias, 20));
         }},
        {"an empty text column leaves the text", "00100,,E-9", {Address, Name, EmployeeNo},
         [](const UserRecord& b, const UserRecord& u) {
             EXPECT_EQ(u.text(UserRecord::Name, 32), b.text(UserRecord::Name, 32));
             EXPECT_EQ(u.text(UserRecord::EmployeeNo, 20), "E-9");
         }},
        {"texts are cut to their fields", "00100," + std::string(60, 'n') + "," + std::string(40, 'c'),
         {Address, Name, CarPlate},
         [](const UserRecord&, const UserRecord& u) {
             // A text keeps one character less than the length given to text(): 60 letters become
             // 31 for 32, and 40 become 15 for 16.
             EXPECT_EQ(u.text(UserRecord::Name, 32).size(), 31);
             EXPECT_EQ(u.text(UserRecord::CarPlate, 16).size(), 15);
         }},
        {"card read sets the high part to 0", "00101,00012:00345", {Address, Card},
         [](const UserRecord&, const UserRecord& u) {
             EXPECT_EQ(u.siteCode(), 12);
             EXPECT_EQ(u.cardCode(), 345);
             EXPECT_EQ(u.cardHigh(), 0u);
         }},
        {"APB: A sets, anything else clears", "00150,U", {Address, AntiPassback},
         [](const UserRecord&, const UserRecord& u) { EXPECT_EQ(u.u8(UserRecord::AntiPassback), 0); }},
        {"a column past the 200th character is still read", "00100," + std::string(198, 'a') + ",E-77",
         {Address, Name, EmployeeNo},
         [](const UserRecord&, const UserRecord& u) { EXPECT_EQ(u.text(UserRecord::EmployeeNo, 20), "E-77"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        blankUsers();
        // Each line begins with a five-digit address, so "00101" gives user 101. The old record
        // has to be read before the import changes it.
        int addr = std::stoi(c.line.substr(0, 5));
        const UserRecord before = user(addr);
        cardtext::Format f = cardtext::Format::defaults();
        f.columns.fill(Skip);
        for (size_t i = 0; i < c.kinds.size(); ++i)
            f.columns[i] = c.kinds[i];
        f.separator = QLatin1Char(',');
        ASSERT_TRUE(import("header\r\n" + c.line + "\r\n", f));
        c.check(before, user(addr));
    }
}

TEST_F(CardText, ImportFindsUsersByCardFillsEmptyAddressesAndDownloadsChanges)
{
    using namespace cardtext;
    // Resets the users and hands out cards, each written address:site:code. 500:1:77 gives user
    // 500 the card that the file below writes as 00001:00077.
    peer("cards " + (dir / "Default.usr").string() + " 0:9:9 500:1:77 501:1:78");
    const Format f = columns({Card, Name, DoorGroup, Zone, Expiry});
    CardTextTransfer::ImportRange range{1, 888, true};
    // 500 changes its zone, 501 only its name; 12:345 is nobody's card.
    const std::string file = "h\r\n"
                             "00001:00077,Ann,000,01,20791231N\r\n"
                             "00001:00078,Bob,000,00,20791231N\r\n"
                             "00012:00345,Cid,000,00,20791231N\r\n"
                             "\r\n"
                             "00012:00346,Dan,000,00,20791231N\r\n";
    ASSERT_TRUE(import(file, f, range));
    EXPECT_EQ(user(500).text(UserRecord::Name, 32), "Ann");
    EXPECT_EQ(user(501).text(UserRecord::Name, 32), "Bob");
    EXPECT_EQ(user(1).text(UserRecord::Name, 32), "Cid");  // first empty from 1 (0 is below start)
    EXPECT_EQ(user(1).siteCode(), 12);
    // The empty line ended the import.
    EXPECT_EQ(store().FindUserByCard(12, 346), -1);
    // A new name alone causes no download, so 501 is not in the list. User 500 got zone 1 and
    // address 1 got a new card; they come in the order of the file.
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].first, 500);
    EXPECT_EQ(downloads[1].first, 1);
    // An address outside the range is dropped.
    downloads.clear();
    // Address 900 lies above the last address, 888. Its line is passed over, and the import still
    // succeeds.
    ASSERT_TRUE(import("h\r\n00900,Far,000,00,20791231N\r\n", columns({Address, Name, DoorGroup, Zone, Expiry}), range));
    EXPECT_TRUE(user(900).text(UserRecord::Name, 32).isEmpty());
    EXPECT_TRUE(downloads.empty());
}

TEST_F(CardText, NewNamesTakeFreeSlotsAndDoorSetLinesKeepOtherDoors)
{
    using namespace cardtext;
    blankUsers();
    first.setName(0, "Office");
    // Dep_01 and Dep2nd_00 are default names, so their slots count as free and go to Stock and
    // Sales. Office is found by its name and keeps slot 0.
    first.setName(1, "Dep_01");
    second.setName(0, "Dep2nd_00");
    duty[0] = "Day";
    // Door 3 of area 3 is already allowed, zone 5.
    doors.sets[101].setDoor(3, 3, true);
    doors.sets[101].setZone(3, 3, 5);
    // Lines beginning with # belong to the user line before them, here user 101 with door group
    // 255. #003,10=2,11=2 allows doors 10 and 11 of area 3 with zone 2. Area 17, door 300 and zone
    // 999 are out of range, and those entries are dropped.
    const Format f = columns({Address, Department1, Department2, Duty, DoorGroup});
    ASSERT_TRUE(import("h\r\n00100,Office,Sales,Night,003\r\n"
                       "00101,Stock,,Day,255\r\n#003,10=2,11=2,\r\n#017,1=1,\r\n#002,300=1,4=999,\r\n"
                       "00102,Stock\r\n",
                       f));
    EXPECT_EQ(user(100).department1(), 0);
    EXPECT_EQ(user(100).department2(), 0);
    EXPECT_EQ(second.name(0), "Sales");
    EXPECT_EQ(user(100).u8(UserRecord::DutyGroup), 1);
    EXPECT_EQ(duty[1], "Night");
    EXPECT_EQ(user(101).department1(), 1);
    EXPECT_EQ(first.name(1), "Stock");
    EXPECT_EQ(user(102).department1(), 1);  // the line after the door-set lines is a user line
    const UserDoorGroupSet& s = doors.sets[101];
    EXPECT_TRUE(s.door(3, 10) && s.door(3, 11) && s.door(3, 3));
    EXPECT_EQ(s.zone(3, 10), 2);
    // Door 3 kept its zone, so the lines add to the set already stored instead of starting from an
    // empty one.
    EXPECT_EQ(s.zone(3, 3), 5);
    for (int a : {2, 15})
        for (int d = 0; d < 256; ++d)
            EXPECT_FALSE(s.door(a, d)) << a << "." << d;
    EXPECT_EQ(user(101).u8(UserRecord::DoorGroup), 255);
}

TEST_F(CardText, Utf16FileAndMissingFile)
{
    blankUsers();
    const QString text = QStringLiteral("h\r\n00100,陳大文\r\n");
    // FF FE is the byte order mark of little-endian UTF-16. utf16() gives the machine's own byte
    // order, so mark and text agree on a little-endian machine.
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.utf16()), size_t(text.size()) * 2);
    ASSERT_TRUE(import(bytes, columns({cardtext::Address, cardtext::Name})));
    // Code page 1252 has none of these characters, so the name comes back whole only if it never
    // passes through that code page.
    EXPECT_EQ(user(100).text(UserRecord::Name, 32), QStringLiteral("陳大文"));
    EXPECT_FALSE(transfer().importFile(q(dir / "missing.txt")));
    EXPECT_EQ(reports, QStringList{"Cannot open file !"});
}

TEST_F(CardText, UsersThatCannotBeSavedAreReportedAndNothingIsDownloaded)
{
    fs::create_directory(dir / "Default.usr");  // no users file can be written there
    CardTextTransfer::ImportRange range{0, 999, true};
    EXPECT_FALSE(import("h\r\n00100,Ann\r\n00101,Bob\r\n", columns({cardtext::Address, cardtext::Name}), range));
    // With downloads on, users are saved one at a time, each before it is sent. The count is
    // therefore 1 although the file has two lines.
    EXPECT_EQ(reports, QStringList{"Cannot save 1 imported users !"});
    EXPECT_TRUE(downloads.empty());

    // Without downloads the users wait for one write at the end; all of them are reported.
    reports.clear();
    range.download = false;
    EXPECT_FALSE(import("h\r\n00100,Ann\r\n00101,Bob\r\n", columns({cardtext::Address, cardtext::Name}), range));
    EXPECT_EQ(reports, QStringList{"Cannot save 2 imported users !"});
}

// An import ended (as by a kill) at each of its flushes to the disk in turn, in a child process,
// until one runs to its end: a user the users file holds new always points at department slots
// that hold the names the file gave him; a new name that no user points at yet is harmless.
// Once with the users written together at the end, once a user at a time before each download.
TEST_F(CardText, AnImportEndedAtEachFlushNeverLeavesUsersPointingAtUnsavedNames)
{
    using namespace cardtext;
    const fs::path pristine = dir / "pristine", site = dir / "site";
    fs::create_directory(pristine);
    peer("users " + (pristine / "Default.usr").string());
    peer("departments " + (pristine / "Default.usrdep").string() + " 1 Office Stores");
    peer("departments " + (pristine / "Default.usrdep2").string() + " 2 Main");
    // None of these departments is in the starting files (Office, Stores, Main), so the import
    // must save new slots. Ann and Cy share Sales, and Ann and Bob share North, so a slot made for
    // one user must also be found for a later one.
    const struct {
        int address;
        const char *name, *first, *second;
    } lines[] = {{300, "Ann", "Sales", "North"}, {301, "Bob", "Stock", "North"}, {302, "Cy", "Sales", "South"}};
    std::string text = "h\r\n";
    for (const auto& l : lines)
        text += QString::asprintf("%05d,%s,%s,%s\r\n", l.address, l.name, l.first, l.second).toStdString();
    writeFile(dir / "in.txt", text);
    const Format f = columns({Address, Name, Department1, Department2});
    const QString users = q(site / "Default.usr");
    auto siteStore = [&] {
        UserStoreConfig c;
        c.capacity = 50000;
        c.usersFile = users;
        c.pictureFolder = q(site) + "/";
        c.codePage = 1252;
        return UserStore(c);
    };

    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "a user at a time" : "users at the end");
        int flushes = -1;
        // flushes stays at -1 until a round runs to its end; the bound keeps the loop finite if
        // none does.
        for (int at = 1; at < 100 && flushes < 0; ++at) {
            SCOPED_TRACE("ended at flush " + std::to_string(at));
            // The round before may have left half an import, so each round starts from a fresh
            // copy.
            fs::remove_all(site);
            fs::copy(pristine, site);
            // The child gives 0 for a finished import, 1 for a failed one, 2 if the departments do
            // not load, and 9 when it was ended at the flush. Only 0 and 9 are accepted below.
            const int status = runEndedAtFlush(at, [&] {
                DepartmentStore deps(false, nullptr, users, 1252);
                DepartmentNames one, two;
                QStringList duties;
                if (deps.LoadDepartments(1, one) != 1 || deps.LoadDepartments(2, two) != 1)
                    return 2;
                CardTextTransfer::Hooks h;
                h.departments = &deps;
                h.download = [](int, UserRecord&) {};
                CardTextTransfer t(siteStore(), one, two, duties, h);
                return t.importFile(q(dir / "in.txt"), f, {1, 888, download}) ? 0 : 1;
            });
            ASSERT_TRUE(status == 0 || status == 9) << status;
            // A finished round had fewer than "at" flushes, and the round before was still cut
            // off, so the import has at - 1 of them.
            if (status == 0)
                flushes = at - 1;
            // Read as the client reads them (a patch cut off is rolled back on this touch).
            DepartmentStore deps(false, nullptr, users, 1252);
            DepartmentNames one, two;
            ASSERT_EQ(deps.LoadDepartments(1, one), 1);
            ASSERT_EQ(deps.LoadDepartments(2, two), 1);
            int fresh = 0;
            UserStore now = siteStore();
            for (const auto& l : lines) {
                UserRecord u;
                ASSERT_EQ(now.LoadUserRecord(l.address, u), 1);
                const QString name = u.text(UserRecord::Name, UserRecord::NameChars);
                if (name.isEmpty())
                    continue;  // still the old user
                ++fresh;
                EXPECT_EQ(name.toStdString(), l.name);
                // The slot number comes from the users file and the name from the departments
                // file, so a user saved ahead of his department's name fails here.
                EXPECT_EQ(one.name(u.department1()).toStdString(), l.first) << l.name;
                EXPECT_EQ(two.name(u.department2()).toStdString(), l.second) << l.name;
            }
            // Without downloads the three users are written together, so an ended import leaves
            // none or all of them. With downloads they are saved one by one, and 1 or 2 are
            // allowed.
            if (!download) {
                EXPECT_TRUE(fresh == 0 || fresh == 3) << fresh << " of 3 users written";
            }
            if (status == 0) {
                EXPECT_EQ(fresh, 3);
            }
            // This has to follow the loads above, because reading is what rolls back a patch that
            // was cut off.
            for (const auto& e : fs::directory_iterator(site))
                EXPECT_EQ(e.path().filename().string().find(".undo"), std::string::npos) << "a journal was left";
        }
        // 0 would mean that the import finished without a single flush, so no round was cut off at
        // all.
        EXPECT_GT(flushes, 0) << "the import never ran to its end";
    }
}

TEST_F(CardText, ExportThenImportRestoresEveryColumn)
{
    using namespace cardtext;
    blankUsers();
    const std::string py = python() + " " + (sourceDir() / "tests/users/cardtext.py").string() + " dump ";
    const std::string users = (dir / "Default.usr").string(), saved = (dir / "before.usr").string();
    // Each pass resets and refills Default.usr, so the starting values are kept aside for the next
    // export and for the comparison.
    fs::copy_file(users, saved);
    // fields names the values in the peer's dump that the columns in kinds must restore; other
    // values are not compared.
    struct Pass {
        int sep;
        std::vector<int> kinds;
        QStringList fields;
    };
    const std::vector<Pass> passes = {
        {3,
         {Address, Card, Name, Pin, Department1, DoorGroup, Zone, EmployeeNo, CarPlate, Level, Begin, Expiry, Alias,
          Citizen, Postal, Tel1, AccessMode},
         {"card_code", "site_code", "name", "pin16", "pin32", "dep1_low", "gender_bits", "door_group", "time_zone",
          "employee_no", "car_plate", "level", "begin_year", "begin_month", "begin_day", "end_year", "end_month",
          "end_day", "alias", "citizen", "postal_address", "tel1", "access"}},
        {3, {Address, Tel2, Birthday, Department2, Duty, AntiPassback},
         {"tel2", "birth_year", "birth_month", "birth_day", "dep2_low", "duty_group", "anti_passback"}},
        {0, {Address, Card, Pin, DoorGroup, Zone, Level, Begin, Expiry, Birthday, AccessMode, AntiPassback},
         {"card_code", "site_code", "pin16", "pin32", "door_group", "time_zone", "level", "begin_year", "end_year",
          "end_day", "birth_month", "access", "anti_passback"}},
    };
    for (const Pass& p : passes) {
        SCOPED_TRACE(p.sep);
        Format f = columns({}, separatorFor(p.sep));
        for (size_t i = 0; i < p.kinds.size(); ++i)
            f.columns[i] = p.kinds[i];
        fs::copy_file(saved, users, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(transfer().exportFile(q(dir / "out.txt"), f, {100, 200, false, false}));
        // This must stand between export and import: otherwise the old values would still be in
        // the users file, and the comparison would pass even if the import did nothing.
        peer("cards " + users);  // every user back to the default record
        ASSERT_TRUE(transfer().importFile(q(dir / "out.txt"), f, {100, 200, false}));
        const QJsonObject want = QJsonDocument::fromJson(QByteArray::fromStdString(shell(py + saved + " 100 101 150 200").out)).object();
        const QJsonObject got = QJsonDocument::fromJson(QByteArray::fromStdString(shell(py + users + " 100 101 150 200").out)).object();
        // The dump is one object keyed by address, here 100, 101, 150 and 200. An empty one would
        // leave the loop below nothing to compare, so the count is checked first.
        ASSERT_EQ(want.size(), 4);
        for (const QString& a : want.keys()) {
            const QJsonObject w = want[a].toObject(), g = got[a].toObject();
            for (const QString& field : p.fields) {
                // Bits 0 and 1 of the access byte are not in the file.
                if (field == "access")
                    EXPECT_EQ(w[field].toInt() & 0xFC, g[field].toInt() & 0xFC) << a.toStdString();
                else
                    EXPECT_EQ(w[field], g[field]) << a.toStdString() << " " << field.toStdString();
            }
        }
    }
}
