// One store's save through its own class, in a process of its own, so that a test can give it
// a full file system or kill it in the middle of a save.
//   store_fault_child STORE DIR save VARIANT   one save of DIR/site/ (VARIANT 1 or 2)
//   store_fault_child STORE DIR saves          variant 1 in DIR/site/, then 2 in DIR/site2/
//   store_fault_child STORE DIR full VARIANT   the same on a full file system (a tmpfs of the
//                                              child's, whose files are then copied to DIR/after/)
//   store_fault_child STORE DIR fsize VARIANT [LIMIT]
//                                              the same with a file-size limit (0 unless given)
//                                              in place of the full file system
//   store_fault_child STORE DIR loop           saves 1, 2, 1, 2, ... until it is killed; writes
//                                              "S" to its standard output after each save
//   store_fault_child STORE DIR dieat VARIANT N
//                                              one save that ends the process (status 9) at its
//                                              N-th flush to the disk, before it
// The registry is DIR/registry.ini. Exit status 0: the save reported success, 1: it reported
// failure. Every message box is printed as "BOX <text>"; "FS tmpfs" or "FS fsize" says how the
// file system was made full, "LEFT <name>" names each file in the site after the save.
#include "tests/core/backup/StoreFaultStores.h"

#include "access/AccessStore.h"
#include "attendance/CTimeAttExport.h"
#include "attendance/DutyStore.h"
#include "attendance/GuestStatus.h"
#include "attendance/ListExport.h"
#include "attendance/PayrollStore.h"
#include "attendance/TimeAttParamFile.h"
#include "core/CClientApp.h"
#include "core/CoreState.h"
#include "core/OperatorTable.h"
#include "core/ProjectFile.h"
#include "monitor/CMsgDoc.h"
#include "monitor/DoorCount.h"
#include "monitor/EmailAccount.h"
#include "monitor/plan/SymbolLink.h"
#include "monitor/plan/PopupTable.h"
#include "monitor/plan/ui/CClientDoc.h"
#include "users/UserStore.h"

#include "platform/FileSync.h"
#include "tests/common/KillAtFlush.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/StoreFile.h"

#include <QCoreApplication>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void say(const std::string& line)
{
    const std::string l = line + "\n";
    (void)!::write(1, l.data(), l.size());
}

int g_boxes = 0;  // the boxes shown so far

class PrintedBoxes : public platform::MessageService {
public:
    int show(const QString& text, const QString&, uint32_t type) override
    {
        ++g_boxes;
        say("BOX " + text.simplified().toStdString());
        return platform::safeAnswer(type);
    }
};

using testsupport::DieAtFlush;

// Flushing changes nothing a killed process leaves behind (the page cache outlives it); without
// it the saves run fast enough for a kill to land anywhere in them.
class NoSync : public platform::FileSync {
public:
    int sync(int) override { return 0; }
};

