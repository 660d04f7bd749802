#include "monitor/CMsgDoc.h"

#include "monitor/EventLogReader.h"

#include "users/UserRecord.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"
#include "res/Resources.h"

#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

template <class T>
T* service(CClientApp& app)
{
    return app.services().get<T>();
}

QString ymd(int y, int m, int d) { return QString::asprintf("%04d/%02d/%02d", y, m, d); }

}  // namespace

// ---- DutyRecord ----

DutyRecord DutyRecord::fresh()
{
    DutyRecord r;
    r.b[24] = 9;
    r.b[25] = 0x80;
    rec::putLe16(r.b.data(), 12, 0xFFFF);
    rec::putLe16(r.b.data(), 14, 0xFFFF);
    return r;
}

float DutyRecord::hours1() const { return rec::leFloat(b.data(), 0); }
void DutyRecord::setHours1(float v) { rec::putLeFloat(b.data(), 0, v); }
float DutyRecord::hours2() const { return rec::leFloat(b.data(), 8); }
void DutyRecord::setHours2(float v) { rec::putLeFloat(b.data(), 8, v); }
int16_t DutyRecord::word(size_t off) const { return rec::les16(b.data(), off); }
void DutyRecord::setWord(size_t off, int16_t v) { rec::putLe16(b.data(), off, uint16_t(v)); }

// ---- CMsgDoc ----

bool dateFromFileName(const QString& path, int& year, int& month, int& day)
{
    const QString name = QFileInfo(path).fileName().left(8);
    if (name.size() != 8)
        return false;
    for (QChar c : name)
        if (!c.isDigit())
            return false;
    year = name.left(4).toInt();
    month = name.mid(4, 2).toInt();
    day = name.mid(6, 2).toInt();
    return true;
}

CMsgDoc::Env CMsgDoc::appEnv(CClientApp& app)
{
    static MemoryUserDirectory noUsers;
    static MemoryDepartmentDirectory noDepartments;
    static MemoryAttendanceTables noTables;
    Env e;
    e.dataFolder = app.dataFolder();
    e.serverFolder = DataFolder::serverFolder();
    e.userCapacity = app.modes().userCapacity;
    e.dutyType = settings::kDutyType.get();
    e.hugeDoorGroupMode = app.modes().HugeDoorGroupMode != 0;
    e.users = service<UserDirectory>(app) ? service<UserDirectory>(app) : &noUsers;
    e.departments = service<DepartmentDirectory>(app) ? service<DepartmentDirectory>(app) : &noDepartments;
    e.tables = service<AttendanceTables>(app) ? service<AttendanceTables>(app) : &noTables;
    if (auto* leave = service<LeaveStore>(app))
        e.leave = leave->load();
    return e;
}

CMsgDoc::CMsgDoc(Env e, int viewMode)
    : marks(kMarkWords, 0), entryTimes(kMarkWords, 0xFFFF), env(std::move(e)), m_mode(viewMode)
{}

bool CMsgDoc::OnOpenDocument(const QString& path)
{
    m_path = path;
    if (m_mode == 0 || m_mode == 1) {
        int y, m, d;
        if (!dateFromFileName(path, y, m, d))
            return false;
        year = y;
        month = m;
        day = d;
        settings::kYearStr.set(y);
        settings::kMonthStr.set(m);
        settings::kDayStr.set(d);
    }
    LoadQuerySettings();
    if (m_mode != 0 && m_mode != 1) {
        year = query.YearStr;
        month = query.MonthStr;
        day = query.DayStr;
    }
    weekday = EventLogReader::weekdayOf(year, month, day);
    LoadTables();
    if (m_mode == 2) {
        if (query.SimilarCheck && (size_t(query.CardStart) >= marks.size() || !marks[size_t(query.CardStart)]))
            query.SimilarCheck = 0;
        if (query.ExpiryUser) {
            const UserRecord u(firstUser);
            const int ey = u.endYear(), em = u.endMonth(), ed = u.endDay();
            if (std::make_tuple(query.YearStr, query.MonthStr, query.DayStr) > std::make_tuple(ey, em, ed))
                return false;
        }
    }
    return true;
}

