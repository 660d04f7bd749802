// The next-user list and "UserDoor.txt" over a users file in a temporary folder; the report's
// bytes decoded by Python's codecs in the locale's code page.
#include "users/UserDoorReport.h"
#include "core/contracts/AccessServices.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Writes a few users through one store object and lets the report read them through another over
// the same file, so what is checked has passed through the users file. Door groups, own door sets
// and the controller comparison are in-memory replacements, which a test fills before it asks for
// a report. The result is checked either as the list from lines() or as the file from write(),
// decoded outside C++. DORIEL_ACP selects the code page and has to be set before write() runs.
QString reportPath(const fs::path& p) { return QString::fromStdString(p.string()); }

struct Groups : DoorDirectory {
    std::map<int, DoorGroup> groups;  // area 0 only
    QString doorName(int, int) override { return {}; }
    QString ioName(int, int, int) override { return {}; }
    std::optional<DoorGroup> doorGroup(int area, int group) override
    {
        // Another area or a group not filled in gives link 0 and 32 zero bytes, that is 256 clear
        // door bits, so a chain that reaches it gains no door there.
        if (area != 0 || !groups.count(group))
            return DoorGroup{0, std::vector<uint8_t>(32, 0)};
        return groups[group];
    }
};

struct Sets : UserDoorSets {
    std::map<int, UserDoorGroupSet> sets;
    UserDoorGroupSet loadDoorSet(int user) override { return sets.count(user) ? sets[user] : UserDoorGroupSet{}; }
    bool saveDoorSet(int, const UserDoorGroupSet&) override { return true; }
};

struct Report : ::testing::Test {
    TempDir dir;
    DepartmentNames deps = DepartmentNames::defaults(1);
    Groups groups;
    Sets sets;
    // Every call makes a new store object over the same Default.usr, so users written earlier in
    // the test are seen whatever capacity is asked for here, as long as they lie below it.
    UserStore store(int capacity = 50000)
    {
        UserStoreConfig c;
        c.capacity = capacity;
        c.usersFile = reportPath(dir / "Default.usr");
        return UserStore(c);
    }
    void user(int a, const QString& name, int mode, int group, int dep = 0, const QString& emp = "E")
    {
        UserRecord r = UserRecord::defaultRecord();
        r.setText(UserRecord::Name, UserRecord::NameChars, name);
        r.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, emp);
        // The mode sits in the top two bits of the access byte: mode 1 gives 0x40, mode 2 gives
        // 0x80, and mode 0 leaves the byte zero.
        r.setU8(UserRecord::Access, uint8_t(mode << 6));
        r.setU8(UserRecord::DoorGroup, uint8_t(group));
        r.setDepartment1(dep);
        UserStore s = store();
        // A failed ASSERT leaves this helper but not the test that called it, which then runs on
        // without the user.
        ASSERT_EQ(s.SaveUserRecord(a, r), 1);
    }
    UserDoorReport report(int capacity = 50000)
    {
        UserDoorReport::Sources src;
        src.departments = &deps;
        src.doors = &groups;
        src.userSets = &sets;
        // Prints its own arguments, so an expected line also proves which area, node and address
        // the report passed on.
        src.compare = [](int area, int node, int a) { return QString::asprintf(" Same %d.%d.%d", area, node, a); };
        return UserDoorReport(store(capacity), src);
    }
    // The file as Python's codec reads it, lines without their ends.
    std::vector<std::string> decoded(const fs::path& file, const std::string& codec)
    {
        // The assert in the script makes Python exit with an error when the file does not end in
        // CR LF. Since the loop below drops a last line without its end, that check is what keeps
        // such a line from going unnoticed.
        RunResult r = run({python(), "-c",
                           "import sys; d=open(sys.argv[1],'rb').read(); assert d.endswith(b'\\r\\n'); "
                           "sys.stdout.buffer.write(d.decode(sys.argv[2]).encode('utf-8'))",
                           file.string(), codec});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> out;
        size_t at = 0, end;
        while ((end = r.out.find("\r\n", at)) != std::string::npos) {
            out.push_back(r.out.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }
};

}  // namespace

TEST_F(Report, NextUserListStopsAtZeroAndSkipsByTheFilters)
{
    user(1, "One", 1, 0);
    user(2, "", 1, 0);
    user(3, "Three", 0, 0);
    UserStore s = store();
    EXPECT_EQ(nextUserEntries(s, 3, -1, false, false), (QStringList{"0003:Three", "0002:", "0001:One", "0000:"}));
    // With both filters on, user 2 (no name), user 3 (mode 0) and the never written user 0 all
    // drop out.
    EXPECT_EQ(nextUserEntries(s, 3, -1, true, true), (QStringList{"0001:One"}));
    UserStore small = store(10);
    // Upwards the list ends at the capacity: from 5 in a store of 10 that is 5 to 9, five entries.
    // In the large store it ends after 30 entries instead.
    EXPECT_EQ(nextUserEntries(small, 5, 1, false, false).size(), 5);
    EXPECT_EQ(nextUserEntries(s, 0, 1, false, false).size(), 30);
}

