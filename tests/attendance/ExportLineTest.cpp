// The attendance text lines and their files, against what Python's struct, %-formatting and
// codecs give for the same records.
#include "attendance/CTimeAttExport.h"

#include "tests/attendance/AttendanceExportFixture.h"

#include "core/CMessageSorting.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace atttest;

namespace {

// Drives the line exporter directly, without the command or the worker, and checks the text it
// writes for hand-made records. ExportRun owns the 100-byte buffer the exporter reads: a test
// prepares the output file, copies a record into the buffer, calls ExportRecord, and closes before
// it reads the file back. Options and look-ups come in as callbacks, which lets tests change
// settings and count calls. Expected lines are Python expressions that the fixture evaluates,
// while the static formatters for cards, dates and times are also checked against plain literals.
const char* kPunch = R"([{"date":[2024,3,5],"time":[8,1,9],"code":11,"user":7,"card":1191993,"door":3}])";
// Departments 300 and 44 share a low byte (300 - 256 = 44), so code that drops the upper bits
// confuses the two users. User 8 is given no second department, duty or plate.
const char* kUsers = R"({"7":{"emp":"E042","name":"Tandreviel","dep1":300,"dep2":2,"duty":1,"plate":"AB-123"},
                         "8":{"emp":"E043","name":"Orvanne","dep1":44}})";

// The exporter keeps working on `record` through a pointer, so this object must outlive any
// exporter built on it, and assigning to `record` is how the next line's data is supplied.
struct ExportRun {
    Folder f;
    std::map<int, AttendanceExportLookups::UserBytes> people;
    AttendanceExportOptions o = defaults();
    std::array<uint8_t, 100> record{};
    // Counts calls of the user callback, which shows whether the exporter asks the store again for
    // a user it has already read.
    int lookups = 0;

    ExportRun() { people = users(f, kUsers); }
    AttendanceExportLookups look()
    {
        AttendanceExportLookups l;
        l.user = [this](int a) -> std::optional<AttendanceExportLookups::UserBytes> {
            ++lookups;
            auto it = people.find(a);
            return it == people.end() ? std::nullopt : std::optional(it->second);
        };
        // The made-up names carry the arguments of the call, so a wrong level, area or number
        // shows in the text: level 1 and department 300 give "D1-300".
        l.department = [](int level, int n) { return QString("D%1-%2").arg(level).arg(n); };
        l.doorName = [](int area, int door) { return QString("Door %1.%2").arg(area).arg(door); };
        l.dutyName = [](int g) { return QString("Duty%1").arg(g); };
        l.dataFolder = f.path();
        return l;
    }
    // Exports the records into the day file of their first date; the file's bytes.
    std::string exportAll(const std::vector<std::array<uint8_t, 100>>& recs, const std::string& name = "20240305.txt")
    {
        CTimeAttExport x(record.data(), [this] { return o; }, look());
        const EventRecord first(recs.at(0));
        // The file takes its name from the first record's date, so records of a later day would
        // land in the same file.
        EXPECT_TRUE(x.PrepareOutputFile(first.year(), first.month(), first.day(), true));
        for (const auto& r : recs) {
            record = r;
            x.ExportRecord(nullptr);
        }
        // Lines held back in a buffered run reach the file no later than here, so the bytes are
        // read after it.
        x.Close();
        return f.bytes(name);
    }
};

}  // namespace

TEST(AttendanceLine, DefaultOptionsWriteTheDayFile)
{
    ExportRun r;
    const std::string got = r.exportAll(r.f.events(kPunch));
    // Card 1191993 is 18 * 65536 + 12345, and its two halves print as five digits apiece:
    // 0001812345.
    EXPECT_EQ(got, r.f.expected({R"("%02d%02d%02d %02d%02d %s %d %05u%05u %s" % (24, 3, 5, 8, 1, "1", 3, 18, 12345, "E042"))"}));
}