QString CMsgDoc::title() const
{
    const QuerySettings& q = query;
    // A day's list is named by its own file's date: the shared date settings may already
    // name another day (a day step sets them).
    int y = q.YearStr, m = q.MonthStr, d = q.DayStr;
    if (m_mode <= 1)
        dateFromFileName(m_path, y, m, d);
    // The range the list reads: an end before the start is the start's own day (the load
    // does the same), not the end's default of another century.
    const bool backwards =
        std::make_tuple(q.YearEnd, q.MonthEnd, q.DayEnd) < std::make_tuple(q.YearStr, q.MonthStr, q.DayStr);
    const QString endText = backwards ? ymd(q.YearStr, q.MonthStr, q.DayStr) : ymd(q.YearEnd, q.MonthEnd, q.DayEnd);
    QString t;
    switch (m_mode) {
    case 0: t = res::str(10284) + ymd(y, m, d); break;
    case 1: t = res::str(10283) + ymd(y, m, d); break;
    case 2: {
        const UserRecord u(firstUser);
        const int d1 = u.department1();
        t = res::str(10282) + ymd(q.YearStr, q.MonthStr, q.DayStr) + QStringLiteral(" -- ") + endText +
            QString::asprintf("(%04d:", q.CardStart) + u.name() + QLatin1Char(' ') + u.employeeNo() + QLatin1Char(' ') +
            (env.departments && d1 < DepartmentDirectory::kCount ? env.departments->departmentName(1, d1) : QString()) +
            QLatin1Char(')');
        break;
    }
    case 3: t = res::str(10281); break;
    case 4: t = res::str(10284); break;
    case 5: t = res::str(10298); break;
    case 6: {
        // The operator's own title, as typed, then the day's file it reads: the title's default
        // alone would name nothing.
        const QString file = QFileInfo(m_path).fileName();
        return file.isEmpty() ? settings::kTitleString.get()
                              : settings::kTitleString.get() + QStringLiteral("  :  ") + file;
    }
    case 7: {
        // Months, as the report reads them: an end month before the start month reads the start's.
        const bool monthsBackwards = std::make_pair(q.YearEnd, q.MonthEnd) < std::make_pair(q.YearStr, q.MonthStr);
        t = res::str(10358) + QString::asprintf("%04d/%02d -- %04d/%02d", q.YearStr, q.MonthStr,
                                                monthsBackwards ? q.YearStr : q.YearEnd,
                                                monthsBackwards ? q.MonthStr : q.MonthEnd);
        break;
    }
    default: break;
    }
    if (m_mode >= 3 && m_mode <= 5)
        t += ymd(q.YearStr, q.MonthStr, q.DayStr) + QStringLiteral(" -- ") + endText;
    return t.toUpper();
}

void CMsgDoc::LoadTables()
{
    if (env.tables)
        holidays = env.tables->holidays(year);
    marks.assign(marks.size(), 0);
    firstUser = {};
    if (env.users)
        if (auto u = env.users->LoadUserRecord(query.CardStart))
            firstUser = *u;
    MarkSimilarUsers();
}

void CMsgDoc::MarkSimilarUsers()
{
    if (!query.SimilarCheck || !env.users)
        return;
    // One pass over the users store, not a read of each address.
    marks.assign(marks.size(), 0);
    env.users->forEachUser(std::min(env.userCapacity, kMarkWords),
                           [&](int a, const UserDirectory::Record& r) { MatchSimilar(a, r); });
}

bool CMsgDoc::MatchSimilar(int user, const UserDirectory::Record& record)
{
    if (user < 0 || size_t(user) >= marks.size())
        return false;
    uint16_t mark = 0;
    const QString s = query.SimilarString;
    if (!s.isEmpty()) {
        auto has = [&](const QString& text) { return !text.isEmpty() && text.contains(s, Qt::CaseInsensitive); };
        // Only a text that is a whole number compares with the numbers.
        bool numeric = false;
        const int n = s.trimmed().toInt(&numeric);
        const UserRecord u(record);
        if (numeric && (n == u.cardCode() || n == u.siteCode()))
            mark |= 0x0001;
        // The e-mail and postal address match on their first 20 characters only.
        using U = UserRecord;
        const std::pair<uint16_t, std::pair<size_t, size_t>> texts[] = {
            {0x0002, {U::Name, U::NameChars}},
            {0x0004, {U::Alias, U::AliasChars}},
            {0x0008, {U::EmployeeNo, U::EmployeeNoChars}},
            {0x0010, {U::Citizen, U::CitizenChars}},
            {0x0020, {U::CarPlate, U::CarPlateChars}},
            {0x0080, {U::Tel1, U::TelChars}},
            {0x0100, {U::Tel2, U::TelChars}},
            {0x0200, {U::Email, 20}},
            {0x0400, {U::PostalAddress, 20}},
        };
        for (const auto& [bit, where] : texts)
            if (has(u.text(where.first, where.second)))
                mark |= bit;
        const int d1 = u.department1();
        if (env.departments && d1 < DepartmentDirectory::kCount && has(env.departments->departmentName(1, d1)))
            mark |= 0x0040;
        if (has(ymd(u.endYear(), u.endMonth(), u.endDay())))
            mark |= 0x0800;
        if (has(ymd(u.beginYear(), u.beginMonth(), u.beginDay())))
            mark |= 0x1000;
        if (has(ymd(u.birthYear(), u.birthMonth(), u.birthDay())))
            mark |= 0x2000;
    }
    marks[size_t(user)] = mark;
    return mark != 0;
}

