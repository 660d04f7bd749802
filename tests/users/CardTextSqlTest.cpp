// The card text file in SQL mode: the import reads the users with one SELECT, finds them by card
// and saves them together in one transaction (rows read back with the mariadb client); the
// export reads the same rows in one pass.
#include "users/CardTextTransfer.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/SqlTestDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

TEST(CardTextSql, ImportSavesUsersInTheTablesAndExportReadsThemBack)
{
    platform::ScriptedMessageService boxes;
    SqlTestDatabase database;
    ASSERT_NO_FATAL_FAILURE(database.open("cardtext"));
    const MariaDbPeer& peer = database.peer;
    const std::string& name = database.name;
    OdbcSession& s = database.s;
    TempDir dir;
    UserStoreConfig c;
    c.sql = true;
    c.session = &s;
    c.capacity = 1000;
    c.usersFile = QString::fromStdString((dir / "Default.usr").string());
    UserStore store(c);
    UserRecord old = UserRecord::defaultRecord();
    old.setText(UserRecord::Name, UserRecord::NameChars, "Old");
    old.setCard64((3u << 16) | 33u);
    ASSERT_EQ(store.SaveUserRecord(7, old), 1);

    DepartmentNames first = DepartmentNames::defaults(1), second = DepartmentNames::defaults(2);
    QStringList duty;
    auto import = [&](const std::string& text, std::initializer_list<int> kinds) {
        writeFile(dir / "in.txt", text);
        cardtext::Format f = cardtext::Format::defaults();
        f.columns.fill(cardtext::Skip);
        size_t i = 0;
        for (int k : kinds)
            f.columns[i++] = k;
        f.separator = QLatin1Char(',');
        return CardTextTransfer(store, first, second, duty, {}).importFile(QString::fromStdString((dir / "in.txt").string()), f,
                                                                          {1, 888, false});
    };
    // A new card takes the first empty address from 1; the same card again finds that user,
    // though it is not saved yet.
    ASSERT_TRUE(import("h\r\n00001:00005,First\r\n00001:00005,Ann\r\n00002:00002,Bob\r\n00003:00033,New\r\n",
                       {cardtext::Card, cardtext::Name}));
    const std::string rows = "SELECT `p`.`ADDR_of_CTL`,`p`.`NAME_FIRST`,`t`.`TAG64`,`p`.`PIN_CODE` FROM `Tbl_users_profile` `p`"
                             " JOIN `Tbl_Tags_UID` `t` ON `t`.`fid`=`p`.`TAG1_IDX` ORDER BY 1";
    EXPECT_EQ(peer.query(rows, name), "1\tAnn\t65541\t0\n2\tBob\t131074\t0\n7\tNew\t196641\t0");
    // By address: the rest of the row as it was.
    ASSERT_TRUE(import("h\r\n00001,4321\r\n", {cardtext::Address, cardtext::Pin}));
    EXPECT_EQ(peer.query(rows, name), "1\tAnn\t65541\t4321\n2\tBob\t131074\t0\n7\tNew\t196641\t0");
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.lastText().toStdString();

    // The export reads the same rows back in one pass: addresses without a row are empty users,
    // left out with the empty-name filter.
    cardtext::Format out = cardtext::Format::defaults();
    out.columns.fill(cardtext::Skip);
    out.columns[0] = cardtext::Address;
    out.columns[1] = cardtext::Name;
    ASSERT_TRUE(CardTextTransfer(store, first, second, duty, {})
                    .exportFile(QString::fromStdString((dir / "out.txt").string()), out, {0, 9, true, false}));
    const std::string text = readFile(dir / "out.txt");
    const std::string body = text.substr(text.find("\r\n") + 2);
    // One line per user, the address first, then the name (the separator is the operator's).
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = body.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(body.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << body;
    EXPECT_EQ(lines[0].substr(0, 5), "00001");
    EXPECT_NE(lines[0].find("Ann"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, 5), "00002");
    EXPECT_NE(lines[1].find("Bob"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].substr(0, 5), "00007");
    EXPECT_NE(lines[2].find("New"), std::string::npos) << lines[2];
    peer.client("DROP DATABASE `" + name + "`");
}
