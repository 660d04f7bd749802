// The attendance export command over a month: 31 day files holding 1,000,000 code-11 punches
// of 5,000 users, default options (date, time, duty, reader, card, employee number), beside
// Python writing the same lines from the same files (struct, %-formatting, cp1252) in the same
// run. The files are built once by Python's struct module; the first run checks that both
// sides wrote the same bytes.
#include "attendance/AttendanceExportCommand.h"
#include "attendance/DayFileEventSource.h"

#include "monitor/MonitorEventSource.h"

#include "users/UserStore.h"

#include "platform/Registry.h"

#include "bench/common/PairedRatio.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kPunches = 1000000;
constexpr int kUsers = 5000;

std::string folder() { return std::string(DORIEL_BINARY_DIR) + "/bench-attendance/"; }

// True only for exit status 0, so a script that ends with an exception counts as failed.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Punch i goes to day i % 31 at second i // 31, so times rise within each file. Punch 100 falls on
// 8 January at 00:00:03, for user 100 at reader 0. A million punches reach second 32258, or
// 08:57:38, well inside the day. The card number is split, its high 16 bits at byte 17 and its low
// 16 bits at byte 56. Bytes 13 and 15 stay zero, for which the peer script prints duty 1.
const char* kMake = R"(import struct, sys, os
folder, n, users = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
days = [bytearray() for _ in range(31)]
for i in range(n):
    d = i % 31
    s = (i // 31) % 86400
    r = bytearray(100)
    r[1], r[2] = 11, 1
    r[3:10] = bytes([s % 60, s // 60 % 60, s // 3600, 1 + d % 7, d + 1, 1, 24])
    struct.pack_into('>H', r, 11, i % users)
    card = (i * 2654435761) & 0xFFFFFFFF
    struct.pack_into('>H', r, 17, card >> 16)
    r[19] = i % 4
    struct.pack_into('>H', r, 56, card & 0xFFFF)
    r[92], r[98] = 1, 1
    days[d] += r
for d in range(31):
    open(os.path.join(folder, 'server', '202401%02d.msg' % (d + 1)), 'wb').write(days[d])
u = bytearray(576 * users)
for a in range(users):
    e = ('E%05d' % a).encode('utf-16-le')
    u[a * 576 + 16: a * 576 + 16 + len(e)] = e
open(os.path.join(folder, 'users.usr'), 'wb').write(u)
)";

// The same lines as the exporter with default options, written by Python.
const char* kPeer = R"(import struct, sys, os
folder, out = sys.argv[1], sys.argv[2]
u = open(os.path.join(folder, 'users.usr'), 'rb').read()
emp = {}
def employee(a):
    if a not in emp:
        raw = u[a * 576 + 16: a * 576 + 56]
        t = raw.decode('utf-16-le')
        emp[a] = t.split('\0', 1)[0]
    return emp[a]
for d in range(1, 32):
    data = open(os.path.join(folder, 'server', '202401%02d.msg' % d), 'rb').read()
    lines = []
    for o in range(0, len(data) - 99, 100):
        r = data[o:o + 100]
        if r[98] != 1 or r[1] != 11:
            continue
        a = (r[11] << 8) | r[12]
        hi = (r[17] << 8) | r[18]
        lo = (r[56] << 8) | r[57]
        key = ('1', '2', '3', '4', '5', '6', '7', '8')[r[13] >> 5] if not r[15] & 1 else '----'
        lines.append('%02d%02d%02d %02d%02d %s %d %05u%05u %s\r\n' % (r[9], r[8], r[7], r[5], r[4], key, r[19], hi, lo, employee(a)))
    if lines:
        with open(os.path.join(out, '202401%02d.txt' % d), 'wb') as f:
            f.write(''.join(lines).encode('cp1252', 'replace'))
)";

// Empties the folder as well as creating it: a file left by an earlier run could otherwise stand
// in for one that this run did not write.
void fresh(const std::string& dir)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

bool setUp()
{
    // Code page 1252 is the encoding the peer script writes; it is named before anything is
    // exported.
    setenv("DORIEL_ACP", "1252", 1);
    std::filesystem::create_directories(folder() + "server");
    // A settings store of its own: the export's defaults, whatever the machine's store holds.
    std::filesystem::remove(folder() + "registry.ini");
    platform::Registry::setInstancePath(std::filesystem::path(folder() + "registry.ini"));
    // Both scripts are rewritten on every run, even when the data they work on is kept.
    std::ofstream(folder() + "make.py") << kMake;
    std::ofstream(folder() + "peer.py") << kPeer;
    // make.py writes users.usr last, so its presence means the day files were written before it.
    // After a change to kPunches, kUsers or kMake, delete it, or the old data is used again.
    if (!std::filesystem::exists(folder() + "users.usr") &&
        !run("/usr/bin/python3 " + folder() + "make.py " + folder() + " " + std::to_string(kPunches) + " " +
             std::to_string(kUsers)))
        return false;
    return true;
}

void exportOurs(const std::string& out)
{
    AttendanceExportOptions o;
    o.load();  // no settings store: the defaults
    UserStoreConfig c;
    c.capacity = kUsers;
    c.usersFile = QString::fromStdString(folder() + "users.usr");
    AttendanceExportLookups l;
    // The lambda holds its own copy of the configuration and opens a store for each call. A user
    // who cannot be loaded gives no bytes.
    l.user = [c](int a) -> std::optional<AttendanceExportLookups::UserBytes> {
        UserStore s(c);
        UserRecord r;
        if (s.LoadUserRecord(a, r) != 1)
            return std::nullopt;
        AttendanceExportLookups::UserBytes b;
        // Takes as many bytes as UserBytes holds, which must not exceed the size of a user record.
        std::memcpy(b.data(), r.data(), b.size());
        return b;
    };
    l.dataFolder = QString::fromStdString(out);
    DayFileEventSource source(QString::fromStdString(folder() + "server/"));
    // Both ends of the range count: 1 to 31 January 2024, the days for which make.py writes files.
    AttendanceExportCommand::exportRange({2024, 1, 1, 2024, 1, 31}, source, [o] { return o; }, l);
}

// A file that cannot be opened gives an empty string.
std::string readAll(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_OursExportCommand(benchmark::State& state)
{
    const std::string out = folder() + "ours/";
    for (auto _ : state) {
        state.PauseTiming();
        fresh(out);
        state.ResumeTiming();
        exportOurs(out);
    }
    // Equal bytes, checked outside the timing.
    const std::string peerOut = folder() + "check/";
    fresh(peerOut);
    // The peer's line for punch 100 is "240108 0000 1 0 5265135108 E00100": date, time, duty,
    // reader, the two card halves 52651 and 35108, and the employee number.
    if (!run("/usr/bin/python3 " + folder() + "peer.py " + folder() + " " + peerOut))
        state.SkipWithError("peer failed");
    for (int d = 1; d <= 31; ++d) {
        char name[16];
        std::snprintf(name, sizeof name, "202401%02d.txt", d);
        // The test for empty is needed because two missing files would compare as equal.
        if (readAll(out + name) != readAll(peerOut + name) || readAll(out + name).empty())
            state.SkipWithError("ours and Python's files differ");
    }
    state.counters["lines"] = kPunches;
}

void BM_PythonSameLines(benchmark::State& state)
{
    const std::string out = folder() + "python/";
    for (auto _ : state) {
        state.PauseTiming();
        fresh(out);
        state.ResumeTiming();
        // Starting Python is part of the measured time, as are reading the day files and writing
        // the text files.
        if (!run(bench::measuredPeer("BM_PythonSameLines", "/usr/bin/python3 " + folder() + "peer.py " + folder() + " " + out)))
            state.SkipWithError("peer failed");
    }
    state.counters["lines"] = kPunches;
}

}  // namespace

// Real time, because the peer works in a child process whose processor time is not counted in this
// one. One iteration already covers the full month.
BENCHMARK(BM_OursExportCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PythonSameLines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    return bench::runPaired(argc, argv, {{"BM_OursExportCommand", "BM_PythonSameLines", "export command vs Python", false}},
                            setUp);
}