bool CMsgDoc::IsDutyHoliday(int m, int d) const
{
    return std::find(holidays.duty.begin(), holidays.duty.end(), std::make_pair(m, d)) != holidays.duty.end();
}

bool CMsgDoc::IsSpecialHoliday(int m, int d) const
{
    return std::find(holidays.special.begin(), holidays.special.end(), std::make_pair(m, d)) != holidays.special.end();
}

float CMsgDoc::RoundHours(float value) const
{
    const int decimals = env.leave.decimals;
    if (decimals < 0 || decimals > 2)
        return value;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    float out = value;
    std::from_chars(buf, res.ptr, out);
    return out;
}

void CMsgDoc::ResetList() {}

std::vector<int> CMsgDoc::leaveColumns() const
{
    std::vector<int> kinds;
    // Kinds 0-3 are the late, early and overtime states: only 4..27 are leave columns.
    for (int k = 4; k <= 27; ++k)
        if (query.dwSumRep & (1u << k))
            kinds.push_back(k);
    return kinds;
}

bool CMsgDoc::ConvertDailyFile(const QString& path)
{
    // Only a file of the older records' length is converted: one of another is not read.
    const std::optional<QByteArray> held = platform::storefile::readAll(path, DutyRecord::kOldFileSize);
    if (!held || held->size() != DutyRecord::kOldFileSize)
        return false;
    const QByteArray& old = *held;
    const int count = env.userCapacity;
    std::string out(size_t(count) * DutyRecord::kSize, '\0');
    for (int i = 0; i < count; ++i) {
        uint8_t* n = reinterpret_cast<uint8_t*>(out.data()) + size_t(i) * DutyRecord::kSize;
        rec::putLe16(n, 12, 0xFFFF);
        rec::putLe16(n, 14, 0xFFFF);
        const size_t o = size_t(i) * DutyRecord::kOldSize;
        if (o + DutyRecord::kOldSize > size_t(old.size()))
            continue;  // users beyond the old file's 5,000 get empty records
        const auto* p = reinterpret_cast<const uint8_t*>(old.constData()) + o;
        rec::putLe16(n, 18, rec::le16(p, 0));
        rec::putLe16(n, 20, rec::le16(p, 2));
        rec::putLe16(n, 22, rec::le16(p, 4));
        n[24] = p[18];
        n[25] = p[19];
        rec::putLe16(n, 26, rec::le16(p, 20));
        rec::putLe16(n, 28, rec::le16(p, 6));
        for (size_t k = 0; k < 5; ++k)
            rec::putLe16(n, 34 + k * 2, rec::le16(p, 8 + k * 2));
    }
    return platform::storefile::replace(path, QByteArray(out.data(), qsizetype(out.size())));
}

