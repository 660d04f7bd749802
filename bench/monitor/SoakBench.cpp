// A long day in minutes: the real client (its subsystems, the main frame, today's event list, the
// transaction worker, the stand-in server; File System Mode, or SQL mode on a private MariaDB
// server) runs on an injected clock through a whole day of events and past midnight, while
// bench/monitor/soak_writer.py writes the day's records at the clock's pace. The clock runs fast
// through the day and at twice real time from 23:59 to 00:01:10, so the 1 s timer sees the
// midnight switch and the worker sees 00:01, its daily full attendance pass.
//
//   soak_bench [--mode fs|sql] [--records 1000000] [--day-minutes 10]
//
// It samples the process's resident memory, open descriptors, threads and (SQL mode) the
// client's database connections when the client is up, at 23:59:30 and at the end, and prints
// the deltas; it checks that the day's list showed every record of the day once and the new
// day's list every record of the new day once; and it has tests/monitor/attendance_text.py compare the
// attendance text the worker wrote for the day (its passes during the day, and the full pass
// after midnight) with the lines recomputed from the same records. Exit status 0 when every check
// holds. Figures and checks, not a test of the suite.
#include "app/Subsystems.h"
#include "bench/common/MariaDbServer.h"
#include "bench/common/PeakMemory.h"
#include "bench/common/StandinServer.h"
#include "core/OdbcAccountFile.h"
#include "core/SettingsKeys.h"
#include "core/TransWorker.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "monitor/CMsgDoc.h"
#include "monitor/ui/CMsgView.h"
#include "tests/monitor/AttendanceTextLayout.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Wall time as straight lines between points (real seconds since the start, local wall seconds
// since 1970), continued at the last pace; the writer computes the same from the same points.
class PlannedClock : public platform::Clock {
public:
    PlannedClock(int64_t startNs, std::vector<std::pair<double, double>> points)
        : m_start(startNs), m_points(std::move(points))
    {
    }
    double wallSeconds() const
    {
        const double real = double(monotonicNs() - m_start) / 1e9;
        for (size_t i = 0; i + 1 < m_points.size(); ++i) {
            const auto [r0, s0] = m_points[i];
            const auto [r1, s1] = m_points[i + 1];
            if (real <= r1)
                return s0 + (real - r0) * (s1 - s0) / (r1 - r0);
        }
        const auto [r0, s0] = m_points[m_points.size() - 2];
        const auto [r1, s1] = m_points.back();
        return s1 + (real - r1) * (s1 - s0) / (r1 - r0);
    }
    platform::LocalTime now() const override
    {
        const int64_t ms = int64_t(std::floor(wallSeconds() * 1000));
        const int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
        const int64_t rest = ms - days * 86400000;
        platform::LocalTime r;
        platform::civilFromDays(days, r.year, r.month, r.day);
        r.hour = int(rest / 3600000);
        r.minute = int(rest / 60000 % 60);
        r.second = int(rest / 1000 % 60);
        r.millisecond = int(rest % 1000);
        r.weekday = int(((days % 7) + 11) % 7);
        return r;
    }
    int64_t startNs() const { return m_start; }
    std::string pointsText() const
    {
        std::string s;
        for (const auto& [r, w] : m_points)
            s += (s.empty() ? "" : ",") + std::to_string(r) + ":" + std::to_string(int64_t(w));
        return s;
    }

private:
    int64_t m_start;
    std::vector<std::pair<double, double>> m_points;
};

size_t entries(const char* folder)
{
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}


// What each open descriptor names.
std::vector<std::string> openFiles()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        names.push_back(it->path().filename().string() + " " + fs::read_symlink(it->path(), lec).string());
    }
    return names;
}

struct Resources {
    std::vector<std::string> files;
    std::vector<std::string> threadNames;
    long rssKb = 0, anonKb = 0, fileKb = 0;  // resident: all, the process's own memory, mapped files
    double heapMb = 0;  // bytes the program holds from malloc (in use, not what it keeps free)
    double heldMb = 0;  // bytes malloc holds from the system, in use or free
    size_t fds = 0, threads = 0;
    int connections = -1;  // the client's database connections; -1 in File System Mode
    double cpu = 0;
};

