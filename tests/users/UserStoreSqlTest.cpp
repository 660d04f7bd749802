// The users in SQL mode against the private MariaDB server, read back with its own client.
#include "users/UserStore.h"

#include "core/CBlobBuffer.h"
#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/SqlTestDatabase.h"
#include "tests/users/StoreRangeCheck.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>

using testsupport::MariaDbPeer;
using namespace testsupport;

namespace {

// One private database with a temporary folder beside it. Stores made here point at the session
// and the paths of this object, so it must outlive them. A test may hold two at once, each with
// its own tables.
struct Db : SqlTestDatabase {
    TempDir dir;
    // Without the tables the connection works but each statement on them fails, which is how the
    // tests provoke errors.
    explicit Db(bool tables = true) { open("users", tables); }
    // Asks through the server's own client and not through the store's session, so a mistake in
    // the store's reading cannot hide one in its writing.
    std::string q(const std::string& sql) { return peer.query(sql, name); }
    UserStore store(int capacity = 50000)
    {
        UserStoreConfig c;
        c.sql = true;
        c.session = &s;
        c.capacity = capacity;
        // Needed in SQL mode too, since ConvertUserFile reads this file to fill the table.
        c.usersFile = QString::fromStdString((dir / "Default.usr").string());
        c.pictureFolder = QString::fromStdString((dir / "PopGra").string()) + "/";
        c.codePage = 1252;
        return UserStore(c);
    }
};

UserRecord sample()
{
    UserRecord r = UserRecord::defaultRecord();
    r.setText(UserRecord::Alias, UserRecord::AliasChars, "Dave");
    // The quote and the backslash would break or change a statement that pasted the text in
    // without escaping it.
    r.setText(UserRecord::Name, UserRecord::NameChars, "O'Brien \\ Dave");
    r.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, "E-1001");
    r.setText(UserRecord::Citizen, UserRecord::CitizenChars, "A123456789");
    r.setText(UserRecord::CarPlate, UserRecord::CarPlateChars, "ABC-123");
    r.setText(UserRecord::Tel1, UserRecord::TelChars, "+886-2-1234");
    r.setText(UserRecord::Tel2, UserRecord::TelChars, "0912");
    r.setText(UserRecord::Email, UserRecord::EmailChars, "dave@example.org");
    r.setText(UserRecord::PostalAddress, UserRecord::PostalAddressChars, "1 Main Road");
    // One byte feeds two columns. The upper two bits of 0x65 are 1, stored as ACC_MODE; the lower
    // six are 0x25, the first byte of ACC_FLAGS. The anti-passback value 1 is its second byte,
    // hence 2501.
    r.setU8(UserRecord::Access, 0x65);
    r.setU8(UserRecord::AntiPassback, 1);
    r.setU8(UserRecord::Level, 9);
    r.setPin(12345678);
    r.setU8(UserRecord::TimeZone, 5);
    r.setU8(UserRecord::DoorGroup, 200);
    r.setBeginDate(2021, 3, 4);
    r.setEndDate(2030, 6, 30);
    r.setBirthday(1990, 7, 8);
    // A department needs more than eight bits: 300 is 256 + 44 and 700 is 2 * 256 + 188. The
    // columns take 44 and 188, and the upper parts share a byte with the gender: 1 * 64 + 2 * 16 +
    // 1 = 97, the GENDER_ID expected below.
    r.setDepartment1(300);
    r.setDepartment2(700);
    r.setGender(1);
    r.setU8(UserRecord::DutyGroup, 12);
    r.setCard64((uint64_t(3) << 32) | (7u << 16) | 100);
    return r;
}

}  // namespace

