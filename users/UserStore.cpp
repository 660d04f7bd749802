#include "users/UserStore.h"

#include "core/CBlobBuffer.h"
#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"

#include "platform/Calendar.h"
#include "platform/CodePage.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"

#include <QStringList>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

struct SqlDate {
    int year = 0, month = 0, day = 0;
};

namespace {

constexpr size_t kRec = UserRecord::kSize;
constexpr int kBlockRecords = 2000;  // records read at once by the searches and the count

// A date the server accepts: month and day brought into range, the day clamped to its month,
// a year outside the column's range replaced.
SqlDate validDate(int y, int m, int d, int fallbackYear)
{
    if (y < 1000 || y > 9999)
        y = fallbackYear;
    if (m < 1 || m > 12)
        m = 1;
    if (d < 1)
        d = 1;
    d = std::min(d, platform::daysInMonth(y, m));
    return {y, m, d};
}

// "YYYY-MM-DD" at the start of a date or date-time text; zeros when there is none.
SqlDate dateOf(const QString& text)
{
    if (text.size() < 10)
        return {};
    return {text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt()};
}

QString dateText(const SqlDate& d, const char* time)
{
    QString s = QString::asprintf("'%04d-%02d-%02d", d.year, d.month, d.day);
    if (time)
        s += QLatin1Char(' ') + QLatin1String(time);
    return s + QLatin1Char('\'');
}

void stop(OdbcSession& s) { platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR); }

QString num(int64_t v) { return QString::number(v); }

// The default record's bytes, repeated.
QByteArray defaultRecords(int from, int to)
{
    const UserRecord d = UserRecord::defaultRecord();
    QByteArray out;
    out.reserve(qsizetype(to - from) * qsizetype(kRec));
    for (int i = from; i < to; ++i)
        out.append(reinterpret_cast<const char*>(d.data()), qsizetype(kRec));
    return out;
}

// Record count of a known users file length, and whether it is the older 328-byte form. A
// known length followed by fewer bytes than one record (a copy that gained a stray tail) is
// that form too, with `tail` set: its whole records are kept, the tail is not.
bool knownLength(int64_t len, int& records, bool& old, bool& tail)
{
    for (int n : {5000, 10000, 15000, 20000, 25000, 50000}) {
        for (const auto& [size, isOld] :
             {std::pair{int64_t(UserRecord::kOldSize), true}, std::pair{int64_t(kRec), false}}) {
            const int64_t whole = int64_t(n) * size;
            if (len >= whole && len < whole + size) {
                records = n;
                old = isOld;
                tail = len != whole;
                return true;
            }
        }
    }
    records = 0;
    old = false;
    tail = false;
    return false;
}

// The original is copied aside before anything of it is dropped, and the operator is told.
// False when no copy could be made: then the file is left as it is.
bool keepAsideAndTell(const QString& path, int64_t len, int kept)
{
    return platform::storefile::keepAsideAndTell(path, QStringLiteral("users file"), len, kept,
                                                 QStringLiteral("records"));
}

}  // namespace

UserStore::UserStore(UserStoreConfig config) : m_c(std::move(config))
{
    m_c.capacity = std::clamp(m_c.capacity, 0, UserRecord::kFileRecords);
}

UserStoreConfig UserStore::configFor(CClientApp& app)
{
    UserStoreConfig c;
    c.sql = app.modes().SqlDatabaseMode != 0;
    c.session = &app.odbc();
    c.capacity = app.modes().userCapacity;
    QString path = settings::kUserCardsFile.get();
    if (path.isEmpty()) {
        path = app.dataPath(DataFolder::defaultUserCards());
        settings::kUserCardsFile.set(path);
    }
    c.usersFile = DataFolder::normalizeStoredPath(path);
    QString pictures = settings::kPopGraFolder.get();
    if (pictures.isEmpty())
        pictures = app.dataPath(DataFolder::defaultPopGra());
    pictures = DataFolder::normalizeStoredPath(pictures);
    if (!pictures.endsWith(QLatin1Char('/')))
        pictures += QLatin1Char('/');
    c.pictureFolder = pictures;
    c.codePage = platform::CP_ACP;
    return c;
}

QString UserStore::pictureName(int address) { return QString::asprintf("User%04d.jpg", address); }

// ---- one record -----------------------------------------------------------------------

int UserStore::LoadUserRecord(int address, UserRecord& out)
{
    if (refused(address))
        return 0;
    if (m_c.sql)
        return loadSql(address, out);
    UserRecord r;
    if (!platform::storefile::readAt(m_c.usersFile, int64_t(address) * int64_t(kRec), r.data(), kRec))
        return 0;
    r.applyPinRule();
    out = r;
    return 1;
}

bool UserStore::ensureUsersFile()
{
    // A save to a missing users file creates it whole, so the records around it are defaults.
    if (platform::storefile::exists(m_c.usersFile))
        return true;
    return platform::storefile::replace(m_c.usersFile, defaultRecords(0, UserRecord::kFileRecords));
}

int UserStore::SaveUserRecord(int address, UserRecord& r)
{
    if (refused(address))
        return 0;
    if (m_c.sql)
        return saveSql(address, r);
    if (!ensureUsersFile())
        return 0;
    return platform::storefile::writeAt(m_c.usersFile, int64_t(address) * int64_t(kRec), r.data(), kRec,
                                        platform::storefile::Missing::Create)
               ? 1
               : 0;
}

