// The Month Report over a month of daily attendance files (31 files of 50,000 x 48 bytes) and
// the users file, File System Mode, all built once by Python's struct module. Ours: the
// command's walk (report::runMonthReport) with a month list per user (document, view, load,
// sheet) and the workbook saved; and the same walk without the workbook. Peers: Python reading
// the same records (open, seek, read per user and day) and openpyxl in write-only mode writing
// the same cells (both timed inside Python, without the interpreter's start). Pairs:
// openpyxl / command (aim above 2) and Python read / walk without the workbook (aim above 1/3).
// On a loaded machine compare the CPU column of ours with the peers' python_cpu_s too.
//
// DORIEL_MONTH_USERS sets the number of users (default 1,000: the full 5,000 takes minutes a
// repetition on the openpyxl side).
#include "attendance/MonthReport.h"
#include "monitor/ui/CMsgView.h"
#include "monitor/ui/MonthReportLists.h"

#include "core/SettingsKeys.h"

#include "platform/Registry.h"
#include "platform/XlsxWorkbook.h"

#include "bench/common/PairedRatio.h"
#include "bench/common/PeakMemory.h"

#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

int users()
{
    const char* n = std::getenv("DORIEL_MONTH_USERS");
    return n ? std::max(1, std::min(50000, std::atoi(n))) : 1000;
}

std::string folder() { return std::string(DORIEL_BINARY_DIR) + "/bench-month/"; }
QString qfolder() { return QString::fromStdString(folder()); }

using bench::peakKb;

// Runs a Python script that prints its wall and CPU seconds; a peer's peak memory is kept under
// its name.
bool python(const std::string& script, const std::string& args, double* seconds = nullptr, double* cpu = nullptr,
            const char* peer = nullptr)
{
    const std::string py = folder() + "script.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 " + py + " " + args;
    FILE* p = popen((peer ? bench::measuredPeer(peer, cmd) : cmd).c_str(), "r");
    if (!p)
        return false;
    char line[256] = {};
    std::string out;
    while (std::fgets(line, sizeof line, p))
        out += line;
    if (pclose(p) != 0)
        return false;
    double wall = 0, used = 0;
    std::sscanf(out.c_str(), "%lf %lf", &wall, &used);
    if (seconds)
        *seconds = wall;
    if (cpu)
        *cpu = used;
    return true;
}

bool makeFiles()
{
    const std::string stamp = folder() + "made-" + std::to_string(users());
    if (std::filesystem::exists(stamp))
        return true;
    std::filesystem::create_directories(folder());
    const char* script = R"(
import struct, sys
n, folder = int(sys.argv[1]), sys.argv[2]
users = bytearray(576 * 50000)
for u in range(n):
    r = memoryview(users)[u * 576:(u + 1) * 576]
    eid = ('E%05d' % u).encode('utf-16-le'); name = ('User %05d' % u).encode('utf-16-le')
    r[16:16 + len(eid)] = eid
    r[56:56 + len(name)] = name
    r[129] = u % 7
open(folder + 'Default.usr', 'wb').write(users)
for day in range(1, 32):
    dut = bytearray(48 * 50000)
    for u in range(n):
        o = u * 48
        late = (u + day) % 5 * 3
        struct.pack_into('<hhh', dut, o + 18, late, 0, (u * day) % 40)
        struct.pack_into('<BB', dut, o + 24, 0, 0x20)
        struct.pack_into('<hh', dut, o + 26, 480, 480 + late)
        struct.pack_into('<h', dut, o + 42, 1020 + (u % 30))
    open(folder + '202403%02d.dut' % day, 'wb').write(dut)
)";
    if (!python(script, std::to_string(users()) + " " + folder()))
        return false;
    std::ofstream(stamp) << "ok";
    return true;
}