TEST(UserSql, EveryMappedColumnIsStoredAndLoadsBack)
{
    // Declared before the Db so that it is there for messages from the whole life of the database,
    // and is destroyed after it.
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store();
    UserRecord r = sample();
    ASSERT_EQ(store.SaveUserRecord(5, r), 1) << boxes.lastText().toStdString();
    // The client separates columns with tabs and prints a backslash doubled, so the expected text
    // has two where the name has one. The begin date starts at midnight and the end date runs to
    // 23:59:59, which makes the last day count in full.
    EXPECT_EQ(db.q("SELECT `ALIAS`,`NAME_FIRST`,`NAME_LAST`,`ADDR_of_CTL`,`TAG2_IDX`,`EMPLOY_ID`,`CITIZEN_ID`,"
                   "`CAR_PLATE`,`ACC_MODE`,`ACC_LEVEL`,`PIN_CODE`,`TIME_ZONE`,`DOOR_GRP`,`BEGIN_DATE`,`END_DATE`,"
                   "`BIRTHDAY`,`DEP_ID1`,`DEP_ID2`,`DEP_ID3`,`DUTYGRP_ID`,`TITLE_ID`,`GENDER_ID`,`TEL_1`,`TEL_2`,"
                   "HEX(`ACC_FLAGS`),`MY_TEAM`,`MY_DEVICE_TEAM`,`EMAIL`,`EMAIL_2nd`,`POST_ADDRESS`"
                   " FROM `Tbl_users_profile`"),
              "Dave\tO'Brien \\\\ Dave\t\t5\t-1\tE-1001\tA123456789\tABC-123\t1\t9\t12345678\t5\t200\t"
              "2021-03-04 00:00:00\t2030-06-30 23:59:59\t1990-07-08\t44\t188\t0\t12\t0\t97\t+886-2-1234\t0912\t"
              "2501\t-1\t-1\tdave@example.org\t\t1 Main Road");
    // The profile row keeps only the row number of the card; the 64-bit number itself is in
    // Tbl_Tags_UID.
    EXPECT_EQ(db.q("SELECT `t`.`TAG64` FROM `Tbl_users_profile` `p` JOIN `Tbl_Tags_UID` `t` ON `t`.`fid`=`p`.`TAG1_IDX`"),
              std::to_string((uint64_t(3) << 32) | (7u << 16) | 100));

    UserRecord back;
    ASSERT_EQ(store.LoadUserRecord(5, back), 1);
    UserRecord want = sample();
    want.setU8(UserRecord::EndYear2, 0);  // not kept in SQL mode
    EXPECT_EQ(back, want);

    // Saved again: an update of the same row.
    r.setText(UserRecord::Name, UserRecord::NameChars, "Dave Two");
    ASSERT_EQ(store.SaveUserRecord(5, r), 1);
    EXPECT_EQ(db.q("SELECT COUNT(*), MAX(`NAME_FIRST`) FROM `Tbl_users_profile`"), "1\tDave Two");
    // Saving the same card again reuses its row and must not add another.
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `Tbl_Tags_UID`"), "1");
    EXPECT_EQ(store.CountActiveUsers(), 1);

    // Departments above 767 set the top bits of byte 131; the signed column still takes it.
    r.setDepartment1(1000);
    // 1000 is 3 * 256 + 232, so the shared byte becomes 3 * 64 + 2 * 16 + 1 = 225. That is above
    // 127, the most a signed one-byte value can hold, yet both departments must come back
    // unchanged.
    ASSERT_EQ(store.SaveUserRecord(5, r), 1);
    ASSERT_EQ(store.LoadUserRecord(5, back), 1);
    EXPECT_EQ(back.department1(), 1000);
    EXPECT_EQ(back.department2(), 700);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
}

