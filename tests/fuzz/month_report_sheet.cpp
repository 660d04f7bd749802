// A user record of any bytes through the month report: its name, number and ten-bit
// departments, the filter, and the user's sheet in a workbook that is saved: the sheet is
// always added (its name made valid), departments stay below 1,024, "null" names are skipped.
#include "attendance/MonthReport.h"

#include "platform/XlsxWorkbook.h"

#include "tests/fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UserDirectory::Record r{};
    std::memcpy(r.data(), data, std::min(size, r.size()));
    const int d1 = report::firstDepartment(r), d2 = report::secondDepartment(r);
    if (d1 < 0 || d1 >= 1024 || d2 < 0 || d2 >= 1024)
        std::abort();
    const QString name = report::recordName(r);
    report::MonthReportFilter filter;
    filter.byFirst = size > r.size() && (data[r.size()] & 1);
    filter.first = d1;
    if (filter.keeps(r) == (name.isEmpty() || name.startsWith(QLatin1String("null"))))
        std::abort();

    auto book = platform::XlsxWorkbook::create(fuzzscratch::folder() / "month.xlsx");
    if (!book)
        return 0;
    report::MonthSheet s;
    s.departmentTitle = QStringLiteral("Department");
    s.nameTitle = QStringLiteral("Name");
    s.name = name;
    s.employeeNo = report::recordEmployeeNo(r);
    s.department = report::recordText(r, 164, 20);
    s.titles = {s.employeeNo, name};
    s.rows = 2;
    s.cell = [&](int row, int c) { return row == 0 ? name : c == 0 ? QString() : s.employeeNo; };
    // The same user twice: both sheets are added under different names.
    QString first, second;
    if (!report::writeMonthSheet(*book, s, &first) || !report::writeMonthSheet(*book, s, &second) ||
        first.compare(second, Qt::CaseInsensitive) == 0)
        std::abort();
    if (!book->save())
        std::abort();
    return 0;
}
