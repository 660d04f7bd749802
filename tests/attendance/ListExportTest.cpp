// The list export against Python: text lines equal Python's %-formatting of the same cells,
// encoded by Python's codecs; workbooks are read back by openpyxl. The command around it is
// driven through scripted choosers and message boxes.
#include "attendance/ListExport.h"
#include "attendance/reportui/ReportCommands.h"

#include "platform/gui/Choosers.h"
#include "platform/Log.h"
#include "platform/XlsxWorkbook.h"
#include "platform/MessageService.h"

#include "tests/common/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

using report::ListExport;
using namespace testsupport;

namespace {

// The Python side: the formats of each mode written out here, from the table of the list
// export, not from our code. "%06s" has no zero fill for strings in Python: the cell is
// filled first and formatted with "%s".
const char* kPeer = R"(
import json, sys
job = json.loads(open(sys.argv[1], encoding='utf-8').read())
M = '%-5s,%-8s,%-15s,%-6s,%-15s,%-10s,%-10s,%-26s,%-20s,%-12s'
D = ','.join(['%-6s', '%-15s'] + ['%-6s'] * 17)
formats = {
    0: (10, M, M), 4: (10, M, M),
    1: (19, D, D[:-5] + ', %-6s'),
    3: (35, '%-6s,%-16s,%-16s,%-16s,%-12s' + ',%-6s' * 30, None),
    5: (8, '%-12s,%-10s,%-20s,%-10s,%-20s,%-35s,%-35s,%-20s', None),
    6: (6, '%-6s,%-35s,%-6s,%-6s,%-6s,%-6s', None),
    7: (14, '%-6s,%s,%-12s,%-16s,%-12s,%-10s,%-8s,%-8s,%-6s,%-8s,%-8s,%-8s,%-8s,%-8s', None),
}
n, row, title = formats[job['mode']]
title = title or row
def fields(cells):
    cells = (cells + [''] * n)[:n]
    if job['mode'] == 7:
        cells[1] = cells[1].rjust(6, '0')
    return tuple(cells)
text = title % fields(job['titles']) + '\r\n'
for r in job['rows']:
    text += row % fields(r) + '\r\n'
sys.stdout.buffer.write(text.encode(job['codec'], errors='replace'))
)";

struct Table {
    QStringList titles;
    std::vector<QStringList> rows;
    ListExport::Cell cell() const
    {
        return [this](int r, int c) { return c < rows[size_t(r)].size() ? rows[size_t(r)][c] : QString(); };
    }
};

