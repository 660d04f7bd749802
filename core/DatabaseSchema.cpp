/*
 * Creates the tables a database lacks and alters those whose version comment is behind.
 * CreateDatabaseSchema takes a named server lock, reads the table names, then walks one list: the
 * core tables of testedTables, followed by the callers' own. A missing table gets its statements
 * from createStatements or from its owner, adjusted by withRowKey where the server insists on
 * primary keys, and after them its filler; one that exists is compared with kMigrations. The lock
 * has to come before the look at the tables, because the names read then steer the rest of the
 * run.
 */
#include "core/DatabaseSchema.h"

#include "core/EventLogInsert.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include <QSet>

namespace {

// The server's native error for a CREATE TABLE whose table is already there. It lets
// CreateDatabaseSchema tell a race lost to another station from a real failure.
constexpr int kTableExists = 1050;

// Indexed from 0 while the day columns count from 1, so callers look up day - 1: Day1 is SUN, Day7
// is SAT.
const char* const kDayComments[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

QString holiday(const char* name)
{
    return QStringLiteral(
               "CREATE TABLE `%1` (`Year` SMALLINT DEFAULT 2020, `Month` TINYINT NOT NULL DEFAULT 1,"
               " `Day` TINYINT NOT NULL DEFAULT 1);")
        .arg(QLatin1String(name));
}

// The fid is UNIQUE but not declared PRIMARY KEY, so withRowKey adds its own key column to these
// tables where the server asks for one.
QString nameTable(const char* name, int width)
{
    return QStringLiteral("CREATE TABLE `%1` (`fid` SMALLINT UNSIGNED NOT NULL UNIQUE, `Name` VARCHAR(%2));")
        .arg(QLatin1String(name))
        .arg(width);
}

// The five duty columns of one day.
QString dutyDay(int day, bool comment)
{
    // The array holds seven names, so comment may be true only for days 1 to 7. The monthly table
    // runs to day 31 and passes false, which leaves the array untouched.
    const QString c = comment ? QStringLiteral(" COMMENT '%1'").arg(QLatin1String(kDayComments[day - 1])) : QString();
    const QString t = QStringLiteral("SMALLINT UNSIGNED NOT NULL DEFAULT");
    // The day fills %1 first; t and c then replace %2 and %3 in one pass. Day 1 with a comment
    // starts "`Day1_On` SMALLINT UNSIGNED NOT NULL DEFAULT 480 COMMENT 'SUN'"; the other four
    // columns carry no day name.
    return QStringLiteral(
               ", `Day%1_On` %2 480%3, `Day%1_Off` %2 1020, `Day%1_Break` %2 720,"
               " `Day%1_Return` %2 780, `Day%1_Ovt_On` %2 1080")
        .arg(day)
        .arg(t, c);
}

QString dutyWeekly()
{
    // The text stays open after `Flexible`: each dutyDay piece begins with its own comma, and the
    // closing bracket comes after the loop.
    QString s = QStringLiteral(
        "CREATE TABLE `Tbl_DutyWeekly` (`fid` SMALLINT UNSIGNED NOT NULL UNIQUE,"
        " `Name_id` SMALLINT UNSIGNED NOT NULL DEFAULT 0,"
        " `Flexible` SMALLINT UNSIGNED NOT NULL DEFAULT 15");
    for (int d = 1; d <= 7; ++d)
        s += dutyDay(d, true);
    return s + QStringLiteral(");");
}

QString dutyMonthly()
{
    // Here fid is not unique, since one fid can have a row for each month. The index on fid and
    // Month_id speeds the lookup but does not refuse a second row for the same pair.
    QString s = QStringLiteral(
        "CREATE TABLE `Tbl_DutyMonthly` (`fid` SMALLINT UNSIGNED NOT NULL,"
        " `Name_id` SMALLINT UNSIGNED NOT NULL DEFAULT 0,"
        " `Month_id` TINYINT UNSIGNED NOT NULL DEFAULT 1,"
        " `Flexible` SMALLINT UNSIGNED NOT NULL DEFAULT 15");
    // 31 days of five columns give 155 duty columns, whatever the length of the month.
    for (int d = 1; d <= 31; ++d)
        s += dutyDay(d, false);
    return s + QStringLiteral(", INDEX `duty_id` (`fid`, `Month_id`));");
}

QString timeZone()
{
    QString s = QStringLiteral(
        "CREATE TABLE `Tbl_TimeZone` (`fid` SMALLINT UNSIGNED NOT NULL UNIQUE,"
        " `Name_id` SMALLINT UNSIGNED NOT NULL DEFAULT 0,"
        " `Linkto` SMALLINT UNSIGNED NOT NULL DEFAULT 64,"
        " `level` TINYINT UNSIGNED NOT NULL DEFAULT 0, `bHoli` BIT(1) DEFAULT 0");
    for (int d = 1; d <= 7; ++d) {
        // Day 1 (SUN) defaults to 0 and 0, day 7 (SAT) to 480 and 720, and the days between to 480
        // and 1080.
        const int on = d == 1 ? 0 : 480;
        const int off = d == 1 ? 0 : d == 7 ? 720 : 1080;
        // Each arg call replaces the lowest-numbered marker left, in all its places, so the calls
        // must follow the marker numbers and not the order in the text, where %4 stands before %3.
        s += QStringLiteral(
                 ", `Day%1_On` SMALLINT UNSIGNED NOT NULL DEFAULT %2 COMMENT '%4',"
                 " `Day%1_Off` SMALLINT UNSIGNED NOT NULL DEFAULT %3")
                 .arg(d)
                 .arg(on)
                 .arg(off)
                 .arg(QLatin1String(kDayComments[d - 1]));
    }
    return s + QStringLiteral(");");
}

QString usersProfile()
{
    // The closing comment 'v4' must keep step with the version for this table in kMigrations. With
    // a lower number here, a table just made would be altered at the next start.
    return QStringLiteral(
        "CREATE TABLE `Tbl_users_profile` (`ALIAS` CHAR(30), `NAME_FIRST` CHAR(30), `NAME_LAST` CHAR(20),"
        " `ADDR_of_CTL` INTEGER UNIQUE, `TAG1_IDX` INTEGER DEFAULT -1, `TAG2_IDX` INTEGER DEFAULT -1,"
        " `EMPLOY_ID` CHAR(20), `CITIZEN_ID` CHAR(20), `CAR_PLATE` CHAR(20), `ACC_MODE` TINYINT DEFAULT 0 NOT NULL,"
        " `ACC_LEVEL` TINYINT DEFAULT 0, `PIN_CODE` INTEGER UNSIGNED, `TIME_ZONE` SMALLINT UNSIGNED DEFAULT 0,"
        " `DOOR_GRP` SMALLINT UNSIGNED DEFAULT 0, `BEGIN_DATE` DATETIME DEFAULT CURRENT_TIMESTAMP(),"
        " `END_DATE` DATETIME DEFAULT '2079-12-31 23:59:59', `BIRTHDAY` DATE, `DEP_ID1` SMALLINT DEFAULT 1,"
        " `DEP_ID2` SMALLINT DEFAULT 1, `DEP_ID3` SMALLINT DEFAULT 1, `DUTYGRP_ID` SMALLINT DEFAULT 1,"
        " `TITLE_ID` TINYINT DEFAULT 0 COMMENT 'Job Title', `GENDER_ID` TINYINT DEFAULT 0, `TEL_1` CHAR(30),"
        " `TEL_2` CHAR(30), `ACC_FLAGS` BINARY(2) DEFAULT 0, `MY_TEAM` SMALLINT, `MY_DEVICE_TEAM` SMALLINT,"
        " `EMAIL` CHAR(50), `EMAIL_2nd` VARCHAR(50), `POST_ADDRESS` VARCHAR(50),"
        " `REC_INDEX` BIGINT NOT NULL AUTO_INCREMENT, INDEX `user_names` (`NAME_FIRST`, `NAME_LAST`),"
        // A card event finds its holder through the card row: without this the search reads
        // every user.
        " INDEX `user_tags` (`TAG1_IDX`),"
        " PRIMARY KEY (`REC_INDEX`)) COMMENT 'v4';");
}

// One step that lifts an existing table to a version. The table name must be spelled as in
// testedTables, because the match is case-sensitive.
struct Migration {
    const char* table;
    int version;
    // The %1 receives the table name already quoted by sql::ident, so the text must not put
    // back-quotes around it.
    const char* statement;
};

// Each ALTER sets the new version comment together with the column change, which is what keeps the
// step from running again. The comment is read afresh for each entry, so several entries for one
// table have to stand in rising version order.
const Migration kMigrations[] = {
    {"Tbl_users_profile", 4,
     "ALTER TABLE %1 COMMENT 'v4',MODIFY `TIME_ZONE` SMALLINT UNSIGNED, MODIFY `DOOR_GRP` SMALLINT UNSIGNED; "},
    {"Tbl_AreaIOName", 2, "ALTER TABLE %1 COMMENT 'v2',MODIFY `Pp_addr` SMALLINT UNSIGNED; "},
    {"Tbl_DoorGroupSet", 2, "ALTER TABLE %1 COMMENT 'v2',ADD `Zone` BLOB AFTER `DoorBits`; "},
};

// The schema version in a table comment "vN"; 0 when there is none.
int commentVersion(const QString& comment)
{
    if (!comment.startsWith(u'v'))
        return 0;
    // Reading starts after the 'v' and stops at the first character that is no digit: "v12 x"
    // gives 12, "version" gives 0. The bound on i admits at most eight digits, so the largest
    // result, 99999999, still fits an int.
    int i = 1, v = 0;
    while (i < comment.size() && comment.at(i).isDigit() && i < 9)
        v = v * 10 + comment.at(i++).digitValue();
    return v;
}

// The comment of a table of the session's database; empty when it has none or cannot be read.
QString tableComment(OdbcSession& s, const QString& table)
{
    SqlStatement st(s, QStringLiteral("SELECT `table_comment` FROM `information_schema`.`tables` "
                                      "WHERE `TABLE_SCHEMA` = ? AND `TABLE_NAME` = ?"));
    st.bindText(s.GetDatabaseName()).bindText(table);
    // An empty result becomes version 0 in commentVersion, below each version in kMigrations, so a
    // table without a comment is treated as the oldest.
    if (!st.execute() || !st.next())
        return {};
    return st.text(0).value_or(QString());
}

// Call it straight after the failing statement, as it shows the session's latest error. The false
// it returns turns into the 0 that CreateDatabaseSchema gives its caller.
bool fail(OdbcSession& s)
{
    platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR);
    return false;
}

bool isCreateTable(const QString& statement)
{
    // The test looks at the very start of the text, so a leading blank or line break would hide a
    // CREATE. EventlogTableStatement trims its text and so meets this.
    return statement.startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive);
}

