// Printing the list to PDF, read back with pdftotext and pdfinfo: page counts, the page frame's
// texts, marked rows, the month reports printed after one dialog, cancel, and the preview.
#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/PrintLayout.h"
#include "monitor/ui/CMsgView.h"
#include "tests/monitor/ScriptedPrint.h"

#include "platform/Clock.h"

#include <QDialog>
#include <QHeaderView>
#include <QImage>
#include <QPageSize>
#include <QPrinter>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>

using namespace monitortest;

namespace {

// Hands a printing view the other views of the fixture, which is how one month report finds its
// siblings. The pointers are borrowed; the unique_ptr returned to the test owns each view.
struct Host : RecordingHost {
    std::vector<CMsgView*> views;
    std::vector<CMsgView*> listViews() override { return views; }
};

// What a view needs around it. The views keep pointers into these members, so a test declares its
// Fixture before them and the views go first. Site comes first among the members because its
// constructor sets up the application, the settings store and the texts.
struct Fixture {
    Site site;
    Host host;
    MemoryUserDirectory users;
    MemoryAttendanceTables tables;
    ScriptedPrint print;
    // Builds a view on the 5 March 2024 document and registers it with the host. `rows` counts
    // made-up rows added after OnInitialUpdate, on top of what the document itself gives: view(0,
    // 0) is empty in a fresh folder, but holds two rows once two events of that day are written.
    std::unique_ptr<CMsgView> view(int mode, int rows)
    {
        MonitorEnv e;
        e.store.serverFolder = site.folder();
        e.decoder.userCapacity = 1000;
        e.decoder.users = &users;
        e.decoder.dataFolder = site.folder();
        e.host = &host;
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = site.folder();
        de.userCapacity = 1000;
        de.users = &users;
        de.tables = &tables;
        auto doc = std::make_unique<CMsgDoc>(de, mode);
        EXPECT_TRUE(doc->OnOpenDocument(site.folder() + "20240305.msg"));
        auto v = std::make_unique<CMsgView>(e, std::move(doc));
        // A fixed row height keeps the page arithmetic independent of the platform's font: 25 is
        // the height for which rowsPerPage expects 38.
        v->verticalHeader()->setDefaultSectionSize(25);
        v->OnInitialUpdate();
        for (int r = 0; r < rows; ++r)
            v->list().appendText({QString::asprintf("r%03d", r), QStringLiteral("08:00:00")});
        host.views.push_back(v.get());
        return v;
    }
    QString pdf(const char* name) const { return site.folder() + name; }
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller still gets whatever output there was.
std::string run(std::vector<std::string> args)
{
    const auto r = testsupport::run(args);
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out;
}
std::string text(const QString& pdf) { return run({"pdftotext", "-layout", pdf.toStdString(), "-"}); }
std::string info(const QString& pdf) { return run({"pdfinfo", pdf.toStdString()}); }
// The offset 6 is the length of "Pages:", and stoi skips the blanks after it. Without that line
// the result is -1, so a comparison fails instead of stoi throwing.
int pages(const QString& pdf)
{
    const std::string i = info(pdf);
    const auto at = i.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(i.substr(at + 6));
}

}  // namespace

TEST(PrintLayout, PagesAndDates)
{
    using namespace printlayout;
    // 1000 / 25 would be 40 rows; the expected 38 leaves two row heights of the page without list
    // rows.
    EXPECT_EQ(38, rowsPerPage(-1000, 25));
    EXPECT_EQ(1, rowsPerPage(-1000, 2000));  // a row taller than the page
    // A height of zero must give one row as well, not a division by zero.
    EXPECT_EQ(1, rowsPerPage(-1000, 0));
    const struct {
        // The edges of rounding up: 76 rows fill two pages of 38 exactly, 77 open a third, and no
        // rows still count as one page.
        int rows, perPage, pages;
    } counts[] = {{100, 38, 3}, {76, 38, 2}, {75, 38, 2}, {77, 38, 3}, {1, 38, 1}, {0, 38, 1}, {5, 1, 5}};
    for (const auto& c : counts)
        EXPECT_EQ(c.pages, pageCount(c.rows, c.perPage)) << c.rows;
    platform::LocalTime t;
    t.year = 2024, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9;
    const struct {
        // With the flag true the year is counted from 1911, so 2024 prints as 113. The comparison
        // is exact, blanks included: date forms 3, 6 and 9 have two blanks before the time, the
        // others three.
        int yymmdd, hhmm;
        bool gregorian;
        const char* text;
    } dates[] = {{0, 0, true, "113/03/05   14:07"}, {0, 0, false, "24/03/05   14:07"}, {1, 1, false, "03/05/24   14:07:09"},
                 {2, 4, false, "05/03/24   14,07,09"}, {3, 2, false, "2024/03/05  14:07"}, {9, 3, false, "2024/03/05  14:07:09"},
                 {4, 0, true, "03/05/0113   14:07"}, {5, 0, false, "05/03/2024   14:07"}, {6, 0, false, "24/03/05  14:07"}};
    for (const auto& d : dates)
        EXPECT_EQ(d.text, dateTimeText(t, d.yymmdd, d.hhmm, d.gregorian).toStdString()) << d.yymmdd;
}

TEST(PrintList, PagesRowsAndTheFrame)
{
    Fixture f;
    platform::ManualClock clock;
    platform::LocalTime now;
    now.year = 2024, now.month = 3, now.day = 5, now.hour = 14, now.minute = 7;
    clock.set(now);
    platform::Registry& r = platform::Registry::instance();
    r.setInt("Settings", "CheckTime", 1);
    r.setInt("Settings", "GREGORIAN", 1);
    r.setInt("Settings", "YYMMDD", 0);
    r.setInt("Settings", "CheckLine1", 1);  // with an empty title: no line
    r.setInt("Settings", "CheckLine2", 1);
    r.setString("Settings", "TitleLine2", "Second title");

    auto v = f.view(0, 100);
    // This state is what puts the asterisk before r000 in the print; r001 keeps its state and must
    // come out without one.
    v->list().setState(0, 0x20);
    // The answer has to be queued before OnFilePrint, which takes it as the outcome of its print
    // dialog: a path prints to that file, std::nullopt cancels.
    f.print.answers.push_back(f.pdf("hundred.pdf"));
    v->OnFilePrint();
    EXPECT_EQ(38, v->rowsPerPage());
    // 100 rows make pages of 38, 38 and 24. The first ends with r037, so a row repeated across the
    // page break would show up there.
    EXPECT_EQ(3, pages(f.pdf("hundred.pdf")));
    std::filesystem::copy_file(f.site.dir / "hundred.pdf", testsupport::artifactsDir() / "print-hundred-rows.pdf",
                               std::filesystem::copy_options::overwrite_existing);
    // Letter paper, 8.5 by 11 inches at 72 points to the inch.
    EXPECT_NE(std::string::npos, info(f.pdf("hundred.pdf")).find("612 x 792 pts (letter)"));
    const std::string t = text(f.pdf("hundred.pdf"));
    for (const char* s : {"01 / 03", "02 / 03", "03 / 03", "*r000", "r001", "r099", "Index", "Station", "Name",
                          "Second title", "TRANSACTION RECORDS"})
        EXPECT_NE(std::string::npos, t.find(s)) << s;
    EXPECT_EQ(std::string::npos, t.find("*r001"));
    // The print time as drawn ("113/03/05   14:07"); the text layout gives its gap as one space.
    const size_t date = t.find("113/03/05 ");
    ASSERT_NE(std::string::npos, date) << t.substr(0, 300);
    // Offset 9 is the first blank after the nine characters of the date; skipping blanks from
    // there finds the time whatever the width of the gap.
    EXPECT_EQ("14:07", t.substr(t.find_first_not_of(' ', date + 9), 5));
    // Each row once.
    EXPECT_EQ(t.find("r037"), t.rfind("r037"));

    auto w = f.view(0, 76);
    f.print.answers.push_back(f.pdf("seventysix.pdf"));
    w->OnFilePrint();
    EXPECT_EQ(2, pages(f.pdf("seventysix.pdf")));
    EXPECT_NE(std::string::npos, text(f.pdf("seventysix.pdf")).find("02 / 02"));

    // An empty list: no dialog, no file.
    auto empty = f.view(0, 0);
    empty->OnFilePrint();
    // Still the two dialogs of the lists printed above.
    EXPECT_EQ(2, f.print.asked);
}

TEST(PrintList, MonthReportsAfterOneDialog)
{
    Fixture f;
    auto a = f.view(2, 0), b = f.view(2, 0), c = f.view(2, 0);
    auto daily = f.view(0, 3);
    // No rows were added, so these come from the month report itself. They matter because an empty
    // list would return before any dialog.
    ASSERT_GT(a->list().rowCount(), 0);
    f.print.answers.push_back(std::nullopt);
    a->OnFilePrint();
    EXPECT_EQ(1, f.print.asked);
    EXPECT_TRUE(a->printCancelled());
    EXPECT_FALSE(std::filesystem::exists(f.site.dir / "month.pdf"));

    f.print.answers.push_back(f.pdf("month.pdf"));
    a->OnFilePrint();
    // One more dialog than after the cancel, although three reports are printed.
    EXPECT_EQ(2, f.print.asked);
    // The first report takes the chosen name; the following ones get a running number before the
    // extension.
    for (const char* name : {"month.pdf", "month-2.pdf", "month-3.pdf"}) {
        ASSERT_TRUE(std::filesystem::exists(f.site.dir / name)) << name;
        EXPECT_NE(std::string::npos, text(f.pdf(name)).find("01 / 01")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(f.site.dir / "month-4.pdf"));  // the daily list is not a month report
}

TEST(PrintList, PreviewShowsFacingPages)
{
    Fixture f;
    auto v = f.view(0, 60);
    // The preview is modal and OnFilePrintPreview does not return until it closes, so the timer
    // must be running beforehand. It polls until the dialog is the active modal widget.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Stopped before processEvents below, which could otherwise deliver another timeout
            // and enter this handler again.
            timer->stop();
            timer->deleteLater();
            d->resize(1000, 700);
            QApplication::processEvents();
            const QImage img = d->grab().toImage();
            EXPECT_FALSE(img.isNull());
            img.save(QString::fromStdString((testsupport::artifactsDir() / "print-preview.png").string()));
            // Closes the dialog, which lets OnFilePrintPreview return; 60 rows then give two
            // pages, 38 and 22.
            d->reject();
        }
    });
    timer->start(50);
    v->OnFilePrintPreview();
    EXPECT_EQ(2, v->pageCount());
}

