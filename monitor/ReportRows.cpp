/*
 * Turns attendance and event data into rows of text cells, whose order must match the headers from
 * listColumns. The duty and monthly rows read the record in doc.current, so the caller puts the
 * right day and user there first. The monthly row also adds its day to doc.totals. The duty,
 * summary and insurance rows pass the user through one shared set of filters and add nothing when
 * it fails. The search row pairs a refusal with the user's next access through a state buffer that
 * the caller keeps between records.
 */
#include "monitor/ReportRows.h"

#include "monitor/CMsgDoc.h"

#include "users/UserRecord.h"

#include "core/EventRecord.h"
#include "core/ServiceTable.h"
#include "core/contracts/AccessServices.h"

#include "platform/Bytes.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "res/Resources.h"

#include <cmath>
#include <cstring>

namespace reportrows {

// Zero gives an empty cell, so a day without lateness shows nothing; 95 gives 01:35.
QString minutesText(int16_t m)
{
    // Integer division keeps the sign on both parts: -30 is "00:-30".
    return m ? QString::asprintf("%02d:%02d", m / 60, m % 60) : QString();
}

// Zero stands for no punch, so a punch at exactly midnight cannot be shown. 510 is 08:30.
QString timeOfDay(uint16_t m) { return m ? QString::asprintf("%02d:%02d", m / 60, m % 60) : QString(); }

QString hoursText(float h) { return h != 0.0f ? QString::asprintf("%6.2f", double(h)) : QString(); }

QString summaryText(const char* format, float minutes, int count)
{
    // Whole minutes first, then integer hours and minutes: 612.5 is 10:12.
    const int t = int(minutes);
    return QString::asprintf(format, t / 60, t % 60, count);
}

// Bit 0x02 wins over the others. Otherwise 0x80 moves from icons 0 and 1 to 3 and 4, and 0x20
// picks the second of the pair: 0xA0 gives 4, 0xA2 gives 5.
int dutyRowIcon(uint8_t flags)
{
    if (flags & 0x02)
        return 5;
    if (flags & 0x80)
        return (flags & 0x20) ? 4 : 3;
    return (flags & 0x20) ? 1 : 0;
}

QString spanText(double days)
{
    // To the nearest whole minute: half a second added away from zero, then truncated.
    const double half = 1.0 / 172800.0;
    // The half second absorbs the rounding error of day fractions: five minutes that come out a
    // hair short still show as 000:05, not 000:04.
    const double rounded = days < 0 ? days - half : days + half;
    // The sign is dropped, so a span of -90 minutes prints as 001:30.
    const long long minutes = std::llabs((long long)(rounded * 1440.0));
    return QString::asprintf("%03lld:%02lld", minutes / 60, minutes % 60);
}

namespace {
int weekday0(int y, int m, int d)
{
    // 0 is Sunday and 6 Saturday. Day 0 gives 4, Thursday. The added 7 keeps days before 1970
    // positive, as % keeps the sign: day -1 gives 3, Wednesday.
    const int64_t days = platform::daysFromCivil(y, m, d);  // 1970-01-01 was a Thursday
    return int((days % 7 + 7 + 4) % 7);
}
}  // namespace

QString weekdayName(int y, int m, int d)
{
    if (!platform::isValidDate(y, m, d))
        return res::str(10372);
    // Seven consecutive strings from Sunday on: 10374 is Sunday, 10380 Saturday.
    return res::str(uint32_t(10374 + weekday0(y, m, d)));
}

QString leaveName(const CMsgDoc& doc, int kind)
{
    if (kind < 0 || kind >= 30 || !doc.env.tables)
        return QString();
    return doc.env.tables->leaveName(kind).left(10);
}

}  // namespace reportrows

using namespace reportrows;

namespace {

QString departmentName(const CMsgDoc& doc, int number)
{
    // Only the 500 names of a level exist.
    if (!doc.env.departments || number < 0 || number >= DepartmentDirectory::kCount)
        return QString();
    return doc.env.departments->departmentName(1, number);
}

// The user's record, all zeros when there is none.
UserRecord loadUser(const CMsgDoc& doc, int user)
{
    if (doc.env.users && user >= 0)
        if (auto u = doc.env.users->LoadUserRecord(user))
            return UserRecord(*u);
    return UserRecord();
}

// The leave kinds that have columns: kinds 4..27 whose summary bit (bit n = kind n) is set.
std::vector<int> flaggedKinds(const CMsgDoc& doc) { return doc.leaveColumns(); }

}  // namespace