// The table a CREATE TABLE statement makes (its back-quoted name), lower case.
QString createdTable(const QString& statement)
{
    // Takes the first back-quoted name: "CREATE TABLE `Tbl_DutyWeekly` (" gives "tbl_dutyweekly",
    // the form of the keys in the caller's table list. A statement written as `database`.`table`
    // would give the database instead, so own tables should be named without it. Without a closed
    // pair of quotes the result is empty, which matches no key, as empty names are never entered.
    const qsizetype open = statement.indexOf(u'`');
    const qsizetype close = open < 0 ? -1 : statement.indexOf(u'`', open + 1);
    return close < 0 ? QString() : statement.mid(open + 1, close - open - 1).toLower();
}

// Whether the server refuses a table without a primary key (a cluster's wsrep_mode, or
// InnoDB's own switch). Read from information_schema, which has a row for each variable the
// server knows, so a server without the cluster's variables answers too.
bool primaryKeyRequired(OdbcSession& s)
{
    SqlStatement q(s, QStringLiteral("SELECT UPPER(`VARIABLE_NAME`), UPPER(`VARIABLE_VALUE`) FROM "
                                     "`information_schema`.`GLOBAL_VARIABLES` WHERE `VARIABLE_NAME` IN "
                                     "('INNODB_FORCE_PRIMARY_KEY', 'WSREP_ON', 'WSREP_MODE');"));
    // A server that cannot answer this query counts as one that requires no key, and the
    // statements are then sent unchanged.
    if (!q.quiet().execute())
        return false;
    // The rows come in no fixed order, so the three values are gathered first and combined after
    // the loop.
    bool force = false, wsrep = false, required = false;
    while (q.next()) {
        const QString name = q.text(0).value_or(QString()), value = q.text(1).value_or(QString());
        if (name == u"INNODB_FORCE_PRIMARY_KEY")
            force = value == u"ON" || value == u"1";
        else if (name == u"WSREP_ON")
            wsrep = value == u"ON" || value == u"1";
        else if (name == u"WSREP_MODE")
            required = value.split(u',').contains(QStringLiteral("REQUIRED_PRIMARY_KEY"));
    }
    // The cluster mode counts only while WSREP_ON is on; the InnoDB switch is enough alone.
    return force || (wsrep && required);
}