TEST(PrintList, FirstTitleOnlyWhenCheckedAndNotEmpty)
{
    Fixture f;
    platform::Registry& r = platform::Registry::instance();
    // Text extraction may put blanks between the letters or words of a title, so all white space
    // is removed before searching. The cast is needed because isspace is undefined for negative
    // char values.
    auto squeezed = [](std::string t) {
        t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                t.end());
        return t;
    };
    const struct {
        int check;
        const char* title;
        bool shown;
    } cases[] = {{1, "", false}, {0, "Headline", false}, {1, "Headline", true}};
    int n = 0;
    for (const auto& c : cases) {
        r.setInt("Settings", "CheckLine1", c.check);
        r.setString("Settings", "TitleLine1", c.title);
        auto v = f.view(0, 3);
        // A file of its own for each case (title.pdf1, title.pdf2 and so on), so that no case
        // reads the output of an earlier one.
        const QString pdf = f.pdf("title.pdf") + QString::number(++n);
        f.print.answers.push_back(pdf);
        v->OnFilePrint();
        const std::string t = squeezed(text(pdf));
        EXPECT_EQ(c.shown, t.find("Headline") != std::string::npos) << c.check << " " << c.title;
        EXPECT_NE(std::string::npos, t.find("TRANSACTIONRECORDS"));
    }
}