namespace {

// Where a result's profile columns are, found once per result.
struct ProfileColumns {
    int alias, name, employee, citizen, carPlate, tel1, tel2, email, postal, flags, mode, level, pin, zone, doorGroup,
        begin, end, birthday, dep1, dep2, duty, gender, tag;
    explicit ProfileColumns(const SqlStatement& q)
    {
        auto at = [&q](const char* column) { return q.columnIndex(QLatin1String(column)); };
        alias = at("ALIAS");
        name = at("NAME_FIRST");
        employee = at("EMPLOY_ID");
        citizen = at("CITIZEN_ID");
        carPlate = at("CAR_PLATE");
        tel1 = at("TEL_1");
        tel2 = at("TEL_2");
        email = at("EMAIL");
        postal = at("POST_ADDRESS");
        flags = at("ACC_FLAGS");
        mode = at("ACC_MODE");
        level = at("ACC_LEVEL");
        pin = at("PIN_CODE");
        zone = at("TIME_ZONE");
        doorGroup = at("DOOR_GRP");
        begin = at("BEGIN_DATE");
        end = at("END_DATE");
        birthday = at("BIRTHDAY");
        dep1 = at("DEP_ID1");
        dep2 = at("DEP_ID2");
        duty = at("DUTYGRP_ID");
        gender = at("GENDER_ID");
        tag = at("TAG1_IDX");
    }
};

// The current profile row into a zero record; the card is the caller's. The row's card index
// (-1 when none) comes back.
int64_t readProfileRow(const SqlStatement& q, const ProfileColumns& c, UserRecord& r)
{
    auto text = [&q](int column) { return q.text(column).value_or(QString()); };
    auto number = [&q](int column, int64_t fallback = 0) { return q.integer(column).value_or(fallback); };
    r.setText(UserRecord::Alias, UserRecord::AliasChars, text(c.alias));
    r.setText(UserRecord::Name, UserRecord::NameChars, text(c.name));
    r.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, text(c.employee));
    r.setText(UserRecord::Citizen, UserRecord::CitizenChars, text(c.citizen));
    r.setText(UserRecord::CarPlate, UserRecord::CarPlateChars, text(c.carPlate));
    r.setText(UserRecord::Tel1, UserRecord::TelChars, text(c.tel1));
    r.setText(UserRecord::Tel2, UserRecord::TelChars, text(c.tel2));
    r.setText(UserRecord::Email, UserRecord::EmailChars, text(c.email));
    r.setText(UserRecord::PostalAddress, UserRecord::PostalAddressChars, text(c.postal));
    const QByteArray flags = q.bytes(c.flags).value_or(QByteArray(2, '\0')).leftJustified(2, '\0');
    r.setU8(UserRecord::Access, uint8_t(((number(c.mode) & 3) << 6) | (uint8_t(flags[0]) & 0x3F)));
    r.setU8(UserRecord::AntiPassback, uint8_t(flags[1]));
    r.setU8(UserRecord::Level, uint8_t(number(c.level)));
    r.setPin(uint32_t(number(c.pin)));
    r.setU8(UserRecord::TimeZone, uint8_t(number(c.zone)));
    r.setU8(UserRecord::DoorGroup, uint8_t(number(c.doorGroup)));
    const SqlDate b = dateOf(text(c.begin)), e = dateOf(text(c.end)), h = dateOf(text(c.birthday));
    r.setBeginDate(b.year, b.month, b.day);
    r.setEndDate(e.year, e.month, e.day);
    r.setBirthday(h.year, h.month, h.day);
    r.setU8(UserRecord::Department1Low, uint8_t(number(c.dep1)));
    r.setU8(UserRecord::Department2Low, uint8_t(number(c.dep2)));
    r.setU8(UserRecord::DutyGroup, uint8_t(number(c.duty)));
    r.setU8(UserRecord::GenderBits, uint8_t(number(c.gender)));
    return number(c.tag, -1);
}

constexpr uint64_t kNoCard64 = 0xFFFFFFFFFFFFFFFFull;

}  // namespace

int UserStore::loadSql(int address, UserRecord& out)
{
    OdbcSession& s = *m_c.session;
    UserRecord r;
    SqlStatement q(s, QStringLiteral("SELECT * FROM `Tbl_users_profile` WHERE `ADDR_of_CTL`=?;"));
    q.bindInt(address);
    if (!q.execute()) {
        out = UserRecord::defaultRecord();
        return 0;
    }
    if (!q.next()) {
        out = r;
        return 1;
    }
    const int64_t tag = readProfileRow(q, ProfileColumns(q), r);

    SqlStatement t(s, QStringLiteral("SELECT `TAG64` FROM `Tbl_Tags_UID` WHERE `fid` = ?;"));
    t.bindInt(tag);
    if (!t.execute()) {
        // Without the card the record must not reach a save: it would store card 0:0.
        out = r;
        return 0;
    }
    if (t.next())
        r.setCard64(t.unsignedInteger(0).value_or(0));
    else
        r.setCard64(kNoCard64);
    out = r;
    return 1;
}

// ---- ranges ------------------------------------------------------------------------------

bool UserStore::LoadUserRange(int first, int count, const RecordSink& sink)
{
    const int from = std::max(first, 0);
    const int to = int(std::min<int64_t>(int64_t(first) + std::max(count, 0), m_c.capacity));
    if (from >= to)
        return true;
    return m_c.sql ? loadRangeSql(from, to, sink) : loadRangeFile(from, to, sink);
}

bool UserStore::loadRangeFile(int from, int to, const RecordSink& sink)
{
    std::vector<uint8_t> bytes(size_t(to - from) * kRec);
    const int64_t got =
        platform::storefile::readUpTo(m_c.usersFile, int64_t(from) * int64_t(kRec), bytes.data(), bytes.size());
    // Only whole records count: a short file's last part of a record is not loaded.
    const int whole = got < 0 ? 0 : int(got / int64_t(kRec));
    const UserRecord fallback = UserRecord::defaultRecord();
    for (int i = 0; i < to - from; ++i) {
        if (i >= whole) {
            sink(from + i, 0, fallback);
            continue;
        }
        UserRecord r(bytes.data() + size_t(i) * kRec);
        r.applyPinRule();
        sink(from + i, 1, r);
    }
    return whole == to - from;
}