// A table the statement makes without a primary key gets one of its own where the server
// requires it: an invisible counter column, so SELECT * and an INSERT without a column list,
// of this program and of others, see the table's columns as they are.
QString withRowKey(const QString& statement)
{
    // The words are sought anywhere in the text, so both a key on a column and a separate key
    // clause leave the statement as it is. An INSERT passes through too.
    if (!isCreateTable(statement) || statement.contains(QLatin1String("PRIMARY KEY"), Qt::CaseInsensitive))
        return statement;
    // The first bracket opens the column list, and the counter goes in right behind it: "(`fid`
    // ..." becomes "(`ROW_KEY` ... INVISIBLE, `fid` ...".
    const qsizetype open = statement.indexOf(u'(');
    if (open < 0)
        return statement;
    return statement.left(open + 1) +
           QStringLiteral("`%1` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY INVISIBLE, ")
               .arg(QLatin1String(schema::kRowKeyColumn)) +
           statement.mid(open + 1);
}

}  // namespace

namespace schema {

QStringList testedTables()
{
    // Companion tables are not listed: Tbl_DutyWeekly and Tbl_DutyMonthly, for example, are made
    // in the pass for a missing Tbl_DutyName. A name added here needs a branch in createStatements
    // or a filler that makes the table.
    return {"Tbl_Holiday",       "Tbl_Gender",   "Tbl_Department",    "Tbl_DutyName",      "Tbl_InsuranceRate",
            "Email_Account",     "Tbl_Tags_UID", "Tbl_users_picture", "Tbl_users_profile", "Tbl_Salary",
            "Tbl_DoorGroupName", "Tbl_TimeZone", "Tbl_AreaDoorName",  "Tbl_AreaIOName",    "Tbl_AreaDoorGroup",
            "Tbl_DoorGroupSet",  "Eventlog"};
}

QStringList createStatements(const QString& t)
{
    if (t == u"Tbl_Holiday")
        return {holiday("Tbl_Holiday"), holiday("Tbl_HolidaySpecial"), holiday("Tbl_HolidayDuty")};
    // The INSERT relies on AUTO_INCREMENT for the fid, and it must follow the CREATE. The caller
    // skips it when another station turns out to have made the table, or the three rows would be
    // there twice.
    if (t == u"Tbl_Gender")
        return {QStringLiteral("CREATE TABLE `Tbl_Gender` (`fid` SMALLINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                               " `Gender` VARCHAR(10));"),
                QStringLiteral("INSERT INTO `Tbl_Gender` (`Gender`) VALUES ('Male'), ('Female'), ('Bisexual') ;")};
    if (t == u"Tbl_Department")
        return {nameTable("Tbl_Department", 30), nameTable("Tbl_Department_2nd", 30),
                nameTable("Tbl_Department_3rd", 30)};
    if (t == u"Tbl_DutyName")
        return {nameTable("Tbl_DutyName", 30), dutyWeekly(), dutyMonthly()};
    if (t == u"Tbl_InsuranceRate")
        return {
            QStringLiteral("CREATE TABLE `Tbl_InsuranceRate` (`fid` SMALLINT UNSIGNED NOT NULL UNIQUE,"
                           " `InsurRate` FLOAT DEFAULT 0);")};
    if (t == u"Email_Account")
        return {QStringLiteral(
            "CREATE TABLE `Email_Account` (`fid` SMALLINT UNSIGNED NOT NULL PRIMARY KEY, `bAuth` TINYINT NOT NULL "
            "DEFAULT 1,"
            " `HostName` VARCHAR(50), `UserName` VARCHAR(50), `MailFrom` VARCHAR(50), `Mailto` VARCHAR(50),"
            " `Ccto` VARCHAR(50), `Password` VARCHAR(50), `nHostPort` SMALLINT UNSIGNED NOT NULL DEFAULT 25,"
            " `nTimeout` SMALLINT UNSIGNED NOT NULL DEFAULT 20, `dwOptions` INT UNSIGNED NOT NULL DEFAULT 1);")};
    if (t == u"Tbl_Tags_UID")
        return {
            QStringLiteral("CREATE TABLE `Tbl_Tags_UID` (`fid` INTEGER UNSIGNED AUTO_INCREMENT PRIMARY KEY,"
                           " `Status` TINYINT DEFAULT 0 COMMENT '0:Free, 1:Used, 2:Black_Tag, 3:VIP',"
                           " `Type` TINYINT DEFAULT 0, `TAG64` BIGINT UNSIGNED UNIQUE) COMMENT 'v1';")};
    if (t == u"Tbl_users_picture")
        return {
            QStringLiteral("CREATE TABLE `Tbl_users_picture` (`fid` INTEGER UNSIGNED UNIQUE, `Type` TINYINT DEFAULT 0"
                           " COMMENT '0:bmp, 1:jpeg, 2:gif, 3:tiff, 4:png, 5:MPEG, 6:AVI', `Picture` MEDIUMBLOB)"
                           " COMMENT 'v1';")};
    if (t == u"Tbl_users_profile")
        return {usersProfile()};
    if (t == u"Tbl_DoorGroupName")
        return {nameTable("Tbl_DoorGroupName", 128)};
    if (t == u"Tbl_TimeZone")
        return {nameTable("Tbl_TimeZoneName", 30), timeZone()};
    if (t == u"Tbl_AreaDoorName")
        return {
            QStringLiteral("CREATE TABLE `Tbl_AreaDoorName` (`Area_id` TINYINT UNSIGNED NOT NULL"
                           " COMMENT 'Range form 1 to 255, Small system use Area_id1(1)',"
                           " `Door_id` TINYINT UNSIGNED NOT NULL COMMENT 'Range form 1 to 255', `Name` VARCHAR(20),"
                           " INDEX `area_door_id` (`Area_id`, `Door_id`));")};
    if (t == u"Tbl_AreaIOName")
        return {QStringLiteral(
            "CREATE TABLE `Tbl_AreaIOName` (`Area_id` TINYINT UNSIGNED NOT NULL"
            " COMMENT 'Range form 0 to 15, Small system use Area_id1(1)',"
            " `Ctl_id` TINYINT UNSIGNED NOT NULL COMMENT 'Range form 1 to 254',"
            " `Pp_addr` SMALLINT UNSIGNED NOT NULL COMMENT 'Range form 0 to 1023(Di:0~511, Do:512~1023)',"
            " `Name` VARCHAR(20), INDEX `area_pp_name` (`Area_id`, `Ctl_id`, `Pp_addr`)) COMMENT 'v2';")};
    if (t == u"Tbl_AreaDoorGroup")
        return {
            QStringLiteral("CREATE TABLE `Tbl_AreaDoorGroup` (`group` INTEGER UNSIGNED UNIQUE,"
                           " `link` TINYINT UNSIGNED DEFAULT 0 COMMENT '0 is free access', `level` TINYINT DEFAULT 0,"
                           " `holiday` TINYINT UNSIGNED DEFAULT 0 COMMENT 'Holiday access available',"
                           " `TM_REC` TIMESTAMP DEFAULT CURRENT_TIMESTAMP(), `DoorBits` BLOB) COMMENT 'v1';")};
    if (t == u"Tbl_DoorGroupSet")
        return {
            QStringLiteral("CREATE TABLE `Tbl_DoorGroupSet` (`userAddr` INTEGER UNSIGNED UNIQUE,"
                           " `wDat` SMALLINT UNSIGNED DEFAULT 0, `wFlag` SMALLINT UNSIGNED DEFAULT 0,"
                           " `holiday` TINYINT UNSIGNED DEFAULT 0 COMMENT 'Holiday access available',"
                           " `TM_REC` TIMESTAMP DEFAULT CURRENT_TIMESTAMP(), `DoorBits` BLOB, `Zone` BLOB)"
                           " COMMENT 'v2';")};
    if (t == u"Eventlog")
        return {EventlogTableStatement()};
    // Reached for Tbl_Salary and for subsystem tables, whose statements the caller takes from
    // their owner.
    return {};
}

}  // namespace schema