bool CMsgDoc::OpenDailyFile(const QString& path, bool recompute)
{
    int y, m, d;
    if (!dateFromFileName(path, y, m, d))
        return false;
    year = y;
    month = m;
    day = d;
    weekday = EventLogReader::weekdayOf(y, m, d);
    dutyHoliday = IsDutyHoliday(m, d);
    const int count = env.userCapacity;
    // Something in the file's place that is no file of its own is not replaced: the open fails.
    if (platform::storefile::otherKind(path))
        return false;
    if (!platform::storefile::exists(path)) {
        std::string fresh;
        fresh.reserve(size_t(count) * DutyRecord::kSize);
        const DutyRecord r = DutyRecord::fresh();
        for (int i = 0; i < count; ++i)
            fresh.append(reinterpret_cast<const char*>(r.b.data()), DutyRecord::kSize);
        if (!platform::storefile::replace(path, QByteArray(fresh.data(), qsizetype(fresh.size()))))
            return false;
    }
    if (platform::storefile::size(path) == DutyRecord::kOldFileSize && !ConvertDailyFile(path))
        return false;
    // The day's records are read whole (those of the users, whatever the file's length), and the
    // recomputed ones written back as one patch through the store-file layer: one journal and one
    // flush, so a stop midway leaves the day as it was or wholly recomputed.
    std::optional<QByteArray> day = platform::storefile::readAt(path, 0, int64_t(count) * int64_t(DutyRecord::kSize));
    if (day->isEmpty() && !platform::storefile::exists(path))
        return false;
    std::vector<std::pair<int, int>> changed;  // runs of records: first, count
    const auto keep = [&](int u) {
        std::memcpy(day->data() + qsizetype(u) * DutyRecord::kSize, current.b.data(), DutyRecord::kSize);
        if (!changed.empty() && changed.back().first + changed.back().second == u)
            ++changed.back().second;
        else
            changed.push_back({u, 1});
    };
    const int records = int(std::min<qsizetype>(count, day->size() / DutyRecord::kSize));
    for (int u = 0; u < records; ++u) {
        std::memcpy(current.b.data(), day->constData() + qsizetype(u) * DutyRecord::kSize, DutyRecord::kSize);
        if (recompute || !current.finished()) {
            ComputeDay(u, env.overtimeMode);
            if (current.finished())
                keep(u);
        }
    }
    std::vector<platform::storefile::Piece> pieces;
    pieces.reserve(changed.size());
    for (const auto& [first, n] : changed)
        pieces.push_back({int64_t(first) * int64_t(DutyRecord::kSize),
                          day->constData() + qsizetype(first) * DutyRecord::kSize, size_t(n) * DutyRecord::kSize});
    if (!pieces.empty())
        platform::storefile::writePieces(path, pieces);  // a failed save is told there
    return true;
}

bool CMsgDoc::SaveDutyRecord(const QString& path, int user, const DutyRecord& record, int* error)
{
    if (user < 0)
        return false;
    const int64_t at = int64_t(user) * int64_t(DutyRecord::kSize);
    return error ? platform::storefile::writeAt(path, at, record.b.data(), DutyRecord::kSize,
                                                platform::storefile::Missing::Fail, error)
                 : platform::storefile::writeAt(path, at, record.b.data(), DutyRecord::kSize);
}