bool UserStore::loadRangeSql(int from, int to, const RecordSink& sink)
{
    // The card through the join: a row whose card row is missing has none, as the record's
    // own read gives it.
    SqlStatement q(
        *m_c.session,
        QStringLiteral("SELECT `p`.*, `t`.`fid` AS `TAG_ROW`, `t`.`TAG64` AS `TAG_CARD` FROM `Tbl_users_profile` `p`"
                       " LEFT JOIN `Tbl_Tags_UID` `t` ON `t`.`fid` = `p`.`TAG1_IDX`"
                       " WHERE `p`.`ADDR_of_CTL` >= ? AND `p`.`ADDR_of_CTL` < ? ORDER BY `p`.`ADDR_of_CTL`;"));
    q.bindInt(from).bindInt(to);
    const UserRecord fallback = UserRecord::defaultRecord();
    int next = from;
    auto failRest = [&] {
        for (; next < to; ++next)
            sink(next, 0, fallback);
        return false;
    };
    if (!q.execute())
        return failRest();
    const ProfileColumns columns(q);
    const int addressColumn = q.columnIndex(QStringLiteral("ADDR_of_CTL"));
    const int tagRow = q.columnIndex(QStringLiteral("TAG_ROW"));
    const int tagCard = q.columnIndex(QStringLiteral("TAG_CARD"));
    const UserRecord noRow;
    while (q.next()) {
        const int64_t a = q.integer(addressColumn).value_or(-1);
        if (a < next || a >= to)
            continue;
        for (; next < a; ++next)
            sink(next, 1, noRow);
        UserRecord r;
        readProfileRow(q, columns, r);
        r.setCard64(q.isNull(tagRow) ? kNoCard64 : q.unsignedInteger(tagCard).value_or(0));
        sink(next++, 1, r);
    }
    // A fetch that failed part way: the addresses not reached were not read.
    if (!q.error().isEmpty())
        return failRest();
    for (; next < to; ++next)
        sink(next, 1, noRow);
    return true;
}

bool UserStore::LoadUserRecords(const std::vector<int>& addresses, const RecordSink& sink)
{
    if (m_c.sql)
        return loadManySql(addresses, sink);
    bool all = true;
    for (const int a : addresses) {
        UserRecord r;
        const int loaded = LoadUserRecord(a, r);
        all = all && loaded == 1;
        sink(a, loaded, loaded == 1 ? r : UserRecord::defaultRecord());
    }
    return all;
}

bool UserStore::loadManySql(const std::vector<int>& addresses, const RecordSink& sink)
{
    std::vector<int> wanted;
    wanted.reserve(addresses.size());
    for (const int a : addresses)
        if (!refused(a))
            wanted.push_back(a);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // Every address asked is in the answer: a row read, or the all-zero record of an address
    // without one (as LoadUserRecord gives it).
    std::unordered_map<int, UserRecord> found;
    bool queried = true;
    // The markers of one statement stay well under what a server takes.
    constexpr size_t kPerStatement = 1000;
    for (size_t at = 0; at < wanted.size() && queried; at += kPerStatement) {
        const size_t n = std::min(kPerStatement, wanted.size() - at);
        QString markers;
        markers.reserve(qsizetype(n * 2));
        for (size_t i = 0; i < n; ++i)
            markers += i ? QStringLiteral(",?") : QStringLiteral("?");
        SqlStatement q(
            *m_c.session,
            QStringLiteral(
                "SELECT `p`.*, `t`.`fid` AS `TAG_ROW`, `t`.`TAG64` AS `TAG_CARD` FROM `Tbl_users_profile` `p`"
                " LEFT JOIN `Tbl_Tags_UID` `t` ON `t`.`fid` = `p`.`TAG1_IDX`"
                " WHERE `p`.`ADDR_of_CTL` IN (%1);")
                .arg(markers));
        for (size_t i = 0; i < n; ++i)
            q.bindInt(wanted[at + i]);
        if (!q.execute()) {
            queried = false;
            break;
        }
        const ProfileColumns columns(q);
        const int addressColumn = q.columnIndex(QStringLiteral("ADDR_of_CTL"));
        const int tagRow = q.columnIndex(QStringLiteral("TAG_ROW"));
        const int tagCard = q.columnIndex(QStringLiteral("TAG_CARD"));
        while (q.next()) {
            const int64_t a = q.integer(addressColumn).value_or(-1);
            if (a < 0 || a >= m_c.capacity || found.count(int(a)))
                continue;  // the first row of an address, as the single look-up takes it
            UserRecord r;
            readProfileRow(q, columns, r);
            r.setCard64(q.isNull(tagRow) ? kNoCard64 : q.unsignedInteger(tagCard).value_or(0));
            found.emplace(int(a), r);
        }
        queried = q.error().isEmpty();
    }
    const UserRecord fallback = UserRecord::defaultRecord();
    const UserRecord noRow;
    bool all = queried;
    for (const int a : addresses) {
        if (refused(a) || !queried) {
            all = false;
            sink(a, 0, fallback);
            continue;
        }
        const auto it = found.find(a);
        sink(a, 1, it == found.end() ? noRow : it->second);
    }
    return all;
}

bool UserStore::searchTextCandidates(int count, const QString& asciiText, std::vector<int>& out)
{
    out.clear();
    static const char* const kColumns[] = {"NAME_FIRST", "ALIAS", "EMPLOY_ID", "CITIZEN_ID",  "CAR_PLATE",
                                           "TEL_1",      "TEL_2", "EMAIL",     "POST_ADDRESS"};
    // The text as a LIKE pattern of itself: its wildcards and the escape character escaped.
    QString pattern = QStringLiteral("%");
    for (const QChar c : asciiText.toLower()) {
        if (c == u'%' || c == u'_' || c == u'!')
            pattern += u'!';
        pattern += c;
    }
    pattern += u'%';
    QStringList holds, columns;
    for (const char* c : kColumns) {
        holds << QStringLiteral("LOWER(`%1`) LIKE ? ESCAPE '!'").arg(QLatin1String(c));
        columns << QStringLiteral("`%1`").arg(QLatin1String(c));
    }
    // A character outside ASCII takes more than one byte: its row is the caller's to judge.
    const QString all = QStringLiteral("CONCAT_WS('', %1)").arg(columns.join(u','));
    SqlStatement q(*m_c.session,
                   QStringLiteral("SELECT `ADDR_of_CTL` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL` >= 0 "
                                  "AND `ADDR_of_CTL` < ? AND (%1 OR LENGTH(%2) <> CHAR_LENGTH(%2)) "
                                  "ORDER BY `ADDR_of_CTL`;")
                       .arg(holds.join(QStringLiteral(" OR ")), all));
    q.bindInt(std::clamp(count, 0, m_c.capacity));
    for (size_t i = 0; i < std::size(kColumns); ++i)
        q.bindText(pattern);
    if (!q.execute())
        return false;
    while (q.next())
        out.push_back(int(q.integer(0).value_or(-1)));
    return q.error().isEmpty();
}

