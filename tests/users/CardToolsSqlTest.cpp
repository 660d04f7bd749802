// Save As from SQL mode: the users of the tables written in the users-file form, read back by
// Python struct. The data search over the tables, a block of users at a time.
#include "users/CardTools.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "tests/common/SqlTestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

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

// The data search in SQL mode finds what it finds over the users file: the same users in the
// same order for texts with LIKE's wildcards and its escape character, in any case, with
// characters outside ASCII (whose upper case is longer, or another script's), in the other text
// fields, and for numbers, dates and department names. The same users are saved in both forms.
TEST(CardToolsSql, DataSearchFindsWhatTheUsersFileSearchFinds)
{
    SqlTestDatabase database;
    ASSERT_NO_FATAL_FAILURE(database.open("datasearchtable"));
    TempDir dir;
    UserStoreConfig fc;
    fc.capacity = 1200;
    fc.usersFile = QString::fromStdString((dir / "Default.usr").string());
    fc.pictureFolder = QString::fromStdString((dir / "PopGra").string()) + "/";
    UserStore file(fc);
    UserStoreConfig sc = fc;
    sc.sql = true;
    sc.session = &database.s;
    UserStore sql(sc);

    struct User {
        int address;
        const char16_t* name;
        size_t field = UserRecord::Name;  // or another text field
        size_t chars = UserRecord::NameChars;
        int department = 1;
    };
    const User users[] = {
        {0, u"Anna Smith"},
        {3, u"ANNA-LEE"},
        {7, u"annabel"},
        {12, u"100% Cotton"},
        {40, u"50_50 Split"},
        {41, u"a!b c"},
        {499, u"x%y_z"},
        {500, u"Straße"},
        {501, u"STRASSE"},
        {502, u"Émile Zola"},
        {640, u"émile"},
        {641, u"陳大文"},
        {700, u"ﬁsh"},
        {701, u"Kelvin \u212A"},
        {702, u"İstanbul"},
        {703, u"ılık"},
        {900, u"Alias Quay", UserRecord::Alias, UserRecord::AliasChars},
        {901, u"someone@example.com", UserRecord::Email, UserRecord::EmailChars},
        {902, u"555-0100", UserRecord::Tel1, UserRecord::TelChars},
        {1100, u"1 Main St", UserRecord::PostalAddress, UserRecord::PostalAddressChars},
        {1101, u"Plain Person", UserRecord::Name, UserRecord::NameChars, 7},
        {1199, u"Last Anna"},
    };
    for (const User& u : users) {
        UserRecord r = UserRecord::defaultRecord();
        r.setText(u.field, u.chars, QString::fromUtf16(u.name));
        r.setCard64((3u << 16) | unsigned(u.address + 1));
        r.setU8(UserRecord::Department1Low, uint8_t(u.department));
        for (UserStore* s : {&file, &sql}) {
            UserRecord copy = r;
            ASSERT_EQ(s->SaveUserRecord(u.address, copy), 1) << u.address;
        }
    }
    DepartmentNames departments = DepartmentNames::defaults(1);

    // What the database narrows to: the holders of the text in any ASCII case, its wildcards
    // taken literally, and every user with a character outside ASCII, judged by the client.
    const std::vector<int> outsideAscii = {500, 502, 640, 641, 700, 701, 702, 703};
    auto with = [&](std::vector<int> v) {
        v.insert(v.end(), outsideAscii.begin(), outsideAscii.end());
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<int> candidates;
    ASSERT_TRUE(sql.searchTextCandidates(sc.capacity, QStringLiteral("ANNA"), candidates));
    EXPECT_EQ(candidates, with({0, 3, 7, 1199}));
    ASSERT_TRUE(sql.searchTextCandidates(sc.capacity, QStringLiteral("%"), candidates));
    EXPECT_EQ(candidates, with({12, 499}));
    ASSERT_TRUE(sql.searchTextCandidates(sc.capacity, QStringLiteral("!b"), candidates));
    EXPECT_EQ(candidates, with({41}));

    const char16_t* const texts[] = {
        u"anna", u"ANNA", u"nna", u"%", u"_", u"!", u"0%", u"50_5", u"x%y", u"%y_", u"!b", u"a!b",
        u"strasse", u"SS", u"ß", u"émile", u"ÉMILE", u"mile", u"陳", u"fi", u"FISH", u"k", u"\u212A",
        u"i", u"İ", u"ı", u"quay", u"@EXAMPLE", u"555", u"-0100", u"main st", u"Dep_07", u"dep",
        u"2079/12", u"/12/", u"3", u"196609", u"zzz", u" ", u"a b", u"n\u0307",
    };
    for (const char16_t* t : texts) {
        const QString text = QString::fromUtf16(t);
        std::vector<std::pair<int, QString>> inFile, inSql;
        // An address without a user is the users file's default record but no row in the
        // table: only the users saved are compared.
        auto saved = [&](int a) {
            return std::any_of(std::begin(users), std::end(users), [a](const User& u) { return u.address == a; });
        };
        for (const auto& [a, r] : cardtools::dataSearch(file, fc.capacity, text, &departments))
            if (saved(a))
                inFile.emplace_back(a, r.text(UserRecord::Name, UserRecord::NameChars));
        for (const auto& [a, r] : cardtools::dataSearch(sql, sc.capacity, text, &departments))
            if (saved(a))
                inSql.emplace_back(a, r.text(UserRecord::Name, UserRecord::NameChars));
        EXPECT_EQ(inSql, inFile) << text.toStdString();
        if (text == u"anna") {
            EXPECT_EQ(inFile.size(), 4u) << "Anna Smith, ANNA-LEE, annabel, Last Anna";
        }
        if (text == u"%") {
            EXPECT_EQ(inFile, (std::vector<std::pair<int, QString>>{{12, "100% Cotton"}, {499, "x%y_z"}}));
        }
        if (text == u"SS") {
            EXPECT_EQ(inFile.size(), 2u) << "Straße (upper case STRASSE) and STRASSE";
        }
    }
}