namespace {

// Stations started at the same moment on a new database would each find a table missing and
// make it: the second's CREATE fails, or its first rows go in before the first station made the
// event table. The server's named lock lets one station at a time look and make; the next finds
// the tables whole. Released with the session too.
class SchemaLock {
public:
    explicit SchemaLock(OdbcSession& s) : m_s(s)
    {
        SqlStatement q(s, QStringLiteral("SELECT GET_LOCK(?, 120);"));
        q.bindText(name());
        // GET_LOCK waits up to 120 seconds and answers 1 when the lock is gained, 0 on a timeout
        // and NULL on an error; the last two leave m_held false. The set-up then goes on without
        // the lock and depends on the check for kTableExists.
        m_held = q.execute() && q.next() && q.integer(0).value_or(0) == 1;
    }
    ~SchemaLock()
    {
        // Releases only what was gained. The name is built again from the session, so the
        // session's database name must not change while the lock is held.
        if (m_held) {
            SqlStatement q(m_s, QStringLiteral("DO RELEASE_LOCK(?);"));
            q.bindText(name());
            q.execute();
        }
    }
    // A copy would release the same lock a second time, possibly while the first object still
    // counts on it.
    SchemaLock(const SchemaLock&) = delete;
    SchemaLock& operator=(const SchemaLock&) = delete;

private:
    // A lock name is at most 64 characters.
    QString name() const { return (QStringLiteral("doriel schema ") + m_s.GetDatabaseName()).left(64); }
    // Held by reference, so the session must outlive the lock.
    OdbcSession& m_s;
    bool m_held = false;
};

}  // namespace