std::string pythonText(const TempDir& dir, int mode, const char* codec, const Table& t)
{
    QJsonArray rows;
    for (const QStringList& r : t.rows)
        rows.append(QJsonArray::fromStringList(r));
    const QJsonObject job{{"mode", mode}, {"codec", codec}, {"titles", QJsonArray::fromStringList(t.titles)},
                          {"rows", rows}};
    writeFile(dir / "job.json", QJsonDocument(job).toJson().toStdString());
    const RunResult r = run({python(), "-c", kPeer, (dir / "job.json").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// One line per sheet: "name|cell,cell;cell,..." (openpyxl's None as "").
std::string openpyxlRead(const std::filesystem::path& path)
{
    const char* script = R"(
import io, sys, openpyxl
book = openpyxl.load_workbook(io.BytesIO(open(sys.argv[1], 'rb').read()), read_only=True)
for ws in book.worksheets:
    rows = [','.join('' if c is None else str(c) for c in row) for row in ws.iter_rows(values_only=True)]
    print(ws.title + '|' + ';'.join(rows))
)";
    const RunResult r = run({python(), "-c", script, path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

Table sample(int columns, const QString& local)
{
    Table t;
    for (int c = 0; c < columns; ++c)
        t.titles << QStringLiteral("T%1").arg(c);
    QStringList full, shortRow, longRow;
    for (int c = 0; c < columns; ++c)
        full << (c == 1 ? QStringLiteral("12") : QStringLiteral("c%1").arg(c));
    shortRow << local << QStringLiteral("7");  // the rest of the row is missing
    longRow << QString(40, QLatin1Char('L')) << QStringLiteral("1234567") << local + QStringLiteral(" whole cell text");
    t.rows = {full, shortRow, longRow};
    return t;
}

}  // namespace

TEST(ListExport, TextOfEveryModeEqualsPythonFormatting)
{
    TempDir dir;
    struct CodePage {
        int number;
        const char* codec;
        QString local;
        uint64_t rowsLost;  // rows whose text the code page lacks: written as '?', counted
    } pages[] = {{1252, "cp1252", QString::fromUtf16(u"Jos\u00e9 M\u00fcller"), 0},
                 {950, "cp950", QString::fromUtf16(u"\u6797\u5927\u660e"), 0},
                 {1252, "cp1252", QString::fromUtf16(u"\u6797\u5927\u660e"), 2}};
    for (const CodePage& cp : pages) {
        for (int mode : {0, 1, 3, 4, 5, 6, 7}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << cp.codec);
            const Table t = sample(ListExport::columns(mode), cp.local);
            const auto path = dir / "list.txt";
            const ListExport::Result r =
                ListExport::write(q(path), mode, "x", t.titles, int(t.rows.size()), t.cell(), cp.number);
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            EXPECT_EQ(readFile(path), pythonText(dir, mode, cp.codec, t));
            EXPECT_EQ(r.rowsNotInCodePage, cp.rowsLost);
            EXPECT_EQ(r.codePage, cp.number);
        }
    }
    // The fixed points the lines must show.
    const QStringList insurance{"1", "12"};
    EXPECT_TRUE(ListExport::line(7, insurance, false).startsWith("1     ,000012,"));
    QStringList duty;
    for (int c = 0; c < 19; ++c)
        duty << QString::number(c);
    EXPECT_TRUE(ListExport::line(1, duty, true).endsWith(", 18    "));
    EXPECT_TRUE(ListExport::line(1, duty, false).endsWith("17    ,18    "));
    EXPECT_EQ(ListExport::columns(2), 0);
}

TEST(ListExport, EmptyListGivesTheTitleOnly)
{
    TempDir dir;
    Table t = sample(10, "x");
    t.rows.clear();
    ASSERT_TRUE(ListExport::write(q(dir / "e.txt"), 0, "s", t.titles, 0, t.cell(), 1252).ok);
    EXPECT_EQ(readFile(dir / "e.txt"), pythonText(dir, 0, "cp1252", t));
    ASSERT_TRUE(ListExport::write(q(dir / "e.xlsx"), 0, "20240305", t.titles, 0, t.cell()).ok);
    EXPECT_EQ(openpyxlRead(dir / "e.xlsx"), "20240305|T0,T1,T2,T3,T4,T5,T6,T7,T8,T9\n");
}

TEST(ListExport, DefaultNamesAndSheetsByMode)
{
    const ListExport::Dates d{2024, 3, 1, 2024, 3, 31};
    const ListExport::Dates m{2024, 1, 5, 2024, 3, 9};
    struct Case {
        int mode;
        ListExport::Dates dates;
        const char* file;
        const char* sheet;
    } cases[] = {
        {0, d, "MSG20240305", "20240305"},         {1, d, "DUT20240305", "20240305"},
        {3, d, "SUM20240301_20240331", "20240301_20240331"}, {4, d, "MSG20240301_20240331", "20240301_20240331"},
        {5, m, "SCH202401_202403", "202401_202403"}, {6, d, "REP20240305", "20240305"},
        {7, m, "INS202401_202403", "202401_202403"},
    };
    for (const Case& c : cases) {
        const ListExport::Names n = ListExport::names(c.mode, "/srv/events/20240305.msg", c.dates);
        EXPECT_EQ(n.file, c.file) << c.mode;
        EXPECT_EQ(n.sheet, c.sheet) << c.mode;
    }
    for (const char* name : {"a.xlsx", "a.XLS", "a.Xlsx", "a.xls"})
        EXPECT_TRUE(ListExport::isWorkbook(name)) << name;
    for (const char* name : {"a", "a.txt", "a.csv", "a.xlsx.txt", "xlsx"})
        EXPECT_FALSE(ListExport::isWorkbook(name)) << name;
}

TEST(ListExport, WorkbookUnderAnXlsNameIsReadByOpenpyxl)
{
    TempDir dir;
    Table t;
    t.titles = {"No", "Card", "Name"};
    t.rows = {{"1", "000012", QString::fromUtf16(u"\u6797\u5927\u660e")}, {"2", "", "  padded  "}, {"3"}};
    const auto path = dir / "report.XLS";
    const ListExport::Result r = ListExport::write(q(path), 6, "20240305", t.titles, 3, t.cell());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.rowsLeftOut, 0u);
    // Empty cells are not written: openpyxl's rows end at the last written column.
    EXPECT_EQ(openpyxlRead(path), "20240305|No,Card,Name;1,000012,\xe6\x9e\x97\xe5\xa4\xa7\xe6\x98\x8e;"
                                  "2,,  padded  ;3,,\n");
}

TEST(ListExport, RowsPastTheSheetAreCounted)
{
    TempDir dir;
    const int rows = int(platform::XlsxWorkbook::kMaxRows) + 2;  // title row + 1,048,577 rows
    const ListExport::Result r = ListExport::write(q(dir / "big.xlsx"), 6, "big", {"A"}, rows,
                                                   [](int, int c) { return c == 0 ? QStringLiteral("x") : QString(); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.rowsLeftOut, 3u);
}

// A failing write (the file size limit stands in for a full or read-only disk, since the tests
// may run as root) keeps the old file, tells the reason once, and a cancel writes nothing.
TEST(ListExport, CommandKeepsTheOldFileOnFailureAndCancelWritesNothing)
{
    TempDir dir;
    platform::ScriptedChooserService chooser;
    platform::ScriptedMessageService boxes;
    QStringList notices;
    platform::setLogSink([&](const QString& category, const QString&) {
        if (category == "notice")
            notices << category;
    });
    Table t = sample(10, "x");
    for (int i = 0; i < 200; ++i)
        t.rows.push_back({QString::number(i), QString(30, QLatin1Char('y'))});
    report::ListSnapshot list;
    list.mode = 0;
    list.documentPath = "/srv/20240305.msg";
    list.dataFolder = q(dir.path());
    list.titles = t.titles;
    list.rows = int(t.rows.size());
    list.cell = t.cell();

    chooser.cancel();
    EXPECT_FALSE(report::saveListToFile(nullptr, list));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(boxes.boxes().empty());
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].start, q(dir / "MSG20240305"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    for (const char* name : {"old.txt", "old.xlsx"}) {
        SCOPED_TRACE(name);
        boxes.clear();
        notices.clear();
        writeFile(dir / name, "old contents");
        chooser.answer(q(dir / name));
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit was{};
        getrlimit(RLIMIT_FSIZE, &was);
        rlimit small = was;
        small.rlim_cur = 2000;
        setrlimit(RLIMIT_FSIZE, &small);
        const bool written = report::saveListToFile(nullptr, list);
        setrlimit(RLIMIT_FSIZE, &was);
        EXPECT_FALSE(written);
        EXPECT_EQ(readFile(dir / name), "old contents");
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_TRUE(boxes.boxes()[0].text.contains(QString::fromStdString(name)));
        EXPECT_EQ(notices.size(), 1);  // told before the write, whatever its outcome
    }
    // Nothing but the old files is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 2u);

    // And a bare name takes the chosen filter's extension: text under the text entry, a
    // workbook under the first (Excel) entry, which a plain answer leaves chosen.
    boxes.clear();
    chooser.answer(platform::ChooserService::SaveChoice{q(dir / "plain"), "Output text file(*.txt) (*.txt)"});
    EXPECT_TRUE(report::saveListToFile(nullptr, list));
    EXPECT_TRUE(readFile(dir / "plain.txt").starts_with("T0   ,T1      ,"));
    chooser.answer(q(dir / "book"));
    EXPECT_TRUE(report::saveListToFile(nullptr, list));
    EXPECT_TRUE(readFile(dir / "book.xlsx").starts_with("PK"));
    EXPECT_FALSE(std::filesystem::exists(dir / "plain"));
    EXPECT_FALSE(std::filesystem::exists(dir / "book"));
    EXPECT_TRUE(boxes.boxes().empty());
    platform::setLogSink({});
}
