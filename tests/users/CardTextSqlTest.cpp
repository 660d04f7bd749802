// The card text import in SQL mode: the users read with one SELECT, found by card, saved
// together in one transaction; the rows read back with the mariadb client.
#include "users/CardTextTransfer.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/MariaDbPeer.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(CardTextSql, ImportFindsUsersByCardAndSavesThemInTheTables)
{
    platform::ScriptedMessageService boxes;
    const MariaDbPeer& peer = MariaDbPeer::get();
    const std::string name = MariaDbPeer::uniqueName("cardtext");
    OdbcSession s;
    s.SetDataSourceName(QString::fromStdString(peer.dsn));
    s.SetDatabaseName(QString::fromStdString(name));
    ASSERT_EQ(1, s.Connect(QString::fromStdString(peer.user), QString::fromStdString(peer.password)));
    for (const char* t : {"Tbl_Tags_UID", "Tbl_users_picture", "Tbl_users_profile"})
        for (const QString& st : schema::createStatements(t))
            ASSERT_EQ(1, s.Execute(st)) << st.toStdString();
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
    peer.client("DROP DATABASE `" + name + "`");
}