int CreateDatabaseSchema(OdbcSession& s, const SchemaFillers& f)
{
    // The CREATE statements name their tables without a database, so the right one must be current
    // before they run.
    s.Execute(QStringLiteral("USE %1;").arg(sql::ident(s.GetDatabaseName())));
    // Must be a named object: a temporary would give the lock back at the end of this line. It is
    // held until the function returns, fillers included.
    const SchemaLock lock(s);

    // The tables there are, by their name in lower case (the test ignores case).
    QHash<QString, QString> existing;
    SqlStatement st(s, QStringLiteral("SHOW TABLES FROM %1;").arg(sql::ident(s.GetDatabaseName())));
    if (!st.execute())
        return fail(s);
    // Names are collected here and dropped after the loop, so no DROP is sent while the list is
    // still being read.
    QStringList obsolete;
    while (st.next()) {
        const QString name = st.text(0).value_or(QString());
        if (name.isEmpty())
            continue;
        const QString key = name.toLower();
        // The value keeps the server's own spelling, which the ALTER needs later on servers where
        // table names are case-sensitive.
        existing.insert(key, name);
        // Tables under these three names are dropped with their rows. They stay in `existing`, so
        // a subsystem must not use one of the names for its own table: the run that drops it would
        // still take it as present.
        if (key == u"tbl_tag_uid" || key == u"user_profile" || key == u"tbl_user_profile")
            obsolete << name;
    }
    for (const QString& name : obsolete)
        s.Execute(QStringLiteral("DROP TABLE %1;").arg(sql::ident(name)));

    auto connected = [&s](const SchemaFillers::Filler& fn) -> std::function<void()> {
        // An empty filler has to stay an empty function. Wrapped in the lambda it would pass the
        // later test as present, and calling it would throw std::bad_function_call.
        if (!fn)
            return {};
        return [&s, fn] { fn(s); };
    };
    std::vector<std::pair<QString, std::function<void()>>> order;
    for (const QString& table : schema::testedTables()) {
        // The lookup is by exact spelling, so a filler registered under a name that differs in
        // case from testedTables is not found and does not run.
        const auto it = f.fillers.find(table);
        order.emplace_back(table, it == f.fillers.end() ? std::function<void()>() : connected(it->second));
    }
    for (const SchemaTable& t : f.ownTables)
        order.emplace_back(t.name, connected(t.fill));
    const bool keyRequired = primaryKeyRequired(s);
    for (const auto& [name, filler] : order) {
        const auto found = existing.constFind(name.toLower());
        if (found == existing.constEnd()) {
            QStringList statements = schema::createStatements(name);
            // The owner's list replaces the one from createStatements, which is empty for a name
            // outside the core.
            for (const SchemaTable& t : f.ownTables)
                if (t.name == name)
                    statements = t.create;
            // Another station (on another server of a cluster, where the named lock does not
            // reach) may make the same tables at the same moment: a table that appeared since
            // the look counts as made, and its rows and filler are left to the station that
            // made it.
            bool made = true;
            for (qsizetype i = 0; i < statements.size(); ++i) {
                const QString statement = keyRequired ? withRowKey(statements[i]) : statements[i];
                // Statements other than CREATE, such as the rows of Tbl_Gender, also take this
                // branch. They run only while `made` holds, and an error here ends the set-up.
                if (!isCreateTable(statement) || existing.contains(createdTable(statement))) {
                    // A table there at the look is not made again: its CREATE fails as it is.
                    if (made && !s.Execute(statement))
                        return fail(s);
                    continue;
                }
                SqlStatement create(s, statement);
                if (create.quiet().execute())
                    continue;
                // The table was absent at the look, so this error means it was made since then,
                // and the loop moves on. Another error is shown and ends the set-up.
                if (s.GetLastNativeError() != kTableExists) {
                    platform::AfxMessageBox(create.error(), platform::MB_OK);
                    return fail(s);
                }
                // The first statement decides who made the set. If its table appeared meanwhile,
                // later INSERTs and the filler are skipped, but the companions' CREATEs are still
                // tried.
                if (i == 0)
                    made = false;
            }
            // With an empty statement list `made` stays true, which is how the filler of
            // Tbl_Salary gets to run and create its table.
            if (filler && made)
                filler();
            // A table just made has the current layout, so it skips the migrations.
            continue;
        }
        for (const Migration& m : kMigrations) {
            if (name != QLatin1String(m.table))
                continue;
            // With a version 4 entry, a table marked "v3" is altered and one marked "v4" is left
            // alone.
            if (commentVersion(tableComment(s, found.value())) < m.version)
                s.Execute(QString::fromLatin1(m.statement).arg(sql::ident(found.value())));
        }
    }
    return 1;
}
