// What the operator feels, with 50,000 users and a day file (or, in SQL mode, a day of the event
// table) of 1,000,000 records for today, in File System Mode and in SQL mode:
//
//  1. start-up to the first live row: from the spawn of the client process to the row of the
//     first event written after it (an event is written every 1/rate s from the spawn on), shown
//     in today's list; the limit is the start-up to the shown main frame less the time spent
//     opening today's list (the same process, so the same data and load) plus one plain read
//     of the day's records by a plain program;
//  2. opening today's list (the whole open of the list window during start-up) beside that
//     plain read: Python open/read of the day file, decoding nothing; in SQL mode the mariadb
//     client running the reader's SELECT of the day's rows into /dev/null;
//  3. scrolling the list from its top one page at a time (Page Down, each page painted):
//     pages a second and, in SQL mode, the user look-ups the server saw (its general log,
//     statements on the user table) per second and per page;
//  4. the user editor's data search for one user's name over 50,000 users, driven the
//     operator's way (the "User Card" menu entry, the text typed into the search field, the
//     search button clicked) beside a plain scan of the users file by Python (the name field of
//     every record decoded and compared, ignoring case); in SQL mode beside the mariadb client
//     running a SELECT on the name.
//
// The client runs as a child process of this one (the same executable with --child), so that
// its start is a process start and its peak memory (VmHWM) is the client's alone. The peers are
// whole processes too; their peak memory is their own maximum resident size.
//
//   operator_bench [--users 50000] [--records 1000000] [--modes "file sql"] [--rate 10]
//                  [--scroll-seconds 30] [--pairs 1]
//
// Each pair runs every mode once, each run with its own peers measured just before it, the
// modes in turn (every second pair starting with the other mode). Prints one markdown row per
// figure and run:
//   | figure | value | ours peak MiB | peer peak MiB | load start | load end |
// and at the end one FIGURE line per comparison for bench/run-all.sh (bench/common/PairedRatio.h):
// the median over the pairs of each run's ratio (opening and search: the peer's time / ours; the
// first live row: its time / its limit; scrolling: SQL mode's pages a second / File System
// Mode's of the same pair), so that no ratio sets a quiet stretch against a busy one.
// Figures only; the records are built by bench/operator/operator_fixture.py (Python struct) and,
// in SQL mode, by the server itself from a sequence.
#include "app/Subsystems.h"
#include "bench/common/MariaDbServer.h"
#include "bench/common/PairedRatio.h"
#include "bench/common/PeakMemory.h"
#include "bench/common/Shell.h"
#include "bench/common/StandinServer.h"
#include "core/CClientApp.h"
#include "core/OdbcSession.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "monitor/ui/CMsgView.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kTarget = "Zephyrine Quorn";  // the name of the last user, searched for
const char* const kDatabase = "operator_bench";

int64_t wallNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string load1()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

std::map<std::string, std::string> options(int argc, char** argv)
{
    std::map<std::string, std::string> o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0)
            continue;
        if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
            o[a.substr(2)] = argv[++i];
        else
            o[a.substr(2)] = std::string(1, '1');
    }
    return o;
}

std::string get(const std::map<std::string, std::string>& o, const std::string& k, const std::string& dflt = {})
{
    auto it = o.find(k);
    return it == o.end() ? dflt : it->second;
}

// ---- The client (child process) --------------------------------------------------------------