TEST_F(Report, DoorRowsPerAreaAndEveryCondition)
{
    setenv("DORIEL_ACP", "1252", 1);
    user(10, "Zoë All", 1, 0, 2, "E-10");
    user(11, "Own Set", 2, 255, 3, "E-11");
    user(12, "Chained", 1, 2, 2, "E-12");
    user(13, "No Mode", 0, 0, 2);
    sets.sets[11].setDoor(0, 3, true);
    sets.sets[11].setZone(0, 3, 5);
    sets.sets[11].setDoor(0, 20, true);
    // The first member is the group chained next, the second the door bits, eight doors to a byte
    // from the lowest bit: byte 2, bit 1 is door 2 * 8 + 1 = 17.
    DoorDirectory::DoorGroup g2{3, std::vector<uint8_t>(32, 0)}, g3{2, std::vector<uint8_t>(32, 0)};
    g2.doorBits[0] = 0x02;  // door 1
    g3.doorBits[2] = 0x02;  // door 17, and a link back to 2 (a cycle)
    groups.groups[2] = g2;
    groups.groups[3] = g3;

    UserDoorReportRequest rq;
    rq.condition = UserDoorReportRequest::AddressRange;
    rq.from = 10, rq.to = 13;
    ASSERT_TRUE(report().write(reportPath(dir / "UserDoor.txt"), rq));
    const auto lines = decoded(dir / "UserDoor.txt", "cp1252");
    // One title, then 81 lines for each of users 10, 11 and 12: a heading and, for 16 areas, the
    // area line and two pairs of door numbers and zones. User 13 has mode 0 and is left out.
    ASSERT_EQ(lines.size(), 1u + 3u * (1u + 16u * 5u));
    EXPECT_EQ(lines[0], "Access Door List From: 00010 to 00013");
    EXPECT_EQ(lines[1], "Dep_02     00010 Zoë All                   E-10            000");
    EXPECT_EQ(lines[2], "Area:000");
    std::string numbers = "     ", all = "     ";
    for (int d = 0; d < 16; ++d)
        numbers += QString::asprintf("%03d ", d).toStdString(), all += "... ";
    EXPECT_EQ(lines[3], numbers);
    EXPECT_EQ(lines[4], all);
    EXPECT_EQ(lines[5].substr(0, 9), "     016 ");
    EXPECT_EQ(lines[6], all);
    EXPECT_EQ(lines[7], "Area:001");
    // The own set: door 3 with zone 5, door 20 with zone 0.
    const size_t own = 1 + 81;
    EXPECT_EQ(lines[own].substr(0, 17), "Dep_03     00011 ");
    EXPECT_EQ(lines[own + 3].substr(5, 16), "xxx xxx xxx 005 ");
    EXPECT_EQ(lines[own + 5].substr(5 + 4 * 4, 4), "... ");
    // The chain 2 -> 3 -> 2: doors 1 and 17.
    const size_t chain = own + 81;
    EXPECT_EQ(lines[chain + 3].substr(5, 12), "xxx ... xxx ");
    EXPECT_EQ(lines[chain + 5].substr(5, 12), "xxx ... xxx ");

    rq.condition = UserDoorReportRequest::Department;
    rq.department = 2;
    // Users 10 and 12; user 13 is in department 2 as well but has no mode.
    EXPECT_EQ(report().lines(rq).filter("Dep_").size(), 2);

    rq.condition = UserDoorReportRequest::OnDoor;
    rq.area = 0, rq.door = 17, rq.doorName = "Store";
    const QStringList onDoor = report().lines(rq);
    EXPECT_EQ(onDoor.value(0), "User On Door: 000.017:Store");
    EXPECT_EQ(onDoor.size(), 3);  // the all-doors user and the chained one

    rq.condition = UserDoorReportRequest::OnArea;
    rq.area = 0, rq.door = 1;
    const QStringList area = report().lines(rq);
    EXPECT_EQ(area.value(0), "User On Area: 000 (00010 - 00013)");
    EXPECT_EQ(area.value(3), "Dep_02     00012 Chained                   E-12             Same 0.1.12");
    // Ranges end at the capacity.
    rq.to = 60000;
    // A capacity of 12 leaves addresses 10 and 11, which with the title make three lines.
    EXPECT_EQ(report(12).lines(rq).size(), 3);

    // A Chinese name in code page 950.
    setenv("DORIEL_ACP", "950", 1);
    user(10, QStringLiteral("陳大文"), 1, 0, 2, "E-10");
    rq.condition = UserDoorReportRequest::AddressRange;
    rq.from = rq.to = 10;
    ASSERT_TRUE(report().write(reportPath(dir / "UserDoor950.txt"), rq));
    // The cut counts UTF-8 bytes: 17 for department, address and blanks, then three for each of
    // the three characters, 26 in all.
    EXPECT_EQ(decoded(dir / "UserDoor950.txt", "cp950")[1].substr(0, 26), "Dep_02     00010 陳大文");
    setenv("DORIEL_ACP", "1252", 1);
    // A file that cannot be created: nothing written.
    EXPECT_FALSE(report().write(reportPath(dir / "no/such/UserDoor.txt"), rq));
}