TEST(PrintList, EventColumnsFitThePageAndTheTitleIsTheShownDay)
{
    Fixture f;
    // Two days of events; the list shows the 5th.
    f.site.write(R"({"op": "append", "records": [
        {"code": 17, "time": "2024-03-04 09:15:00", "data": {"13": 0, "14": 128}}]})");
    f.site.write(R"({"op": "append", "records": [
        {"code": 17, "time": "2024-03-05 09:15:00", "data": {"13": 0, "14": 128}},
        {"code": 11, "time": "2024-03-05 09:16:00", "data": {"12": 5, "15": 192}}]})");
    auto v = f.view(0, 0);
    // Only the two events of the 5th, not the one written for the 4th.
    ASSERT_EQ(2, v->list().rowCount());
    // The day step sets the shared date to the 4th; this window still shows the 5th.
    v->OnPreviousDay();
    f.print.answers.push_back(f.pdf("events.pdf"));
    v->OnFilePrint();
    std::filesystem::copy_file(f.site.dir / "events.pdf", testsupport::artifactsDir() / "print-event-columns.pdf",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string t = text(f.pdf("events.pdf"));
    for (const char* s : {"TRANSACTION RECORDS", "2024/03/05", "Status", "Detail", "(M17)**Alarming**", "Force Entrance",
                          "(M11)Normal Access"})
        EXPECT_NE(std::string::npos, t.find(s)) << s << "\n" << t;
    EXPECT_EQ(std::string::npos, t.find("2024/03/04"));
    // Every word of the list lies inside the page (612 points wide); the page number at the
    // foot is right-aligned on the page's edge.
    const std::string boxes = run({"pdftotext", "-bbox", f.pdf("events.pdf").toStdString(), "-"});
    double right = 0;
    // Walks the word boxes by their right edge; 6 is the length of xMax=" and yMax follows it in
    // the same element. Heights are measured from the top, so the limit of 700 on a 792 point page
    // leaves out the page number at the foot.
    for (size_t at = boxes.find("xMax=\""); at != std::string::npos; at = boxes.find("xMax=\"", at + 1)) {
        const double yMax = std::stod(boxes.substr(boxes.find("yMax=\"", at) + 6));
        if (yMax < 700)
            right = std::max(right, std::stod(boxes.substr(at + 6)));
    }
    // The lower bound catches columns squeezed to the left, or a page with no words, where `right`
    // stays 0.
    EXPECT_GT(right, 400.0);
    EXPECT_LT(right, 612.0);
    // The blue column headers reach into the right quarter of the rendered page, not past it.
    run({"pdftoppm", "-r", "100", "-png", "-singlefile", f.pdf("events.pdf").toStdString(),
         (f.site.dir / "events").string()});
    // pdftoppm adds .png to the name it was given, and -singlefile keeps a page number out of it.
    const QImage img(f.site.folder() + "events.png");
    ASSERT_FALSE(img.isNull());
    int blueRight = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Blue must exceed both other channels clearly, so black, grey and white, whose
            // channels are equal, do not count.
            if (c.blue() - std::max(c.red(), c.green()) > 60)
                blueRight = std::max(blueRight, x);
        }
    // At 100 dots per inch the page is 850 pixels wide, so the last blue pixel must lie beyond 637
    // and before 849. Without any blue the -1 fails here.
    EXPECT_GT(blueRight, img.width() * 3 / 4);
    EXPECT_LT(blueRight, img.width() - 1);
}
