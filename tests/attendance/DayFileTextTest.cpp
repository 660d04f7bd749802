// Day files to text: the days the conversion tries, the names of its files, and its lines
// against Python's %-formatting in CP1252 and CP950; then the list's command over day files
// the stand-in writes.
#include "attendance/DayFileText.h"

#include "monitor/ui/CMsgView.h"

#include "core/CommandTable.h"

#include "platform/gui/Choosers.h"

#include "tests/common/TestSupport.h"
#include "tests/monitor/MonitorTestSupport.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

using report::Day;
using namespace testsupport;

namespace {

// The format widths are minimums counted in characters, before encoding: a three-character name in
// a %-15s column gets 12 spaces even where its characters take two bytes each in CP950. A row is
// padded with empty cells and cut to n, so rows of any length fit. Each row ends in two line ends,
// one from the format and one from the join. Bytes go to sys.stdout.buffer so that Python
// translates no line end, and a character the codec lacks becomes "?".
const char* kPeer = R"(
import json, sys
job = json.loads(open(sys.argv[1], encoding='utf-8').read())
M = '%-5s,%-8s,%-15s,%-6s,%-15s,%-10s,%-10s,%-26s,%-20s,%-12s\r\n'
D = ',%-6s ,%-15s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s ,%-6s\r\n'
fmt, n = (M, 10) if job['mode'] == 0 else (D, 19)
text = ''.join(fmt % tuple((r + [''] * n)[:n]) + '\r\n' for r in job['rows'])
sys.stdout.buffer.write(text.encode(job['codec'], errors='replace'))
)";

