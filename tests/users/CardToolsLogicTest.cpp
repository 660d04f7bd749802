// The editor's batch tools over a users file in a temporary folder: Card Copy, Card Search,
// the data search, the duplicate check and Save As (read back by Python struct).
#include "users/CardTools.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

QString toolsPath(const fs::path& p) { return QString::fromStdString(p.string()); }

// Each test gets a fixture of its own, hence a fresh folder and an empty start. The helpers keep
// no store: each call of store() builds another UserStore over the same Default.usr, so a record
// put through one is seen by the next only by way of that file.
struct ToolsLogic : ::testing::Test {
    TempDir dir;
    UserStore store(int capacity = 50000)
    {
        UserStoreConfig c;
        c.capacity = capacity;
        c.usersFile = toolsPath(dir / "Default.usr");
        return UserStore(c);
    }
    UserRecord user(int a)
    {
        UserRecord r;
        store().LoadUserRecord(a, r);
        return r;
    }
    // The dates are set before fill runs, so a test can still override them. It returns void
    // because ASSERT_EQ needs that; a failed save ends only this helper, and the test calling it
    // runs on.
    void put(int a, const std::function<void(UserRecord&)>& fill)
    {
        UserRecord r = UserRecord::defaultRecord();
        r.setEndDate(2030, 1, 1), r.setBeginDate(2020, 1, 1), r.setBirthday(1990, 1, 1);
        fill(r);
        UserStore s = store();
        ASSERT_EQ(s.SaveUserRecord(a, r), 1);
    }
    // The record stays in memory and is never saved; the searches take it as the pattern or as the
    // record to match.
    static UserRecord named(const QString& name)
    {
        UserRecord r = UserRecord::defaultRecord();
        r.setText(UserRecord::Name, UserRecord::NameChars, name);
        return r;
    }
};

// Keeps the order of the findings, so the comparison below checks their order as well as their
// content.
std::vector<int> addresses(const std::vector<cardtools::Duplicate>& d)
{
    std::vector<int> out;
    for (const auto& x : d)
        out.push_back(x.address);
    return out;
}

}  // namespace