TEST(AttendanceLine, CardForms)
{
    // The largest 32-bit number shows that widths are minimums: %03u still writes all five digits
    // of 65535. Form 3 takes the remainder by 99999999, not by 100000000, and form 4 the remainder
    // by 999999 and then the last six digits. Form 5 is past the known forms and gives an empty
    // text.
    struct Case {
        int form;
        uint32_t n;
        const char* py;
    } cases[] = {
        {0, 4294967295u, R"("%05u%05u" % (65535, 65535))"},
        {1, 4294967295u, R"("%03u%05u" % (65535, 65535))"},
        {2, 4294967295u, R"("%010u" % 4294967295)"},
        {3, 4294967295u, R"("%08u" % (4294967295 % 99999999))"},
        {4, 4294967295u, R"(("%010u" % (4294967295 % 999999))[-6:])"},
        {0, 0x00123039u, R"("%05u%05u" % (18, 12345))"},
        {1, 0x00123039u, R"("%03u%05u" % (18, 12345))"},
        {5, 1u, R"("")"},
    };
    Folder f;
    for (const Case& c : cases) {
        const std::string want = f.expected({c.py});
        EXPECT_EQ(CTimeAttExport::formatCard(c.form, c.n).toStdString() + "\r\n", want) << c.form << " " << c.n;
    }
    // The same results as literals, so these values do not depend on the Python side: 4294967295 -
    // 42 * 99999999 = 94967337, and 4294967295 - 4294 * 999999 = 971589.
    EXPECT_EQ(CTimeAttExport::formatCard(0, 4294967295u), "6553565535");
    EXPECT_EQ(CTimeAttExport::formatCard(3, 4294967295u), "94967337");
    EXPECT_EQ(CTimeAttExport::formatCard(4, 4294967295u), "971589");
    EXPECT_EQ(CTimeAttExport::formatCard(1, 0x00123039u), "01812345");
}

TEST(AttendanceLine, FileNames)
{
    // Date letters in the pattern are replaced, other text is kept, the head goes in front and a
    // folder in the pattern is dropped. With gregorian set the year is 2024 - 1911 = 113. The
    // monthly name wins over a fixed one: LOG.txt with the month flag becomes 202403.txt.
    struct Case {
        int fixName, month, gregorian;
        const char* pattern;
        const char* head;
        const char* want;
    } cases[] = {
        {1, 0, 0, "ATTYYYYMMDD.DAT", "", "ATT20240305.DAT"},
        {1, 0, 0, "DDMMYYYY.csv", "", "05032024.csv"},
        {1, 0, 0, "LOG.txt", "", "LOG.txt"},
        {1, 0, 0, "LOG.txt", "A_", "A_LOG.txt"},
        {1, 0, 0, "YYMMDDlog.txt", "", "240305log.txt"},
        {1, 0, 0, "inDDMMYY.txt", "", "in050324.txt"},
        {1, 0, 0, "C:\\out\\LOG.txt", "", "LOG.txt"},
        {0, 0, 0, "", "", "20240305.txt"},
        {0, 0, 1, "", "", "1130305.txt"},
        {0, 1, 0, "", "", "202403.txt"},
        {1, 1, 0, "LOG.txt", "", "202403.txt"},
    };
    for (const Case& c : cases) {
        AttendanceExportOptions o = defaults();
        o.fixFileName = c.fixName;
        o.chkFileYYYYMM = c.month;
        o.gregorian = c.gregorian;
        // An empty pattern in the table leaves the default file name option in place instead of
        // blanking it.
        if (*c.pattern)
            o.attFileName = c.pattern;
        o.fileHead = c.head;
        ExportRun r;
        r.o = o;
        const auto recs = r.f.events(kPunch);
        // The bytes returned belong to the default name and are not used here; the check is
        // whether the wanted name exists.
        r.exportAll(recs);
        EXPECT_TRUE(r.f.exists(c.want)) << c.pattern << " -> " << c.want;
    }
}