bool ReportRows::passesUserFilters(CMsgDoc& doc, int user, UserRecord& r)
{
    // Filled before the first test, so a caller that gets true can use the record without loading
    // it again. The filters that are switched on must all pass.
    r = loadUser(doc, user);
    const QuerySettings& q = doc.query;
    if (q.Department && r.department1() != q.DepSel)
        return false;
    if (q.Department2 && r.department2() != q.DepSel2)
        return false;
    if (q.NullCard && r.name().isEmpty())
        return false;
    if (q.InvalidCard && r.accessMode() == 0)
        return false;
    // The similar-text filter applies to every user while it is on.
    if (q.SimilarCheck && (user < 0 || size_t(user) >= doc.marks.size() || !doc.marks[size_t(user)]))
        return false;
    return true;
}

QStringList ReportRows::DutyCells(CMsgDoc& doc, int user)
{
    const UserRecord u = loadUser(doc, user);
    // The record carries no check against user here: the caller must have loaded this user's day
    // into doc.current.
    const DutyRecord& r = doc.current;
    const uint8_t* b = r.b.data();
    auto w = [&](size_t off) { return rec::le16(b, off); };
    QStringList c;
    // The cast to int16_t matters: the word 0xFFE2 is -30 minutes, but read as unsigned it would
    // print as 1091:46.
    c << QString::asprintf("%04d", user) << u.name() << u.employeeNo() << minutesText(int16_t(w(DutyRecord::kLate)))
      << minutesText(int16_t(w(DutyRecord::kShort))) << minutesText(int16_t(w(DutyRecord::kOvertime)))
      << leaveName(doc, r.status1()) << hoursText(r.hours1()) << leaveName(doc, r.status2()) << hoursText(r.hours2())
      << timeOfDay(w(DutyRecord::kFirstPunch));
    const uint16_t off = w(DutyRecord::kLastPunch);
    // Without a last punch the worked time stays empty, even if the record holds a value.
    c << timeOfDay(off) << (off ? minutesText(int16_t(w(DutyRecord::kWorked))) : QString());
    const bool monthly = doc.env.dutyType == 1;
    // Byte offsets of 16-bit times in the duty record. Both orders give six cells, matching the
    // six headers listColumns adds for either duty type.
    const size_t weekly[] = {30, 32, 34, 36, 38, 40};
    const size_t monthlyOrder[] = {44, 46, 38, 40, 34, 36};
    for (size_t i = 0; i < 6; ++i)
        c << timeOfDay(w(monthly ? monthlyOrder[i] : weekly[i]));
    return c;
}

void ReportRows::BuildDutyRow(CMsgDoc& doc, int user, std::vector<QStringList>& rows)
{
    UserRecord u;
    if (!passesUserFilters(doc, user, u))
        return;
    const QuerySettings& q = doc.query;
    const DutyRecord& r = doc.current;
    // With one or more of these filters on, a single match is enough: a day that is not late but
    // left early stays when both DelayOnly and EarlyOnly are set. With none on, all days pass.
    if (q.DelayOnly || q.EarlyOnly || q.NeglOnly) {
        const bool late = q.DelayOnly && r.word(DutyRecord::kLate) != 0;
        const bool early = q.EarlyOnly && r.word(DutyRecord::kShort) != 0;
        const bool neglected = q.NeglOnly && r.status1() == 9;
        if (!late && !early && !neglected)
            return;
    }
    rows.push_back(DutyCells(doc, user));
}