TEST(UserSql, TextsAreCutToTheirColumnsAndDatesMadeValid)
{
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store();
    // Each case is saved once and checked twice, in the row and in the caller's record.
    struct Case {
        QString name;
        QString postal;
        int by, bm, bd;      // birthday given
        int ey, em, ed;      // end date given
        std::string want;    // NAME_FIRST, POST_ADDRESS, BIRTHDAY, END_DATE
        int wy, wm, wd;      // birthday in the caller's record afterwards
    };
    // Each part of a date is corrected by itself: 1850 becomes 2000, month 13 and day 0 become 1.
    // The day is limited last, by the corrected year and month: 2101 has no 29 February, but the
    // 2000 put in its place does, so the 29 stays. An end date of zeros becomes 2079-01-01.
    const Case cases[] = {
        {QStringLiteral("陳大文"), "Road", 1850, 13, 0, 2030, 2, 30,
         "陳大文\tRoad\t2000-01-01\t2030-02-28 23:59:59", 2000, 1, 1},
        {QString(31, u'N'), QString(59, u'P'), 2000, 4, 31, 2028, 2, 29,
         std::string(30, 'N') + "\t" + std::string(50, 'P') + "\t2000-04-30\t2028-02-29 23:59:59", 2000, 4, 30},
        {"x", "y", 2101, 2, 29, 0, 0, 0, "x\ty\t2000-02-29\t2079-01-01 23:59:59", 2000, 2, 29},
    };
    // A new address for each case, so that the query finds one row and no case updates the row of
    // another.
    int addr = 0;
    for (const Case& c : cases) {
        UserRecord r = sample();
        r.setText(UserRecord::Name, UserRecord::NameChars, c.name);
        r.setText(UserRecord::PostalAddress, UserRecord::PostalAddressChars, c.postal);
        r.setBirthday(c.by, c.bm, c.bd);
        r.setEndDate(c.ey, c.em, c.ed);
        ASSERT_EQ(store.SaveUserRecord(addr, r), 1) << boxes.lastText().toStdString();
        EXPECT_EQ(db.q("SELECT `NAME_FIRST`,`POST_ADDRESS`,`BIRTHDAY`,`END_DATE` FROM `Tbl_users_profile` WHERE "
                       "`ADDR_of_CTL`=" + std::to_string(addr)),
                  c.want);
        // SaveUserRecord writes the corrected birthday back into the record it was given, so the
        // caller goes on with what was stored.
        EXPECT_EQ(r.u16(UserRecord::BirthYear), c.wy);
        EXPECT_EQ(r.u8(UserRecord::BirthMonth), c.wm);
        EXPECT_EQ(r.u8(UserRecord::BirthDay), c.wd);
        ++addr;
    }
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
}

TEST(UserSql, OneCardOnTwoUsersIsOneRowAndEachFindsTheOther)
{
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store();
    // Both records carry the same card, 3 in the upper half and 7:100 in the lower.
    UserRecord a = sample(), b = sample();
    ASSERT_EQ(store.SaveUserRecord(10, a), 1);
    ASSERT_EQ(store.SaveUserRecord(12, b), 1);
    EXPECT_EQ(db.q("SELECT COUNT(*) FROM `Tbl_Tags_UID`"), "1");
    EXPECT_EQ(db.q("SELECT COUNT(DISTINCT `TAG1_IDX`) FROM `Tbl_users_profile`"), "1");
    // The first argument is the user to pass over, so a user's own row is not reported as a
    // duplicate of itself.
    EXPECT_EQ(store.FindUserByTag(10, a), 12);
    EXPECT_EQ(store.FindUserByTag(12, a), 10);
    // Found although the stored card has a 3 above bit 31: only the site and card code are
    // compared here. Of 10 and 12 the lower address is returned.
    EXPECT_EQ(store.FindUserByCard(7, 100), 10);
    EXPECT_EQ(store.FindUserByCard(7, 101), -1);
    // Users without a card (0:0 or 65535) never block each other.
    UserRecord none = sample(), zero = sample();
    // All bits set gives 65535 for both the site and the card code, which stands for no card.
    none.setCard64(0xFFFFFFFFFFFFFFFFull);
    zero.setCard64(0);
    // Two users of each kind, 20 and 21 without a card and 30 and 31 with zero, so that a search
    // which took these values for real cards would find the other user.
    for (int addr : {20, 21}) {
        ASSERT_EQ(store.SaveUserRecord(addr, none), 1);
        ASSERT_EQ(store.SaveUserRecord(addr + 10, zero), 1);
    }
    EXPECT_EQ(store.FindUserByTag(20, none), -1);
    EXPECT_EQ(store.FindUserByTag(30, zero), -1);
    UserRecord back;
    ASSERT_EQ(store.LoadUserRecord(20, back), 1);
    EXPECT_FALSE(back.hasCard());
    // A card whose site code or card code alone is 0 is a card like any other.
    for (const auto& [siteCode, cardCode] : {std::pair{0u, 5u}, std::pair{9u, 0u}}) {
        UserRecord c = sample();
        c.setCard64((uint64_t(siteCode) << 16) | cardCode);
        // Both rounds save to address 40, so the second card replaces the first. Passing over 41
        // then finds 40, and passing over 40 finds nobody.
        ASSERT_EQ(store.SaveUserRecord(40, c), 1);
        EXPECT_EQ(store.FindUserByTag(41, c), 40) << siteCode << ":" << cardCode;
        EXPECT_EQ(store.FindUserByTag(40, c), -1) << siteCode << ":" << cardCode;
    }
}