void say(const std::string& key, const std::string& value)
{
    std::printf("M %s %s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}
void say(const std::string& key, double value) { say(key, std::to_string(value)); }

struct BenchRunner : ClientRunner {
    bool sql = false;
    std::string dsn, user, password;
    int64_t openBegin = 0, openEnd = 0, shown = 0;

    BenchRunner() : ClientRunner(app::subsystems()) {}
    int setupOdbcDataSource(CClientApp& app) override
    {
        if (!sql)
            return ClientRunner::setupOdbcDataSource(app);
        OdbcSession& s = app.odbc();
        s.SetDataSourceName(QString::fromStdString(dsn));
        s.SetDatabaseName(kDatabase);
        return s.Connect(QString::fromStdString(user), QString::fromStdString(password));
    }
    void openEventFile(const QString& path) override
    {
        openBegin = wallNs();
        ClientRunner::openEventFile(path);
        openEnd = wallNs();
    }
    void showMainFrame() override
    {
        ClientRunner::showMainFrame();
        QApplication::processEvents();  // painted
        shown = wallNs();
    }
};

bool waitUntil(const std::function<bool()>& done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The entry of the menu bar (sub-menus included) the operator reads as text; each menu is
// opened (aboutToShow) first, as a click on it would.
QAction* menuEntry(QMenuBar* bar, const QString& text)
{
    std::function<QAction*(QMenu*)> walk = [&](QMenu* menu) -> QAction* {
        emit menu->aboutToShow();
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            if (a->menu()) {
                if (QAction* found = walk(a->menu()))
                    return found;
                continue;
            }
            QString shown = a->text().section(QLatin1Char('\t'), 0, 0);
            shown.remove(QLatin1Char('&'));
            if (shown.trimmed() == text)
                return a;
        }
        return nullptr;
    };
    for (QAction* a : bar->actions())
        if (a->menu())
            if (QAction* found = walk(a->menu()))
                return found;
    return nullptr;
}

int runClient(const std::map<std::string, std::string>& o, int argc, char** argv)
{
    const int64_t t0 = std::stoll(get(o, "t0", "0"));
    const bool sql = get(o, "mode") == "sql";
    const fs::path site = get(o, "site");
    const double scrollSeconds = std::atof(get(o, "scroll-seconds", "30").c_str());
    const std::string sqlClient = get(o, "sqlclient");
    const bool warmup = o.count("warmup") != 0;
    const std::string loadStart = load1();

    QApplication app(argc, argv);
    platform::Registry::setInstancePath(site / "registry.ini");
    platform::setLogSink([](const QString&, const QString&) {});
    platform::LoggingMessageService quiet;
    BenchRunner runner;
    runner.sql = sql;
    runner.dsn = get(o, "dsn");
    runner.user = get(o, "user");
    runner.password = get(o, "password");
    if (!runner.start({"tandreviel", "tandreviel"})) {
        std::fprintf(stderr, "the client did not start\n");
        return 1;
    }
    if (warmup) {
        runner.finish();
        say("warm", 1);
        return 0;
    }
    CMsgView* view = runner.frame()->mdiArea()->findChild<CMsgView*>();  // today's list
    if (!view) {
        std::fprintf(stderr, "no event list open\n");
        runner.finish();
        return 1;
    }
    // A row is the live event's when it carries the writer's mark: the write time in bytes
    // 70-77 of a day file's record, "OPB" in bytes 31-33 of a record rebuilt from the table.
    auto live = [&](int row) {
        const uint8_t* rec = view->list().record(row);
        if (!rec)
            return false;
        if (sql)
            return std::memcmp(rec + 31, "OPB", 3) == 0;
        int64_t stamp = 0;
        std::memcpy(&stamp, rec + 70, 8);
        return stamp != 0;
    };
    int64_t firstLive = 0;
    const int loaded = view->list().rowCount();
    for (int r = loaded - 1; r >= std::max(0, loaded - 5000) && !firstLive; --r)
        if (live(r))
            firstLive = runner.shown ? runner.shown : wallNs();  // in the list the frame showed
    auto c = QObject::connect(&view->list(), &QAbstractItemModel::rowsInserted,
                              [&](const QModelIndex&, int first, int last) {
                                  for (int r = first; r <= last && !firstLive; ++r)
                                      if (live(r))
                                          firstLive = wallNs();
                              });
    if (!waitUntil([&] { return firstLive != 0; }, 600)) {
        std::fprintf(stderr, "no live row within 600 s\n");
        runner.finish();
        return 1;
    }
    QApplication::processEvents();  // the row painted
    QObject::disconnect(c);
    say("first_live_ms", double(firstLive - t0) / 1e6);
    say("shown_ms", double(runner.shown - t0) / 1e6);
    say("open_ms", double(runner.openEnd - runner.openBegin) / 1e6);
    say("rows_at_start", loaded);
    say("startup_peak_kb", double(bench::peakKb()));
    say("startup_load", loadStart + " " + load1());
    say("live", 1);
    // The writer stops before the scroll, so that no live row moves the list meanwhile.
    std::string answer;
    std::getline(std::cin, answer);
    waitUntil([] { return false; }, 1);

    // ---- Page Down through the list from its top, each page painted.
    {
        const std::string loadBefore = load1();
        auto& model = view->list();
        // The list's window maximised, as an operator reading it has it: the same page in both
        // modes whatever window states the last run left.
        for (QWidget* w = view->parentWidget(); w; w = w->parentWidget())
            if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
                sub->showMaximized();
                break;
            }
        QApplication::processEvents();
        view->setFocus();
        view->setCurrentIndex(model.index(0, 0));
        view->scrollToTop();
        view->viewport()->repaint();
        QApplication::processEvents();
        if (sql && !sqlClient.empty())
            bench::sh(sqlClient +
                      " -e \"SET GLOBAL general_log=0; TRUNCATE TABLE mysql.general_log;"
                      " SET GLOBAL log_output='TABLE'; SET GLOBAL general_log=1\"");
        const long rssBefore = bench::statusKb("VmRSS:");
        const int64_t begin = wallNs();
        int pages = 0, lastRow = 0;
        std::string rssSeries;
        int64_t nextSample = begin;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(scrollSeconds);
        while (std::chrono::steady_clock::now() < until) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(view, &press);
            QApplication::sendEvent(view, &release);
            view->viewport()->repaint();
            QApplication::processEvents();
            ++pages;
            if (wallNs() >= nextSample) {
                rssSeries += std::to_string(lastRow) + ":" + std::to_string(bench::statusKb("VmRSS:") / 1024) + " ";
                nextSample += int64_t(scrollSeconds * 1e8);  // ten samples
            }
            const int row = view->currentIndex().row();
            if (row == lastRow)
                break;  // the end of the list
            lastRow = row;
        }
        const double seconds = double(wallNs() - begin) / 1e9;
        // Statements on a table so far; the counting query's own text does not name it (and
        // holds no backquote: it goes through the shell in double quotes).
        auto statementsOn = [&](const char* head, const char* tail) -> long {
            if (!sql || sqlClient.empty())
                return -1;
            return std::atol(bench::sh(sqlClient + " -N -B -e \"SELECT COUNT(*) FROM mysql.general_log WHERE"
                                                   " command_type IN ('Query','Execute') AND argument LIKE"
                                                   " CONCAT('%" + head + "', '" + tail + "%')\"")
                                 .c_str());
        };
        auto lookupsSoFar = [&] { return statementsOn("Tbl_users", "_profile"); };
        const long lookups = lookupsSoFar();
        // The I/O point names of the I/O module rows (code 54) the pages showed.
        const long ioLookups = statementsOn("Tbl_AreaIO", "Name");
        // The live tail's own fetches meanwhile (new rows, rows owed by numbers skipped).
        const long tailQueries = statementsOn("Eventl", "og");
        // The same pages back up: every user on them was looked up already.
        for (int i = 0; i < pages; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageUp, Qt::NoModifier);
            QApplication::sendEvent(view, &press);
            QApplication::sendEvent(view, &release);
            view->viewport()->repaint();
            QApplication::processEvents();
        }
        const long back = lookupsSoFar();
        if (sql && !sqlClient.empty())
            bench::sh(sqlClient + " -e \"SET GLOBAL general_log=0\"");
        say("scroll_back_lookups", back < 0 ? -1.0 : double(back - lookups));
        say("scroll_rss_mb", std::to_string(rssBefore / 1024) + " before, " +
                                 std::to_string(bench::statusKb("VmRSS:") / 1024) + " after; row:MB " + rssSeries);
        say("scroll_page_rows", double(view->viewport()->height()) / double(std::max(1, view->rowHeight(0))));
        say("scroll_pages", pages);
        say("scroll_seconds", seconds);
        say("scroll_rows", lastRow);
        say("scroll_lookups", double(lookups));
        say("scroll_io_lookups", double(ioLookups));
        say("scroll_tail_queries", double(tailQueries));
        say("scroll_peak_kb", double(bench::peakKb()));
        say("scroll_load", loadBefore + " " + load1());
    }

    // ---- The user editor's data search, the operator's way.
    {
        const std::string loadBefore = load1();
        QAction* entry = menuEntry(runner.frame()->menuBar(), QStringLiteral("User Card"));
        if (!entry || !entry->isEnabled()) {
            std::fprintf(stderr, "no enabled menu entry 'User Card'\n");
            runner.finish();
            return 1;
        }
        entry->trigger();
        QWidget* editor = nullptr;
        waitUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->windowTitle() == QStringLiteral("User Card Edit"))
                        editor = w;
                return editor != nullptr;
            },
            120);
        auto* text = editor ? editor->findChild<QLineEdit*>(QStringLiteral("1899")) : nullptr;
        auto* button = editor ? editor->findChild<QPushButton*>(QStringLiteral("1900")) : nullptr;
        auto* list = editor ? editor->findChild<QTreeWidget*>(QStringLiteral("1351")) : nullptr;
        if (!text || !button || !list) {
            std::fprintf(stderr, "no user editor with its search field and button\n");
            runner.finish();
            return 1;
        }
        QApplication::processEvents();
        QTest::keyClicks(text, QString::fromLatin1(kTarget));
        bool clicked = false;
        QObject::connect(button, &QPushButton::clicked, [&] { clicked = true; });
        const int64_t begin = wallNs();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!clicked)
            button->click();
        list->repaint();
        const double ms = double(wallNs() - begin) / 1e6;
        QString first;
        if (list->topLevelItemCount() > 0)
            for (int col = 0; col < list->columnCount(); ++col)
                first += list->topLevelItem(0)->text(col) + QLatin1Char(' ');
        say("search_ms", ms);
        say("search_found", list->topLevelItemCount());
        say("search_first", '"' + first.simplified().toStdString() + '"');
        say("search_peak_kb", double(bench::peakKb()));
        say("search_load", loadBefore + " " + load1());
        editor->close();
        QApplication::processEvents();
    }
    runner.finish();
    platform::setLogSink({});
    say("done", 1);
    return 0;
}

