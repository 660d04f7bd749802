// The live list under a steady stream of events: the real client (the composition root's
// subsystems, the main frame and today's event list, the stand-in server) while
// bench/monitor/live_writer.py appends events to today's day file at a given rate (File System
// Mode), or inserts them into the `Eventlog` table of a private MariaDB server (SQL mode, the
// client connected to that server). Prints the lag from each record's write to its row in the
// list (median, 99th percentile, maximum), the records missing or doubled, and the process's
// CPU and resident memory sampled every second.
//
//   live_tail_bench --rate 1000 --seconds 60 [--mode fs|sql] [--series lag.csv] [--counting 1]
//
// With --counting 1 (File System Mode) the events' door is a counting door (its name begins
// with "@"): each of its access events adds to the day's count file, whose last line is printed.
//   live_tail_bench --rate 500 --seconds 120 --cluster <galera.env> --station A|B --shared <folder>
//
// With --cluster the client is one of two stations on the Galera cluster that tests/peers/
// galera.sh started: it names the proxy's listener of its station (A prefers node 1, B node 2),
// and its own writer inserts on node 2 (A) or 3 (B) at the rate given; the list must show both
// writers' rows, each once, and the lag covers both (their write times meet in --shared).
// bench/cluster-tail.sh runs the two stations and kills node 1 meanwhile.
//
// With --mail-late S and --alarm-every N (File System Mode) every N-th event is an alarm whose
// mail goes to tests/peers/smtp/scripted.py answering each reply S seconds late; the run also
// prints the longest the window thread went without turning (the gap between two ticks of a
// 50 ms timer, as the status bar's clock would show it) and how long the client took to end.
//
// The peer is the schedule itself: a record written at time t is due in the list by t plus
// one tick (200 ms) plus the time to decode what came with it. Figures only.
#include "access/AccessStore.h"
#include "app/Subsystems.h"
#include "bench/common/MariaDbServer.h"
#include "bench/common/PeakMemory.h"
#include "bench/common/StandinServer.h"
#include "core/DataFolder.h"
#include "core/OdbcAccountFile.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "monitor/EmailAccount.h"
#include "monitor/ui/CMsgView.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QDate>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

int64_t wallNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Resident memory of this process in kilobytes.

long rssKb() { return bench::statusKb("VmRSS:"); }