int64_t UserStore::tagRow(uint64_t card, bool tell)
{
    OdbcSession& s = *m_c.session;
    const QString select = QStringLiteral("SELECT `fid` FROM `Tbl_Tags_UID` WHERE `TAG64` = %1;").arg(card);
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            SqlStatement q(s, select);
            if (q.execute() && q.next())
                return q.integer(0).value_or(-1);
        }
        // Another station may add the same card between the look-up and here: its row is the one.
        if (attempt == 0 &&
            !s.Execute(QStringLiteral("INSERT INTO `Tbl_Tags_UID` ( `TAG64` ) VALUES ( %1 ) ON DUPLICATE KEY UPDATE "
                                      "`TAG64` = `TAG64`;")
                           .arg(card))) {
            if (tell)
                stop(s);
            return -1;
        }
    }
    return -1;
}

namespace {

// One column's value in a profile statement: its SQL text, "?" for a text bound to a marker.
struct ProfileValue {
    QString literal;
    QString bound;
};
using ProfileValues = std::vector<std::pair<const char*, ProfileValue>>;

// The profile row of a record (its birthday already made valid) whose card row is fid.
ProfileValues profileValues(int address, const UserRecord& r, int64_t fid)
{
    const SqlDate begin =
        validDate(r.u16(UserRecord::BeginYear), r.u8(UserRecord::BeginMonth), r.u8(UserRecord::BeginDay), 2020);
    const SqlDate end =
        validDate(r.u16(UserRecord::EndYear), r.u8(UserRecord::EndMonth), r.u8(UserRecord::EndDay), 2079);
    const SqlDate birthday{r.u16(UserRecord::BirthYear), r.u8(UserRecord::BirthMonth), r.u8(UserRecord::BirthDay)};
    // Texts are bound to markers, cut to their column (strict mode refuses a longer one).
    auto t = [&](size_t off, size_t chars, int column) {
        return ProfileValue{QStringLiteral("?"), r.text(off, chars).left(column)};
    };
    auto lit = [](const QString& v) { return ProfileValue{v, {}}; };
    // Signed one-byte columns take the byte as its signed value, so every bit pattern fits.
    auto tiny = [](uint8_t v) { return ProfileValue{num(int8_t(v)), {}}; };
    auto n = [](int64_t v) { return ProfileValue{num(v), {}}; };
    const uint8_t access = r.u8(UserRecord::Access);
    return {
        {"ALIAS", t(UserRecord::Alias, UserRecord::AliasChars, 30)},
        {"NAME_FIRST", t(UserRecord::Name, UserRecord::NameChars, 30)},
        {"NAME_LAST", ProfileValue{QStringLiteral("?"), QString()}},
        {"ADDR_of_CTL", n(address)},
        {"TAG1_IDX", n(fid)},
        {"TAG2_IDX", n(-1)},
        {"EMPLOY_ID", t(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, 20)},
        {"CITIZEN_ID", t(UserRecord::Citizen, UserRecord::CitizenChars, 20)},
        {"CAR_PLATE", t(UserRecord::CarPlate, UserRecord::CarPlateChars, 20)},
        {"ACC_MODE", n(access >> 6)},
        {"ACC_LEVEL", tiny(r.u8(UserRecord::Level))},
        {"PIN_CODE", n(r.pin())},
        {"TIME_ZONE", n(r.u8(UserRecord::TimeZone))},
        {"DOOR_GRP", n(r.u8(UserRecord::DoorGroup))},
        {"BEGIN_DATE", lit(dateText(begin, "00:00:00"))},
        {"END_DATE", lit(dateText(end, "23:59:59"))},
        {"BIRTHDAY", lit(dateText(birthday, nullptr))},
        {"DEP_ID1", n(r.u8(UserRecord::Department1Low))},
        {"DEP_ID2", n(r.u8(UserRecord::Department2Low))},
        {"DEP_ID3", n(0)},
        {"DUTYGRP_ID", n(r.u8(UserRecord::DutyGroup))},
        {"TITLE_ID", n(0)},
        {"GENDER_ID", tiny(r.u8(UserRecord::GenderBits))},
        {"TEL_1", t(UserRecord::Tel1, UserRecord::TelChars, 30)},
        {"TEL_2", t(UserRecord::Tel2, UserRecord::TelChars, 30)},
        {"ACC_FLAGS", lit(QString::asprintf("X'%02X%02X'", access & 0x3F, r.u8(UserRecord::AntiPassback)))},
        {"MY_TEAM", n(-1)},
        {"MY_DEVICE_TEAM", n(-1)},
        {"EMAIL", t(UserRecord::Email, UserRecord::EmailChars, 50)},
        {"EMAIL_2nd", ProfileValue{QStringLiteral("?"), QString()}},
        {"POST_ADDRESS", t(UserRecord::PostalAddress, UserRecord::PostalAddressChars, 50)},
    };
}

constexpr int kRowsPerStatement = 500;  // profile rows of one multi-row statement
constexpr int kCardsPerStatement = 1000;

}  // namespace