void ReportRows::BuildMonthlyUserRow(CMsgDoc& doc, int year, int month, int day, std::vector<QStringList>& rows)
{
    const DutyRecord& r = doc.current;
    // The totals are added to and never cleared here, so they must be reset before a new run, and
    // building the same day twice counts it twice.
    MonthTotals& t = doc.totals;
    const uint8_t* b = r.b.data();
    auto w = [&](size_t off) { return rec::le16(b, off); };
    QString weekday = weekdayName(year, month, day);
    if (doc.IsDutyHoliday(month, day))
        weekday += QStringLiteral(" *");
    QStringList c;
    c << QString::asprintf("%02d/%02d (%s)", month, day, qPrintable(weekday));

    const int16_t late = r.word(DutyRecord::kLate), early = r.word(DutyRecord::kShort);
    const int16_t ot = r.word(DutyRecord::kOvertime), worked = r.word(DutyRecord::kWorked);
    c << minutesText(late) << minutesText(early) << minutesText(ot) << minutesText(worked);
    // The count rises only on days with a nonzero value, so it is the number of late days, not of
    // days seen. The other counters below work alike.
    if (late) {
        t.lateMinutes += late;
        ++t.lateCount;
    }
    if (early) {
        t.earlyMinutes += early;
        ++t.earlyCount;
    }
    // The method gets no user number, so CardStart must be the user whose record is in
    // doc.current.
    std::optional<AttendanceTables::SalaryRecord> salary;
    if (doc.env.tables)
        salary = doc.env.tables->salaryRecord(doc.query.CardStart);
    {
        // A day on duty by the lunch window's start and off duty after its end is a full
        // day and earns its lunch; one on overtime across the dinner window its overtime
        // lunch. A worked or neglected day that is not full ends the month's full attendance.
        const uint8_t* sr = salary ? salary->data() : nullptr;
        auto limit = [&](size_t off) { return sr ? rec::les32(sr, off) : 0; };
        const int on = w(DutyRecord::kFirstPunch), off = w(DutyRecord::kLastPunch);
        // With a window of 720 to 780, punches at 510 and 1050 make a full day, while a first
        // punch at 750 does not. Without a salary record no day is full.
        const bool fullDay = sr && on != 0 && on <= limit(464) && off != 0 && off >= limit(468);
        if (fullDay)
            ++t.lunchCount;
        else if (on != 0 || off != 0 || r.status1() == 9)
            t.fullAttendance = false;
        const int otOn = w(DutyRecord::kOvertimePunch1), otOff = w(DutyRecord::kOvertimePunch2);
        if (sr && otOn != 0 && otOn <= limit(472) && otOff != 0 && otOff >= limit(476))
            ++t.overtimeLunchCount;
    }
    if (ot) {
        // Day type after clamping: weekend 1, special holiday 2, else a working day whose
        // overtime splits at the user's first overtime section.
        int m = std::clamp(month, 1, 12), d = std::max(1, day);
        // The clamped date serves the weekday calculation; the holiday lookup below gets the month
        // and day as passed.
        d = std::min(d, platform::daysInMonth(year, m));
        const int wd = int((platform::daysFromCivil(year, m, d) % 7 + 7 + 4) % 7);
        // The weekend is tested first, so a special holiday on a Saturday or Sunday goes to slot
        // 3, not slot 2.
        if (wd == 0 || wd == 6) {
            t.overtimeMinutes[3] += ot;
        } else if (doc.IsSpecialHoliday(month, day)) {
            t.overtimeMinutes[2] += ot;
        } else {
            const int limit = salary ? rec::les32(salary->data(), 392) : 120;
            // 150 minutes with a limit of 120 put 120 in slot 0 and 30 in slot 1. Negative
            // overtime gives first = 0 and goes wholly to slot 1, so the two slots still add up to
            // ot.
            const int first = std::clamp(int(ot), 0, std::max(0, limit));
            t.overtimeMinutes[0] += first;
            t.overtimeMinutes[1] += ot - first;
        }
        ++t.overtimeCount;
    }
    if (worked) {
        t.dutyMinutes += worked;
        ++t.dutyCount;
    }
    c << leaveName(doc, r.status1()) << leaveName(doc, r.status2()) << timeOfDay(w(DutyRecord::kFirstPunch))
      << timeOfDay(w(DutyRecord::kLastPunch));
    const bool monthly = doc.env.dutyType == 1;
    const size_t weekly[] = {30, 32, 34, 36, 38, 40};
    const size_t monthlyOrder[] = {44, 46, 38, 40, 34, 36};
    for (size_t i = 0; i < 6; ++i)
        c << timeOfDay(w(monthly ? monthlyOrder[i] : weekly[i]));

    const std::vector<int> kinds = flaggedKinds(doc);
    // One blank cell for each leave column, so the cells exist before the loop below writes to
    // them by index.
    for (size_t i = 0; i < kinds.size(); ++i)
        c << QString();
    const std::pair<uint8_t, float> entries[] = {{r.status1(), r.hours1()}, {r.status2(), r.hours2()}};
    std::array<float, 30> shown{};
    for (const auto& [kind, hours] : entries) {
        // Kinds beyond the 30 have no total.
        if (kind >= 30)
            continue;
        // Hours are totalled for kinds without a column too, but leaveCount rises only for kinds
        // that have one.
        t.leaveHours[kind] += hours;
        const auto it = std::find(kinds.begin(), kinds.end(), int(kind));
        if (it == kinds.end())
            continue;
        ++t.leaveCount[kind];
        // Both entries may name the same kind: 4 and 3.5 hours then share one cell, which ends as
        // 7.50, and the kind is counted twice.
        shown[kind] += hours;
        // 15 is the number of cells already in the row: five for the date and minutes, four for
        // leave names and punches, six for the other times. It must change with them.
        c[int(15 + (it - kinds.begin()))] = QString::asprintf("%6.2f", double(shown[kind]));
    }
    rows.push_back(c);
}