// The users file read as the store reads it: one record at a time from the file.
class FileUsers : public UserDirectory {
public:
    FileUsers() : m_fd(::open((folder() + "Default.usr").c_str(), O_RDONLY)) {}
    ~FileUsers() override { ::close(m_fd); }
    std::optional<Record> LoadUserRecord(int address) override
    {
        Record r;
        if (address < 0 || address >= 50000 || ::pread(m_fd, r.data(), r.size(), off_t(address) * 576) != 576)
            return std::nullopt;
        return r;
    }
    void forEachUser(int count, const std::function<void(int, const Record&)>& visit) override
    {
        for (int a = 0; a < count; ++a)
            if (auto r = LoadUserRecord(a))
                visit(a, *r);
    }
    int dutyGroup(int) override { return 0; }

private:
    int m_fd;
};

// The month lists of the command (the event list's own), each list made as the event list
// makes one that is never shown: no windows in this run. Optionally keeps each user's cells
// for the openpyxl side.
class BenchLists : public MonthReportLists {
public:
    explicit BenchLists(UserDirectory& u) : MonthReportLists([this](const QString& s) { return make(s); }), m_users(u) {}
    QJsonArray* keep = nullptr;
    QObject* openMonthList(QWidget* frame, const QString& server, bool) override
    {
        return MonthReportLists::openMonthList(frame, server, false);
    }
    bool addUserSheet(QObject* list, int user, platform::XlsxWorkbook& book) override
    {
        if (keep) {
            CMsgView* view = list->findChild<CMsgView*>();
            QJsonArray titles, rows;
            for (int c = 0; c < view->list().columnCount(); ++c)
                titles.append(view->list().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            for (int r = 0; r < view->list().rowCount(); ++r) {
                QJsonArray row;
                for (int c = 0; c < view->list().columnCount(); ++c)
                    row.append(view->list().cellText(r, c));
                rows.append(row);
            }
            const auto rec = m_users.LoadUserRecord(user);
            keep->append(QJsonObject{{"name", report::recordName(*rec)},
                                     {"id", report::recordEmployeeNo(*rec)},
                                     {"titles", titles},
                                     {"rows", rows}});
        }
        return MonthReportLists::addUserSheet(list, user, book);
    }

private:
    QWidget* make(const QString& server)
    {
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = server;
        de.userCapacity = 50000;
        de.users = &m_users;
        de.departments = &m_departments;
        de.tables = &m_tables;
        auto doc = std::make_unique<CMsgDoc>(de, 2);
        if (!doc->OnOpenDocument(server))
            return nullptr;
        MonitorEnv env;
        env.store.serverFolder = server;
        env.decoder.userCapacity = 50000;
        env.decoder.users = &m_users;
        env.decoder.departments = &m_departments;
        env.decoder.dataFolder = server;
        auto* holder = new QWidget;
        auto* view = new CMsgView(env, std::move(doc), holder);
        view->horizontalHeader()->hide();
        view->OnInitialUpdate();
        return holder;
    }
    UserDirectory& m_users;
    MemoryDepartmentDirectory m_departments;
    MemoryAttendanceTables m_tables;
};

void settingsForRun()
{
    settings::kCardStart.set(0);
    settings::kCardEnd.set(users() - 1);
}

report::MonthReportRun runOver(FileUsers& u, BenchLists& lists)
{
    report::MonthReportRun run;
    run.users = &u;
    run.documents = &lists;
    run.serverFolder = run.dataFolder = qfolder();
    run.askPath = [](const QString&) { return qfolder() + "MonRep.xlsx"; };
    run.tell = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    return run;
}

void BM_MonthReport(benchmark::State& state)
{
    FileUsers u;
    BenchLists lists(u);
    int sheets = 0;
    for (auto _ : state) {
        settingsForRun();
        const report::MonthReportResult r = report::runMonthReport(runOver(u, lists));
        if (!r.saved)
            state.SkipWithError("not saved");
        sheets = r.exported;
    }
    state.counters["sheets"] = sheets;
    state.counters["peak_MB"] = double(peakKb()) / 1024.0;
}

// The same walk without the workbook: user look-up, filter, "CardStart", list opened and
// loaded.
void BM_MonthLists(benchmark::State& state)
{
    FileUsers u;
    BenchLists lists(u);
    for (auto _ : state) {
        const report::MonthReportFilter filter;
        platform::Registry::Batch batch(platform::Registry::instance());
        for (int a = 0; a < users(); ++a) {
            const auto rec = u.LoadUserRecord(a);
            if (!rec)
                break;
            if (!filter.keeps(*rec))
                continue;
            settings::kCardStart.set(a);
            QObject* list = lists.openMonthList(nullptr, qfolder(), false);
            benchmark::DoNotOptimize(list);
            if (list)
                lists.closeList(list);
        }
        lists.finished();
    }
}

const char* kPythonRead = R"(
import sys, time
n, folder = int(sys.argv[1]), sys.argv[2]
t, c = time.perf_counter(), time.process_time()
for u in range(n):
    with open(folder + 'Default.usr', 'rb') as f:
        f.seek(u * 576); rec = f.read(576)
    for day in range(1, 32):
        with open(folder + '202403%02d.dut' % day, 'rb') as f:
            f.seek(u * 48); rec = f.read(48)
print(time.perf_counter() - t, time.process_time() - c)
)";

