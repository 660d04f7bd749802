/*
 * Reads and changes duty times inside the raw weekly and monthly tables, and turns them into the
 * text, labels and file names the editors use. Times are 16-bit minute counts, and the value and
 * setValue methods of both tables reach them through weeklyAt and monthlyAt, so the record layouts
 * are kept in one place. The offsets are computed without range checks: callers must pass a duty
 * and day that exist, or another field is hit.
 */
#include "attendance/DutyEditing.h"

#include "attendance/RecordFields.h"

#include "core/CCalendar.h"

#include <QFileInfo>

namespace attendance::duty {

using fields::le16;
using fields::put16;

int flexIndex(int minutes)
{
    for (size_t i = 0; i < kFlexMinutes.size(); ++i)
        if (kFlexMinutes[i] == minutes)
            return int(i);
    // Zero stands both for the entry of 0 minutes and for a value not in the list, so 25 minutes
    // comes back from flexMinutes as 0.
    return 0;
}

int flexMinutes(int index) { return index >= 0 && index < int(kFlexMinutes.size()) ? kFlexMinutes[size_t(index)] : 0; }

QString hhmm(int minutes) { return QString::asprintf("%02d:%02d", minutes / 60, minutes % 60); }
QString two(int value) { return QString::asprintf("%02d", value); }

int fieldValue(const QString& text)
{
    // Trimming comes before the cut, so leading blanks do not use up the two characters: " 123"
    // reads as 12. A minus sign makes toUInt fail and the field counts 0.
    const QString t = text.trimmed().left(kFieldChars);
    bool ok = false;
    const uint v = t.toUInt(&ok);
    return ok ? int(v) : 0;
}

uint16_t minutesOf(const QString& hours, const QString& minutes)
{
    return uint16_t(fieldValue(hours) * 60 + fieldValue(minutes));
}

QString columnName(Field f)
{
    static const char* const kColumns[kFields] = {"On Duty", "Break Out", "Break RTN", "Off Duty", "Over Time"};
    return QLatin1String(kColumns[f]);
}

QString notTimeOfDay(Field f, const QString& day, const QString& hours, const QString& minutes)
{
    // Both parts are judged by the value that minutesOf would store, so 47:59 passes, 48:00 is
    // refused and an empty field passes as 0.
    if (fieldValue(hours) <= kLastHour && fieldValue(minutes) <= 59)
        return {};
    return QStringLiteral(
               "%1 of %2 reads %3:%4, which is no time of day: hours run from 00 to 47 and minutes from 00 "
               "to 59. Nothing was saved.")
        .arg(columnName(f), day, hours, minutes);
}

QString cutName(const QString& typed) { return typed.left(DutyStore::kNameChars); }

namespace {
// Offsets inside a weekly record: On, Off, Break, Return per day, overtime in a block of seven.
qsizetype weeklyAt(int duty, int day, Field f)
{
    // The storage order differs from the Field order, so the enum value cannot serve as an offset
    // here. Break of duty 1 on day 2 lies at 128 + 16 + 4 = 148. Seven days of 8 bytes fill 56
    // bytes, overtime takes the next 14, and the flexible time follows at 70.
    const qsizetype base = qsizetype(duty) * DutyStore::kWeeklyRecord;
    switch (f) {
    case On: return base + 8 * day;
    case Off: return base + 8 * day + 2;
    case Break: return base + 8 * day + 4;
    case Return: return base + 8 * day + 6;
    default: return base + 56 + 2 * day;
    }
}
// Inside a monthly record the order is the editors' own.
qsizetype monthlyAt(int duty, int day, Field f)
{
    // Five times of 2 bytes make 10 bytes a day, so 31 days end at 310, where the flexible time is
    // kept. Off of duty 2 on day 30 lies at 624 + 300 + 6 = 930.
    return qsizetype(duty) * DutyStore::kMonthlyRecord + 10 * day + 2 * int(f);
}
}  // namespace

uint16_t WeeklyTable::value(int duty, int day, Field f) const { return le16(bytes, weeklyAt(duty, day, f)); }
void WeeklyTable::setValue(int duty, int day, Field f, uint16_t v) { put16(bytes, weeklyAt(duty, day, f), v); }
uint16_t WeeklyTable::flexible(int duty) const { return le16(bytes, qsizetype(duty) * DutyStore::kWeeklyRecord + 70); }
void WeeklyTable::setFlexible(int duty, uint16_t v)
{
    put16(bytes, qsizetype(duty) * DutyStore::kWeeklyRecord + 70, v);
}

void WeeklyTable::order(int duty, int day)
{
    // Going upwards lets a raised time push the later ones. With On 540, Break 0, Return 780, Off
    // 1020 and Ovt 0, Break becomes 540 and Ovt 1020. An end after midnight must be given as 24
    // hours or more: with On at 22:00, an Off of 06:00 would be raised to 22:00, while 30:00
    // stays.
    for (int f = On; f < Ovt; ++f) {
        const uint16_t a = value(duty, day, Field(f));
        if (a > value(duty, day, Field(f + 1)))
            setValue(duty, day, Field(f + 1), a);
    }
}

uint16_t MonthlyTable::value(int duty, int day, Field f) const { return le16(bytes, monthlyAt(duty, day, f)); }
void MonthlyTable::setValue(int duty, int day, Field f, uint16_t v) { put16(bytes, monthlyAt(duty, day, f), v); }
uint16_t MonthlyTable::flexible(int duty) const
{
    return le16(bytes, qsizetype(duty) * DutyStore::kMonthlyRecord + 310);
}
void MonthlyTable::setFlexible(int duty, uint16_t v)
{
    put16(bytes, qsizetype(duty) * DutyStore::kMonthlyRecord + 310, v);
}
QByteArray MonthlyTable::record(int duty) const
{
    return bytes.mid(qsizetype(duty) * DutyStore::kMonthlyRecord, DutyStore::kMonthlyRecord);
}
void MonthlyTable::setRecord(int duty, const QByteArray& record)
{
    // A record of another length is ignored, because inserting it would shift the records of all
    // later duties.
    if (record.size() == DutyStore::kMonthlyRecord)
        bytes.replace(qsizetype(duty) * DutyStore::kMonthlyRecord, DutyStore::kMonthlyRecord, record);
}

int daysInMonth(int year, int month)
{
    CCalendar c;
    return c.GetDaysInMonth(month, year);
}

int firstWeekday(int year, int month)
{
    CCalendar c;
    int m = month, d = 1, y = year;
    // The calendar counts weekdays from 1, while the callers here count from 0 for Sunday.
    return c.NormalizeDate(m, d, y) - 1;
}

QString weekdayName(int weekday)
{
    static const char* const kNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    // The second modulo brings negative weekdays into range: -1 gives SAT.
    return QLatin1String(kNames[((weekday % 7) + 7) % 7]);
}

QString dayLabel(int day, int weekday) { return QString::asprintf("%02d-", day) + weekdayName(weekday); }

bool MonthPage::next()
{
    if (first >= days - kRows)
        return false;
    first += 7;
    // The last step is shortened so that the page stays full: with 28 days the first rows are 0,
    // 7, 14 and 18. Going back from 18 gives 11, 4 and 0, not the same pages.
    if (first >= days - kRows)
        first = days - kRows;
    return true;
}

void MonthPage::prev() { first = first >= 7 ? first - 7 : 0; }

QStringList weeklyText(const WeeklyTable& t)
{
    QStringList out;
    for (int n = 0; n < DutyStore::kDuties; ++n) {
        const int flex = t.flexible(n);
        out << QString::asprintf("DutyTime:%02d  Flex Offset:%02d:%02d", n, flex / 60, flex % 60);
        for (int d = 0; d < 7; ++d) {
            QStringList times;
            for (Field f : {On, Break, Return, Off, Ovt})
                times << hhmm(t.value(n, d, f));
            out << times.join(QLatin1Char(','));
        }
    }
    return out;
}

QStringList monthlyText(const MonthlyTable& t, const DutyStore::Names& names)
{
    QStringList out;
    for (int n = 0; n < DutyStore::kDuties; ++n) {
        const int flex = t.flexible(n);
        out << QString::asprintf("Number(%02d):", n) + names[size_t(n)] +
                   QString::asprintf("  Offset:%02d:%02d", flex / 60, flex % 60);
        // All 31 stored days are listed, whatever the length of the month.
        for (int k = 0; k < 31; ++k)
            out << QString::asprintf("%02d = ", k + 1) + hhmm(t.value(n, k, On)) + QStringLiteral(" - ") +
                       hhmm(t.value(n, k, Break)) + QStringLiteral(" - ") + hhmm(t.value(n, k, Return)) +
                       QStringLiteral(" - ") + hhmm(t.value(n, k, Off)) + QStringLiteral(" [") +
                       hhmm(t.value(n, k, Ovt)) + QStringLiteral("]");
    }
    return out;
}

namespace {
QString baseOf(const QString& chosen)
{
    const QFileInfo fi(chosen);
    QString dir = fi.path();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // Only the last extension is dropped, so "plan.a.wrk03" keeps "plan.a" as its base.
    return dir + fi.completeBaseName();
}
}  // namespace

QString monthFileFor(const QString& chosen, int month) { return baseOf(chosen) + QString::asprintf(".wrk%02d", month); }
QString namesFileFor(const QString& chosen) { return baseOf(chosen) + QStringLiteral(".wrkName"); }

}  // namespace attendance::duty
