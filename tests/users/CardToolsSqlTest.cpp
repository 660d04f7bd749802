// Save As from SQL mode: the users of the tables written in the users-file form, read back by
// Python struct. The data search over the tables, a block of users at a time.
#include "users/CardTools.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "tests/common/SqlTestDatabase.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(CardToolsSql, SaveAsWritesTheTablesUsersAsAUsersFile)
{
    SqlTestDatabase database;
    ASSERT_NO_FATAL_FAILURE(database.open("cardtools"));
    OdbcSession& s = database.s;
    TempDir dir;
    UserStoreConfig c;
    c.sql = true;
    c.session = &s;
    c.capacity = 100;  // addresses past it are written as default records
    c.usersFile = QString::fromStdString((dir / "Default.usr").string());
    c.pictureFolder = QString::fromStdString((dir / "PopGra").string()) + "/";
    UserStore store(c);
    UserRecord r = UserRecord::defaultRecord();
    r.setText(UserRecord::Name, UserRecord::NameChars, "Sql Sam");
    r.setCard64((7u << 16) | 77u);
    ASSERT_EQ(store.SaveUserRecord(42, r), 1);
    std::array<uint8_t, AntiPassbackMap::kSize> anti{};
    const auto out = dir / "sql.usr";
    ASSERT_TRUE(cardtools::saveUsersFileAs(store, QString::fromStdString(out.string()), anti, DepartmentNames::defaults(1),
                                           DepartmentNames::defaults(2)));
    RunResult py = run({python(), "-c", R"(
import os, struct, sys
p = sys.argv[1]
d = open(p, "rb").read()
print(len(d), os.path.getsize(p + "anti"), os.path.getsize(p + "dep"), os.path.getsize(p + "dep2"))
print(d[42 * 576 + 56:42 * 576 + 70].decode("utf-16-le"), struct.unpack_from("<HH", d, 42 * 576 + 2)[0],
      struct.unpack_from("<H", d, 42 * 576 + 12)[0], struct.unpack_from("<H", d, 100 * 576 + 14)[0])
)", out.string()});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out, "28800000 6250 32000 32000\nSql Sam 77 7 2079\n");
}

// The data search reads the users a block at a time: it lists exactly the users that reading
// each user alone lists, at the blocks' edges, for addresses without a row and for a user whose
// card row is gone.
TEST(CardToolsSql, DataSearchListsWhatEachUsersOwnReadLists)
{
    SqlTestDatabase database;
    ASSERT_NO_FATAL_FAILURE(database.open("datasearch"));
    OdbcSession& s = database.s;
    UserStoreConfig c;
    c.sql = true;
    c.session = &s;
    c.capacity = 1200;
    UserStore store(c);
    const std::pair<int, const char*> users[] = {{0, "Quinn Abbot"},   {499, "quinn Baker"},   {500, "Ursula Quinn"},
                                                 {501, "Nobody Else"}, {1001, "QUINN Carter"}, {1199, "Last Quinn"}};
    for (const auto& [a, name] : users) {
        UserRecord r = UserRecord::defaultRecord();
        r.setText(UserRecord::Name, UserRecord::NameChars, name);
        r.setCard64((1u << 16) | unsigned(a));
        ASSERT_EQ(store.SaveUserRecord(a, r), 1) << a;
    }
    ASSERT_TRUE(s.Execute(QStringLiteral("DELETE FROM `Tbl_Tags_UID` WHERE `TAG64` = %1;").arg((1u << 16) | 1001u)));

    std::vector<std::pair<int, UserRecord>> each;
    for (int a = 0; a < c.capacity; ++a) {
        UserRecord r;
        if (store.LoadUserRecord(a, r))
            each.emplace_back(a, r);
    }
    // A name in any case; the dates of an address without a row; site 1 x 65536 + card 500.
    for (const QString& text : {QStringLiteral("quinn"), QStringLiteral("0000/00"), QStringLiteral("66036")}) {
        std::vector<int> expected;
        for (const auto& [a, r] : each)
            if (cardtools::dataSearchMatch(r, text, nullptr))
                expected.push_back(a);
        std::vector<int> listed;
        for (const auto& [a, r] : cardtools::dataSearch(store, c.capacity, text, nullptr)) {
            listed.push_back(a);
            UserRecord own;
            store.LoadUserRecord(a, own);
            EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars),
                      own.text(UserRecord::Name, UserRecord::NameChars));
            EXPECT_EQ(r.card64(), own.card64()) << a;
        }
        EXPECT_EQ(listed, expected) << text.toStdString();
        if (text == u"quinn") {
            EXPECT_EQ(listed, (std::vector<int>{0, 499, 500, 1001, 1199}));
        }
        if (text == u"66036") {
            EXPECT_EQ(listed, std::vector<int>{500});
        }
    }
}