TEST_F(ToolsLogic, CardCopyCountsCardsUpAndCopiesOnlyTheTickedFieldsNotMixingSecondLevelDepartmentBits)
{
    UserStore s = store();
    UserRecord cur = UserRecord::defaultRecord();
    cur.setCard64(1000);
    cur.setDepartment1(300);
    cur.setDepartment2(2);
    cur.setGender(1);
    cardtools::Fields card;
    card.cardCode = true;
    // Both ends count: 10 to 14 are five addresses, and address 10 + i receives card 1000 + i.
    EXPECT_EQ(cardtools::copyCardFields(s, cur, 10, 14, card), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(user(10 + i).card64(), 1000u + i);
    // A zero card is not counted up: address 12 gets 0, not 2, and loses the 1002 of the copy
    // before.
    cur.setCard64(0);
    EXPECT_EQ(cardtools::copyCardFields(s, cur, 10, 12, card), 3);
    EXPECT_EQ(user(12).card64(), 0u);
    // Department only: the target keeps its gender and its second department (past 255 too).
    put(20, [](UserRecord& r) {
        r.setGender(0);
        r.setDepartment2(450);
        r.setDepartment1(7);
    });
    cardtools::Fields dep;
    dep.department = true;
    cardtools::copyCardFields(s, cur, 20, 20, dep);
    EXPECT_EQ(user(20).department1(), 300);
    // 300 and 450 both need a ninth bit, while the source's second department, 2, has it clear.
    // Taking that bit over from the source would turn 450 into 194.
    EXPECT_EQ(user(20).department2(), 450);
    EXPECT_EQ(user(20).gender(), 0);
    EXPECT_EQ(user(20).card64(), 0u);
    // Ranges: the end stops below the capacity; a start at or above it copies nothing.
    UserStore small = store(100);
    cur.setCard64(5);
    // With capacity 100 only addresses 98 and 99 remain of the range, hence 2.
    EXPECT_EQ(cardtools::copyCardFields(small, cur, 98, 300, card), 2);
    EXPECT_EQ(cardtools::copyCardFields(small, cur, 100, 300, card), 0);
    EXPECT_EQ(cardtools::copyCardFields(small, cur, 150, 300, card), 0);
    // Access mode with Date Limits brings the end date and the anti-passback flag along.
    cur.setU8(UserRecord::Access, 0x84);
    cur.setEndDate(2031, 7, 8);
    cur.setU8(UserRecord::AntiPassback, 1);
    AntiPassbackMap anti;
    anti.open(toolsPath(dir / "Default.usranti"));
    cardtools::Fields mode;
    mode.accessMode = true;
    // The flag lands in the map, which is why this copy passes one and the earlier ones do not;
    // the end date follows although only accessMode is ticked.
    cardtools::copyCardFields(s, cur, 30, 30, mode, &anti);
    EXPECT_EQ(user(30).u8(UserRecord::Access), 0x84);
    EXPECT_EQ(user(30).u16(UserRecord::EndYear), 2031);
    EXPECT_TRUE(anti.bit(30));
}

TEST_F(ToolsLogic, CardSearchAndDataSearch)
{
    put(1, [](UserRecord& r) { r.setText(UserRecord::Name, UserRecord::NameChars, "Lin"); });
    put(2, [](UserRecord& r) { r.setText(UserRecord::Name, UserRecord::NameChars, "Li Wei"); });
    put(3, [](UserRecord& r) { r.setText(UserRecord::Name, UserRecord::NameChars, "Ali"); });
    UserStore s = store(5);
    cardtools::Fields name;
    name.name = true;
    // The name must begin with the text: Lin and Li Wei match, Ali does not. The range up to 4000
    // is cut at the store's capacity of 5.
    EXPECT_EQ(cardtools::searchCards(s, named("Li"), 0, 4000, name), (std::vector<int>{1, 2}));
    // An empty name matches all five addresses, including 0 and 4, which were never saved.
    EXPECT_EQ(cardtools::searchCards(s, named(""), 0, 4000, name).size(), 5u);

    UserRecord r = named("Ali");
    // None of the three dates contains 12 in its year/month form, so the search for 12 below
    // cannot match through a date.
    r.setEndDate(2030, 1, 1), r.setBeginDate(2024, 5, 3), r.setBirthday(1990, 1, 1);
    EXPECT_TRUE(cardtools::dataSearchMatch(r, "2024/05", nullptr));
    r.setBeginDate(2024, 6, 3);
    EXPECT_FALSE(cardtools::dataSearchMatch(r, "2024/05", nullptr));
    EXPECT_TRUE(cardtools::dataSearchMatch(r, "aLI", nullptr));
    // "12": card code 12, site code 12, site × 65536 + card, or 12 in a text.
    EXPECT_FALSE(cardtools::dataSearchMatch(r, "12", nullptr));
    UserRecord c = r;
    c.setU16(UserRecord::CardCode, 12);
    EXPECT_TRUE(cardtools::dataSearchMatch(c, "12", nullptr));
    c = r;
    c.setU16(UserRecord::SiteCode, 12);
    EXPECT_TRUE(cardtools::dataSearchMatch(c, "12", nullptr));
    c = r;
    c.setText(UserRecord::Tel2, UserRecord::TelChars, "555-1234");
    EXPECT_TRUE(cardtools::dataSearchMatch(c, "12", nullptr));
    c = r;
    // 1 × 65536 + 2 = 65538, a text that neither code holds alone.
    c.setU16(UserRecord::SiteCode, 1), c.setU16(UserRecord::CardCode, 2);
    EXPECT_TRUE(cardtools::dataSearchMatch(c, "65538", nullptr));
    DepartmentNames deps;
    deps.setName(0, "Plant 12");
    // With a null list, as in the calls above, department names take no part. Here r still has the
    // default record's departments, which lead to the name in slot 0.
    EXPECT_TRUE(cardtools::dataSearchMatch(r, "plant", &deps));
}

TEST_F(ToolsLogic, DuplicatesAsAPairwiseScanFindsThem)
{
    // Every user gets the same name, so only the employee number and the card can make a pair.
    auto emp = [](const char* e, uint64_t card) {
        return [e, card](UserRecord& r) {
            r.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, e);
            r.setText(UserRecord::Name, UserRecord::NameChars, "N");
            r.setCard64(card);
        };
    };
    put(1, emp("E1", 100));
    put(2, emp("E1", 200));  // same employee, other card: both
    put(3, emp("", 0));      // nothing: never
    put(4, emp("E4", 0));
    put(5, emp("E4", 0));    // two without cards: not reported
    put(6, emp("E6", 0));
    put(7, emp("E6", 700));  // the cardless one comes first: not a pair
    put(8, emp("E8", 800));
    put(9, emp("E8", 0));    // the card holder first: both
    // 0x1'0000'0001 is 2^32 + 1; cut to 32 bits it would equal the card 1 of user 12.
    put(10, emp("X", 0x1'0000'0001ull));
    put(11, emp("Y", 0x1'0000'0001ull));  // same 64-bit card
    put(12, emp("Z", 1));                 // same low bits, other high part: not
    UserStore s = store(20);
    const auto d = cardtools::findDuplicates(s, 20, false);
    EXPECT_EQ(addresses(d), (std::vector<int>{1, 2, 8, 9, 10, 11}));
    // Without the flag the card is printed as site:card, 100 being site 0 and card 100; with it,
    // as the plain number.
    EXPECT_EQ(d[0].line, "00001 N E1         0:100");
    EXPECT_EQ(cardtools::findDuplicates(s, 20, true)[1].line, "00002 N E1         200");
    put(2, emp("E2", 200));
    put(9, emp("E9", 0));
    put(11, emp("Y", 5));
    // The three changes break the pairs 1/2, 8/9 and 10/11. Users 4/5 and 6/7 still share their
    // numbers, yet remain unreported.
    EXPECT_TRUE(cardtools::findDuplicates(s, 20, false).empty());
}

