/*
 * Builds a workbook of month lists for a range of users. runMonthReport takes the range and date
 * from the settings, lets the documents object widen the range, asks for a path, and then walks
 * the users: load the record, filter it, open a list, have the list add its sheet. The "CardStart"
 * setting tells each list which user it is for, so it must be set before the list is opened. The
 * workbook is saved only if at least one user was exported. writeMonthSheet is there for the lists
 * to call, since the walk itself never writes cells.
 */
#include "attendance/MonthReport.h"

#include "core/DataFolder.h"
#include "core/SettingsKeys.h"

#include "platform/Bytes.h"
#include "platform/Registry.h"
#include "platform/StoreFile.h"
#include "platform/XlsxWorkbook.h"

#include <QObject>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace report {

namespace {
// Offsets are in bytes and lengths in UTF-16 units: the employee number starts at 16 and takes 20
// units of 2 bytes, which ends at 56, where the name begins.
constexpr size_t kEmployeeNo = 16, kEmployeeNoChars = 20, kName = 56, kNameChars = 32;
constexpr size_t kDepartment2Low = 121, kDepartment1Low = 129, kGenderBits = 131;
}  // namespace

QString recordText(const UserDirectory::Record& r, size_t offset, size_t chars)
{
    return QString::fromStdU16String(rec::utf16Field(r.data(), offset, chars));
}

QString recordName(const UserDirectory::Record& r) { return recordText(r, kName, kNameChars); }
QString recordEmployeeNo(const UserDirectory::Record& r) { return recordText(r, kEmployeeNo, kEmployeeNoChars); }

// The top two bits of the shared byte move to bits 8 and 9: a low byte of 5 with 0x40 in the
// shared byte gives 5 + 256 = 261.
int firstDepartment(const UserDirectory::Record& r) { return r[kDepartment1Low] | ((r[kGenderBits] & 0xC0) << 2); }
// Here bits 4 and 5 of the same byte become bits 8 and 9: a low byte of 7 with 0x20 gives 7 + 512
// = 519.
int secondDepartment(const UserDirectory::Record& r) { return r[kDepartment2Low] | ((r[kGenderBits] & 0x30) << 4); }

MonthReportFilter MonthReportFilter::fromSettings()
{
    MonthReportFilter f;
    f.byFirst = settings::kDepartment.get() != 0;
    f.bySecond = settings::kDepartment2.get() != 0;
    f.first = settings::kDepSel.get();
    f.second = settings::kDepSel2.get();
    return f;
}

// With both department switches on, a user must match both numbers. The "null" test is
// case-sensitive and looks only at the start, so "nullable" is dropped and "Null" is kept.
bool MonthReportFilter::keeps(const UserDirectory::Record& r) const
{
    const QString name = recordName(r);
    if (name.isEmpty() || name.startsWith(QLatin1String("null")))
        return false;
    if (byFirst && firstDepartment(r) != first)
        return false;
    if (bySecond && secondDepartment(r) != second)
        return false;
    return true;
}

QString monthReportFileName(int year, int month, int day, int firstUser, int lastUser)
{
    // 7 March 2024 with users 1 to 250 gives "MonRep240307_00001_00250.xlsx".
    return QString::asprintf("MonRep%02d%02d%02d_%05d_%05d.xlsx", year % 100, month, day, firstUser, lastUser);
}

bool writeMonthSheet(platform::XlsxWorkbook& book, const MonthSheet& s, QString* sheetName)
{
    const int sheet = book.addSheet(QStringLiteral("%1-%2").arg(s.name, s.employeeNo));
    if (sheet < 0)
        return false;
    // Read back from the book, so the caller gets the name the sheet really has there.
    if (sheetName)
        *sheetName = book.sheetName(sheet);
    book.writeString(sheet, 0, 0, s.departmentTitle);
    book.writeString(sheet, 0, 1, s.nameTitle);
    // Titles past the limit are dropped together with their cells: of 45 titles, 40 are written,
    // in sheet columns 2 to 41.
    const int columns = int(std::min<qsizetype>(s.titles.size(), MonthSheet::kMaxTitles));
    for (int c = 0; c < columns; ++c)
        book.writeString(sheet, 0, uint32_t(c + 2), s.titles[c]);
    // The department and the name stand once, beside the first row.
    book.writeString(sheet, 1, 0, s.department);
    book.writeString(sheet, 1, 1, QStringLiteral("%1[%2]").arg(s.name, s.employeeNo));
    for (int r = 0; r < s.rows; ++r) {
        const uint32_t row = uint32_t(r) + 1;
        // Column 0 is asked for in every row, even when there are no titles, so the cell function
        // must accept it.
        book.writeString(sheet, row, 2, s.cell(r, 0));
        for (int c = 1; c < columns; ++c)
            if (const QString text = s.cell(r, c); !text.isEmpty())
                book.writeString(sheet, row, uint32_t(c + 2), text);
    }
    return true;
}