TEST(UserSql, NamesCountsAndFailedQueries)
{
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store(1000);
    // Written by the client, not the store, to get rows the store would not write: Ann points at
    // card row 99, which does not exist, and Bob has access mode 0.
    db.q("INSERT INTO `Tbl_users_profile` (`NAME_FIRST`,`NAME_LAST`,`ADDR_of_CTL`,`ACC_MODE`,`TAG1_IDX`) "
         "VALUES ('Ann','Lee',3,2,99),('Bob','',4,0,-1)");
    QString name;
    ASSERT_EQ(store.LoadUserName(3, name), 1);
    // First and last name are joined with nothing between them.
    EXPECT_EQ(name, "AnnLee");
    EXPECT_EQ(store.LoadUserName(5, name), 0);
    // A name that is not found comes back empty, while file mode leaves the caller's text alone
    // for a refused address.
    EXPECT_EQ(name, "");
    EXPECT_EQ(store.LoadUserName(1000, name), 0);
    // Only Ann: a user counts as active when the access mode is not 0.
    EXPECT_EQ(store.CountActiveUsers(), 1);

    // A row whose card row is gone: no card.
    UserRecord r;
    ASSERT_EQ(store.LoadUserRecord(3, r), 1);
    EXPECT_EQ(r.cardCode(), 65535);
    EXPECT_EQ(r.siteCode(), 65535);
    EXPECT_EQ(r.cardHigh(), 0xFFFFFFFFu);
    // No row: all zero.
    ASSERT_EQ(store.LoadUserRecord(7, r), 1);
    // An address without a row still loads with result 1, as an all-zero record. This is not the
    // default record, which is what a failed query gives.
    EXPECT_EQ(r, UserRecord());
    EXPECT_TRUE(boxes.boxes().empty());

    // Without the tables every read fails: result 0, the default record.
    Db bare(false);
    UserStore none = bare.store();
    EXPECT_EQ(none.LoadUserRecord(3, r), 0);
    // r held zeros before the call, so the failed read did write the default record into it.
    EXPECT_EQ(r, UserRecord::defaultRecord());
    EXPECT_EQ(none.CountActiveUsers(), 0);
    UserRecord s = sample();
    // Forgets messages from the failed reads, so that the one expected next can only come from the
    // save.
    boxes.clear();
    EXPECT_EQ(none.SaveUserRecord(3, s), 0);
    EXPECT_FALSE(boxes.boxes().empty());
}

TEST(UserSql, PhotosGoIntoThePictureTable)
{
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store(100);
    QDir().mkpath(QString::fromStdString((db.dir / "PopGra").string()));
    // More than the 65,535 bytes a plain BLOB column holds, so a picture column too small for real
    // photos would show up here.
    std::string photo(70000, '\0');
    // 31 is odd, so the sequence passes through all 256 byte values, among them zeros, quotes and
    // backslashes.
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = char(i * 31 + 7);
    writeFile(db.dir / "PopGra/User0003.jpg", photo);
    // Address 150 is not below the capacity of 100, so this photo must not reach the table.
    writeFile(db.dir / "PopGra/User0150.jpg", "beyond the capacity");
    store.SaveUserPicture();
    // The hash lets the server check the stored bytes without sending binary data through the
    // client's text output.
    const std::string md5 = QCryptographicHash::hash(QByteArray::fromStdString(photo), QCryptographicHash::Md5).toHex().toStdString();
    EXPECT_EQ(db.q("SELECT `fid`,`Type`,MD5(`Picture`) FROM `Tbl_users_picture`"), "3\t1\t" + md5);

    CBlobBuffer out;
    ASSERT_EQ(store.LoadUserPicture(3, out), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), out.GetSize()), photo);
    CBlobBuffer small;
    small.CopyFromMemory("new", 3);
    // User 3 has a row and user 9 has none: the same call must update the one and insert the
    // other.
    ASSERT_EQ(store.ReplaceUserPicture(3, small), 1);
    ASSERT_EQ(store.ReplaceUserPicture(9, small), 1);
    EXPECT_EQ(db.q("SELECT `fid`,`Type`,`Picture` FROM `Tbl_users_picture` ORDER BY `fid`"), "3\t1\tnew\n9\t1\tnew");
    EXPECT_EQ(store.LoadUserPicture(4, out), 0);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();
}

