#include "monitor/BasicReportRows.h"

#include "monitor/CMsgDoc.h"

#include "platform/Bytes.h"

namespace {

QString hm(int minutes) { return minutes > 0 ? QString::asprintf("%02d:%02d", minutes / 60, minutes % 60) : QString(); }

QString text16(const UserDirectory::Record& r, size_t off, size_t chars)
{
    QString s;
    for (size_t i = 0; i < chars; ++i) {
        const char16_t c = char16_t(rec::le16(r.data(), off + i * 2));
        if (!c)
            break;
        s.append(QChar(c));
    }
    return s;
}

std::optional<UserDirectory::Record> userOf(CMsgDoc& doc, int user)
{
    return doc.env.users && user < doc.env.userCapacity ? doc.env.users->LoadUserRecord(user) : std::nullopt;
}

}  // namespace

void BasicReportRows::BuildDutyRow(CMsgDoc& doc, int user, std::vector<QStringList>& rows)
{
    const DutyRecord& r = doc.current;
    const auto u = userOf(doc, user);
    QStringList row;
    row << QString::asprintf("%04d", user) << (u ? text16(*u, 56, 32) : QString()) << (u ? text16(*u, 16, 20) : QString())
        << hm(r.word(DutyRecord::kLate)) << hm(r.word(DutyRecord::kShort)) << hm(r.word(DutyRecord::kOvertime))
        << (r.status1() ? QString::number(r.status1()) : QString()) << QString()
        << (r.status2() ? QString::number(r.status2()) : QString()) << QString() << hm(r.word(DutyRecord::kFirstPunch))
        << hm(r.word(DutyRecord::kLastPunch)) << hm(r.word(DutyRecord::kWorked));
    rows.push_back(row);
}

void BasicReportRows::BuildMonthlyUserRow(CMsgDoc& doc, int year, int month, int day, std::vector<QStringList>& rows)
{
    const DutyRecord& r = doc.current;
    MonthTotals& t = doc.totals;
    const int late = r.word(DutyRecord::kLate), early = r.word(DutyRecord::kShort), ot = r.word(DutyRecord::kOvertime);
    const int worked = r.word(DutyRecord::kWorked);
    t.lateMinutes += std::max(0, late);
    t.earlyMinutes += std::max(0, early);
    t.overtimeMinutes[0] += std::max(0, ot);
    t.dutyMinutes += std::max(0, worked);
    t.lateCount += late > 0;
    t.earlyCount += early > 0;
    t.overtimeCount += ot > 0;
    t.dutyCount += worked > 0;
    if (late > 0 || early > 0 || r.status1() == 9 || r.status1() == 12)
        t.fullAttendance = false;
    for (auto [status, hours] : {std::pair{r.status1(), r.hours1()}, {r.status2(), r.hours2()}})
        if (status >= 4 && status < 30) {
            t.leaveHours[status] += hours;
            t.leaveCount[status] += 1;
        }
    QStringList row;
    row << QString::asprintf("%04d/%02d/%02d", year, month, day) << hm(late) << hm(early) << hm(ot) << hm(worked)
        << (r.status1() ? QString::number(r.status1()) : QString())
        << (r.status2() ? QString::number(r.status2()) : QString()) << hm(r.word(DutyRecord::kFirstPunch))
        << hm(r.word(DutyRecord::kLastPunch));
    rows.push_back(row);
}

void BasicReportRows::BuildSummaryRow(CMsgDoc& doc, int user, const std::array<float, 30>& sums,
                                      const std::array<int, 30>&, std::vector<QStringList>& rows)
{
    const auto u = userOf(doc, user);
    QStringList row;
    row << QString::asprintf("%04d", user) << (u ? text16(*u, 56, 32) : QString()) << (u ? text16(*u, 16, 20) : QString())
        << QString() << hm(int(sums[0])) << hm(int(sums[1])) << hm(int(sums[2])) << hm(int(sums[3]));
    for (int k : doc.leaveColumns())
        row << QString::asprintf("%6.2f", double(sums[size_t(k)]));
    rows.push_back(row);
}

bool BasicReportRows::BuildInsuranceRow(CMsgDoc& doc, int user, int phase, float value, int year, int month,
                                        const std::array<float, 16>& running, std::vector<QStringList>& rows)
{
    const auto u = userOf(doc, user);
    if (phase == 0)
        return u.has_value();
    QStringList row;
    row << QString::asprintf("%04d", user)
        << (phase == 1 ? QString::asprintf("%04d/%02d", year, month) : QStringLiteral("Total"))
        << (u ? text16(*u, 16, 20) : QString()) << (u ? text16(*u, 56, 32) : QString()) << QString() << QString()
        << QString() << QString::asprintf("%6.2f", double(running[6])) << QString::asprintf("%.0f", double(value))
        << QString::asprintf("%6.2f", double(running[7])) << QString()
        << QString::asprintf("%6.2f", double(running[8])) << QString::asprintf("%6.2f", double(running[9]));
    rows.push_back(row);
    return true;
}