// ---- The bench (parent process) ----------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
    int in = -1;   // its standard input
};

Child spawn(const std::vector<std::string>& args, bool pipes)
{
    Child c;
    int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (pipes) {
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0)
            return c;
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pipes) {
        close(outPipe[1]);
        close(inPipe[0]);
        c.out = outPipe[0];
        c.in = inPipe[1];
    }
    return c;
}

int waitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

struct Figures {
    std::map<std::string, std::string> m;
    double num(const std::string& k) const
    {
        auto it = m.find(k);
        return it == m.end() ? -1 : std::atof(it->second.c_str());
    }
    std::string text(const std::string& k) const
    {
        auto it = m.find(k);
        return it == m.end() ? std::string("?") : it->second;
    }
};

// Runs the client child; writeOne appends one live event, called every 1/rate s from the spawn
// until the child has shown the first one; stopWriter ends the writing.
Figures runMeasured(const std::vector<std::string>& args, double rate, const std::function<void()>& startWriter,
                    const std::function<void()>& writeOne, const std::function<void()>& stopWriter)
{
    Figures f;
    std::vector<std::string> full = args;
    full.push_back("--t0");
    full.push_back(std::to_string(wallNs()));
    Child c = spawn(full, true);
    startWriter();
    if (c.pid < 0) {
        stopWriter();
        return f;
    }
    bool writing = true;
    const auto period = std::chrono::duration<double>(1.0 / rate);
    auto next = std::chrono::steady_clock::now();
    std::string buffer;
    for (;;) {
        if (writing && std::chrono::steady_clock::now() >= next) {
            writeOne();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        }
        pollfd p{c.out, POLLIN, 0};
        const int wait = writing ? 5 : 1000;
        if (poll(&p, 1, wait) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(c.out, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, size_t(n));
        for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.rfind("M ", 0) != 0)
                continue;
            const size_t sp = line.find(' ', 2);
            const std::string key = line.substr(2, sp - 2), value = sp == std::string::npos ? "" : line.substr(sp + 1);
            f.m[key] = value;
            if (key == "live") {
                writing = false;
                stopWriter();
                const char go[] = "stopped\n";
                if (write(c.in, go, sizeof go - 1) < 0)
                    std::perror("write");
            }
        }
    }
    if (writing)
        stopWriter();
    close(c.out);
    close(c.in);
    f.m["status"] = std::to_string(waitChild(c.pid));
    return f;
}