static QString numberRanges(const std::vector<int>& numbers)
{
    // "3, 10-12": runs of consecutive numbers as one range; a long list is cut short.
    constexpr int kShown = 20;
    QStringList parts;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        // Works on ascending numbers, which the walk over the users delivers. For 3, 10, 11, 12
        // the second round starts at 10, moves j on to 12 and adds "10-12".
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        // The limit counts ranges, not single numbers.
        if (int(parts.size()) == kShown) {
            parts << QStringLiteral("...");
            break;
        }
        parts << (i == j ? QString::number(numbers[i]) : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

MonthReportResult runMonthReport(const MonthReportRun& run)
{
    MonthReportResult out;
    out.first = settings::kCardStart.getOr(0);
    out.last = settings::kCardEnd.getOr(0);
    const int year = settings::kYearStr.getOr(settings::kEventListYearDefault);
    const int month = settings::kMonthStr.getOr(1), day = settings::kDayStr.getOr(1);
    // Must come before the file name is made, because the name carries the widened range.
    if (run.documents)
        run.documents->closeMonthLists(run.frame, out.first, out.last);

    const QString name = monthReportFileName(year, month, day, out.first, out.last);
    QString path = run.askPath ? run.askPath(DataFolder::join(run.dataFolder, name)) : QString();
    // No path, or no askPath function, counts as a cancel: the result's path stays empty, which
    // tells it apart from a failed save.
    if (path.isEmpty())
        return out;
    if (std::filesystem::path(path.toStdString()).extension().empty())
        path += QStringLiteral(".xlsx");
    out.path = path;
    const std::filesystem::path target(path.toStdString());

    // The workbook is written beside the path and renamed over it only when saved, so an
    // older file stays until a new one is whole.
    std::unique_ptr<platform::XlsxWorkbook> book = platform::XlsxWorkbook::create(target);
    if (!book) {
        if (run.tell)
            run.tell(QStringLiteral("%1 was not written: %2").arg(path, platform::XlsxWorkbook::lastCreateError()));
        return out;
    }

    const MonthReportFilter filter = MonthReportFilter::fromSettings();
    {
        // Each user's list reads its user from "CardStart": one save of the settings for the
        // whole walk instead of one per user.
        platform::Registry::Batch batch(platform::Registry::instance());
        // Without users or documents the walk doesn't start, and the run ends in the branch for
        // nothing exported.
        for (int u = out.first; u <= out.last && run.users && run.documents; ++u) {
            const std::optional<UserDirectory::Record> record = run.users->LoadUserRecord(u);
            if (!record) {
                // One user the store cannot give does not end the report: it is named below.
                out.unread.push_back(u);
                continue;
            }
            if (!filter.keeps(*record))
                continue;
            settings::kCardStart.set(u);
            QObject* list = run.documents->openMonthList(run.frame, run.serverFolder, out.exported < kMonthListsShown);
            // A list that refuses to open is counted neither as exported nor as unread.
            if (!list)
                continue;
            run.documents->addUserSheet(list, u, *book);
            ++out.exported;
            // Matches the shown argument above: with 10 lists already exported the next one opens
            // hidden, the count becomes 11, and the list is closed again. The first 10 stay open.
            if (out.exported > kMonthListsShown)
                run.documents->closeList(list);
        }
        // Left at the first user of the widened range instead of the last one walked, and still
        // inside the batch, so it belongs to the same save.
        settings::kCardStart.set(out.first);
        if (run.documents)
            run.documents->finished();
    }

    // Told before the outcome is known, so the operator hears of unread users even when nothing
    // was exported.
    if (!out.unread.empty() && run.tell)
        run.tell(QStringLiteral("These users could not be read and have no sheet: %1").arg(numberRanges(out.unread)));

    if (out.exported == 0) {
        // Nothing to keep: the chosen file is gone, as the overwrite the operator confirmed
        // would leave it.
        book.reset();
        platform::storefile::remove(path);
        return out;
    }
    out.saved = book->save();
    if (!out.saved && run.tell)
        run.tell(QStringLiteral("%1 was not written: %2").arg(path, book->errorText()));
    return out;
}

}  // namespace report