// Passes the rows through job.json in dir, replacing the one of an earlier call. A failing script
// is reported with its error output, and whatever it printed is still returned.
std::string pythonText(const TempDir& dir, int mode, const char* codec, const std::vector<QStringList>& rows)
{
    QJsonArray a;
    for (const QStringList& r : rows)
        a.append(QJsonArray::fromStringList(r));
    QJsonObject job;
    job["mode"] = mode;
    job["codec"] = codec;
    job["rows"] = a;
    writeFile(dir / "job.json", QJsonDocument(job).toJson().toStdString());
    const RunResult r = run({python(), "-c", kPeer, (dir / "job.json").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The days are compared as text because the walk also gives days no calendar has, such as
// 2023-02-30, which a date type would refuse.
std::vector<std::string> walk(Day from, Day to)
{
    std::vector<std::string> days;
    for (const Day& d : report::dayWalk(from, to))
        days.push_back(QString::asprintf("%04d-%02d-%02d", d.year, d.month, d.day).toStdString());
    return days;
}

}  // namespace

TEST(DayFileText, WalkTakesEveryMonthAsThirtyOneDays)
{
    using V = std::vector<std::string>;
    // Both ends of the range are included: January 30 to February 2 gives four days.
    EXPECT_EQ(walk({2024, 1, 30}, {2024, 2, 2}), (V{"2024-01-30", "2024-01-31", "2024-02-01", "2024-02-02"}));
    EXPECT_EQ(walk({2023, 2, 27}, {2023, 3, 1}),
              (V{"2023-02-27", "2023-02-28", "2023-02-29", "2023-02-30", "2023-02-31", "2023-03-01"}));
    // A range whose ends are equal is one day, not none.
    EXPECT_EQ(walk({2024, 5, 6}, {2024, 5, 6}), (V{"2024-05-06"}));
    EXPECT_EQ(walk({2023, 12, 31}, {2024, 1, 1}), (V{"2023-12-31", "2024-01-01"}));
    EXPECT_EQ(report::dayTextName(0, {2024, 1, 5}), "MSG20240105.TXT");
    EXPECT_EQ(report::dayTextName(1, {2024, 1, 5}), "DUT20240105.TXT");
    // Just modes 0 and 1 have day text files; an empty name stands for the others.
    for (int mode : {2, 3, 4, 5, 6, 7})
        EXPECT_TRUE(report::dayTextName(mode, {2024, 1, 5}).isEmpty()) << mode;
}

TEST(DayFileText, LinesEqualPythonFormatting)
{
    TempDir dir;
    for (const char* codec : {"cp1252", "cp950"}) {
        // Each name can be written in its own code page, so the comparison covers real multi-byte
        // or accented output and not replacement characters.
        const QString local = QString::fromUtf16(std::string(codec) == "cp950" ? u"\u6797\u5927\u660e" : u"Jos\u00e9");
        for (int mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << codec << " mode " << mode);
            // Both rows are shorter than either format. The 30 letters land in a column six wide,
            // which must push the rest of the line along and not be cut.
            std::vector<QStringList> rows = {{"1", "08:00:01", local, QString(30, QLatin1Char('w')), "x"},
                                             {local}};
            QStringList full;
            // Fills all 19 columns of mode 1 with 0, 1111 and so on up to 19998; in mode 0 just
            // the first ten, up to 9999, may appear.
            for (int c = 0; c < 19; ++c)
                full << QString::number(c * 1111);
            rows.push_back(full);
            // dayText may ask for a column the row does not have; the empty string given then
            // matches the peer's padding.
            const QString text = report::dayText(mode, int(rows.size()), [&](int r, int c) {
                return c < rows[size_t(r)].size() ? rows[size_t(r)][c] : QString();
            });
            QString error;
            ASSERT_TRUE(report::writeTextFile(QString::fromStdString((dir / "out.txt").string()), text,
                                              std::string(codec) == "cp950" ? 950 : 1252, &error));
            EXPECT_EQ(readFile(dir / "out.txt"), pythonText(dir, mode, codec, rows));
        }
    }
    // No rows give no text at all, not even a heading line.
    EXPECT_TRUE(report::dayText(0, 0, [](int, int) { return QString(); }).isEmpty());
}

TEST(DayFileText, CommandConvertsTheDaysThatHaveFiles)
{
    using namespace monitortest;
    Site site;
    const QString cwd = QDir::currentPath();
    site.write(R"({"op": "append", "records": [{"code": 11, "time": "2024-01-30 08:00:00"}]})");
    site.write(R"({"op": "append", "records": [{"code": 11, "time": "2024-01-31 08:00:00"}]})");
    site.write(R"({"op": "append", "records": [{"code": 11, "time": "2024-02-01 08:00:00"},
                                               {"code": 10, "time": "2024-02-01 09:30:00"}]})");
    writeFile(site.dir / "MSG20240201.TXT", "old");
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    MonitorEnv e;
    e.store.serverFolder = site.folder();
    e.decoder.userCapacity = 1000;
    e.decoder.users = &users;
    // The text files are looked for here, apart from the site folder that holds the day files and
    // that the document uses as its own data folder.
    e.decoder.dataFolder = site.folder() + "data/";
    std::filesystem::create_directories(site.dir / "data");
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = site.folder();
    de.userCapacity = 1000;
    de.users = &users;
    de.tables = &tables;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(site.folder() + "20240130.msg"));
    CMsgView view(e, std::move(doc));
    view.OnInitialUpdate();
    platform::Registry& reg = platform::Registry::instance();
    // The dialog is accepted below without a change, so these values are the range: January 30 to
    // February 2, four days of which the first three have records.
    for (auto [key, value] : std::initializer_list<std::pair<const char*, int>>{
             {"YearStr", 2024}, {"MonthStr", 1}, {"DayStr", 30}, {"YearEnd", 2024}, {"MonthEnd", 2}, {"DayEnd", 2}})
        reg.setInt("Settings", key, uint32_t(value));
    // Queued before the command because handleCommand does not return while its modal dialog is
    // open; the timer fires inside the dialog's own event loop and accepts it.
    QTimer::singleShot(50, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            d->grab().save(QString::fromStdString((artifactsDir() / "text-convert.png").string()));
            d->accept();
        }
    });
    EXPECT_TRUE(view.commandEnabled(cmd::FilesToText).value_or(false));
    EXPECT_TRUE(view.handleCommand(cmd::FilesToText));
    const auto data = site.dir / "data";
    EXPECT_TRUE(std::filesystem::exists(data / "MSG20240130.TXT"));
    EXPECT_TRUE(std::filesystem::exists(data / "MSG20240131.TXT"));
    // February 2 lies in the range but has no day file, so no text file may appear for it.
    EXPECT_FALSE(std::filesystem::exists(data / "MSG20240202.TXT"));
    // The list is left on its own day (a BackUp reopens it from its document); that day's file
    // holds the list's rows.
    EXPECT_EQ(QFileInfo(view.document().path()).fileName(), "20240130.msg");
    ASSERT_EQ(view.list().rowCount(), 1);
    std::vector<QStringList> rows;
    // The expected text is built from the cells the list shows after the conversion, ten for the
    // columns of mode 0, so file and list must agree.
    for (int r = 0; r < view.list().rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 10; ++c)
            cells << view.list().cellText(r, c);
        rows.push_back(cells);
    }
    EXPECT_EQ(readFile(data / "MSG20240130.TXT"), pythonText(site.dir, 0, "cp1252", rows));
    EXPECT_NE(readFile(data / "MSG20240201.TXT"), "old");
    EXPECT_EQ(QDir::currentPath(), cwd);
}