// Milliseconds and peak kilobytes of a peer command (a shell script), timed around the process
// by /usr/bin/time.
std::pair<double, double> timeCommand(const fs::path& script, const std::string& cmd)
{
    std::ofstream(script) << cmd << " >/dev/null\n";
    const std::string out = bench::sh("/usr/bin/time -f 'T %e %M' sh " + script.string() + " 2>&1 | grep '^T '");
    double s = 0, kb = 0;
    std::sscanf(out.c_str(), "T %lf %lf", &s, &kb);
    return {s * 1000, kb};
}

std::string mib(double kb)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", kb / 1024);
    return kb < 0 ? std::string("-") : std::string(buf);
}

std::string fmt(const char* f, double a, double b = 0, double c = 0, double d = 0)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

void row(const std::string& figure, const std::string& value, const std::string& ours, const std::string& peer,
         const std::string& loads)
{
    std::istringstream l(loads);
    std::string a = "?", b = "?";
    l >> a >> b;
    std::printf("| %s | %s | %s | %s | %s | %s |\n", figure.c_str(), value.c_str(), ours.c_str(), peer.c_str(),
                a.c_str(), b.c_str());
    std::fflush(stdout);
}

// One client run of a mode with its peers, measured just before it.
struct Run {
    Figures f;
    double readMs = 0, readKb = 0, scanMs = 0, scanKb = 0;
    std::string readLoad, scanLoad;
    // The start-up to the shown frame without opening today's list, and the first live row's
    // limit: that plus the plain read.
    double frameMs() const { return f.num("shown_ms") - f.num("open_ms"); }
    double limitMs() const { return frameMs() + readMs; }
};

// One storage mode of the bench, prepared once for all its runs.
struct Mode {
    bool sql = false;
    std::string label;
    std::vector<std::string> args;  // the client child's
    std::optional<bench::MariaDbServer> server;
    std::string client;                   // the mariadb client's command (SQL mode)
    std::vector<std::optional<Run>> runs;  // by pair; empty where the run failed
};