void ReportRows::BuildSummaryRow(CMsgDoc& doc, int user, const std::array<float, 30>& sums,
                                 const std::array<int, 30>& counts, std::vector<QStringList>& rows)
{
    UserRecord u;
    if (!passesUserFilters(doc, user, u))
        return;
    QStringList c;
    c << QString::asprintf("%04d", user) << u.name() << u.employeeNo() << departmentName(doc, u.department1())
      << summaryText("%4d:%02d*%03d", sums[0], counts[0]) << summaryText("%2d:%02d*%02d", sums[1], counts[1])
      << summaryText("%2d:%02d*%02d", sums[2], counts[2]) << summaryText("%3d:%02d*%02d", sums[3], counts[3]);
    // Kinds come in the order of the headers. 16 hours on two occasions give 16.00*02.
    for (int k : flaggedKinds(doc))
        c << QString::asprintf("%6.2f*%02d", double(sums[size_t(k)]), counts[size_t(k)]);
    rows.push_back(c);
}

bool ReportRows::BuildInsuranceRow(CMsgDoc& doc, int user, int phase, float value, int year, int month,
                                   const std::array<float, 16>& v, std::vector<QStringList>& rows)
{
    auto blank = [] {
        QStringList c;
        for (int i = 0; i < 13; ++i)
            c << QString();
        return c;
    };
    auto f = [](float x) { return QString::asprintf("%6.2f", double(x)); };
    // The opening row holds the user's identity only, and cell 1 and the amounts stay blank. A
    // filtered user adds no row and returns false, which tells the caller to skip the later
    // phases.
    if (phase == 0) {
        UserRecord u;
        if (!passesUserFilters(doc, user, u))
            return false;
        QStringList c = blank();
        c[0] = QString::asprintf("%04d", user);
        c[2] = u.employeeNo();
        c[3] = u.name();
        c[4] = u.alias();
        c[5] = departmentName(doc, u.department1());
        rows.push_back(c);
        return true;
    }
    QStringList c = blank();
    if (phase == 1) {
        // The salary file's record: 6/7 health own and company, 8/9 labour, 10/11 the
        // second labour part, 13 and 15 the insured values, 14 the family.
        c[1] = QString::asprintf("%02d/%02d", year, month);
        c[6] = f(v[13]);
        c[7] = f(v[6]);
        c[8] = QString::asprintf("%4.1f", double(value));
        c[9] = f(v[7]);
        c[10] = f(v[15]);
        c[11] = f(v[8] + v[10]);
        c[12] = f(v[9] + v[11]);
    } else {
        // The total fills only the four contribution cells; the insured values and the family stay
        // blank.
        c[0] = QStringLiteral("...");
        c[7] = f(v[6]);
        c[9] = f(v[7]);
        c[11] = f(v[8] + v[10]);
        c[12] = f(v[9] + v[11]);
    }
    rows.push_back(c);
    return true;
}