// Rows of SHOW PROCESSLIST whose user is the client's.
int connectionsOf(const bench::MariaDbServer& server)
{
    const std::string cmd = "mariadb --no-defaults -S " + server.value("SOCKET") + " -uroot -B -N -e 'SHOW PROCESSLIST'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    int n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string id, user;
        std::getline(in, id, '\t');
        std::getline(in, user, '\t');
        n += user == server.value("USER");
    }
    return ::pclose(p) == 0 ? n : -1;
}

Resources sample(const bench::MariaDbServer* server)
{
    // The global thread pool's idle threads end after 30 s of nothing to do: ended here first.
    QThreadPool::globalInstance()->waitForDone();
    Resources r;
    r.rssKb = bench::statusKb("VmRSS:");
    r.anonKb = bench::statusKb("RssAnon:");
    r.fileKb = bench::statusKb("RssFile:");
    r.fds = entries("/proc/self/fd");
    r.files = openFiles();
    r.threads = entries("/proc/self/task");
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name;
        std::getline(std::ifstream(it->path() / "comm"), name);
        r.threadNames.push_back(name);
    }
    std::sort(r.threadNames.begin(), r.threadNames.end());
    const struct mallinfo2 mi = ::mallinfo2();
    r.heapMb = double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
    r.heldMb = double(mi.arena + mi.hblkhd) / (1024.0 * 1024.0);
    r.connections = server ? connectionsOf(*server) : -1;
    r.cpu = bench::cpuSeconds();
    return r;
}

void print(const char* what, const Resources& r)
{
    std::string names;
    for (const std::string& n : r.threadNames)
        names += (names.empty() ? "" : ", ") + n;
    std::printf("%-22s rss %.1f MB (anonymous %.1f, files %.1f; heap in use %.1f MB), fds %zu, threads %zu (%s), "
                "connections %d, cpu %.1f s\n",
                what, r.rssKb / 1024.0, r.anonKb / 1024.0, r.fileKb / 1024.0, r.heapMb, r.fds, r.threads, names.c_str(), r.connections, r.cpu);
}

std::string dayName(int y, int m, int d, const char* ext)
{
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d%02d%s", y, m, d, ext);
    return b;
}

CMsgView* dailyView(CMainFrame* frame, const std::string& name)
{
    for (QMdiSubWindow* w : frame->mdiArea()->subWindowList())
        if (auto* v = w->findChild<CMsgView*>(); v && v->document().path().endsWith(QString::fromStdString(name)))
            return v;
    return nullptr;
}

// The record's number plus one, in bytes 31-33; 0 for a record of the client's own.
uint32_t numberOf(const uint8_t* rec)
{
    return uint32_t(rec[31]) | uint32_t(rec[32]) << 8 | uint32_t(rec[33]) << 16;
}

}  // namespace