TEST_F(ToolsLogic, SaveAsWritesTheFourFilesEvenOverTheCurrentOne)
{
    put(3, [](UserRecord& r) { r.setText(UserRecord::Name, UserRecord::NameChars, "Kept"); });
    std::array<uint8_t, AntiPassbackMap::kSize> anti{};
    anti[0] = 0x08;
    DepartmentNames first = DepartmentNames::defaults(1), second = DepartmentNames::defaults(2);
    first.setName(4, "Plant");
    // The second target is the very file the store reads from, so user 3 must survive the
    // replacing of its own source.
    for (const fs::path& target : {dir / "copy.usr", dir / "Default.usr"}) {
        SCOPED_TRACE(target.string());
        UserStore s = store(1000);  // users past the capacity are written as default records
        ASSERT_TRUE(cardtools::saveUsersFileAs(s, toolsPath(target), anti, first, second));
        RunResult r = run({python(), "-c", R"(
import os, struct, sys
p = sys.argv[1]
print(os.path.getsize(p), os.path.getsize(p + "anti"), os.path.getsize(p + "dep"), os.path.getsize(p + "dep2"))
d = open(p, "rb").read()
print(d[3 * 576 + 56:3 * 576 + 64].decode("utf-16-le"), struct.unpack_from("<H", d, 20000 * 576 + 14)[0])
print(open(p + "anti", "rb").read()[0], open(p + "dep", "rb").read()[4 * 64:4 * 64 + 10].decode("utf-16-le"))
)", target.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // 28800000 is 50000 records of 576 bytes, 6250 is one bit for each of 50000 addresses, and
        // 32000 is 500 names of 64 bytes. 2079 comes from address 20000, past the capacity of 1000
        // and so a default record; 8 is the byte set in anti[0].
        EXPECT_EQ(r.out, "28800000 6250 32000 32000\nKept 2079\n8 Plant\n");
    }
}