bool saveStore(const std::string& store, const QString& site, int variant, CClientApp& app)
{
    const bool one = variant == 1;
    if (store == "users") {
        UserStoreConfig c;
        c.capacity = 50000;
        c.usersFile = site + "Default.usr";
        c.pictureFolder = site + "PopGra/";
        c.codePage = 1252;
        UserStore s(c);
        UserRecord r;
        r.setText(UserRecord::Name, UserRecord::NameChars,
                  one ? QStringLiteral("Alice Ng") : QStringLiteral("Bruno Diaz"));
        // Record 7 crosses a page of the file.
        return s.SaveUserRecord(7, r) == 1;
    }
    if (store == "door groups" || store == "time zones" || store == "holidays" || store == "door map" ||
        store == "door map new slot" || store == "door names") {
        AccessStore s(app);
        if (store == "door groups") {
            s.InitAreaDoorGroupStore();
            AreaDoorGroupRecord g;
            g.bytes.fill(one ? 0x11 : 0x22);
            return s.SaveAreaDoorGroup(7, g) == 1;
        }
        if (store == "time zones") {
            s.InitTimeZoneStore();
            TimeZoneTable t;
            t.bytes.fill(one ? 0x01 : 0x02);
            return s.SaveTimeZones(t) == 1;
        }
        if (store == "holidays") {
            HolidayTable h;
            h.bytes.fill(one ? 0x03 : 0x06);
            return s.SaveHolidays(h) == 1;
        }
        if (store == "door map" || store == "door map new slot") {
            s.InitDoorGroupSetStore();
            UserDoorGroupSet u;
            u.bytes.fill(one ? 0x41 : 0x42);
            return s.SaveUserDoorGroupSet(store == "door map" ? 5 : 8, u) == 1;
        }
        s.InitDoorNameStore();
        return s.SaveDoorName(2, 9, one ? QStringLiteral("North gate") : QStringLiteral("South gate")) == 1;
    }
    if (store == "duty") {
        DutyStore d(false, nullptr, site + "Default.wrk", site + "Default.wrkName", 1252);
        return d.SaveWeeklyDuty(QByteArray(DutyStore::kWeeklyBytes, char(one ? 1 : 2)));
    }
    if (store == "salary" || store == "insurance") {
        PayrollStore p(false, nullptr, site, site + "Default.sly", 1252);
        if (store == "salary")
            return p.SaveSalaryRecord(7, QByteArray(PayrollStore::kSalaryRecord, char(one ? 0x31 : 0x32)));
        PayrollStore::Grades g{};
        g.fill(one ? 100.f : 200.f);
        return p.SaveInsuranceRates(g);
    }
    if (store == "e-mail account") {
        email::Record record{};
        email::Account a;
        a.HostName = one ? QStringLiteral("smtp1.example.net") : QStringLiteral("smtp2.example.net");
        a.toRecord(record.data());
        email::AccountStorage s({&record, false, nullptr, site});
        return s.SaveEmailAccount();
    }
    if (store == "operator file") {
        OperatorTable t;
        t.SetDataFolder(site);
        t.setDefaults();
        t.setName(0, one ? QStringLiteral("anna") : QStringLiteral("boris"));
        return t.SaveLoginFile();
    }
    if (store == "floor plan") {
        CClientDoc doc(site);
        doc.OnNewDocument();
        for (int i = 0; i < variant; ++i)
            doc.AddSymbol();
        return doc.OnSaveDocument(site + "Default.pic");
    }
    if (store == "pop-up table") {
        plan::CPopGraRec r;
        if (!r.Load(fs::path(site.toStdString())))
            return false;
        plan::PopUpEntry e = r.GetRow(0);
        e.layout = one ? u"Lobby" : u"Garage";
        r.SetRow(0, e);
        return r.Save();
    }
    if (store == "project file") {
        ProjectFile p;
        p.values[ProjectFile::Path] = one ? QStringLiteral("/site/one/") : QStringLiteral("/site/two/");
        return ProjectFile::save(site + "Site.set", p);
    }
    if (store == "attendance parameters") {
        TimeAttParams p;
        p.fileHead = one ? QStringLiteral("A") : QStringLiteral("B");
        return TimeAttParamFile::save(site + "Site.att", p, nullptr, nullptr);
    }
    if (store == "attendance texts") {
        AttendanceExportOptions o;
        o.fixFilePath = 1;
        o.attFilePath = site;
        o.fixFileName = 1;
        o.attFileName = QStringLiteral("Att.txt");
        std::array<uint8_t, 100> record{};
        CTimeAttExport x(
            record.data(), [o] { return o; }, AttendanceExportLookups{});
        if (!x.PrepareOutputFile(2027, 3, 1, true))
            return false;
        const bool ok =
            x.AppendLine(one ? QStringLiteral("0007,20270301,0812,IN") : QStringLiteral("0009,20270301,1730,OUT"));
        x.Close();
        return ok && x.failedWrites() == 0;
    }
    if (store == "exports") {
        const QString path = site + "List.txt";
        const auto r = report::ListExport::write(
            path, 0, QStringLiteral("List"), {QStringLiteral("Name"), QStringLiteral("Time")}, 3,
            [one](int row, int column) {
                return QStringLiteral("%1 %2 %3").arg(QLatin1String(one ? "new" : "next")).arg(row).arg(column);
            },
            1252);
        // As the list's export command tells it.
        if (!r.ok)
            platform::MessageBox(QStringLiteral("%1 was not written: %2").arg(path, r.error), QString(),
                                 platform::MB_OK | platform::MB_ICONERROR);
        return r.ok;
    }
    if (store == "duty day") {
        // The day recomputed as the list opens it (the same in both variants: a recomputed day
        // computes alike); its failure is the box the layer shows.
        CMsgDoc::Env env;
        env.dataFolder = env.serverFolder = site;
        env.userCapacity = 6000;
        CMsgDoc doc(env, 1);
        const int boxes = g_boxes;
        return doc.OpenDailyFile(site + "20270301.dut", true) && g_boxes == boxes;
    }
    if (store == "duty record") {
        DutyRecord r;
        r.b.fill(one ? 0x51 : 0x52);
        return CMsgDoc::SaveDutyRecord(site + "20270301.dut", 85, r);
    }
    if (store == "guest status") {
        attendance::guests::GuestStatusFile f;
        if (!f.open(site + "GuestSta.dat", OleDate{46000.5, true}))
            return false;
        attendance::guests::GuestRecord r;
        r.entry = OleDate{one ? 46100.25 : 46200.75, true};
        r.inside = one;
        return f.set(21, r);
    }
    if (store == "guest report")
        return attendance::guests::appendReportLine(site + "GuestReport.txt",
                                                    one ? QStringLiteral("00007  Ada") : QStringLiteral("00009  Bo"));
    if (store == "interphone counter") {
        using namespace plan;
        SymbolRecord s;
        s.node = 3;
        s.kind = Interphone;
        s.point = 12;
        s.watch = 1;  // the same bit in both: a cleared bit stays cleared
        SymbolContext ctx;
        ctx.serverFolder = site;
        SymbolRuntime rt;
        SendCommand(s, rt, ctx, true, command::PulseOn);
        return g_boxes == 0;
    }
    if (store == "door count") {
        // One passage, of a user below address 200 or from 200 on, as the live list counts it.
        const QString path = site + "20270301cnt.txt";
        DoorCounts passage;
        passage.add(one ? 7 : 300);
        int error = 0;
        if (doorcount::add(path, passage, &error))
            return true;
        platform::storefile::tellSaveFailure(path, error);  // as the list tells it
        return false;
    }
    say("BOX unknown store " + store);
    return false;
}