// The conversion does two jobs in SQL mode: it brings the users file to its full size, and it
// copies into the table the users that have a name, are active and lie below the capacity.
TEST(UserSql, ConversionCarriesNamedActiveUsersIntoTheTable)
{
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store(100);
    EXPECT_EQ(store.ConvertUserFile(), 0);  // no users file: nothing to carry
    std::string file;
    // 5,000 current records make 2,880,000 bytes, a length that is extended without anything being
    // set aside.
    for (int i = 0; i < 5000; ++i) {
        UserRecord r = UserRecord::defaultRecord();
        // Four users are filled in, and 1 is the only one that meets all the conditions. Each of
        // the others fails exactly one, so a condition that was dropped would show as an extra
        // row.
        if (i == 1 || i == 2 || i == 3 || i == 150) {
            r.setText(UserRecord::Name, UserRecord::NameChars, i == 3 ? QString() : QStringLiteral("User %1").arg(i));
            // 0x40 sets access mode 1 with no flags, which makes the user active.
            r.setU8(UserRecord::Access, 0x40);
            // Only the short PIN is set; it must arrive in PIN_CODE as 4321.
            r.setU16(UserRecord::Pin16, 4321);
            r.setCard64((1u << 16) | uint32_t(i));
        }
        if (i == 2)
            r.setU8(UserRecord::Access, 0);
        file.append(reinterpret_cast<const char*>(r.data()), 576);
    }
    writeFile(db.dir / "Default.usr", file);
    ASSERT_EQ(store.ConvertUserFile(), 1);
    EXPECT_EQ(std::filesystem::file_size(db.dir / "Default.usr"), 28'800'000u);
    // User 2 is not active, 3 has no name, 150 is beyond the capacity.
    EXPECT_EQ(db.q("SELECT `ADDR_of_CTL`,`NAME_FIRST`,`PIN_CODE` FROM `Tbl_users_profile`"), "1\tUser 1\t4321");
}

namespace {

// The first n records of a Python-built users file whose every record differs.
std::vector<UserRecord> variedUsers(const TempDir& dir, int n)
{
    const auto file = dir / "varied.usr";
    const RunResult r = shell(python() + " " + (sourceDir() / "tests/users/records.py").string() + " varied " + file.string() +
                              " " + std::to_string(n * 576));
    // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = readFile(file);
    std::vector<UserRecord> out;
    // Takes whole records only, so a file that came out short gives fewer users and no read past
    // its end.
    for (size_t off = 0; off + 576 <= bytes.size(); off += 576)
        out.emplace_back(reinterpret_cast<const uint8_t*>(bytes.data()) + off);
    return out;
}

// Every stored column but the row numbers, the card as its number; one user a line.
const std::string kRows =
    "SELECT `p`.`ALIAS`,`p`.`NAME_FIRST`,`p`.`NAME_LAST`,`p`.`ADDR_of_CTL`,`p`.`TAG2_IDX`,`p`.`EMPLOY_ID`,`p`.`CITIZEN_ID`,"
    "`p`.`CAR_PLATE`,`p`.`ACC_MODE`,`p`.`ACC_LEVEL`,`p`.`PIN_CODE`,`p`.`TIME_ZONE`,`p`.`DOOR_GRP`,`p`.`BEGIN_DATE`,"
    "`p`.`END_DATE`,`p`.`BIRTHDAY`,`p`.`DEP_ID1`,`p`.`DEP_ID2`,`p`.`DEP_ID3`,`p`.`DUTYGRP_ID`,`p`.`TITLE_ID`,`p`.`GENDER_ID`,"
    "`p`.`TEL_1`,`p`.`TEL_2`,HEX(`p`.`ACC_FLAGS`),`p`.`MY_TEAM`,`p`.`MY_DEVICE_TEAM`,`p`.`EMAIL`,`p`.`EMAIL_2nd`,"
    "`p`.`POST_ADDRESS`,`t`.`TAG64` FROM `Tbl_users_profile` `p` LEFT JOIN `Tbl_Tags_UID` `t` ON `t`.`fid`=`p`.`TAG1_IDX`"
    " ORDER BY `p`.`ADDR_of_CTL`";

// The first line where two dumps differ, or "".
std::string firstDifference(const std::string& a, const std::string& b)
{
    const QStringList x = QString::fromStdString(a).split('\n'), y = QString::fromStdString(b).split('\n');
    // Runs to the longer of the two. value(i) gives an empty string past the end, so a line
    // present in only one dump is reported against nothing.
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i)
        if (x.value(i) != y.value(i))
            return (x.value(i) + " <> " + y.value(i)).toStdString();
    return {};
}

}  // namespace

