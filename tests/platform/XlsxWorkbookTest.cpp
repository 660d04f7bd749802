// Workbooks read back by openpyxl: sheet names made valid instead of refused, string cells,
// a thousand sheets under a small descriptor limit, and a file that appears only on save.
#include "platform/XlsxWorkbook.h"

#include "tests/common/TestSupport.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

using platform::XlsxWorkbook;
using namespace testsupport;

namespace {

// Sheet names and cells as openpyxl reads them: one line per sheet, "name|cell,cell;cell...".
std::string readBack(const std::filesystem::path& path)
{
    const char* script = R"(
import io, sys, openpyxl
# From a file object: openpyxl refuses a name that does not end in .xlsx.
book = openpyxl.load_workbook(io.BytesIO(open(sys.argv[1], 'rb').read()), read_only=True)
for ws in book.worksheets:
    rows = [','.join('' if c is None else str(c) for c in row) for row in ws.iter_rows(values_only=True)]
    print(ws.title + '|' + ';'.join(rows))
)";
    const RunResult r = run({python(), "-c", script, path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace

TEST(XlsxWorkbook, SheetNamesAreMadeValid)
{
    struct Case {
        const char16_t* wanted;
        std::vector<QString> used;
        const char16_t* expected;
    } cases[] = {
        {u"20240305", {}, u"20240305"},
        {u"a[b]:c*d?e/f\\g", {}, u"a_b__c_d_e_f_g"},
        {u"'quoted'", {}, u"_quoted_"},
        {u"123456789012345678901234567890'x", {}, u"123456789012345678901234567890_"},
        {u"", {}, u"Sheet"},
        {u"1234567890123456789012345678901234567890", {}, u"1234567890123456789012345678901"},
        {u"Lin-0012", {"lin-0012"}, u"Lin-0012 (2)"},
        {u"Lin-0012", {"LIN-0012", "Lin-0012 (2)"}, u"Lin-0012 (3)"},
        {u"1234567890123456789012345678901", {"1234567890123456789012345678901"}, u"123456789012345678901234567 (2)"},
        // A cut never splits a character outside the basic plane.
        {u"123456789012345678901234567890\U0001F600x", {}, u"123456789012345678901234567890\U0001F600"},
        {u"\u6797\u5927\u660e-0007", {}, u"\u6797\u5927\u660e-0007"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XlsxWorkbook::validSheetName(QString::fromUtf16(c.wanted), c.used), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.wanted).toStdString();
    // Half of a surrogate pair (a stored name may end in one) has no UTF-8 form.
    const QString half = QStringLiteral("Ada") + QChar(0xD83D) + QStringLiteral("-1");
    EXPECT_EQ(XlsxWorkbook::validSheetName(half, {}), QStringLiteral("Ada\uFFFD-1"));
}

TEST(XlsxWorkbook, OpenpyxlReadsSheetsAndCells)
{
    TempDir dir;
    // An ".XLS" name is still written as xlsx, under that very name.
    const auto path = dir / "report.XLS";
    auto wb = XlsxWorkbook::create(path);
    ASSERT_TRUE(wb);
    const int a = wb->addSheet("20240301_20240331");
    const int b = wb->addSheet("Lin[1]");
    const int c = wb->addSheet("lin_1_");  // taken, ignoring case, once made valid
    const int d = wb->addSheet(QString::fromUtf16(u"\u6797\u5927\u660e-0007"));
    ASSERT_EQ(wb->sheetCount(), 4);
    EXPECT_EQ(wb->sheetName(c), "lin_1_ (2)");
    wb->writeString(a, 0, 0, "Date");
    wb->writeString(a, 0, 1, "Name");
    wb->writeString(a, 1, 0, "2024/03/01");
    wb->writeString(a, 1, 1, QString::fromUtf16(u"\u6797\u5927\u660e"));
    wb->writeString(a, 2, 0, "");  // nothing written: openpyxl reads None
    wb->writeString(a, 2, 1, "  padded  ");
    wb->writeString(b, 0, 2, "x");
    wb->writeString(d, 3, 0, QString(40000, QLatin1Char('w')));
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing before the save
    ASSERT_TRUE(wb->save()) << wb->errorText().toStdString();
    EXPECT_FALSE(wb->save());

    const std::string got = readBack(path);
    const std::string longCell(32767, 'w');
    EXPECT_EQ(got, "20240301_20240331|Date,Name;2024/03/01,\u6797\u5927\u660e;,  padded  \n"
                   "Lin_1_|,,x\n"
                   "lin_1_ (2)|\n"
                   "\u6797\u5927\u660e-0007|;;;" + longCell + "\n");
    // Only the workbook is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(XlsxWorkbook, RowsPastTheLastAreCounted)
{
    TempDir dir;
    auto wb = XlsxWorkbook::create(dir / "big.xlsx");
    ASSERT_TRUE(wb);
    const int s = wb->addSheet("rows");
    EXPECT_TRUE(wb->writeString(s, XlsxWorkbook::kMaxRows - 1, 0, "last"));
    EXPECT_FALSE(wb->writeString(s, XlsxWorkbook::kMaxRows, 0, "a"));
    EXPECT_FALSE(wb->writeString(s, XlsxWorkbook::kMaxRows, 1, "b"));  // same row: counted once
    EXPECT_FALSE(wb->writeString(s, XlsxWorkbook::kMaxRows + 4, 0, "c"));
    EXPECT_FALSE(wb->writeString(s, 0, XlsxWorkbook::kMaxColumns, "wide"));
    EXPECT_EQ(wb->rowsLeftOut(), 5u);
}

TEST(XlsxWorkbook, ThousandSheetsUnderASmallDescriptorLimit)
{
    TempDir dir;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit small = old;
    small.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    auto wb = XlsxWorkbook::create(dir / "many.xlsx");
    ASSERT_TRUE(wb);
    for (int k = 0; k < 1100; ++k) {
        const int s = wb->addSheet(QStringLiteral("User-%1").arg(k, 5, 10, QLatin1Char('0')));
        ASSERT_GE(s, 0) << wb->errorText().toStdString();
        wb->writeString(s, 0, 0, "Department");
    }
    const bool saved = wb->save();
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(saved) << wb->errorText().toStdString();
    const RunResult r = run({python(), "-c",
                             "import sys, openpyxl; b = openpyxl.load_workbook(sys.argv[1], read_only=True); "
                             "print(len(b.sheetnames), b.sheetnames[-1])",
                             (dir / "many.xlsx").string()});
    EXPECT_EQ(r.out, "1100 User-01099\n") << r.err;
}

TEST(XlsxWorkbook, AnOlderFileStaysUntilTheSave)
{
    TempDir dir;
    const auto path = dir / "kept.xlsx";
    writeFile(path, "older");
    {
        auto wb = XlsxWorkbook::create(path);
        ASSERT_TRUE(wb);
        wb->writeString(wb->addSheet("s"), 0, 0, "new");
        // Released unsaved (the export was refused half-way): the old file stays, no temporary.
    }
    EXPECT_EQ(readFile(path), "older");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A folder that does not exist: no workbook, and the reason.
    EXPECT_FALSE(XlsxWorkbook::create(dir / "missing" / "x.xlsx"));
    EXPECT_FALSE(XlsxWorkbook::lastCreateError().isEmpty());
}