bool writeProc(const char* file, const std::string& text)
{
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of our own: as root directly, otherwise inside a user namespace of our own.
bool ownMountNamespace()
{
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        return true;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeProc("/proc/self/setgroups", "deny");
    return writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Puts the site on a tmpfs just large enough for its files and fills what is left; false
// where the kernel lets no process of ours mount one. The files are moved aside (DIR/old/) and
// copied onto the tmpfs by the kernel: the users file is 28 MB.
bool putOnFullTmpfs(const std::string& dir, const std::string& site)
{
    uint64_t pages = 16;
    for (const auto& e : fs::directory_iterator(site))
        if (e.is_regular_file())
            pages += (e.file_size() + 4095) / 4096 + 1;
    if (!ownMountNamespace() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::error_code ec;
    fs::rename(site, dir + "old", ec);
    fs::create_directory(site, ec);
    if (ec || ::mount("tmpfs", site.c_str(), "tmpfs", 0, ("size=" + std::to_string(pages * 4096)).c_str()) != 0) {
        fs::remove(site, ec);
        fs::rename(dir + "old", site, ec);
        return false;
    }
    for (const auto& e : fs::directory_iterator(dir + "old"))
        if (!fs::copy_file(e.path(), site + e.path().filename().string(), ec))
            say("BOX the site could not be put on the tmpfs");
    const int fd = ::open((site + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string chunk(65536, 'f');
    for (size_t n = chunk.size(); fd >= 0 && n > 0; n /= 2)
        while (::write(fd, chunk.data(), n) == ssize_t(n)) {}
    ::close(fd);
    say("FS tmpfs");
    return true;
}

// Forbids every write that would take a file past limit bytes: such a write fails with EFBIG,
// or is cut short where it crosses the limit.
void limitFileSize(rlim_t limit0)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit0;
    if (::setrlimit(RLIMIT_FSIZE, &limit) == 0)
        say("FS fsize");
}

// The site's files after the save (copied to DIR/after/ from a tmpfs, which ends with us).
void tellWhatIsLeft(const std::string& site, const std::string& after, bool copy)
{
    std::error_code ec;
    if (copy)
        fs::create_directories(after, ec);
    for (const auto& e : fs::directory_iterator(site)) {
        const std::string name = e.path().filename().string();
        if (name == "filler")
            continue;
        say("LEFT " + name);
        if (copy)
            fs::copy_file(e.path(), after + name, ec);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string store = argv[1];
    const std::string dir = fs::path(argv[2]).string() + "/";
    const std::string mode = argv[3];
    const int variant = argc > 4 ? std::atoi(argv[4]) : 1;
    const std::string site = dir + "site/";
    // Before any thread starts: a user namespace takes only a process of one thread.
    // DORIEL_NO_TMPFS=1 takes the way of a machine that lets us mount nothing.
    const bool onTmpfs = mode == "full" && !std::getenv("DORIEL_NO_TMPFS") && putOnFullTmpfs(dir, site);

    QCoreApplication qapp(argc, argv);
    PrintedBoxes boxes;
    platform::MessageService::install(&boxes);
    platform::Registry::setInstancePath(fs::path(dir + "registry.ini"));
    const QString siteQ = QString::fromStdString(site);
    platform::WriteProfileString(QStringLiteral("Files"), QStringLiteral("Path"), siteQ);
    platform::WriteProfileString(QStringLiteral("Files"), QStringLiteral("Server"), siteQ);
    CClientApp app;
    coreState(app).modes.userCapacity = 50000;
    if ((mode == "full" && !onTmpfs) || mode == "fsize")
        limitFileSize(argc > 5 ? rlim_t(std::atoll(argv[5])) : 0);
    if (mode == "loop") {
        NoSync noSync;
        platform::FileSync::install(&noSync);
        for (int v = 1;; v = 3 - v) {
            saveStore(store, siteQ, v, app);
            (void)!::write(1, "S", 1);
        }
    }
    if (mode == "dieat") {
        DieAtFlush die(argc > 5 ? std::atoi(argv[5]) : 1);
        platform::FileSync::install(&die);
        const bool ok = saveStore(store, siteQ, variant, app);
        ::_exit(ok ? 0 : 1);
    }
    if (mode == "saves") {
        const bool first = saveStore(store, siteQ, 1, app);
        const QString site2 = QString::fromStdString(dir + "site2/");
        // A registry of its own: the first save stored its files' paths.
        platform::Registry::setInstancePath(fs::path(dir + "registry2.ini"));
        platform::WriteProfileString(QStringLiteral("Files"), QStringLiteral("Path"), site2);
        platform::WriteProfileString(QStringLiteral("Files"), QStringLiteral("Server"), site2);
        const bool second = saveStore(store, site2, 2, app);
        platform::MessageService::install(nullptr);
        return first && second ? 0 : 1;
    }
    const bool ok = saveStore(store, siteQ, variant, app);
    if (mode == "full" || mode == "fsize")
        tellWhatIsLeft(site, dir + "after/", onTmpfs);
    platform::MessageService::install(nullptr);
    return ok ? 0 : 1;
}