// The list's "Save To Text": the day's list to a workbook named after the day, read back by
// openpyxl; the month report's list is not exported.
TEST(DayFileText, ListSavesItsRowsThroughTheView)
{
    using namespace monitortest;
    Site site;
    site.write(R"({"op": "append", "records": [{"code": 11, "time": "2024-02-01 08:00:00"},
                                               {"code": 10, "time": "2024-02-01 09:30:00"}]})");
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    MonitorEnv e;
    e.store.serverFolder = site.folder();
    e.decoder.userCapacity = 1000;
    e.decoder.users = &users;
    e.decoder.dataFolder = site.folder();
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = site.folder();
    de.userCapacity = 1000;
    de.users = &users;
    de.tables = &tables;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    ASSERT_TRUE(doc->OnOpenDocument(site.folder() + "20240201.msg"));
    CMsgView view(e, std::move(doc));
    view.OnInitialUpdate();
    ASSERT_EQ(view.list().rowCount(), 2);
    platform::ScriptedChooserService chooser;
    // The answer has to be waiting before the command runs, since the command asks for the file
    // name while it is handled.
    chooser.answer(site.folder() + "day.xlsx");
    EXPECT_TRUE(view.commandEnabled(cmd::SaveToText).value_or(false));
    EXPECT_TRUE(view.handleCommand(cmd::SaveToText));
    ASSERT_EQ(chooser.requests().size(), 1u);
    // The proposed name has the day but no extension.
    EXPECT_EQ(chooser.requests()[0].start, site.folder() + "MSG20240201");
    // The first row is the heading, so rows[1][2] is the third cell of the first record.
    const char* script = R"(
import io, sys, openpyxl
ws = openpyxl.load_workbook(io.BytesIO(open(sys.argv[1], 'rb').read()), read_only=True).worksheets[0]
rows = list(ws.iter_rows(values_only=True))
print(ws.title, len(rows), rows[0][0] is not None, rows[1][2] is not None)
)";
    const RunResult r = run({python(), "-c", script, (site.dir / "day.xlsx").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Three rows are the heading and the two records; the sheet's title is the day without the
    // "MSG" prefix.
    EXPECT_EQ(r.out, "20240201 3 True True\n");
    for (int c = 0; c < 3; ++c)
        EXPECT_FALSE(view.list().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty());

    auto monthDoc = std::make_unique<CMsgDoc>(de, 2);
    CMsgView month(e, std::move(monthDoc));
    // value_or(true) makes a view that gives no answer fail here, just as value_or(false) does
    // where the command must be enabled.
    EXPECT_FALSE(month.commandEnabled(cmd::SaveToText).value_or(true));
    EXPECT_FALSE(month.commandEnabled(cmd::FilesToText).value_or(true));
}
