/*
 * Turns one user's finished month totals and salary record into pay, deductions and insurance
 * amounts, stores them in the month's salary file and appends the rows that show them.
 * BuildSalaryRows adds two totals rows, works out the gross, subtracts the user's own insurance
 * shares for the net, and passes the sixteen values to storeRecord before it makes the pay rows.
 * The document's totals must already hold this user's month, because they are only read here.
 * Storing does not depend on the display switches, and a failed store still leaves the rows in
 * place.
 */
#include "monitor/SalaryRows.h"

#include "monitor/CMsgDoc.h"

#include "core/DataFolder.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"
#include "res/Resources.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kSalaryRecords = 50000;
// One 64-byte slot per user number, 3,200,000 bytes in all. storeRecord takes a different length
// as a sign that the file is not in this layout.
constexpr qint64 kSalaryFileSize = qint64(kSalaryRecords) * 64;

float f32(const uint8_t* p, size_t off)
{
    const uint32_t u = rec::le32(p, off);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// Hours are not wrapped at 24, so 1505 minutes give "25:05".
QString hm(int minutes) { return QString::asprintf("%02d:%02d", minutes / 60, minutes % 60); }

// Writes the user's record, resetting a file of another length after keeping it aside.
bool storeRecord(const QString& path, int user, const std::array<float, 16>& values)
{
    // Sixteen little-endian floats fill the 64 bytes exactly, value i at byte i * 4.
    QByteArray record(64, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t u;
        std::memcpy(&u, &values[i], 4);
        rec::putLe32(reinterpret_cast<uint8_t*>(record.data()), i * 4, u);
    }
    if (user < 0 || user >= kSalaryRecords)
        return false;
    const bool exists = platform::storefile::exists(path);
    // A missing or wrongly sized file is written anew at full length, so later users can be
    // written in place at user * 64. Old content must be kept aside first; if that fails, nothing
    // is overwritten and the caller gets false.
    if (!exists || platform::storefile::size(path).value_or(0) != kSalaryFileSize) {
        if (exists && platform::storefile::size(path).value_or(0) > 0 &&
            platform::storefile::keepAside(path, QStringLiteral("salary")).isEmpty())
            return false;
        QByteArray zeros(qsizetype(kSalaryFileSize), '\0');
        std::memcpy(zeros.data() + size_t(user) * 64, record.constData(), 64);
        return platform::storefile::replace(path, zeros);
    }
    return platform::storefile::writeAt(path, int64_t(user) * 64, record.left(64));
}

}  // namespace

QString salaryFilePath(const CMsgDoc& doc, int year, int month)
{
    return DataFolder::join(doc.env.dataFolder, DataFolder::monthSalaryFile(year, month));
}