TEST(AttendanceLine, DatesTimesAndTheCalendar)
{
    // Not every format heeds the gregorian flag: format 0 turns 2024 into 113, while format 3
    // still writes 20240305. Formats 12 and 13 append the time, so 08:01 adds 0801. Values outside
    // the table, here 21 and -1, give an empty text and not a fallback format.
    struct Case {
        int format, gregorian, noYear;
        const char* want;
    } cases[] = {
        {0, 0, 0, "240305"}, {0, 1, 0, "1130305"}, {0, 1, 1, "0305"}, {1, 1, 0, "0305113"},
        {2, 0, 0, "050324"}, {3, 1, 0, "20240305"}, {5, 0, 0, "05032024"}, {6, 1, 0, "113/03/05"},
        {11, 0, 1, "05/03"}, {12, 0, 0, "202403050801"}, {13, 1, 0, "1130305" "0801"}, {13, 0, 1, "03050801"},
        {17, 0, 0, "2024-03-05"}, {20, 0, 0, "2024,03,05"}, {21, 0, 0, ""}, {-1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        AttendanceExportOptions o = defaults();
        o.yymmdd = c.format;
        o.gregorian = c.gregorian;
        o.chkNoYear = c.noYear;
        EXPECT_EQ(CTimeAttExport::formatDate(o, 2024, 3, 5, 8, 1), c.want) << c.format << c.gregorian << c.noYear;
    }
    EXPECT_EQ(CTimeAttExport::formatTime(4, 8, 1, 9), "08,01,09");
    // The same format number separates differently in a pair: colons inside each time, because the
    // comma now stands between the two.
    EXPECT_EQ(CTimeAttExport::formatTimePair(4, 8, 1, 9, 17, 32, 0), "08:01:09,17:32:00");
    EXPECT_EQ(CTimeAttExport::formatTime(5, 8, 1, 9), "");
}

TEST(AttendanceLine, ItemsOfOneRecord)
{
    // Every item of a record, each in its own slot, compared with Python's formatting.
    ExportRun r;
    const auto recs = r.f.events(R"([{"date":[2024,3,5],"time":[8,1,9],"code":11,"user":7,"card":1191993,"door":3,
        "node":12,"area":2,"weekday":3,"b13":160,"value":3654,"recdate":[5,3,24]}])");
    // Value 3654 is in hundredths and prints as 36.5, the last digit cut off and not rounded. Item
    // 11 yields nothing for this record, yet the record still gets its line, an empty one.
    struct Case {
        int item;
        const char* py;
    } cases[] = {
        {2, R"("6")"},  // key 5 (bits 5-7 of 0xA0): the break-in text
        {7, R"("%06d" % 7)"},
        {10, R"("Tandreviel")"},
        {16, R"("2")"},
        {17, R"("%-6s" % "D1-300")"},
        {18, R"("%-6s" % "D2-2")"},
        {19, R"("(M)%02d" % 11)"},
        {21, R"("x")"},
        {22, R"("%02d/%02d/%02d" % (24, 3, 5))"},
        {23, R"("2")"},
        {25, R"("Duty1")"},
        {26, R"("%03d" % 12)"},
        {27, R"("Door 2.3")"},
        {28, R"("%02d.%d" % (3654 // 100, 3654 % 100 // 10))"},
        {11, R"("")"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        r.o.recOrder = {c.item, 6, 6, 6, 6, 6, 6, 6, 6, 6};
        lines.push_back(c.py);
    }
    // One exporter per item order; the lines land in one file.
    for (const Case& c : cases) {
        // Each pass builds a new exporter on the same file name, and its line is added behind the
        // earlier ones, so the order of `cases` is also the order of the expected lines.
        r.o.recOrder = {c.item, 6, 6, 6, 6, 6, 6, 6, 6, 6};
        r.exportAll(recs);
    }
    EXPECT_EQ(r.f.bytes("20240305.txt"), r.f.expected(lines));
}

TEST(AttendanceLine, SkinTemperatureAndMealCodeInBothCodePages)
{
    for (int cp : {950, 1252}) {
        // The code page is set before the exporter exists, and the expected text is encoded with
        // the same number.
        setenv("DORIEL_ACP", std::to_string(cp).c_str(), 1);
        ExportRun r;
        r.o.recOrder = {28, 24, 6, 6, 6, 6, 6, 6, 6, 6};
        // The three records cover a normal value, one whose check fails and a small one. 3654
        // gives 36.5 and the plate; with check 0 the temperature becomes --.- and the plate stays;
        // 12 gives 00.1, and item 24 writes the meal code 12 in place of the plate.
        const auto recs = r.f.events(R"([{"date":[2024,3,5],"time":[8,1,9],"user":7,"value":3654},
            {"date":[2024,3,5],"time":[8,2,0],"user":7,"value":3654,"check":0},
            {"date":[2024,3,5],"time":[8,3,0],"user":7,"value":12}])");
        EXPECT_EQ(r.exportAll(recs), r.f.expected({R"("36.5 AB-123")", R"("--.- AB-123")", R"("%02d.%d 餐碼:%02d" % (0, 1, 12))"}, cp))
            << cp;
    }
    // The environment belongs to the whole process, so a value left behind would change the
    // encoding in later tests.
    unsetenv("DORIEL_ACP");
}