QString ReportRows::place(const CMsgDoc& doc, const uint8_t* r)
{
    const EventRecord e(r);
    // Without a directory the door's name is empty, and the text still carries the node number.
    DoorDirectory* doors = m_services ? m_services->get<DoorDirectory>() : nullptr;
    const int area = e.area();
    const bool huge = doc.env.hugeDoorGroupMode;
    // The door's name by the record's door, in its area's table with many areas.
    const QString door = doors ? doors->doorName(huge ? area : 1, e.door()) : QString();
    const int reader = e.reader();
    if (huge)
        return reader ? QString::asprintf("%02d:%03d-%02d:%s", area, e.node(), reader, qPrintable(door))
                      : QString::asprintf("%02d:%03d-%s", area, e.node(), qPrintable(door));
    // Three spaces take the place of the area and its colon, so node numbers line up with those of
    // the other form. Reader 0 leaves out the reader part.
    return reader ? QString::asprintf("   %03d-%02d:%s", e.node(), reader, qPrintable(door))
                  : QString::asprintf("   %03d-%s", e.node(), qPrintable(door));
}

void ReportRows::BuildSearchRow(CMsgDoc& doc, int user, int year, int month, int day, const uint8_t* r,
                                std::vector<uint8_t>& state, std::vector<QStringList>& rows)
{
    const EventRecord e(r);
    const uint8_t code = e.code();
    const int recordUser = e.userAddress();
    if (recordUser != user)
        return;
    const QuerySettings& q = doc.query;
    // A refusal counts only while its own search switch is on; the access codes below need none.
    const bool stateRecord =
        (code == 4 && q.SearchZoneErr) || (code == 5 && q.SearchGroupErr) || (code == 30 && q.SearchAntiErr);
    const bool access = code == 10 || code == 11 || code == 18 || code == 28;
    if (!stateRecord && !access)
        return;
    // The state keeps whether a refusal waits, its code, its user and its day number with
    // time: an access pairs only with a refusal of the same user.
    const double at = double(platform::daysFromCivil(year, month, day)) + e.secondOfDay() / 86400.0;
    constexpr size_t kStateSize = 4 + sizeof(double);
    QString span;
    QString status;
    // A refusal replaces one that still waits, so an access is measured from the latest. The
    // refusal gets its own row at once, with status and span empty.
    if (stateRecord) {
        state.assign(kStateSize, 0);
        state[0] = 1;
        state[1] = code;
        // The user number is split into two bytes, 1000 into 3 and 232, and put together again
        // when an access is compared.
        state[2] = uint8_t(user >> 8);
        state[3] = uint8_t(user);
        std::memcpy(state.data() + 4, &at, sizeof at);
    } else {
        if (state.size() < kStateSize || state[0] != 1 || state[2] * 256 + state[3] != user)
            return;  // an access without a refusal of its user before it is no finding
        double before;
        // Copied bytewise, since the buffer holds plain bytes and gives no double to read in
        // place.
        std::memcpy(&before, state.data() + 4, sizeof before);
        // The day number is part of both times, so a refusal at 23:58 and an access at 00:03 the
        // next day give 000:05.
        span = spanText(at - before);
        // The status names the refusal being answered: code 4 takes string 10102.
        status = res::str(10098u + state[1]);
        // The refusal is used up, so the user's next access adds no row until another refusal
        // comes.
        state[0] = 0;
    }
    const UserRecord u = loadUser(doc, user);
    QStringList c;
    // Eight cells, in the order of the mode 5 headers in listColumns.
    c << QString::asprintf("%04d/%02d/%02d", year, month, day)
      << QString::asprintf("%02d:%02d:%02d", e.hour(), e.minute(), e.second()) << place(doc, r)
      << QString::asprintf("%04d", recordUser) << u.name() << res::str(10098u + code) << status << span;
    rows.push_back(c);
}