struct Sample {
    double at;   // seconds since the writer started
    double cpu;  // per cent of one core over the last interval
    long rss;    // kB
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace

int main(int argc, char** argv)
{
    double rate = 100, seconds = 60;
    std::string seriesPath;
    bool sql = false, counting = false;
    double mailLate = -1;
    int alarmEvery = 0;
    std::string clusterEnv, station = "A", shared;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rate")
            rate = std::atof(argv[i + 1]);
        else if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--series")
            seriesPath = argv[i + 1];
        else if (a == "--mode")
            sql = std::string(argv[i + 1]) == "sql";
        else if (a == "--cluster")
            clusterEnv = argv[i + 1];
        else if (a == "--station")
            station = argv[i + 1];
        else if (a == "--shared")
            shared = argv[i + 1];
        else if (a == "--counting")
            counting = std::atoi(argv[i + 1]) != 0;
        else if (a == "--mail-late")
            mailLate = std::atof(argv[i + 1]);
        else if (a == "--alarm-every")
            alarmEvery = std::atoi(argv[i + 1]);
    }
    const bool cluster = !clusterEnv.empty();
    sql = sql || cluster;
    const int writerId = station == "B" ? 1 : 0;
    const int writers = cluster ? 2 : 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // An instance of its own, so runs may go side by side.
    setenv("DORIEL_INSTANCE", ("livebench-" + std::to_string(::getpid())).c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    QApplication app(argc, argv);

    const fs::path site = fs::temp_directory_path() / ("doriel-live-" + std::to_string(::getpid()));
    fs::create_directories(site / "data/Language");
    fs::create_directories(site / "server");
    fs::copy_file(fs::path(DORIEL_BINARY_DIR) / "bin/Language/English.so", site / "data/Language/English.so",
                  fs::copy_options::overwrite_existing);
    const std::string siteFile = (site / "site.json").string();
    std::ofstream(siteFile) << R"({"server": {"ServerPath": "/srv/doriel/bench"},
  "areas": [{"area": 0, "name": "Main", "flag": 3, "nodes": [
    {"node": 1, "name": "Front door", "model": 5, "ctl": 1, "online": true, "polled": true}]}]})";
    int status = 1;
    std::unique_ptr<bench::MariaDbServer> server;
    const QString database = QStringLiteral("livebench");
    // The cluster's values, with the station's data source pointing at its proxy listener.
    std::map<std::string, std::string> clusterValues;
    if (cluster) {
        std::ifstream in(clusterEnv);
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                clusterValues[line.substr(0, eq)] = line.substr(eq + 1);
        if (clusterValues["PROXY_PORT_A"].empty()) {
            std::fprintf(stderr, "no cluster at %s\n", clusterEnv.c_str());
            return 1;
        }
        const std::string ini = (site / "odbc.ini").string();
        std::ofstream(ini) << "[DorielBench]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT="
                           << clusterValues["PROXY_PORT_" + station] << "\n";
        setenv("ODBCSYSINI", clusterValues["ODBCSYSINI"].c_str(), 1);
        setenv("ODBCINI", ini.c_str(), 1);
        clusterValues["DSN"] = "DorielBench";
        clusterValues["SOCKET"] = clusterValues[writerId == 0 ? "SOCKET2" : "SOCKET3"];
    } else if (sql) {
        server = std::make_unique<bench::MariaDbServer>(DORIEL_SOURCE_DIR, DORIEL_BINARY_DIR,
                                                        "live-tail-" + std::to_string(::getpid()));
        if (!server->start()) {
            std::fprintf(stderr, "the MariaDB server did not start\n");
            return 1;
        }
    }
    auto value = [&](const char* key) { return cluster ? clusterValues[key] : server->value(key); };
    {
        bench::StandinServer standin(siteFile, (site / "port").string());
        platform::Registry::setInstancePath(site / "registry.ini");
        platform::WriteProfileString("Files", "Path", QString::fromStdString((site / "data").string()) + "/");
        platform::WriteProfileString("Files", "Server", QString::fromStdString((site / "server").string()) + "/");
        platform::WriteProfileString("DorielServer", "IP", "127.0.0.1");
        platform::WriteProfileString("DorielServer", "Port", QString::number(standin.port()));
        platform::WriteProfileInt("ODBC", "CANCEL", sql ? 0 : 1);
        if (sql) {
            // The client's own account and data source: the private server's.
            platform::WriteProfileString("ODBC", "DSN", QString::fromStdString(value("DSN")));
            platform::WriteProfileString("ODBC", "Database", database);
            OdbcAccountFile account;
            account.Load(QString::fromStdString((site / "data/ODBC_Connection.dat").string()));
            account.SetName(OdbcAccountFile::UserAccount, QString::fromStdString(value("USER")));
            account.SetPassword(OdbcAccountFile::UserAccount, QString::fromStdString(value("PASSWORD")));
            account.Save();
        }
        if (counting && !sql && AccessStore().SaveDoorName(1, 1, QStringLiteral("@Front door")) != 1) {
            std::fprintf(stderr, "the counting door could not be named\n");
            return 1;
        }
        platform::setLogSink([](const QString&, const QString&) {});
        platform::LoggingMessageService quiet;

        ClientRunner runner(app::subsystems());
        if (standin.port() == 0 || !runner.start({"tandreviel", "tandreviel"})) {
            std::fprintf(stderr, "the client did not start\n");
            return 1;
        }
        if (bool(runner.app().modes().SqlDatabaseMode) != sql) {
            std::fprintf(stderr, "the client is not in the storage mode asked for\n");
            runner.finish();
            return 1;
        }
        CMsgView* view = runner.frame()->mdiArea()->findChild<CMsgView*>();  // today's list
        if (!view) {
            std::fprintf(stderr, "no event list open\n");
            runner.finish();
            return 1;
        }

        // The alarm mails' server, answering each reply late.
        QProcess mailServer;
        if (mailLate >= 0) {
            const std::string script = (site / "mail.json").string();
            char late[64];
            std::snprintf(late, sizeof late, "%.3f", mailLate);
            std::string lateAll = "{";
            for (const char* c : {"greeting", "EHLO", "MAIL", "RCPT", "DATA", ".", "QUIT"})
                lateAll += std::string(lateAll.size() > 1 ? ", " : "") + "\"" + c + "\": " + late;
            std::ofstream(script) << "{\"conns\": [{\"late\": " << lateAll << "}}]}";
            mailServer.start(DORIEL_PYTHON,
                             {DORIEL_SOURCE_DIR "/tests/peers/smtp/scripted.py", QString::fromStdString(script)});
            int port = 0;
            if (mailServer.waitForReadyRead(20000)) {
                const QByteArray line = mailServer.readLine().trimmed();
                if (line.startsWith("PORT "))
                    port = line.mid(5).toInt();
            }
            if (port == 0) {
                std::fprintf(stderr, "the mail server did not start\n");
                runner.finish();
                return 1;
            }
            email::Account a = email::Account::fromRecord(runner.app().emailAccount.data());
            a.bAuth = 0;
            a.HostName = QStringLiteral("127.0.0.1");
            a.nHostPort = port;
            a.MailFrom = QStringLiteral("alarm@site.test");
            a.Mailto = QStringLiteral("ops@site.test");
            a.Ccto.clear();
            a.toRecord(runner.app().emailAccount.data());
        }
        // The window thread's turns: the longest gap between two ticks.
        QTimer tick;
        int64_t lastTick = 0, longestGapNs = 0, ticks = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int64_t now = wallNs();
            if (lastTick)
                longestGapNs = std::max(longestGapNs, now - lastTick);
            lastTick = now;
            ++ticks;
        });
        tick.start(50);

        const size_t perWriter = size_t(rate * seconds);
        const size_t total = perWriter * size_t(writers);
        // When each record came into the list, and (File System Mode) when it was written.
        std::vector<int64_t> arrived(total, 0), written(total, 0);
        std::vector<uint8_t> seen(total, 0);
        size_t doubled = 0, rows = 0;
        // Rows the list takes, from its first on; arrived -1: loaded with the day's rows (no lag).
        int counted = 0;
        auto take = [&](int first, int last, int64_t now) {
            for (int r = std::max(first, counted); r <= last; counted = ++r) {
                const uint8_t* rec = view->list().record(r);
                if (!rec)
                    continue;
                int64_t stamp = 0;
                uint32_t seq = 0;
                if (sql) {
                    // The row's number plus one in bytes 31-33; 0 is the log-in record.
                    // The writer's number in the top two bits.
                    const uint32_t v = uint32_t(rec[31]) | uint32_t(rec[32]) << 8 | uint32_t(rec[33]) << 16;
                    seq = v & 0x3FFFFF;
                    if (seq == 0 || seq > perWriter || (v >> 22) >= uint32_t(writers))
                        continue;
                    seq = seq - 1 + (v >> 22) * uint32_t(perWriter);
                } else {
                    std::memcpy(&stamp, rec + 70, 8);
                    std::memcpy(&seq, rec + 86, 4);
                    if (stamp == 0 || seq >= total)
                        continue;  // the operator's log-in record
                }
                ++rows;
                if (seen[seq]++) {
                    ++doubled;
                    continue;
                }
                arrived[seq] = now;
                written[seq] = stamp;
            }
        };
        QObject::connect(&view->list(), &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) { take(first, last, wallNs()); });
        // The day's rows as the list loads them (in one go, no row inserted on its own): what the
        // other station's writer committed before this station's list loaded counts as shown, so
        // "missing" means not in the list.
        QObject::connect(&view->list(), &QAbstractItemModel::modelReset,
                         [&] { take(counted, view->list().rowCount() - 1, -1); });
        take(0, view->list().rowCount() - 1, -1);

        // CPU and memory every second, on a thread of its own so a busy list does not delay it.
        std::vector<Sample> samples;
        std::mutex sampleLock;
        std::atomic<bool> sampling{true};
        const auto t0 = std::chrono::steady_clock::now();
        std::thread sampler([&] {
            double lastCpu = bench::cpuSeconds();
            auto last = std::chrono::steady_clock::now();
            while (sampling) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const auto now = std::chrono::steady_clock::now();
                const double cpu = bench::cpuSeconds();
                const double dt = std::chrono::duration<double>(now - last).count();
                std::lock_guard lock(sampleLock);
                samples.push_back({std::chrono::duration<double>(now - t0).count(),
                                   dt > 0 ? 100.0 * (cpu - lastCpu) / dt : 0, rssKb()});
                lastCpu = cpu;
                last = now;
            }
        });

        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const std::string timesPath =
            cluster ? shared + "/times-" + std::to_string(writerId) + ".bin" : (site / "times.bin").string();
        QStringList writerArgs{DORIEL_SOURCE_DIR "/bench/monitor/live_writer.py", "--rate", QString::number(rate),
                               "--seconds", QString::number(seconds)};
        if (sql)
            writerArgs << "--socket" << QString::fromStdString(value("SOCKET")) << "--database" << database
                       << "--times" << QString::fromStdString(timesPath) << "--writer" << QString::number(writerId);
        else
            writerArgs << "--folder" << QString::fromStdString((site / "server").string());
        if (alarmEvery > 0)
            writerArgs << "--alarm-every" << QString::number(alarmEvery);
        writer.start(DORIEL_PYTHON, writerArgs);
        writer.waitForStarted();
        // Until every record is in the list, or the list has taken no row for 10 s since the
        // writer ended: a list that is behind catches up first, so "missing" means lost.
        QEventLoop loop;
        QTimer poll;
        std::chrono::steady_clock::time_point lastGrowth = std::chrono::steady_clock::now();
        size_t lastRows = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            if (rows != lastRows) {
                lastRows = rows;
                lastGrowth = now;
            }
            if (writer.state() != QProcess::NotRunning)
                return;
            if (rows >= total || now - lastGrowth > std::chrono::seconds(10))
                loop.quit();
        });
        poll.start(100);
        loop.exec();
        sampling = false;
        sampler.join();

        if (sql) {
            for (int w = 0; w < writers; ++w) {
                const std::string path = cluster ? shared + "/times-" + std::to_string(w) + ".bin" : timesPath;
                // The other station's writer may end a little later.
                for (int i = 0; i < 600 && !fs::exists(path); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::this_thread::sleep_for(std::chrono::milliseconds(cluster ? 500 : 0));
                std::ifstream in(path, std::ios::binary);
                in.read(reinterpret_cast<char*>(written.data() + size_t(w) * perWriter),
                        std::streamsize(perWriter * sizeof(int64_t)));
                if (size_t(in.gcount()) != perWriter * sizeof(int64_t))
                    std::fprintf(stderr, "the writer's times are short: lags of the rest not counted\n");
            }
        }
        size_t missing = 0, loadedWithDay = 0;
        std::vector<double> lags;
        lags.reserve(total);
        for (size_t i = 0; i < total; ++i) {
            missing += seen[i] == 0;
            loadedWithDay += seen[i] && arrived[i] < 0;
            if (seen[i] && written[i] != 0 && arrived[i] >= 0)
                lags.push_back(double(arrived[i] - written[i]) / 1e6);
        }
        std::printf("rate %.0f/s for %.0f s, %s: %zu written, %zu rows (%zu missing, %zu doubled); the last row "
                    "%.0f s after the writer's start\n",
                    rate * writers, seconds, cluster ? (station == "A" ? "cluster, station A" : "cluster, station B")
                                           : sql ? "SQL mode" : "File System Mode",
                    total, rows, missing, doubled,
                    std::chrono::duration<double>(lastGrowth - t0).count());
        std::printf("rows the list loaded with the day (shown, no lag): %zu\n", loadedWithDay);
        std::printf("lag from write to row, ms: median %.1f, p99 %.1f, max %.1f\n", percentile(lags, 0.5),
                    percentile(lags, 0.99), lags.empty() ? 0.0 : *std::max_element(lags.begin(), lags.end()));
        double cpuSum = 0, cpuMax = 0;
        long rssMax = 0;
        for (const Sample& s : samples) {
            cpuSum += s.cpu;
            cpuMax = std::max(cpuMax, s.cpu);
            rssMax = std::max(rssMax, s.rss);
        }
        auto rssAt = [&](double t) {
            for (const Sample& s : samples)
                if (s.at >= t)
                    return s.rss;
            return samples.empty() ? 0L : samples.back().rss;
        };
        std::printf("cpu %% of one core: mean %.1f, max %.1f\n",
                    samples.empty() ? 0.0 : cpuSum / double(samples.size()), cpuMax);
        std::printf("rss MB: at 10 s %.1f, at 60 s %.1f, at the end %.1f, max %.1f\n", rssAt(10) / 1024.0,
                    rssAt(60) / 1024.0, samples.empty() ? 0.0 : samples.back().rss / 1024.0, rssMax / 1024.0);
        // Every tenth second: the CPU of that second and the memory.
        std::printf("series (s cpu%% rssMB):");
        for (size_t i = 9; i < samples.size(); i += 10)
            std::printf(" %.0f %.0f %.1f;", samples[i].at, samples[i].cpu, samples[i].rss / 1024.0);
        std::printf("\n");
        if (!seriesPath.empty()) {
            std::ofstream out(seriesPath);
            out << "second,cpu_percent,rss_kb\n";
            for (const Sample& s : samples)
                out << s.at << ',' << s.cpu << ',' << s.rss << '\n';
        }
        status = missing == 0 && doubled == 0 ? 0 : 2;
        tick.stop();
        std::printf("window thread: longest gap between 50 ms ticks %.0f ms (%lld ticks)\n", longestGapNs / 1e6,
                    (long long)ticks);
        const int64_t finishStart = wallNs();
        runner.finish();
        if (mailLate >= 0) {
            std::printf("the client ended in %.0f ms\n", (wallNs() - finishStart) / 1e6);
            mailServer.kill();
            mailServer.waitForFinished();
            int accepted = 0;
            for (const QByteArray& l : mailServer.readAllStandardOutput().split('\n'))
                accepted += l.startsWith("ACCEPT ");
            std::printf("alarm mail connections the server accepted: %d\n", accepted);
        }
        if (counting && !sql) {
            // The writer dates its records today; a run across midnight leaves two files.
            const QDate today = QDate::currentDate();
            const fs::path countFile = site / "data" /
                                       DataFolder::doorCountFile(today.year(), today.month(), today.day()).toStdString();
            std::ifstream in(countFile);
            std::string line;
            std::getline(in, line);
            std::printf("door count file (all, below 200, from 200 on): %s\n", line.c_str());
        }
        platform::setLogSink({});
    }
    server.reset();
    platform::Registry::setInstancePath(std::nullopt);
    std::error_code ec;
    fs::remove_all(site, ec);
    return status;
}
