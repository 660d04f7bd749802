// Save As from SQL mode: the users of the tables written in the users-file form, read back by
// Python struct.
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