TEST(AttendanceLine, SlotsSeparatorsRowNumbersAndSymbols)
{
    ExportRun r;
    const auto recs = r.f.events(kPunch);
    // Unused slots between or behind the items add no separator of their own, but two commas
    // follow the row number. The symbol encloses the row number and each item, while the leading
    // and falling strings stand outside the whole line. The row number goes on from 001 to 002
    // although the same record is exported twice.
    r.o.recOrder = {6, 0, 6, 1, 6, 6, 6, 6, 6, 4};
    r.o.itemSpace = 1;
    r.o.chkRowNum = 1;
    r.o.chkSymbol = 1;
    r.o.symbol = "'";
    r.o.leadingStr = "<";
    r.o.fallingStr = ">";
    r.exportAll({recs[0], recs[0]});
    EXPECT_EQ(r.f.bytes("20240305.txt"),
              r.f.expected({R"("<'001',,'240305','0801','0001812345'>")", R"("<'002',,'240305','0801','0001812345'>")"}));
}

TEST(AttendanceLine, IndexesPastTheirTablesWriteNothing)
{
    ExportRun r;
    const auto recs = r.f.events(R"([{"date":[2024,3,5],"time":[8,1,9],"user":7,"weekday":9},
                                     {"date":[2024,3,5],"time":[8,1,9],"user":8,"weekday":0}])");
    r.people[7][130] = 50;   // duty group past the 50 names
    r.people[7][129] = 0xF4; // with the gender bits: department 1012, past the 500 names
    // The top two bits of this byte are the department's bits 8 and 9: 3 * 256 + 0xF4 (244) =
    // 1012.
    r.people[7][131] = 0xC0;
    r.o.recOrder = {16, 25, 17, 0, 6, 6, 6, 6, 6, 6};
    // An unknown separator number joins the items without anything between them, so user 8's line
    // reads Duty0, then D1-44 padded to six, then the date.
    r.o.itemSpace = 13;  // no such separator
    // Two characters do not cover a week: weekday 9 lies past the table and weekday 0 before it,
    // and both must write nothing.
    r.o.weekTable = "71";
    r.exportAll(recs);
    EXPECT_EQ(r.f.bytes("20240305.txt"), r.f.expected({R"("240305")", R"("Duty0%-6s240305" % "D1-44")"}));
}

TEST(AttendanceLine, NoUserOrARefusedLookUpGivesEmptyUserItems)
{
    ExportRun r;
    // User 7, then a door status (no user), then user 9 whom the store refuses.
    const auto recs = r.f.events(R"([{"date":[2024,3,5],"time":[8,1,0],"user":7},
        {"date":[2024,3,5],"time":[8,2,0],"code":50,"b14":4,"user":7},
        {"date":[2024,3,5],"time":[8,3,0],"user":9}])");
    r.o.recOrder = {1, 2, 10, 5, 17, 7, 6, 6, 6, 6};
    r.o.itemSpace = 1;
    r.exportAll(recs);
    // Items that come out empty keep their commas, unlike unused slots, so columns stay aligned.
    // The door status prints user number 000000 although its record carries 7, and the refused
    // user still prints 000009 because that number comes from the record.
    EXPECT_EQ(r.f.bytes("20240305.txt"), r.f.expected({R"("0801,1,Tandreviel,E042,%-6s,000007" % "D1-300")",
                                                        R"("0802,Button Close(4),,,,000000")",
                                                        R"("0803,1,,,,000009")"}));
    // One call is for user 7, whose three user items share it, and one for user 9; the door status
    // asks for nobody.
    EXPECT_EQ(r.lookups, 2);  // user 7 read once in the run
}

TEST(AttendanceLine, FiltersTheWholeTenBitDepartmentNotItsLowByteWhichWouldMix44And300ReadersAndKinds)
{
    ExportRun r;
    // The first record alone passes. The second has the wrong department and area, the third door
    // 0, the fourth type 0 and the fifth code 3.
    const auto recs = r.f.events(R"([{"date":[2024,3,5],"time":[8,1,0],"user":7,"door":5,"area":2},
        {"date":[2024,3,5],"time":[8,2,0],"user":8,"door":5,"area":1},
        {"date":[2024,3,5],"time":[8,3,0],"user":7,"door":0,"area":1},
        {"date":[2024,3,5],"time":[8,4,0],"user":7,"door":5,"area":2,"type":0},
        {"date":[2024,3,5],"time":[8,5,0],"user":7,"door":5,"area":2,"code":3}])");
    r.o.recOrder = {1, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    // Department 300 (low byte 44): user 8's department 44 must not pass as 300.
    r.o.chkDepartment = 1;
    r.o.selDepartment = 300;
    // Pair 0 picks door 5 of area 2; the others are None (area 0) and admit nothing, door 0
    // included.
    r.o.chkReader = 1;
    for (auto& p : r.o.readers)
        p = {0, 0};
    r.o.readers[0] = {5, 2};
    r.exportAll(recs);
    EXPECT_EQ(r.f.bytes("20240305.txt"), r.f.expected({R"("0801")"}));
}