TEST(UserSql, RangeReadEqualsTheRecordByRecordRead)
{
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store(300);
    const std::vector<UserRecord> users = variedUsers(db.dir, 300);
    for (int a = 0; a < 300; ++a) {
        // Leaves 60 of the 300 addresses without a row, spread so that the ranges below meet gaps
        // as well as users.
        if (a % 5 == 3)
            continue;  // no row
        // A copy, because the save may correct the record and users is const.
        UserRecord r = users[size_t(a)];
        ASSERT_EQ(store.SaveUserRecord(a, r), 1) << a;
    }
    // Rows the store does not write itself: a card row gone, no card index, a card row without
    // a number, rows outside the addresses.
    db.q("UPDATE `Tbl_users_profile` SET `TAG1_IDX`=99999 WHERE `ADDR_of_CTL`=10");
    db.q("UPDATE `Tbl_users_profile` SET `TAG1_IDX`=NULL WHERE `ADDR_of_CTL`=11");
    db.q("UPDATE `Tbl_Tags_UID` SET `TAG64`=NULL WHERE `fid`=(SELECT `TAG1_IDX` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL`=12)");
    // 300 is the first address beyond the capacity and -1 the last before the range. Neither row
    // may turn up in a range read.
    db.q("INSERT INTO `Tbl_users_profile` (`NAME_FIRST`,`ADDR_of_CTL`,`ACC_MODE`) VALUES ('past',300,1),('before',-1,1)");
    struct Case {
        const char* what;
        int first, count;
    };
    // Cut to the valid addresses, the second case is 290 to 299 and the last is 0 and 1. All
    // report success, since an address without a row loads as zeros and does not fail.
    const Case cases[] = {{"every address", 0, 300}, {"the capacity cuts the range", 290, 50}, {"a few", 5, 10}, {"from before 0", -3, 5}};
    for (const Case& c : cases) {
        bool all = false;
        const auto got = rangecheck::readRange(store, c.first, c.count, &all);
        EXPECT_TRUE(all) << c.what;
        rangecheck::expectPerRecord(store, c.first, c.count, got, c.what);
    }
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

    // Without the tables: one failed SELECT, and every address is what its own failed read gives.
    Db bare(false);
    UserStore none = bare.store(50);
    // Starts as true so that the failed read has to set it to false.
    bool all = true;
    const auto got = rangecheck::readRange(none, 0, 50, &all);
    EXPECT_FALSE(all);
    // Checked before the comparison below, whose single reads each fail in their turn and could
    // add messages.
    EXPECT_EQ(boxes.boxes().size(), 1u);
    rangecheck::expectPerRecord(none, 0, 50, got, "no tables");
}