void UserStore::prepareForSave(UserRecord& r) const
{
    if (!m_c.sql)
        return;
    // Birthday rule, kept in the caller's record; a day past its month is the month's last.
    int by = r.u16(UserRecord::BirthYear), bm = r.u8(UserRecord::BirthMonth), bd = r.u8(UserRecord::BirthDay);
    if (by < 1900 || by > 2100)
        by = 2000;
    if (bm < 1 || bm > 12)
        bm = 1;
    if (bd < 1 || bd > 31)
        bd = 1;
    bd = std::min(bd, platform::daysInMonth(by, bm));
    r.setBirthday(by, bm, bd);
}

int UserStore::saveSql(int address, UserRecord& r)
{
    OdbcSession& s = *m_c.session;
    prepareForSave(r);
    const int64_t fid = tagRow(r.card64());
    if (fid < 0)
        return 0;
    if (!writeProfile(address, r, fid)) {
        stop(s);
        return 0;
    }
    return 1;
}

bool UserStore::writeSql(int address, UserRecord& r)
{
    prepareForSave(r);
    const int64_t fid = tagRow(r.card64(), false);
    return fid >= 0 && writeProfile(address, r, fid);
}

bool UserStore::writeProfile(int address, const UserRecord& r, int64_t fid)
{
    OdbcSession& s = *m_c.session;
    bool exists = false;
    {
        SqlStatement q(s, QStringLiteral("SELECT `NAME_FIRST` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL`=?;"));
        q.bindInt(address);
        exists = q.execute() && q.next();
    }

    const ProfileValues cols = profileValues(address, r, fid);
    QString statement;
    QStringList texts;
    if (exists) {
        QStringList set;
        for (const auto& [name, value] : cols) {
            if (qstrcmp(name, "ADDR_of_CTL") == 0)
                continue;
            set << QStringLiteral("`%1`=%2").arg(QLatin1String(name), value.literal);
            if (value.literal == u"?")
                texts << value.bound;
        }
        statement = QStringLiteral("UPDATE `Tbl_users_profile` SET %1 WHERE `ADDR_of_CTL`=%2;")
                        .arg(set.join(u','), num(address));
    } else {
        // Another station may store the same new user between the look-up and here: this save
        // then replaces its row whole, as an update would have.
        QStringList names, values, update;
        for (const auto& [name, value] : cols) {
            names << QStringLiteral("`%1`").arg(QLatin1String(name));
            values << value.literal;
            if (value.literal == u"?")
                texts << value.bound;
            if (qstrcmp(name, "ADDR_of_CTL") != 0)
                update << QStringLiteral("`%1`=VALUES(`%1`)").arg(QLatin1String(name));
        }
        statement = QStringLiteral("INSERT INTO `Tbl_users_profile` ( %1 ) VALUES ( %2 ) ON DUPLICATE KEY UPDATE %3;")
                        .arg(names.join(u','), values.join(u','), update.join(u','));
    }
    SqlStatement st(s, statement);
    for (const QString& text : texts)
        st.bindText(text);
    return st.execute();
}

int UserStore::SaveUserRecordIfUnchanged(int address, const UserRecord& read, UserRecord& r)
{
    if (refused(address))
        return 0;
    auto changed = [&read](const UserRecord& now) { return std::memcmp(now.data(), read.data(), kRec) != 0; };
    if (!m_c.sql) {
        if (!ensureUsersFile())
            return 0;
        // Looked at under the patch's lock, so another station's save cannot come between the
        // look and the write. A record the file does not hold yet counts as unchanged.
        const auto unchanged = [&](const QByteArray& held) {
            if (held.size() < qsizetype(kRec))
                return true;
            UserRecord now;
            std::memcpy(now.data(), held.constData(), kRec);
            now.applyPinRule();
            return !changed(now);
        };
        bool declined = false;
        int error = 0;
        if (platform::storefile::writeAtIf(m_c.usersFile, int64_t(address) * int64_t(kRec),
                                           QByteArray(reinterpret_cast<const char*>(r.data()), qsizetype(kRec)),
                                           unchanged, &declined, &error))
            return 1;
        if (declined)
            return -1;
        platform::storefile::tellSaveFailure(m_c.usersFile, error);
        return 0;
    }
    OdbcSession& s = *m_c.session;
    int result = 0;
    const bool done = s.RunTransaction([&] {
        // The locking read first: it waits for another writer's open save of the row, and the
        // transaction's first plain read (the record's) comes after it, so it sees that save.
        {
            SqlStatement lock(
                s, QStringLiteral("SELECT `ADDR_of_CTL` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL`=? FOR UPDATE;"));
            lock.bindInt(address);
            if (!lock.execute())
                return false;
            while (lock.next()) {}
        }
        UserRecord now;
        if (!loadSql(address, now))
            return false;
        if (changed(now)) {
            result = -1;
            return true;
        }
        result = writeSql(address, r) ? 1 : 0;
        return result == 1;
    });
    if (!done) {
        stop(s);
        return 0;
    }
    return result;
}

// ---- many records at once ----------------------------------------------------------------

int UserStore::SaveUserRecords(std::vector<PendingUser>& users)
{
    // Address order, refused addresses out, the last save of an address kept; a list already
    // in order (as a batch gives it) is only checked.
    auto before = [](const PendingUser& a, const PendingUser& b) { return a.address < b.address; };
    if (!std::is_sorted(users.begin(), users.end(), before))
        std::stable_sort(users.begin(), users.end(), before);
    size_t out = 0;
    for (size_t i = 0; i < users.size(); ++i) {
        if (refused(users[i].address) || (i + 1 < users.size() && users[i + 1].address == users[i].address))
            continue;
        if (out != i)
            users[out] = users[i];
        ++out;
    }
    users.resize(out);
    if (users.empty())
        return 0;
    return m_c.sql ? saveBatchSql(users) : saveBatchFile(users);
}