// One FIGURE line for bench/run-all.sh per comparison: the median over the pairs of each run's
// own ratio, whose two sides ran back to back under the same load. Ratios are peer time / our
// time (above 1 ours is faster) but for the first live row, given as time / limit.
void printPairedFigures(const std::vector<std::unique_ptr<Mode>>& modes, uint64_t records, int users,
                        const std::string& loadStart, const std::string& loadEnd)
{
    auto figure = [&](const std::string& label, const std::string& value, double oursKb, double peerKb) {
        bench::printFigure(label, value, long(oursKb), peerKb > 0 ? fmt("%.1f", peerKb / 1024) : std::string(),
                           loadStart, loadEnd);
    };
    std::map<bool, std::pair<const Mode*, double>> scrolls;  // by sql: the mode and its peak
    for (const auto& m : modes) {
        std::vector<double> live, liveMs, limitMs, open, search, pps, lookups;
        double startupKb = 0, scrollKb = 0, searchKb = 0, readKb = 0, scanKb = 0;
        for (const std::optional<Run>& r : m->runs) {
            if (!r)
                continue;
            const Figures& f = r->f;
            liveMs.push_back(f.num("first_live_ms"));
            limitMs.push_back(r->limitMs());
            live.push_back(liveMs.back() / limitMs.back());
            open.push_back(r->readMs / f.num("open_ms"));
            search.push_back(r->scanMs / f.num("search_ms"));
            pps.push_back(f.num("scroll_pages") / f.num("scroll_seconds"));
            lookups.push_back(f.num("scroll_lookups") / std::max(1.0, f.num("scroll_pages")));
            startupKb = std::max(startupKb, f.num("startup_peak_kb"));
            scrollKb = std::max(scrollKb, f.num("scroll_peak_kb"));
            searchKb = std::max(searchKb, f.num("search_peak_kb"));
            readKb = std::max(readKb, r->readKb);
            scanKb = std::max(scanKb, r->scanKb);
        }
        if (live.empty())
            continue;
        scrolls[m->sql] = {m.get(), scrollKb};
        const std::string runs = std::to_string(live.size()) + (live.size() == 1 ? " run" : " runs");
        const std::string& label = m->label;
        figure("start-up to the first live row, " + label + ": time / limit (start-up to frame + plain read" +
                   (m->sql ? "; aim <= 1.2)" : ")"),
               fmt("%.2f (%.2f s vs %.2f s", bench::median(live), bench::median(liveMs) / 1e3,
                   bench::median(limitMs) / 1e3) +
                   ", medians of " + runs + ")",
               startupKb, readKb);
        figure("opening today's list of " + std::to_string(records) + " records, " + label + ", " +
                   (m->sql ? "mariadb client's SELECT of the day / ours (aim >= 0.83)" : "Python read of the file / ours"),
               fmt("%.2fx", bench::median(open)), startupKb, readKb);
        figure("scrolling today's list from its top, " + label + ": pages a second (median of " + runs + ")",
               fmt("%.1f", bench::median(pps)) +
                   (m->sql ? fmt(" (%.2f user look-ups a page)", bench::median(lookups)) : std::string()),
               scrollKb, 0);
        figure("user editor's search over " + std::to_string(users) + " users, " + label + ", " +
                   (m->sql ? "mariadb client's SELECT on the name / ours (aim >= 0.67)"
                           : "Python scan of the users file / ours"),
               fmt("%.2fx", bench::median(search)), searchKb, scanKb);
    }
    // SQL mode's scroll against File System Mode's, run by run of the same pair.
    if (scrolls.count(false) && scrolls.count(true)) {
        const Mode& file = *scrolls[false].first;
        const Mode& sql = *scrolls[true].first;
        std::vector<double> ratios;
        for (size_t k = 0; k < file.runs.size() && k < sql.runs.size(); ++k)
            if (file.runs[k] && sql.runs[k]) {
                const Figures &a = file.runs[k]->f, &b = sql.runs[k]->f;
                ratios.push_back((b.num("scroll_pages") / b.num("scroll_seconds")) /
                                 (a.num("scroll_pages") / a.num("scroll_seconds")));
            }
        if (!ratios.empty())
            figure("scrolling today's list, File System Mode's time a page / SQL mode's (" +
                       std::to_string(ratios.size()) + " pairs; aim >= 0.90)",
                   fmt("%.2fx", bench::median(ratios)), scrolls[true].second, scrolls[false].second);
    }
}