// The users of a page of the event list come in one SELECT: each address asked, in the order
// asked and as often as asked, is what its own read gives, whatever its rows look like.
TEST(UserSql, ScatteredAddressesReadTogetherEqualTheRecordByRecordRead)
{
    platform::ScriptedMessageService boxes;
    Db db;
    UserStore store = db.store(300);
    const std::vector<UserRecord> users = variedUsers(db.dir, 300);
    for (int a = 0; a < 300; ++a) {
        if (a % 5 == 3)
            continue;  // no row
        UserRecord r = users[size_t(a)];
        ASSERT_EQ(store.SaveUserRecord(a, r), 1) << a;
    }
    db.q("UPDATE `Tbl_users_profile` SET `TAG1_IDX`=99999 WHERE `ADDR_of_CTL`=10");
    db.q("UPDATE `Tbl_users_profile` SET `TAG1_IDX`=NULL WHERE `ADDR_of_CTL`=11");
    db.q("UPDATE `Tbl_Tags_UID` SET `TAG64`=NULL WHERE `fid`=(SELECT `TAG1_IDX` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL`=12)");
    db.q("INSERT INTO `Tbl_users_profile` (`NAME_FIRST`,`ADDR_of_CTL`,`ACC_MODE`) VALUES ('past',300,1),('before',-1,1)");

    // Collects what the callback gets in the order it is called, so that order and repeats can be
    // checked as well as the records.
    auto readTogether = [&](UserStore& s, const std::vector<int>& asked, bool* all) {
        std::vector<rangecheck::Given> out;
        *all = s.LoadUserRecords(asked, [&out](int a, int loaded, const UserRecord& r) { out.push_back({a, loaded, r}); });
        return out;
    };
    // Reads each address alone and compares. The size is checked first because the loop indexes
    // got by positions of asked. Records are compared only for loaded addresses.
    auto expectEach = [](UserStore& s, const std::vector<int>& asked, const std::vector<rangecheck::Given>& got,
                         const std::string& what) {
        ASSERT_EQ(got.size(), asked.size()) << what;
        for (size_t i = 0; i < asked.size(); ++i) {
            ASSERT_EQ(got[i].address, asked[i]) << what;
            UserRecord one = UserRecord::defaultRecord();
            const int loaded = s.LoadUserRecord(asked[i], one);
            ASSERT_EQ(got[i].loaded, loaded) << what << ", address " << asked[i];
            if (loaded) {
                ASSERT_TRUE(got[i].record == one) << what << ", address " << asked[i];
            }
        }
    };
    struct Case {
        const char* what;
        std::vector<int> asked;
        bool all;
    };
    std::vector<int> many;  // more users than one statement asks for, beyond the rows too
    // 7 and 2600 have no common factor, so this gives each address from 0 to 2599 once, in the
    // scattered order 0, 7, 14 and so on.
    for (int i = 0; i < 2600; ++i)
        many.push_back((i * 7) % 2600);
    // Same database with a larger capacity: the row at 300, out of reach for the other store, is
    // now an ordinary user.
    UserStore wide = db.store(3000);
    // Unlike a range read, which cuts away addresses outside the capacity, this call reports them
    // to the callback as not loaded and returns false. An empty list returns true.
    const Case cases[] = {
        {"a page in no order, with repeats", {42, 7, 3, 42, 299, 0, 13, 8, 7}, true},
        {"the odd card rows", {10, 11, 12}, true},
        {"addresses without a row", {3, 8, 298}, true},
        {"outside the capacity", {-1, 5, 300, 1000}, false},
        {"one", {17}, true},
        {"none", {}, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a result that was never assigned fails
        // the check.
        bool all = !c.all;
        const auto got = readTogether(store, c.asked, &all);
        EXPECT_EQ(c.all, all) << c.what;
        expectEach(store, c.asked, got, c.what);
    }
    bool wideAll = false;
    expectEach(wide, many, readTogether(wide, many, &wideAll), "many");
    EXPECT_TRUE(wideAll);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

    // Without the tables: one failed SELECT, and every address is what its own failed read gives.
    Db bare(false);
    UserStore none = bare.store(50);
    bool all = true;
    // Address 4 stands twice, so repeats are covered on the failing path too, and four addresses
    // must still cause only one message.
    const std::vector<int> asked = {4, 9, 4, 30};
    const auto got = readTogether(none, asked, &all);
    EXPECT_FALSE(all);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    expectEach(none, asked, got, "no tables");
}

TEST(UserSql, ManyRecordsSavedTogetherEqualSavingThemOneByOneOrNothing)
{
    platform::ScriptedMessageService boxes;
    // Two databases that get the same saves, one by single calls and the other in one batch, so
    // that their contents can be compared at the end.
    Db one, batch;
    UserStore single = one.store(1000), many = batch.store(1000);
    const std::vector<UserRecord> users = variedUsers(one.dir, 1000);
    // Rows there before: the saves update them.
    for (int a = 0; a < 10; ++a) {
        UserRecord r = sample();
        // Cards 1 to 10: adding one keeps user 0 from getting the number 0, which is no card.
        r.setCard64(uint64_t(a) + 1);
        ASSERT_EQ(single.SaveUserRecord(a, r), 1);
        ASSERT_EQ(many.SaveUserRecord(a, r), 1);
    }
    std::vector<UserStore::PendingUser> list;
    for (int a = 0; a < 700; ++a)
        list.push_back({a, users[size_t(a)]});
    // An impossible birthday inside the batch, to see that it is corrected there and does not make
    // the statement fail.
    list[3].record.setBirthday(1850, 13, 0);
    UserRecord again = sample();
    again.setCard64(users[5].card64());  // the card rows stay alike: only the overwritten save's
    list.push_back({5, again});          // the last save of an address wins
    list.push_back({1000, sample()});  // refused
    for (auto u : list)
        single.SaveUserRecord(u.address, u.record);
    auto copy = list;
    // The list has 702 entries. The repeat of address 5 counts once and 1000 is refused, which
    // leaves 700.
    ASSERT_EQ(many.SaveUserRecords(copy), 700) << boxes.lastText().toStdString();
    EXPECT_EQ(copy[3].address, 3);
    EXPECT_EQ(copy[3].record.u16(UserRecord::BirthYear), 2000);  // corrected as a single save corrects it
    // Kept for the failure part as well, where the batch database must still hold exactly these
    // rows.
    const std::string rows = one.q(kRows);
    // Row numbers are left out of the dump, as the two ways may insert the card rows in a
    // different order.
    EXPECT_EQ(firstDifference(rows, batch.q(kRows)), "");
    EXPECT_EQ(one.q("SELECT COUNT(*) FROM `Tbl_Tags_UID`"), batch.q("SELECT COUNT(*) FROM `Tbl_Tags_UID`"));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

    // One refused row in the second statement: the first is undone too, new cards included.
    ASSERT_EQ(batch.s.Execute("CREATE TRIGGER `refuse777` BEFORE INSERT ON `Tbl_users_profile` FOR EACH ROW"
                              " IF NEW.`ADDR_of_CTL` = 777 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF"),
              1);
    // Counted before the failing batch, because a card row left behind without a user would not
    // show in the user dump.
    const std::string tags = batch.q("SELECT COUNT(*) FROM `Tbl_Tags_UID`");
    std::vector<UserStore::PendingUser> more;
    // Addresses 0 to 699 have rows and would be updated, 700 to 999 would be inserted. 777 is
    // among the new ones, so the trigger refuses it after many others have gone through.
    for (int a = 0; a < 1000; ++a) {
        UserRecord r = users[size_t(a)];
        // Flipping the same upper bits gives each user a changed number, so that the batch has new
        // card rows to add before it fails.
        r.setCard64(r.card64() ^ (uint64_t(0x55) << 40));
        r.setText(UserRecord::Name, UserRecord::NameChars, QStringLiteral("changed"));
        more.push_back({a, r});
    }
    // The result is all or nothing: 0, although 999 of the 1,000 records could have been stored.
    EXPECT_EQ(many.SaveUserRecords(more), 0);
    EXPECT_FALSE(boxes.boxes().empty());
    // The new name was set in every record, so a single update that was not undone would show here
    // as a differing line.
    EXPECT_EQ(firstDifference(rows, batch.q(kRows)), "");
    EXPECT_EQ(batch.q("SELECT COUNT(*) FROM `Tbl_Tags_UID`"), tags);
}