int UserStore::saveBatchFile(std::vector<PendingUser>& users)
{
    if (!ensureUsersFile())
        return 0;
    const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(users.size() * kRec);  // every byte is set below
    std::vector<platform::storefile::Piece> runs;
    std::vector<size_t> runRecords;
    for (size_t i = 0; i < users.size();) {
        size_t j = i + 1;
        while (j < users.size() && users[j].address == users[j - 1].address + 1)
            ++j;
        for (size_t k = i; k < j; ++k)
            std::memcpy(bytes.get() + k * kRec, users[k].record.data(), kRec);
        runs.push_back({int64_t(users[i].address) * int64_t(kRec), bytes.get() + i * kRec, (j - i) * kRec});
        runRecords.push_back(j - i);
        i = j;
    }
    const size_t written = platform::storefile::writePieces(m_c.usersFile, runs, platform::storefile::Missing::Create);
    size_t saved = 0;
    for (size_t k = 0; k < written; ++k)
        saved += runRecords[k];
    if (written < runs.size())
        platform::logLine("users", QStringLiteral("%1: %2 of %3 users not written")
                                       .arg(m_c.usersFile)
                                       .arg(users.size() - saved)
                                       .arg(users.size()));
    return int(saved);
}

bool UserStore::tagRows(const std::vector<uint64_t>& cards, std::unordered_map<uint64_t, int64_t>& fids)
{
    OdbcSession& s = *m_c.session;
    auto inList = [&](const std::vector<uint64_t>& list, size_t at, size_t n) {
        QStringList values;
        for (size_t i = at; i < at + n; ++i)
            values << QString::number(list[i]);
        return values;
    };
    auto select = [&](const std::vector<uint64_t>& list) {
        for (size_t at = 0; at < list.size(); at += kCardsPerStatement) {
            const size_t n = std::min<size_t>(kCardsPerStatement, list.size() - at);
            SqlStatement q(s, QStringLiteral("SELECT `fid`,`TAG64` FROM `Tbl_Tags_UID` WHERE `TAG64` IN (%1);")
                                  .arg(inList(list, at, n).join(u',')));
            if (!q.execute())
                return false;
            while (q.next())
                fids[q.unsignedInteger(1).value_or(0)] = q.integer(0).value_or(-1);
            if (!q.error().isEmpty())
                return false;
        }
        return true;
    };
    if (!select(cards))
        return false;
    std::vector<uint64_t> missing;
    for (uint64_t c : cards)
        if (!fids.count(c))
            missing.push_back(c);
    for (size_t at = 0; at < missing.size(); at += kCardsPerStatement) {
        const size_t n = std::min<size_t>(kCardsPerStatement, missing.size() - at);
        if (!s.Execute(
                QStringLiteral(
                    "INSERT INTO `Tbl_Tags_UID` ( `TAG64` ) VALUES (%1) ON DUPLICATE KEY UPDATE `TAG64` = `TAG64`;")
                    .arg(inList(missing, at, n).join(QStringLiteral("),(")))))
            return false;
    }
    if (!select(missing))
        return false;
    return std::all_of(cards.begin(), cards.end(), [&](uint64_t c) { return fids.count(c) && fids[c] >= 0; });
}

int UserStore::saveBatchSql(std::vector<PendingUser>& users)
{
    OdbcSession& s = *m_c.session;
    for (PendingUser& u : users)
        prepareForSave(u.record);
    std::vector<uint64_t> cards;
    cards.reserve(users.size());
    for (const PendingUser& u : users)
        cards.push_back(u.record.card64());
    std::sort(cards.begin(), cards.end());
    cards.erase(std::unique(cards.begin(), cards.end()), cards.end());

    // One statement inserts the new rows and updates the existing ones (the address is unique).
    QStringList names, update;
    for (const auto& [name, value] : profileValues(0, UserRecord(), 0)) {
        names << QStringLiteral("`%1`").arg(QLatin1String(name));
        if (qstrcmp(name, "ADDR_of_CTL") != 0)
            update << QStringLiteral("`%1`=VALUES(`%1`)").arg(QLatin1String(name));
    }
    const QString head = QStringLiteral("INSERT INTO `Tbl_users_profile` ( %1 ) VALUES ").arg(names.join(u','));
    const QString tail = QStringLiteral(" ON DUPLICATE KEY UPDATE %1;").arg(update.join(u','));
    // Another station saving the same users at the same moment may win a conflict over them:
    // the whole save is then run again.
    const bool saved = s.RunTransaction([&] {
        std::unordered_map<uint64_t, int64_t> fids;
        if (!tagRows(cards, fids))
            return false;
        for (size_t at = 0; at < users.size(); at += kRowsPerStatement) {
            const size_t n = std::min<size_t>(kRowsPerStatement, users.size() - at);
            QStringList rows, texts;
            for (size_t i = at; i < at + n; ++i) {
                QStringList values;
                for (const auto& [name, value] :
                     profileValues(users[i].address, users[i].record, fids[users[i].record.card64()])) {
                    values << value.literal;
                    if (value.literal == u"?")
                        texts << value.bound;
                }
                rows << QStringLiteral("( %1 )").arg(values.join(u','));
            }
            SqlStatement st(s, head + rows.join(u',') + tail);
            for (const QString& text : texts)
                st.bindText(text);
            if (!st.execute())
                return false;
        }
        return true;
    });
    if (!saved) {
        stop(s);
        return 0;
    }
    return int(users.size());
}

// ---- searches and counts ---------------------------------------------------------------

namespace {

// Calls f(address, record bytes) for the users file's records below limit, in blocks;
// stops when f returns true. False when the file cannot be read.
template <typename F>
bool scanFile(const QString& path, int limit, F f)
{
    const int64_t len = platform::storefile::size(path).value_or(-1);
    if (len < 0)
        return false;
    limit = int(std::min<int64_t>(limit, len / int64_t(kRec)));
    std::vector<uint8_t> block(size_t(kBlockRecords) * kRec);
    for (int first = 0; first < limit; first += kBlockRecords) {
        const int n = std::min(kBlockRecords, limit - first);
        if (!platform::storefile::readAt(path, int64_t(first) * int64_t(kRec), block.data(), size_t(n) * kRec))
            return false;
        for (int i = 0; i < n; ++i)
            if (f(first + i, block.data() + size_t(i) * kRec))
                return true;
    }
    return true;
}

}  // namespace