int main(int argc, char** argv)
{
    bool sql = false;
    size_t records = 1000000;
    double dayMinutes = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--mode")
            sql = std::string(argv[i + 1]) == "sql";
        else if (a == "--records")
            records = size_t(std::atol(argv[i + 1]));
        else if (a == "--day-minutes")
            dayMinutes = std::atof(argv[i + 1]);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // An instance of its own, so runs may go side by side.
    setenv("DORIEL_INSTANCE", ("soakbench-" + std::to_string(::getpid())).c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    QApplication app(argc, argv);

    // The day: 2 March 2026 (a Monday), then the 3rd.
    constexpr int Y = 2026, M = 3, D = 2;
    const double day0 = double(platform::daysFromCivil(Y, M, D)) * 86400.0;
    const std::string dayFile = dayName(Y, M, D, ".msg"), nextFile = dayName(Y, M, D + 1, ".msg");
    const double fast = dayMinutes * 60.0;
    // Fast to 23:59:00, then twice real time to 00:01:10 and on.
    PlannedClock clock(monotonicNs(), {{0.0, day0}, {fast, day0 + 86340.0}, {fast + 65.0, day0 + 86470.0}});
    const double until = day0 + 86470.0;

    const fs::path site = fs::temp_directory_path() / ("doriel-soak-" + std::to_string(::getpid()));
    fs::create_directories(site / "data/Language");
    fs::create_directories(site / "server");
    fs::create_directories(site / "copy");
    fs::copy_file(fs::path(DORIEL_BINARY_DIR) / "bin/Language/English.so", site / "data/Language/English.so",
                  fs::copy_options::overwrite_existing);
    const std::string siteFile = (site / "site.json").string();
    std::ofstream(siteFile) << R"({"server": {"ServerPath": "/srv/doriel/bench"},
  "areas": [{"area": 0, "name": "Main", "flag": 3, "nodes": [
    {"node": 1, "name": "Front door", "model": 5, "ctl": 1, "online": true, "polled": true},
    {"node": 2, "name": "Back door", "model": 5, "ctl": 1, "online": true, "polled": true}]}]})";
    std::unique_ptr<bench::MariaDbServer> server;
    const QString database = QStringLiteral("soakbench");
    if (sql) {
        server = std::make_unique<bench::MariaDbServer>(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR,
                                                        "soak-" + std::to_string(::getpid()));
        if (!server->start()) {
            std::fprintf(stderr, "the MariaDB server did not start\n");
            return 1;
        }
    }
    int failures = 0;
    {
        bench::StandinServer standin(siteFile, (site / "port").string());
        platform::Registry::setInstancePath(site / "registry.ini");
        platform::WriteProfileString("Files", "Path", QString::fromStdString((site / "data").string()) + "/");
        platform::WriteProfileString("Files", "Server", QString::fromStdString((site / "server").string()) + "/");
        platform::WriteProfileString("DorielServer", "IP", "127.0.0.1");
        platform::WriteProfileString("DorielServer", "Port", QString::number(standin.port()));
        settings::kOdbcCancel.set(sql ? 0 : 1);
        if (sql) {
            settings::kOdbcDsn.set(QString::fromStdString(server->value("DSN")));
            settings::kOdbcDatabase.set(database);
            OdbcAccountFile account;
            account.Load(QString::fromStdString((site / "data/ODBC_Connection.dat").string()));
            account.SetName(OdbcAccountFile::UserAccount, QString::fromStdString(server->value("USER")));
            account.SetPassword(OdbcAccountFile::UserAccount, QString::fromStdString(server->value("PASSWORD")));
            account.Save();
        }
        // The worker's attendance text: the day's full pass at 00:01, a pass every hour during the
        // day.
        testsupport::useRecomputedAttendanceText(60);
        platform::setLogSink([](const QString&, const QString&) {});
        platform::LoggingMessageService quiet;
        platform::Clock::install(&clock);

        ClientRunner runner(app::subsystems());
        if (standin.port() == 0 || !runner.start({"tandreviel", "tandreviel"})) {
            std::fprintf(stderr, "the client did not start\n");
            platform::Clock::install(nullptr);
            return 1;
        }
        TransWorker* worker = runner.frame()->worker();
        QPointer<CMsgView> today = dailyView(runner.frame(), dayFile);
        if (bool(runner.app().modes().SqlDatabaseMode) != sql || !today || !worker) {
            std::fprintf(stderr, "the client is not in the mode asked for, or has no list of the day or no worker\n");
            runner.finish();
            platform::Clock::install(nullptr);
            return 1;
        }
        std::vector<uint8_t> seen(records, 0);
        size_t doubledToday = 0;
        QObject::connect(&today->list(), &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) {
                             for (int r = first; r <= last; ++r) {
                                 const uint8_t* rec = today->list().record(r);
                                 const uint32_t n = rec ? numberOf(rec) : 0;
                                 if (n == 0 || n > records)
                                     continue;
                                 if (seen[n - 1]++)
                                     ++doubledToday;
                             }
                         });

        const Resources atStart = sample(server.get());
        const auto realStart = std::chrono::steady_clock::now();
        auto writer = std::make_unique<QProcess>();
        writer->setProcessChannelMode(QProcess::ForwardedChannels);
        const std::string summaryPath = (site / "written.txt").string();
        QStringList args{DORIEL_SOURCE_DIR "/bench/monitor/soak_writer.py", "--start-ns",
                         QString::number(qint64(clock.startNs())), "--points",
                         QString::fromStdString(clock.pointsText()), "--records", QString::number(records), "--day",
                         QString::number(qint64(day0)), "--until", QString::number(qint64(until)), "--summary",
                         QString::fromStdString(summaryPath)};
        if (sql)
            args << "--socket" << QString::fromStdString(server->value("SOCKET")) << "--database" << database << "--copy"
                 << QString::fromStdString((site / "copy").string());
        else
            args << "--folder" << QString::fromStdString((site / "server").string());
        writer->start(DORIEL_PYTHON, args);
        writer->waitForStarted();

        // 23:59:30: the text of the day's passes is copied and the worker's passes counted; after
        // midnight the new day's list is found; the end when the writer is done, the clock is past
        // 00:01:10 and the worker has made a pass since 23:59:30 (the full pass of 00:01).
        const fs::path textPath = site / "data" / dayName(Y, M, D, ".txt");
        const fs::path snapshot = site / "passes-of-the-day.txt";
        bool copied = false;
        int passesBefore = 0;
        Resources beforeMidnight;
        size_t todayRowsAtSwitch = 0;
        bool switched = false;
        QPointer<CMsgView> next;
        QEventLoop loop;
        QTimer poll;
        bool timedOut = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const double wall = clock.wallSeconds();
            if (!copied && wall >= day0 + 86370.0) {
                copied = true;
                std::error_code ec;
                fs::copy_file(textPath, snapshot, fs::copy_options::overwrite_existing, ec);
                passesBefore = worker->passes();
                beforeMidnight = sample(server.get());
                todayRowsAtSwitch = today ? size_t(today->list().rowCount()) : 0;
            }
            if (!switched && !today && wall >= day0 + 86400.0)
                switched = true;  // yesterday's list closed at the switch
            if (!next && wall >= day0 + 86400.0)
                next = dailyView(runner.frame(), nextFile);
            const bool writerDone = writer->state() == QProcess::NotRunning;
            if (writerDone && wall >= until && copied && worker->passes() > passesBefore && next)
                loop.quit();
            if (std::chrono::steady_clock::now() - realStart > std::chrono::duration<double>(fast + 65.0 + 600.0)) {
                timedOut = true;
                loop.quit();
            }
        });
        poll.start(200);
        loop.exec();
        poll.stop();
        writer->waitForFinished(-1);
        const bool writerOk = writer->exitStatus() == QProcess::NormalExit && writer->exitCode() == 0;
        writer.reset();
        // The last rows of the new day's list come within a few ticks.
        size_t firstDay = 0, nextDay = 0;
        std::ifstream(summaryPath) >> firstDay >> nextDay;
        std::vector<uint8_t> seenNext;
        size_t doubledNext = 0;
        for (int round = 0; round < 100; ++round) {
            seenNext.assign(nextDay, 0);
            doubledNext = 0;
            size_t rows = 0;
            if (next) {
                for (int r = 0; r < next->list().rowCount(); ++r) {
                    const uint8_t* rec = next->list().record(r);
                    const uint32_t n = rec ? numberOf(rec) : 0;
                    if (n <= records || n > records + nextDay)
                        continue;
                    ++rows;
                    if (seenNext[n - records - 1]++)
                        ++doubledNext;
                }
            }
            if (rows >= nextDay)
                break;
            QEventLoop wait;
            QTimer::singleShot(200, &wait, &QEventLoop::quit);
            wait.exec();
        }
        // Helpers that end on their own (sounds) are given up to 30 s to.
        Resources atEnd = sample(server.get());
        for (int i = 0; i < 60 && atEnd.threads > atStart.threads; ++i) {
            QEventLoop wait;
            QTimer::singleShot(500, &wait, &QEventLoop::quit);
            wait.exec();
            atEnd = sample(server.get());
        }
        const double realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();

        size_t missingToday = 0, missingNext = 0;
        for (size_t i = 0; i < std::min(firstDay, records); ++i)
            missingToday += seen[i] == 0;
        for (uint8_t v : seenNext)
            missingNext += v == 0;
        std::printf("soak, %s: %zu records of the day in %.1f min of clock (%.0f a second), then %zu of the next day; "
                    "%.0f s in all%s%s\n",
                    sql ? "SQL mode" : "File System Mode", firstDay, dayMinutes, double(records) / fast, nextDay,
                    realSeconds, timedOut ? " (TIMED OUT)" : "", writerOk ? "" : " (the writer failed)");
        std::printf("the day's list: %zu missing, %zu doubled (%zu rows at 23:59:30); closed at midnight: %s\n",
                    missingToday, doubledToday, todayRowsAtSwitch, switched ? "yes" : "NO");
        std::printf("the next day's list: %s, %zu missing, %zu doubled\n", next ? "open" : "NOT OPEN", missingNext,
                    doubledNext);
        std::printf("worker passes: %d by 23:59:30, %d at the end\n", passesBefore, worker->passes());
        print("client up:", atStart);
        print("23:59:30:", beforeMidnight);
        print("end:", atEnd);
        std::printf("deltas, end minus start: rss %+.1f MB, fds %+ld, threads %+ld, connections %+d\n",
                    (atEnd.rssKb - atStart.rssKb) / 1024.0, long(atEnd.fds) - long(atStart.fds),
                    long(atEnd.threads) - long(atStart.threads), atEnd.connections - atStart.connections);
        // What of the resident growth the allocator only keeps for reuse: its free pages given
        // back, the rest is what the program still holds.
        ::malloc_trim(0);
        const struct mallinfo2 mi = ::mallinfo2();
        std::printf("after malloc_trim, against the start: rss %+.1f MB (anonymous %+.1f, files %+.1f), heap in use "
                    "%+.1f MB; the allocator holds %.1f MB from the system (%.1f MB of it free), against %.1f MB at "
                    "the start\n",
                    (bench::statusKb("VmRSS:") - atStart.rssKb) / 1024.0,
                    (bench::statusKb("RssAnon:") - atStart.anonKb) / 1024.0,
                    (bench::statusKb("RssFile:") - atStart.fileKb) / 1024.0, atEnd.heapMb - atStart.heapMb,
                    double(mi.arena + mi.hblkhd) / 1048576.0, double(mi.fordblks) / 1048576.0, atStart.heldMb);
        for (const std::string& f : atEnd.files)
            if (std::find(atStart.files.begin(), atStart.files.end(), f) == atStart.files.end())
                std::printf("  open at the end, not at the start: %s\n", f.c_str());
        std::fflush(stdout);
        failures += timedOut || !writerOk || missingToday || doubledToday || !switched || !next || missingNext ||
                    doubledNext || firstDay != records;
        // Descriptors against 23:59:30, when the readers and the text writer held the day's files
        // as they now hold the new day's (at the start the day's file may not exist yet).
        failures += atEnd.fds > beforeMidnight.fds || atEnd.threads > atStart.threads ||
                    atEnd.connections > atStart.connections;

        // The attendance text against the recomputation from the same records.
        const std::string records_ = ((sql ? site / "copy" : site / "server") / dayFile).string();
        const std::string check = std::string(DORIEL_PYTHON) + " " DORIEL_SOURCE_DIR "/tests/monitor/attendance_text.py ";
        failures += std::system((check + records_ + " " + snapshot.string() + " --prefix").c_str()) != 0;
        failures += std::system((check + records_ + " " + textPath.string()).c_str()) != 0;

        runner.finish();
        platform::Clock::install(nullptr);
        platform::setLogSink({});
    }
    platform::Registry::setInstancePath(std::nullopt);
    server.reset();
    std::error_code ec;
    if (failures == 0 || !std::getenv("SOAK_KEEP"))
        fs::remove_all(site, ec);
    else
        std::printf("site kept: %s\n", site.c_str());
    std::printf("%s\n", failures == 0 ? "soak: every check holds" : "soak: CHECKS FAILED");
    return failures == 0 ? 0 : 2;
}