// A reader pair whose area is 0 ("None", as every unused pair of the thirty is stored) admits
// nothing, in either mode, not every punch at its door number: with the filter on, the unused
// pairs would otherwise let every door-0 punch through, and a pair the operator set to None
// would keep filtering.
TEST(AttendanceLine, ReaderPairsWithAreaNoneAdmitNothingNotEveryPunchAtTheirDoor)
{
    ExportRun r;
    r.o.chkReader = 1;
    for (auto& p : r.o.readers)
        p = {0, 0};
    r.o.readers[1] = {5, 0};  // door 5, area None
    r.o.readers[2] = {7, 3};
    // Area -1 matches a set pair by its door alone, as the huge-mode test below shows, but it must
    // not bring a None pair to life: door 5 stays refused here.
    const struct {
        int area, door;
        bool admitted;
    } cases[] = {{1, 0, false}, {3, 0, false}, {-1, 0, false}, {2, 5, false}, {-1, 5, false}, {3, 7, true}};
    for (int huge : {0, 1}) {
        AttendanceExportLookups l = r.look();
        l.hugeDoorGroupMode = huge;
        CTimeAttExport x(r.record.data(), [&] { return r.o; }, l);
        // The exporter takes its options at preparation, so the reader pairs must be set before
        // this call.
        x.PrepareOutputFile(2024, 3, 5, true);
        for (const auto& c : cases)
            EXPECT_EQ(x.IsReaderSelected(c.area, c.door), c.admitted)
                << "area " << c.area << " door " << c.door << " huge " << huge;
    }
}

TEST(AttendanceLine, HugeModeComparesTheRecordsArea)
{
    ExportRun r;
    r.o.chkReader = 1;
    for (auto& p : r.o.readers)
        p = {0, 0};
    r.o.readers[3] = {5, 2};
    AttendanceExportLookups l = r.look();
    l.hugeDoorGroupMode = 1;
    CTimeAttExport x(r.record.data(), [&] { return r.o; }, l);
    x.PrepareOutputFile(2024, 3, 5, true);
    EXPECT_TRUE(x.IsReaderSelected(2, 5));
    EXPECT_FALSE(x.IsReaderSelected(1, 5));
    EXPECT_FALSE(x.IsReaderSelected(2, 0));
    // With area -1 there is no area to compare, and the door number decides.
    EXPECT_TRUE(x.IsReaderSelected(-1, 5));
}

TEST(AttendanceLine, TimePairTakesTheFollowingEntryWithoutFreeingIt)
{
    ExportRun r;
    const auto recs = r.f.events(R"([{"date":[2024,3,5],"time":[8,1,0],"user":7},
        {"date":[2024,3,5],"time":[12,5,0],"user":7},
        {"date":[2024,3,5],"time":[17,32,0],"user":7},
        {"date":[2024,3,5],"time":[9,0,0],"user":8}])");
    // Four records go in and three nodes come out: of user 7's punches the list holds the first
    // and the last, 08:01 and 17:32, and 12:05 is gone.
    CMessageSorting list;
    for (const auto& e : recs)
        list.Insert(CMessageSorting::makeEntry(e.data(), 0, 0), 0);
    r.o.recOrder = {5, 1, 6, 6, 6, 6, 6, 6, 6, 6};
    CTimeAttExport x(r.record.data(), [&] { return r.o; }, r.look());
    x.PrepareOutputFile(2024, 3, 5, true);
    int walked = 0, written = 0;
    for (const CMessageSorting::Node* n = list.GetHead(); n; n = n->next) {
        // The exporter reads the punch from the buffer and uses the node to reach the entry behind
        // it, so both must be the same punch.
        std::memcpy(r.record.data(), n->record(), 100);
        ++walked;
        // User 7's first node writes both times in one line; the second node then returns false
        // because its time is already out. User 8 has no partner and gets a single time, which
        // makes two lines from three nodes.
        written += x.ExportRecord(n);
    }
    x.Close();
    EXPECT_EQ(walked, 3);  // the list keeps every entry
    EXPECT_EQ(written, 2);
    EXPECT_EQ(r.f.bytes("20240305.txt"), r.f.expected({R"("E042 0801,1732")", R"("E043 0900")"}));
}