int UserStore::FindUserByTag(int skip, const UserRecord& r)
{
    const uint16_t card = r.cardCode(), site = r.siteCode();
    if (card == UserRecord::kNoCard || site == UserRecord::kNoCard)
        return -1;
    if (m_c.sql) {
        // Every card number is a row of its own, a zero site or card code included; only the
        // empty number (no card typed) is shared by every user without a card.
        if (r.card64() == 0)
            return -1;
        SqlStatement q(
            *m_c.session,
            QStringLiteral("SELECT `p`.`ADDR_of_CTL` FROM `Tbl_users_profile` `p` JOIN `Tbl_Tags_UID` `t`"
                           " ON `p`.`TAG1_IDX` = `t`.`fid` WHERE `t`.`TAG64` = %1 AND `p`.`ADDR_of_CTL` <> %2"
                           " AND `p`.`ADDR_of_CTL` >= 0 AND `p`.`ADDR_of_CTL` < %3 ORDER BY `p`.`ADDR_of_CTL` LIMIT 1;")
                .arg(r.card64())
                .arg(skip)
                .arg(m_c.capacity));
        return q.execute() && q.next() ? int(q.integer(0).value_or(-1)) : -1;
    }
    if (card == 0 || site == 0)
        return -1;
    const uint32_t high = r.cardHigh();
    int found = -1;
    scanFile(m_c.usersFile, m_c.capacity, [&](int a, const uint8_t* p) {
        if (a != skip && rec::le16(p, UserRecord::CardCode) == card && rec::le16(p, UserRecord::SiteCode) == site &&
            rec::le32(p, UserRecord::CardHigh) == high) {
            found = a;
            return true;
        }
        return false;
    });
    return found;
}

int UserStore::FindUserByCard(uint16_t siteCode, uint16_t cardCode)
{
    if (m_c.sql) {
        SqlStatement q(
            *m_c.session,
            // The cards first, then their holders through the holders' index: the low
            // half of a card number has no index of its own, and a search that starts
            // from the users looks up a card for every one of them.
            QStringLiteral(
                "SELECT STRAIGHT_JOIN MIN(`p`.`ADDR_of_CTL`) AS `ADDR_of_CTL` FROM `Tbl_Tags_UID` `t`"
                " JOIN `Tbl_users_profile` `p` ON `p`.`TAG1_IDX` = `t`.`fid`"
                " WHERE (`t`.`TAG64` & 4294967295) = %1 AND `p`.`ADDR_of_CTL` >= 0 AND `p`.`ADDR_of_CTL` < %2;")
                .arg((uint32_t(siteCode) << 16) | cardCode)
                .arg(m_c.capacity));
        return q.execute() && q.next() ? int(q.integer(0).value_or(-1)) : -1;
    }
    int found = -1;
    scanFile(m_c.usersFile, m_c.capacity, [&](int a, const uint8_t* p) {
        if (rec::le16(p, UserRecord::CardCode) == cardCode && rec::le16(p, UserRecord::SiteCode) == siteCode) {
            found = a;
            return true;
        }
        return false;
    });
    return found;
}

int UserStore::LoadUserName(int address, QString& name)
{
    if (refused(address))
        return 0;
    if (m_c.sql) {
        name.clear();
        SqlStatement q(
            *m_c.session,
            QStringLiteral("SELECT `NAME_FIRST`,`NAME_LAST` FROM `Tbl_users_profile` WHERE `ADDR_of_CTL`=%1;")
                .arg(uint32_t(address)));
        if (!q.execute() || !q.next())
            return 0;
        name = q.text(0).value_or(QString()) + q.text(1).value_or(QString());
        return 1;
    }
    uint8_t field[UserRecord::NameChars * 2];
    if (!platform::storefile::readAt(m_c.usersFile, int64_t(address) * int64_t(kRec) + UserRecord::Name, field,
                                     sizeof field))
        return 0;
    const std::u16string s = rec::utf16Field(field, 0, UserRecord::NameChars);
    name = QString::fromUtf16(s.data(), qsizetype(s.size()));
    return 1;
}

int UserStore::CountActiveUsers()
{
    if (m_c.sql) {
        SqlStatement q(
            *m_c.session,
            QStringLiteral("SELECT COUNT(`ACC_MODE`) AS 'NUM' FROM `Tbl_users_profile` WHERE `ACC_MODE` != 0;"));
        return q.execute() && q.next() ? int(q.integer(0).value_or(0)) : 0;
    }
    int count = 0;
    scanFile(m_c.usersFile, m_c.capacity, [&](int, const uint8_t* p) {
        count += p[UserRecord::Access] > 63;
        return false;
    });
    return count;
}

int UserStore::GetUserDutyGroup(int address)
{
    UserRecord r;
    LoadUserRecord(address, r);
    return r.u8(UserRecord::DutyGroup);
}

// ---- photos ------------------------------------------------------------------------------

int UserStore::LoadUserPicture(int address, CBlobBuffer& buffer, const QString& fileName)
{
    if (refused(address))
        return 0;
    if (m_c.sql)
        return m_c.session->ReadBlob(
                   QStringLiteral("SELECT `Picture` FROM `Tbl_users_picture` WHERE `fid`=%1;").arg(uint32_t(address)),
                   buffer, SQL_C_BINARY)
                   ? 1
                   : 0;
    return buffer.LoadFromFile(m_c.pictureFolder + (fileName.isEmpty() ? pictureName(address) : fileName)) ? 1 : 0;
}