void CMsgDoc::ComputeDay(int user, int overtimeMode)
{
    DutyRecord& r = current;
    if (r.flags() & 0x02)
        return;
    const int g = env.users ? env.users->dutyGroup(user) : 0;
    if (g < 0 || g >= 49)
        return;
    const int ob = settings::kOvertimeBase.get();
    int S = 0, E = 0, BS = 0, BE = 0, O = 0, G = 0;
    if (env.dutyType == 1) {
        const auto t = env.tables ? env.tables->monthlyDuty(g, year, month) : std::nullopt;
        if (t && day >= 1 && day <= 31) {
            const uint8_t* e = t->data() + (day - 1) * 10;
            S = rec::le16(e, 0);
            BS = rec::le16(e, 2);
            BE = rec::le16(e, 4);
            E = rec::le16(e, 6);
            O = rec::le16(e, 8);
            G = rec::le16(t->data(), 310);
        }
    } else {
        const auto t = env.tables ? env.tables->weeklyDuty(g) : std::nullopt;
        // The table counts Sunday as entry 0; the document's weekday 1 is Sunday.
        if (t && weekday >= 1 && weekday <= 7) {
            const uint8_t* e = t->data() + (weekday - 1) * 8;
            S = rec::le16(e, 0);
            E = rec::le16(e, 2);
            BS = rec::le16(e, 4);
            BE = rec::le16(e, 6);
            O = rec::le16(t->data(), 56 + size_t(weekday - 1) * 2);
            G = rec::le16(t->data(), 70);
        }
    }
    const bool off = dutyHoliday || S == E;
    int W = (E - S) - (BE - BS);
    int P1 = r.word(DutyRecord::kFirstPunch), P2 = r.word(DutyRecord::kLastPunch);
    if (P1 && P2 && P2 < P1) {
        std::swap(P1, P2);
        r.setWord(DutyRecord::kFirstPunch, int16_t(P1));
        r.setWord(DutyRecord::kLastPunch, int16_t(P2));
    }
    const int I = P1 == 0 ? 0 : std::max(P1, S - G);
    float H = 0;
    if (!(r.flags() & 0x80)) {
        r.setStatus1(0);
        r.setStatus2(0);
    } else if (r.status1() == 9 && r.status2() == 0) {
        r.setStatus1(0);
        r.setStatus2(0);
        r.setHours1(0);
        r.setHours2(0);
        r.setFlags(r.flags() & ~0x80);
    } else {
        H = r.hours1() + r.hours2();
        W -= int(H * 60);
    }
    auto record = [&](uint8_t status) {
        if (r.status1() == 0)
            r.setStatus1(status);
        else if (r.status1() != status && r.status2() == 0)
            r.setStatus2(status);
    };
    int late = 0, Eprime = E;
    if (P1 > S + G) {
        r.setFlags(r.flags() | 0x01);
        if (!off) {
            if (I <= BS)
                late = I - S - G;
            else if (I <= BE)
                late = BS - S - G;
            else
                late = I - S - G - (BE - BS);
            Eprime = E + G;
            record(1);
        }
        // A day off has no late arrival: minutes kept from before it became one are cleared.
        r.setWord(DutyRecord::kLate, int16_t(late));
    } else {
        r.setWord(DutyRecord::kLate, 0);
        Eprime = S > P1 ? E - std::min(S - P1, G) : E + std::min(P1 - S, G);
    }
    const int Oprime = std::max(O, Eprime);
    int overtime = r.word(DutyRecord::kOvertime);
    if (P2) {
        r.setFlags(r.flags() | 0x01);
        r.setWord(DutyRecord::kShort, 0);
        overtime = 0;
        const int X = (P2 > BS && I < BE) ? std::max(0, std::min(P2, BE) - std::max(I, BS)) : 0;
        const int dutyTime = settings::kDutyTime.get();
        const int departure = dutyTime ? P2 : std::min(P2, Eprime);
        int worked = std::max(0, departure - int(H * 60) - I - X);
        if (!off && worked < W - late) {
            r.setWord(DutyRecord::kShort, int16_t(W - late - worked));
            record(2);
        } else if (overtimeMode == 0) {
            overtime = P2 > Oprime ? P2 - Oprime : 0;
            if (off) {
                if (dutyTime == 0)
                    overtime += worked;
                else if (dutyTime == 1)
                    overtime = worked;
                worked = 0;
            }
        }
        r.setWord(DutyRecord::kWorked, int16_t(worked));
    }
    if (overtimeMode == 1) {
        int a = r.word(DutyRecord::kOvertimePunch1), b = r.word(DutyRecord::kOvertimePunch2);
        if (a && b && b < a) {
            std::swap(a, b);
            r.setWord(DutyRecord::kOvertimePunch1, int16_t(a));
            r.setWord(DutyRecord::kOvertimePunch2, int16_t(b));
        }
        overtime = (a && b) ? b - a : 0;
    }
    if (P2 == 0 && I == 0 && !(r.flags() & 0x80)) {
        r.setFlags(r.flags() | 0x01);
        r.setStatus1(off ? 0 : 9);
        r.setHours1(off ? 0.0f : float(W / 60.0));
        r.setStatus2(0);
        r.setHours2(0);
        const int p3 = r.word(38), p4 = r.word(40);
        if (p3 && p4 && p4 > p3 && r.word(DutyRecord::kWorked) > p4 - p3)
            r.setWord(DutyRecord::kWorked, int16_t(r.word(DutyRecord::kWorked) - (p4 - p3)));
    } else if (P2 != 0 || I != 0) {
        // Absence on a day with a punch is told apart; a day without one whose statuses were
        // entered keeps them as entered.
        if (r.status1() == 9)
            r.setStatus1(12);
        if (r.status2() == 9)
            r.setStatus2(12);
    }
    if (r.status1() <= 3)
        r.setHours1(0);
    if (r.status2() <= 3)
        r.setHours2(0);
    if (overtime) {
        record(3);
        // A base of 0 or below leaves the minutes as punched.
        if (ob > 0)
            overtime = (overtime / ob) * ob;
        // A tier from 0 minutes deducts from any overtime. A tier left unset (threshold and
        // deduction 0, the defaults) is none: the second one unset does not hide the first. A
        // deduction takes at most the overtime there is, so no day stores negative overtime.
        const auto applies = [overtime](int from, int sub) { return (from != 0 || sub != 0) && overtime >= from; };
        const int from2 = settings::kOverTimeSec2.get(), sub2 = settings::kOverTimeSec2Sub.get();
        const int from1 = settings::kOverTimeSec1.get(), sub1 = settings::kOverTimeSec1Sub.get();
        int deduct = 0;
        if (applies(from2, sub2))
            deduct = sub2;
        else if (applies(from1, sub1))
            deduct = sub1;
        overtime -= std::min(deduct, std::max(overtime, 0));
    }
    r.setWord(DutyRecord::kOvertime, int16_t(overtime));
}