int runBench(const std::map<std::string, std::string>& o, int argc, char** argv)
{
    QCoreApplication core(argc, argv);
    const int users = std::stoi(get(o, "users", "50000"));
    const uint64_t records = std::stoull(get(o, "records", "1000000"));
    const double rate = std::atof(get(o, "rate", "10").c_str());
    const std::string scroll = get(o, "scroll-seconds", "30");
    const int pairs = std::max(1, std::stoi(get(o, "pairs", "1")));
    std::istringstream modeList(get(o, "modes", "file sql"));
    const std::string py = DORIEL_PYTHON;
    const std::string fixture = std::string(DORIEL_SOURCE_DIR) + "/bench/operator/operator_fixture.py";

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DORIEL_INSTANCE", "operatorbench", 1);
    setenv("LANG", "en_US.UTF-8", 1);

    // Today's date, as the client reads its clock.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    char dayName[32];
    std::strftime(dayName, sizeof dayName, "%Y%m%d.msg", &today);
    char dayDate[32];
    std::strftime(dayDate, sizeof dayDate, "%Y-%m-%d", &today);

    // The fixtures, kept between runs.
    const fs::path cache = fs::path(DORIEL_BINARY_DIR) / "bench-operator";
    fs::create_directories(cache);
    const fs::path usersFile = cache / ("users-" + std::to_string(users) + ".usr");
    const fs::path dayDir = cache / ("day-" + std::to_string(records) + "-" + std::to_string(users));
    const fs::path dayFile = dayDir / dayName;
    fs::create_directories(dayDir);
    if (!fs::exists(usersFile) || fs::file_size(usersFile) != 576ull * 50000)
        bench::sh(py + " " + fixture + " users " + usersFile.string() + " " + std::to_string(users) + " '" + kTarget +
                  "'");
    if (!fs::exists(dayFile) || fs::file_size(dayFile) != records * 100)
        bench::sh(py + " " + fixture + " day " + dayFile.string() + " " + std::to_string(records) + " " +
                  std::to_string(users));

    const fs::path site = fs::temp_directory_path() / ("doriel-operator-" + std::to_string(::getpid()));
    fs::create_directories(site / "data/Language");
    fs::create_directories(site / "server");
    fs::copy_file(fs::path(DORIEL_BINARY_DIR) / "bin/Language/English.so", site / "data/Language/English.so",
                  fs::copy_options::overwrite_existing);
    std::string nodes;
    for (int n = 1; n <= 8; ++n)
        nodes += std::string(n > 1 ? "," : "") + "{\"node\": " + std::to_string(n) + ", \"name\": \"Door " +
                 std::to_string(n) + "\", \"model\": 5, \"ctl\": 1, \"online\": true, \"polled\": true}";
    const std::string siteFile = (site / "site.json").string();
    std::ofstream(siteFile) << "{\"server\": {\"ServerPath\": \"/srv/doriel/bench\", \"Users\": " << users
                            << ", \"DutyType\": 0, \"db_used\": 0},\n \"areas\": [{\"area\": 0, \"name\": \"Main\", "
                               "\"flag\": 3, \"nodes\": ["
                            << nodes << "]}]}";
    int status = 0;
    {
        bench::StandinServer standin(siteFile, (site / "port").string());
        if (standin.port() == 0) {
            std::fprintf(stderr, "the stand-in server did not start\n");
            return 1;
        }
        platform::Registry::setInstancePath(site / "registry.ini");
        platform::WriteProfileString("Files", "Path", QString::fromStdString((site / "data").string()) + "/");
        platform::WriteProfileString("Files", "Server", QString::fromStdString((site / "server").string()) + "/");
        platform::WriteProfileString("DorielServer", "IP", "127.0.0.1");
        platform::WriteProfileString("DorielServer", "Port", QString::number(standin.port()));
        platform::WriteProfileInt("ODBC", "CANCEL", 1);
        platform::Registry::setInstancePath(std::nullopt);

        std::printf(
            "| figure | value | ours peak MiB | peer peak MiB | load start | load end |\n|---|---|---|---|---|---|\n");
        std::fflush(stdout);
        // The modes are prepared once (SQL mode: its server started and filled); then each pair
        // runs both modes back to back, every second pair starting with the other, so that each
        // figure compares two sides that ran under the same load.
        std::vector<std::unique_ptr<Mode>> modes;
        for (std::string name; modeList >> name;) {
            auto m = std::make_unique<Mode>();
            m->sql = name == "sql";
            m->label = m->sql ? "SQL mode" : "File System Mode";
            m->args = {self(),    "--child", "--mode",          name, "--site", site.string(), "--records",
                       std::to_string(records), "--scroll-seconds", scroll};
            if (m->sql) {
                m->server.emplace(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR, "mariadb-operator-bench");
                if (!m->server->start()) {
                    std::fprintf(stderr, "the MariaDB server did not start\n");
                    status = 1;
                    continue;
                }
                m->client = m->server->client(std::string("-D ") + kDatabase);
                bench::sh(m->server->client(std::string("-e 'CREATE DATABASE IF NOT EXISTS `") + kDatabase +
                                            "` CHARACTER SET utf8mb4'"));
                m->args.insert(m->args.end(), {"--dsn", m->server->value("DSN"), "--user", m->server->value("USER"),
                                               "--password", m->server->value("PASSWORD"), "--sqlclient", m->client});
                // A first start creates the schema, as the first start at a site does.
                std::vector<std::string> warm = m->args;
                warm.push_back("--warmup");
                warm.insert(warm.end(), {"--t0", "0"});
                Child w = spawn(warm, false);
                if (w.pid < 0 || waitChild(w.pid) != 0) {
                    std::fprintf(stderr, "the client did not start in SQL mode\n");
                    status = 1;
                    continue;
                }
                // The day and the users, made by the server from its sequences.
                const std::string n = std::to_string(records), u = std::to_string(users);
                std::ostringstream q;
                q << "TRUNCATE TABLE `Eventlog`;\n"
                     "INSERT INTO `Eventlog` "
                     "(`TM_EVENT`,`CTL_TYPE`,`CTL_NODE`,`SUB_NODE`,`LOG_CODE`,`LOG_LEN`,`LOG_BUFFER`,"
                     "`LOG_TYPE`,`LOG_IMAGE`,`AREA_CODE`) SELECT TIMESTAMPADD(SECOND, seq * 86399 DIV "
                  << n << ", '" << dayDate
                  << "'), X'00', CHAR(1 + seq % 8), X'64', CHAR(ELT(seq % 10 + 1, 11, 3, 17, 16, 20, 24, 251, 54, 10, "
                     "0)), "
                     "X'22', CONCAT(X'00', CHAR((seq * 7919) % "
                  << u << " >> 8), CHAR((seq * 7919) % " << u
                  << " & 255), X'00000000', CHAR(seq % 256), CHAR((seq >> 8) % 256), CHAR(seq % 4), "
                     "X'0000000000000000000000000000'), X'01', X'00', 0 FROM seq_0_to_"
                  << records - 1
                  << ";\n"
                     "DELETE FROM `Tbl_users_profile`; DELETE FROM `Tbl_Tags_UID`;\n"
                     "INSERT INTO `Tbl_Tags_UID` (`fid`,`TAG64`) SELECT seq + 1, (1 << 16) | seq FROM seq_0_to_"
                  << users - 1
                  << ";\n"
                     "INSERT INTO `Tbl_users_profile` (`ADDR_of_CTL`,`NAME_FIRST`,`TAG1_IDX`,`ACC_MODE`) SELECT seq, "
                     "IF(seq = "
                  << users - 1 << ", '" << kTarget
                  << "', CONCAT('Person ', LPAD(seq, 5, '0'))), seq + 1, 1 FROM seq_0_to_" << users - 1 << ";\n";
                const std::string file = (site / "fill.sql").string();
                std::ofstream(file) << q.str();
                bench::sh(m->client + " < " + file);
                // Each run starts from the filled day: the rows of the runs before (live events,
                // log-ins) go and the numbering goes on from the day's last row. What a run
                // stores on the way (the I/O point names its scroll looked up first) stays, as
                // the files a File System Mode run makes stay in its data folder.
                std::ofstream(site / "reset.sql")
                    << "DELETE FROM `Eventlog` WHERE `REC_INDEX` > " << records << ";\n"
                    << "ALTER TABLE `Eventlog` AUTO_INCREMENT = " << records + 1 << ";\n";
                // The peers: the reader's SELECT of the day, and a SELECT on the name.
                std::ofstream(site / "read.sql")
                    << "SELECT REC_INDEX, LOG_LEN, LOG_CODE, CTL_NODE, TM_EVENT, LOG_BUFFER, TM_REC, AREA_CODE, "
                       "LOG_IMAGE, LOG_TYPE, CTL_TYPE FROM Eventlog WHERE TM_EVENT >= CURDATE() ORDER BY REC_INDEX;\n";
                std::ofstream(site / "scan.sql")
                    << "SELECT ADDR_of_CTL FROM Tbl_users_profile WHERE NAME_FIRST LIKE '%" << kTarget << "%';\n";
            }
            m->runs.resize(size_t(pairs));
            modes.push_back(std::move(m));
        }

        // One run of a mode: its peers, then the client, each figure printed as a row.
        auto runOnce = [&](Mode& m) -> std::optional<Run> {
            Run run;
            fs::copy_file(usersFile, site / "data/Default.usr", fs::copy_options::overwrite_existing);
            const fs::path today = site / "server" / dayName;
            std::function<void()> startWriter = [] {}, writeOne = [] {}, stopWriter = [] {};
            pid_t writerPid = -1;
            FILE* sqlWriter = nullptr;
            int seq = 0;
            if (!m.sql) {
                fs::remove(today);
                fs::copy_file(dayFile, today);
                // The peers: one plain read of the day file, and the scan of the users file.
                run.readLoad = load1();
                const std::string r = bench::sh(
                    py +
                    " -c 'import sys,time,resource\nt=time.perf_counter()\nb=open(sys.argv[1],\"rb\").read()\n"
                    "e=time.perf_counter()-t\nprint(e*1000, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "
                    "len(b))' " +
                    today.string());
                std::sscanf(r.c_str(), "%lf %lf", &run.readMs, &run.readKb);
                run.readLoad += " " + load1();
                run.scanLoad = load1();
                const std::string s = bench::sh(
                    py +
                    " -c 'import sys,time,resource\nt=time.perf_counter()\nb=open(sys.argv[1],\"rb\").read()\n"
                    "want=sys.argv[2].casefold()\nhits=[]\n"
                    "for a in range(int(sys.argv[3])):\n"
                    "    n=b[a*576+56:a*576+120].decode(\"utf-16-le\").split(\"\\0\",1)[0]\n"
                    "    if want in n.casefold(): hits.append(a)\n"
                    "e=time.perf_counter()-t\nprint(e*1000, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "
                    "hits)' " +
                    (site / "data/Default.usr").string() + " '" + kTarget + "' " + std::to_string(users));
                std::sscanf(s.c_str(), "%lf %lf", &run.scanMs, &run.scanKb);
                run.scanLoad += " " + load1();
                // The live events: live_writer.py appends to today's file from the spawn on, on
                // its own schedule.
                startWriter = [&] {
                    const std::vector<std::string> w = {
                        py,          std::string(DORIEL_SOURCE_DIR) + "/bench/monitor/live_writer.py",
                        "--folder",  (site / "server").string(),
                        "--rate",    std::to_string(rate),
                        "--seconds", "3600"};
                    writerPid = spawn(w, false).pid;
                };
                stopWriter = [&] {
                    if (writerPid > 0) {
                        kill(writerPid, SIGTERM);
                        waitChild(writerPid);
                        writerPid = -1;
                    }
                };
            } else {
                bench::sh(m.client + " < " + (site / "reset.sql").string());
                run.readLoad = load1();
                const auto [rms, rkb] =
                    timeCommand(site / "read.sh", m.client + " -N -B < " + (site / "read.sql").string());
                run.readMs = rms, run.readKb = rkb;
                run.readLoad += " " + load1();
                run.scanLoad = load1();
                const auto [sms, skb] =
                    timeCommand(site / "scan.sh", m.client + " -N -B < " + (site / "scan.sql").string());
                run.scanMs = sms, run.scanKb = skb;
                run.scanLoad += " " + load1();
                startWriter = [&] { sqlWriter = popen((m.client + " >/dev/null").c_str(), "w"); };
                writeOne = [&] {
                    if (!sqlWriter)
                        return;
                    const int u = (seq++ * 7919) % users;
                    std::fprintf(
                        sqlWriter,
                        "INSERT INTO `Eventlog` (`TM_EVENT`,`CTL_TYPE`,`CTL_NODE`,`SUB_NODE`,`LOG_CODE`,`LOG_LEN`,"
                        "`LOG_BUFFER`,`LOG_TYPE`,`LOG_IMAGE`,`AREA_CODE`) VALUES (NOW(), X'00', X'01', X'64', "
                        "X'0B', X'22', X'00%04X%s4F5042', X'01', X'00', 0);\n",
                        u, std::string(36, '0').c_str());
                    std::fflush(sqlWriter);
                };
                stopWriter = [&] {
                    if (sqlWriter)
                        pclose(sqlWriter);
                    sqlWriter = nullptr;
                };
            }
            run.f = runMeasured(m.args, rate, startWriter, writeOne, stopWriter);
            const Figures& f = run.f;
            if (f.text("status") != "0" || f.num("first_live_ms") < 0) {
                std::fprintf(stderr, "%s: the client run failed (status %s)\n", m.label.c_str(),
                             f.text("status").c_str());
                return std::nullopt;
            }
            const std::string& label = m.label;
            const double first = f.num("first_live_ms"), open = f.num("open_ms");
            const double frame = run.frameMs(), limit = run.limitMs();
            const std::string peerRead = m.sql ? "mariadb client SELECT of the day" : "Python read of the file";
            row("start-up to the first live row, " + label,
                fmt("%.2f s; limit %.2f s (start-up to frame %.2f s + plain read %.2f s): ", first / 1e3, limit / 1e3,
                    frame / 1e3, run.readMs / 1e3) +
                    fmt("%.2f times the limit", first / limit) + "; " + peerRead,
                mib(f.num("startup_peak_kb")), mib(run.readKb), f.text("startup_load"));
            row("opening today's list of " + std::to_string(records) + " records, " + label,
                fmt("%.2f s vs plain read %.2f s: %.1f times (", open / 1e3, run.readMs / 1e3, open / run.readMs) +
                    peerRead + ", decoding nothing)",
                mib(f.num("startup_peak_kb")), mib(run.readKb), f.text("startup_load"));
            const double pages = f.num("scroll_pages"), secs = f.num("scroll_seconds"),
                         lookups = f.num("scroll_lookups");
            std::string scrollValue =
                fmt("%.1f pages/s (%.0f pages of %.0f rows in %.1f s", pages / secs, pages,
                    pages > 0 ? f.num("scroll_rows") / pages : 0, secs) +
                (f.num("scroll_rows") + 1 >= double(records) ? ", to the end)" : ", from the top)");
            if (m.sql)
                scrollValue +=
                    fmt("; %.1f user look-ups/s, %.2f a page (%.0f in all; %.0f paging the same pages back up)",
                        lookups / secs, pages > 0 ? lookups / pages : 0, lookups, f.num("scroll_back_lookups")) +
                    fmt("; %.2f I/O point name look-ups a page (%.0f in all)",
                        pages > 0 ? f.num("scroll_io_lookups") / pages : 0, f.num("scroll_io_lookups")) +
                    fmt("; %.1f statements on the event table a second (the live tail's)",
                        f.num("scroll_tail_queries") / secs);
            row("scrolling today's list page by page, " + label, scrollValue, mib(f.num("scroll_peak_kb")), "-",
                f.text("scroll_load"));
            const double search = f.num("search_ms");
            row("user editor's search over " + std::to_string(users) + " users, " + label,
                fmt("%.0f ms vs %.0f ms: %.1f times (found %.0f; ", search, run.scanMs, search / run.scanMs,
                    f.num("search_found")) +
                    (m.sql ? "mariadb client SELECT on the name)" : "Python scan of the users file's names)"),
                mib(f.num("search_peak_kb")), mib(run.scanKb), f.text("search_load"));
            std::fprintf(stderr, "%s: rows at start %s, first found %s; peers' load %s / %s; scroll rss MB %s\n",
                         label.c_str(), f.text("rows_at_start").c_str(), f.text("search_first").c_str(),
                         run.readLoad.c_str(), run.scanLoad.c_str(), f.text("scroll_rss_mb").c_str());
            return run;
        };

        const std::string loadStart = bench::loadAverage();
        for (int k = 0; k < pairs; ++k)
            for (size_t i = 0; i < modes.size(); ++i) {
                Mode& m = *modes[k % 2 ? modes.size() - 1 - i : i];
                std::fprintf(stderr, "pair %d of %d: %s\n", k + 1, pairs, m.label.c_str());
                m.runs[size_t(k)] = runOnce(m);
                if (!m.runs[size_t(k)])
                    status = 1;
            }
        printPairedFigures(modes, records, users, loadStart, bench::loadAverage());
    }
    std::error_code ec;
    fs::remove_all(site, ec);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto o = options(argc, argv);
    if (o.count("child"))
        return runClient(o, argc, argv);
    return runBench(o, argc, argv);
}