bool UserStore::insertPicture(int address, CBlobBuffer& buffer)
{
    OdbcSession& s = *m_c.session;
    int64_t have = 0;
    {
        SqlStatement q(s, QStringLiteral("SELECT COUNT(`fid`) AS 'NUM' FROM `Tbl_users_picture` WHERE `fid`=%1;")
                              .arg(uint32_t(address)));
        if (q.execute() && q.next())
            have = q.integer(0).value_or(0);
    }
    if (have == 0 && !s.Execute(QStringLiteral("INSERT INTO `Tbl_users_picture` ( `fid`,`Type` ) VALUES ( %1, %2);")
                                    .arg(uint32_t(address))
                                    .arg(1))) {
        stop(s);
        return false;
    }
    return s.ExecuteWithBlob(
               QStringLiteral("UPDATE `Tbl_users_picture` SET `Picture` = ? WHERE `fid`=%1 ;").arg(uint32_t(address)),
               buffer, SQL_C_BINARY, SQL_LONGVARBINARY) != 0;
}

int UserStore::ReplaceUserPicture(int address, CBlobBuffer& buffer, const QString& fileName)
{
    if (refused(address))
        return 0;
    if (m_c.sql)
        return insertPicture(address, buffer) ? 1 : 0;
    // Made when missing, never through a link (the folder may be shared with other accounts).
    platform::storefile::makeFolder(m_c.pictureFolder);
    const QByteArray bytes(reinterpret_cast<const char*>(buffer.Data()), qsizetype(buffer.GetSize()));
    return platform::storefile::replace(m_c.pictureFolder + (fileName.isEmpty() ? pictureName(address) : fileName),
                                        bytes)
               ? 1
               : 0;
}

void UserStore::SaveUserPicture()
{
    if (!m_c.sql)
        return;
    OdbcSession& s = *m_c.session;
    for (int a = 0; a < m_c.capacity; ++a) {
        const QString path = DataFolder::join(m_c.pictureFolder, pictureName(a));
        if (!platform::storefile::exists(path))
            continue;
        CBlobBuffer buffer;
        if (!buffer.LoadFromFile(path))
            continue;
        if (!s.Execute(
                QStringLiteral("INSERT INTO `Tbl_users_picture` ( `fid`,`Type` ) VALUES ( %1, %2);").arg(a).arg(1))) {
            stop(s);
            return;
        }
        s.ExecuteWithBlob(QStringLiteral("UPDATE `Tbl_users_picture` SET `Picture` = ? WHERE `fid`=%1 ;").arg(a),
                          buffer, SQL_C_BINARY, SQL_LONGVARBINARY);
    }
}

// ---- the users file's form ---------------------------------------------------------------

int UserStore::ConvertUserFile()
{
    const QString& path = m_c.usersFile;
    if (path.isEmpty())
        return 0;
    // Something in the file's place that is no file of its own (a link, a pipe) is neither read
    // nor replaced: told as every refused file is.
    if (const int refused = platform::storefile::otherKind(path)) {
        platform::storefile::tellNotOpened(path, refused);
        return 0;
    }
    if (m_c.sql && !platform::storefile::exists(path))
        return 0;
    const int64_t len = platform::storefile::size(path).value_or(0);
    if (!m_c.sql && len == kFileSize)
        return 1;
    // Longer than any form of the file: not copied aside (a sparse file may claim any length and
    // would be written out whole) nor replaced; its records are read where they lie.
    if (len >= kFileSize + int64_t(kRec)) {
        platform::storefile::tellNotOpened(path, EOVERFLOW);
        return 0;
    }

    int n = 0;
    bool old = false;
    bool tail = false;
    const bool known = knownLength(len, n, old, tail);
    // A conversion that failed before may have left the only copy of the users under "tmp":
    // it stays where it is.
    if (platform::storefile::exists(path + QStringLiteral("tmp")))
        platform::logLine("users", QStringLiteral("%1tmp is left as it is").arg(path));

    if (tail) {
        const std::optional<QByteArray> read = platform::storefile::readAll(path);
        if (!read || read->size() != len)
            return 0;
        const QByteArray& src = *read;
        if (!keepAsideAndTell(path, len, n))
            return 0;
        if (!old) {
            QByteArray image = src.left(qsizetype(n) * qsizetype(kRec));
            image.append(defaultRecords(n, UserRecord::kFileRecords));
            if (!platform::storefile::replace(path, image))
                return 0;
        }
    }
    if (old) {
        const std::optional<QByteArray> read = platform::storefile::readAll(path);
        if (!read || read->size() != len)
            return 0;
        const QByteArray& src = *read;
        QByteArray image;
        image.reserve(qsizetype(kFileSize));
        for (int i = 0; i < n; ++i) {
            UserRecord r;
            ConvertUserRecord(reinterpret_cast<const uint8_t*>(src.constData()) + size_t(i) * UserRecord::kOldSize, r,
                              m_c.codePage);
            image.append(reinterpret_cast<const char*>(r.data()), qsizetype(kRec));
        }
        image.append(defaultRecords(n, UserRecord::kFileRecords));
        if (!platform::storefile::replace(path, image))
            return 0;
    } else if (!known) {
        // Any other length: every record becomes the default; the bytes that were there are
        // kept aside first.
        if (len > 0 && !keepAsideAndTell(path, len, 0))
            return 0;
        if (!platform::storefile::replace(path, defaultRecords(0, UserRecord::kFileRecords)))
            return 0;
    } else if (!tail && n < UserRecord::kFileRecords) {
        // Extended in place: the records already there are not rewritten.
        const QByteArray rest = defaultRecords(n, UserRecord::kFileRecords);
        if (!platform::storefile::writeAt(path, int64_t(n) * int64_t(kRec), rest, platform::storefile::Missing::Create))
            return 0;
    }

    if (m_c.sql) {
        const QByteArray all = platform::storefile::readAll(path).value_or(QByteArray());
        const int limit = std::min<int>(int(all.size() / qsizetype(kRec)), m_c.capacity);
        for (int a = 0; a < limit; ++a) {
            UserRecord r(reinterpret_cast<const uint8_t*>(all.constData()) + size_t(a) * kRec);
            if (r.u16(UserRecord::Name) == 0 || r.accessMode() == 0)
                continue;
            r.applyPinRule();
            SaveUserRecord(a, r);
        }
    }
    return 1;
}