void BM_PythonRead(benchmark::State& state)
{
    double cpu = 0;
    for (auto _ : state) {
        double s = 0;
        if (!python(kPythonRead, std::to_string(users()) + " " + folder(), &s, &cpu, __func__))
            state.SkipWithError("python failed");
        state.SetIterationTime(s);
    }
    state.counters["python_cpu_s"] = cpu;
}

// The cells of every sheet as the command lays them out, written by openpyxl's write-only
// workbook (one sheet open at a time; the descriptor limit raised for its temporary files).
const char* kOpenpyxl = R"(
import json, resource, sys, time, openpyxl
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
sheets = json.load(open(sys.argv[1], encoding='utf-8'))
t, c = time.perf_counter(), time.process_time()
book = openpyxl.Workbook(write_only=True)
for s in sheets:
    ws = book.create_sheet(title=(s['name'] + '-' + s['id'])[:31])
    ws.append(['Department', 'Name'] + s['titles'])
    rows = s['rows'] or [[]]
    for i, r in enumerate(rows):
        head = ['', s['name'] + '[' + s['id'] + ']'] if i == 0 else [None, None]
        ws.append(head + [c if (k == 0 or c) else None for k, c in enumerate(r)])
book.save(sys.argv[2])
print(time.perf_counter() - t, time.process_time() - c)
)";

void BM_OpenpyxlWriteOnly(benchmark::State& state)
{
    double cpu = 0;
    for (auto _ : state) {
        double s = 0;
        if (!python(kOpenpyxl, folder() + "cells.json " + folder() + "peer.xlsx", &s, &cpu, __func__))
            state.SkipWithError("openpyxl failed");
        state.SetIterationTime(s);
    }
    state.counters["python_cpu_s"] = cpu;
}

bool setUp()
{
    if (!makeFiles())
        return false;
    platform::Registry::setInstancePath(std::filesystem::path(folder()) / "registry.ini");
    for (auto [key, value] : std::initializer_list<std::pair<settings::IntKey, int>>{
             {settings::kYearStr, 2024}, {settings::kMonthStr, 3}, {settings::kDayStr, 1},
             {settings::kCardStart, 0}, {settings::kCardEnd, users() - 1}})
        key.set(value);
    platform::WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("YearEnd"), 2024);
    platform::WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("MonthEnd"), 3);
    platform::WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("DayEnd"), 31);
    // The cells for the openpyxl side, from one run of ours (not timed).
    FileUsers u;
    BenchLists lists(u);
    QJsonArray cells;
    lists.keep = &cells;
    const report::MonthReportResult r = report::runMonthReport(runOver(u, lists));
    std::ofstream(folder() + "cells.json") << QJsonDocument(cells).toJson(QJsonDocument::Compact).toStdString();
    std::printf("users %d, sheets %d, peak before the timed runs %.0f MB\n", users(), r.exported,
                double(peakKb()) / 1024.0);
    return r.saved;
}

}  // namespace

BENCHMARK(BM_MonthReport)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MonthLists)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PythonRead)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_OpenpyxlWriteOnly)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench::runPaired(argc, argv,
                            {{"BM_MonthReport", "BM_OpenpyxlWriteOnly", "openpyxl / Month Report (aim > 2)", false},
                             {"BM_MonthLists", "BM_PythonRead", "Python read / walk without workbook (aim > 0.33)", false}},
                            setUp);
}