SalaryResult BuildSalaryRows(CMsgDoc& doc, int user, int year, int month, int columnCount,
                             std::vector<QStringList>& rows)
{
    const MonthTotals& t = doc.totals;
    const std::vector<int> kinds = doc.leaveColumns();
    auto newRow = [&](const QString& label) {
        QStringList row;
        for (int i = 0; i < columnCount; ++i)
            row << QString();
        if (columnCount > 0)
            row[0] = label;
        return row;
    };
    // Drops a value whose column lies past the row, so a narrow list loses cells instead of
    // writing out of range.
    auto put = [&](QStringList& row, int col, const QString& v) {
        if (col < row.size())
            row[col] = v;
    };
    // The totals of hours and counts.
    QStringList hours = newRow(res::str(10273));
    put(hours, 1, hm(t.lateMinutes));
    put(hours, 2, hm(t.earlyMinutes));
    int ot = 0;
    for (int v : t.overtimeMinutes)
        ot += v;
    put(hours, 3, hm(ot));
    put(hours, 4, hm(t.dutyMinutes));
    QStringList times = newRow(res::str(10274));
    put(times, 1, QString::asprintf("%03d", t.lateCount));
    put(times, 2, QString::asprintf("%03d", t.earlyCount));
    put(times, 3, QString::asprintf("%03d", t.overtimeCount));
    put(times, 4, QString::asprintf("%03d", t.dutyCount));
    // Leave columns start at column 15 in the order of kinds, which holds the indexes into the
    // leave totals. Both rows use the same column for a kind.
    for (size_t i = 0; i < kinds.size(); ++i) {
        put(hours, int(15 + i), QString::asprintf("%6.2f", double(t.leaveHours[size_t(kinds[i])])));
        put(times, int(15 + i), QString::asprintf("%03d", t.leaveCount[size_t(kinds[i])]));
    }
    rows.push_back(hours);
    rows.push_back(times);

    // Without tables or a record for the user the bytes stay zero, so the rates and allowances
    // read from them below are 0.
    AttendanceTables::SalaryRecord sr{};
    if (doc.env.tables)
        if (auto r = doc.env.tables->salaryRecord(user))
            sr = *r;
    const uint8_t* s = sr.data();
    const std::array<float, 11> P = doc.env.tables ? doc.env.tables->insuranceParameters() : std::array<float, 11>{};
    // Fifty grades: a grade byte beyond them has no insured value.
    auto insured = [&](uint8_t grade) {
        return doc.env.tables && grade < 50 ? doc.env.tables->insuredValue(grade) : 0.0f;
    };
    const float G1 = insured(s[398]);
    const float G2 = insured(s[399]);
    auto round = [&](float v) { return doc.RoundHours(v); };

    const float R0 = f32(s, 0);
    // Each of the four overtime bands has its own factor at bytes 4, 8, 12 and 16. With a base
    // rate of 100, 90 minutes in a band of factor 1.5 pay 1.5 * 1.5 * 100 = 225.
    float otPay = 0;
    for (int k = 0; k < 4; ++k)
        otPay += f32(s, 4 + size_t(k) * 4) * float(t.overtimeMinutes[size_t(k)] / 60.0);
    otPay *= R0;
    // Late and early are judged together. With 25 minutes in total, 10 allowed and a rate of 2,
    // the deduction is 15 * 2 = 30 before rounding.
    const int M = t.lateMinutes + t.earlyMinutes;
    const int N = t.lateCount + t.earlyCount;
    const int allowedMinutes = rec::le16(s, 396);
    const int allowedCount = rec::les32(s, 452);
    float lateDeduction = 0;
    // Over the count but within the minutes allowed gives a deduction of 0 or below.
    if (M > allowedMinutes || N > allowedCount)
        lateDeduction = round(float(M - allowedMinutes) * f32(s, 20));
    float leaveHoursDeducted = 0;
    // Kinds 0 to 3 never reduce the pay here; from kind 4 on the tables decide.
    for (int k = 4; k < 30; ++k)
        if (doc.env.tables && doc.env.tables->leaveDeducted(k))
            leaveHoursDeducted += t.leaveHours[size_t(k)];
    const float leaveDeduction = round(f32(s, 28) * leaveHoursDeducted);
    // Both limits are strict, so a limit of 0 denies the full attendance pay even to a user with
    // no late minutes.
    const float fullPay = (t.fullAttendance && M < rec::les32(s, 456) && N < rec::les32(s, 460)) ? f32(s, 40) : 0.0f;
    const float lunchPay = float(t.lunchCount) * f32(s, 36);
    const float otLunchPay = float(t.overtimeLunchCount) * f32(s, 44);
    float gross = f32(s, 52) + lunchPay + fullPay + otLunchPay - leaveDeduction + otPay - lateDeduction;
    // With the amount at byte 52 already added, these nine make up the ten amounts that the named
    // rows below list.
    for (size_t i = 0; i < 9; ++i)
        gross += f32(s, 56 + i * 4);
    const float family = std::min(P[10], f32(s, 100));
    // The share for one person is rounded before it is multiplied by the family count plus the
    // user. With a share of 450 and a family of 2 this is 450 * 3 = 1350, less the amount at byte
    // 412.
    const float healthOwn = round(round(P[1] * G1 * P[2]) * (family + 1.0f)) - f32(s, 412);
    const float healthCompany = round(P[1] * G1 * P[0] * 1.7f);
    const float labourOwn = round(P[4] * G2 * P[5]) - f32(s, 416);
    const float labourCompany = round(P[4] * G2 * P[3]);
    const float thirdOwn = round(P[7] * G2 * P[8]);
    const float thirdCompany = round(P[7] * G2 * P[6]);
    // Only the user's own shares come off; the company shares are just stored.
    const float net = gross - healthOwn - labourOwn - thirdOwn;

    SalaryResult result;
    result.gross = gross;
    // The order is the file layout, so moving a value changes the meaning of stored months.
    result.record = {net,           otPay,
                     lateDeduction, leaveDeduction,
                     fullPay,       lunchPay + otLunchPay,
                     healthOwn,     healthCompany,
                     labourOwn,     labourCompany,
                     thirdOwn,      thirdCompany,
                     0.0f,          G1,
                     family,        G2};
    result.stored = storeRecord(salaryFilePath(doc, year, month), user, result.record);

    if (doc.query.MonRepShowSalary) {
        auto amount = [&](const QString& label, const char* f, float v) {
            QStringList row = newRow(label);
            put(row, 4, QString::asprintf(f, double(v)));
            rows.push_back(row);
        };
        for (size_t i = 0; i < 10; ++i) {
            QString name;
            // A name has up to 12 UTF-16 units and ends early at a NUL; a full one has no
            // terminator. An amount without a name gets no row but is part of the gross.
            for (size_t c = 0; c < 12; ++c) {
                const char16_t ch = char16_t(rec::le16(s, 104 + i * 24 + c * 2));
                if (!ch)
                    break;
                name.append(QChar(ch));
            }
            if (!name.isEmpty())
                amount(name, "%6.2f", f32(s, 52 + i * 4));
        }
        amount(res::str(10249), "%6.2f", otPay);
        // The minus sign belongs to the format, so a deduction of 30 is passed as a positive
        // value.
        amount(res::str(10246), "-%6.2f", lateDeduction);
        amount(res::str(10248), "-%6.2f", 0.0f);
        amount(res::str(10255), "-%6.2f", leaveDeduction);
        amount(res::str(10330), "%6.2f", fullPay);
        amount(res::str(10331), "%6.2f", lunchPay);
        amount(res::str(10332), "%6.2f", otLunchPay);
        // Hiding these rows does not change the net, which already has both shares taken off.
        if (doc.query.MonRepShowInsurance) {
            amount(res::str(10348), "-%6.2f", healthOwn);
            amount(res::str(10350), "-%6.2f", labourOwn);
        }
        amount(res::str(10317), "%8.2f", net);
    }
    return result;
}