TEST(AttendanceLine, AFailedAppendIsLoggedAndNotCounted)
{
    ExportRun r;
    std::vector<QString> logged;
    platform::setLogSink([&](const QString&, const QString& t) { logged.push_back(t); });
    // The output folder is a file: nothing opens.
    testsupport::writeFile(r.f.dir / "blocked", "x");
    r.o.fixFilePath = 1;
    r.o.attFilePath = QString::fromStdString(r.f.file("blocked"));
    const auto recs = r.f.events(kPunch);
    CTimeAttExport x(r.record.data(), [&] { return r.o; }, r.look());
    EXPECT_FALSE(x.PrepareOutputFile(2024, 3, 5, true));
    r.record = recs[0];
    // Exporting after a failed preparation is allowed and simply reports failure. The two failures
    // together count as one failed write, not two.
    EXPECT_FALSE(x.ExportRecord(nullptr));
    EXPECT_EQ(x.failedWrites(), 1);
    // The sink holds a reference to the local vector, so it must be removed before the test ends.
    platform::setLogSink({});
    EXPECT_FALSE(logged.empty());
}

TEST(AttendanceLine, OptionsAreTakenAtEachPreparation)
{
    ExportRun r;
    const auto recs = r.f.events(kPunch);
    int taken = 0;
    r.o.recOrder = {1, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    CTimeAttExport x(r.record.data(), [&] { ++taken; return r.o; }, r.look());
    x.PrepareOutputFile(2024, 3, 5, false);
    r.record = recs[0];
    r.o.hhmm = 2;  // changed while the run goes on: not seen before the next preparation
    x.ExportRecord(nullptr);
    // Preparing the same day again with true keeps the line already written, and the new time
    // format applies from here on.
    x.PrepareOutputFile(2024, 3, 5, true);
    x.ExportRecord(nullptr);
    x.Close();
    EXPECT_EQ(r.f.bytes("20240305.txt"), r.f.expected({R"("0801")", R"("08:01")"}));
    // The two preparations explain two of the three reads; ExportRecord adds none, as the first
    // line in the old format shows.
    EXPECT_EQ(taken, 3);
}

// Two stations' exporters on one day file (the default folder is the shared data folder): the
// live list's hand-off writes each line at once, the worker's run its lines in a block at the
// end. Each opened the file before the other wrote; each keeps the other's line, and a line a
// third writer added meanwhile stays too.
TEST(AttendanceLine, TwoStationsExportingToOneFileKeepEachOthersLines_NotAsWritten)
{
    const struct {
        const char* name;
        bool buffered;
        bool thirdLine;
    } cases[] = {{"live hand-off", false, false}, {"worker's run", true, false}, {"a line added meanwhile", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRun r;
        r.o.recOrder = {1, 6, 6, 6, 6, 6, 6, 6, 6, 6};
        const auto recs = r.f.events(R"([{"date":[2024,3,5],"time":[8,1,9],"code":11,"user":7,"door":3},
                                        {"date":[2024,3,5],"time":[8,2,0],"code":11,"user":8,"door":3}])");
        // Each exporter needs its own record buffer, since both are loaded before either exports.
        std::array<uint8_t, 100> other{};
        CTimeAttExport a(r.record.data(), [&] { return r.o; }, r.look());
        CTimeAttExport b(other.data(), [&] { return r.o; }, r.look());
        a.setBuffered(c.buffered);
        b.setBuffered(c.buffered);
        ASSERT_TRUE(a.PrepareOutputFile(2024, 3, 5, true));
        ASSERT_TRUE(b.PrepareOutputFile(2024, 3, 5, true));
        // The line arrives after both exporters have prepared the file, so anything they
        // remembered of its content or length is out of date by the time they write.
        if (c.thirdLine)
            testsupport::writeFile(r.f.dir / "20240305.txt", "E999\r\n");
        r.record = recs[0];
        other = recs[1];
        EXPECT_TRUE(a.ExportRecord(nullptr));
        EXPECT_TRUE(b.ExportRecord(nullptr));
        // In the buffered case the order of closing decides the order of the lines, so station a
        // closes first to match the expected text.
        a.Close();
        b.Close();
        const std::string third = c.thirdLine ? "E999\r\n" : "";
        EXPECT_EQ(r.f.bytes("20240305.txt"), third + r.f.expected({R"("0801")", R"("0802")"}));
    }
}
