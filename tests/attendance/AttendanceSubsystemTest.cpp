// The attendance subsystem reads its export options at the start-up settings step, through
// the seam, before anything that could use them.
#include "attendance/AttendanceSubsystem.h"

#include "users/CardTextTransfer.h"

#include "core/CClientApp.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QFileInfo>

#include <filesystem>

#include <gtest/gtest.h>

using namespace clienttest;

namespace {

// Marks in the trace where the settings step reached the subsystem.
struct Traced : AttendanceSubsystem {
    // The base class runs first, so the mark enters the trace only once the options have been
    // read.
    void loadSettings(CClientApp& app) override
    {
        AttendanceSubsystem::loadSettings(app);
        app.addTrace(QStringLiteral("attendance:settings"));
    }
};

}  // namespace

// Registry values are written before the client starts, because the options are read during
// start(). The test then checks both the place of that step in the trace and the values that
// arrived.
TEST(AttendanceSubsystem, OptionsAreReadAtTheSettingsStep)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    platform::WriteProfileString("Settings", "ATT_WEEKTBL", "1234567");
    platform::WriteProfileInt("Settings", "LUNCHSTART3", 1000);

    auto sub = std::make_unique<Traced>();
    // The list takes ownership on the move below, so a plain pointer is kept for the checks. It is
    // good only while the subsystem lives.
    const Traced* attendance = sub.get();
    SubsystemList list;
    list.push_back(std::move(sub));
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));

    const std::vector<QString>& trace = runner.app().trace();
    const auto at = std::find(trace.begin(), trace.end(), QStringLiteral("attendance:settings"));
    ASSERT_NE(at, trace.end());
    // Needed before looking at the entry in front: at - 1 is not valid at the beginning of the
    // trace. The check on at + 1 guards the other end in the same way.
    ASSERT_NE(at, trace.begin());
    EXPECT_EQ(*(at - 1), "current-folder");
    ASSERT_NE(at + 1, trace.end());
    EXPECT_EQ(*(at + 1), "app-settings");

    EXPECT_EQ(attendance->options().weekTable, "1234567");
    // The registry names count from 1 and the array from 0: LUNCHSTART3 lands in lunch[2].
    EXPECT_EQ(attendance->options().lunch[2].start, 1000);
    EXPECT_EQ(attendance->options().dutyTexts[AttendanceExportOptions::DutyOn], "1");  // default
    runner.finish();
}

// Follows one set of stores through the service interfaces: the files made at start-up, a change
// saved through one interface and seen through another, and the limits of the duty and month
// arguments.
TEST(AttendanceSubsystem, StoresAreMadeAtStartUpAndServeTheOtherSubsystems)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;

    auto sub = std::make_unique<AttendanceSubsystem>();
    AttendanceSubsystem* attendance = sub.get();
    SubsystemList list;
    list.push_back(std::move(sub));
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CClientApp& app = runner.app();
    boxes.clear();  // the core's own start-up messages are not this subsystem's

    // Exact sizes in bytes. QFileInfo gives 0 for a file that does not exist, so a store that was
    // never made fails here as well.
    const struct {
        const char* file;
        qint64 size;
    } made[] = {{"Default.wrkName", 3200}, {"Default.wrk", 6400}, {"Default.wrk01", 15600},
                {"Default.wrk12", 15600},  {"Leave.set", 1636},  {"InsuRate.dat", 200}};
    for (const auto& m : made)
        EXPECT_EQ(QFileInfo(app.dataPath(QString::fromLatin1(m.file))).size(), m.size) << m.file;

    auto* names = app.services().get<DutyNameStore>();
    // The service must be the subsystem's own store object, not a second one with its own copy.
    // The cast matters: a base class pointer can differ in address from the whole object's, so
    // both sides are compared as DutyNameStore.
    ASSERT_EQ(names, static_cast<DutyNameStore*>(&attendance->stores()));
    QStringList n = names->loadDutyNames();
    ASSERT_EQ(n.size(), 50);
    EXPECT_EQ(n[49], "Free");
    n[2] = "Night";
    names->saveDutyNames(n);
    // The new name must show both in the subsystem's store and in a fresh load through the
    // service.
    EXPECT_EQ(attendance->stores().dutyNames()[2], "Night");
    EXPECT_EQ(names->loadDutyNames()[2], "Night");

    auto* leave = app.services().get<LeaveStore>();
    ASSERT_EQ(leave, static_cast<LeaveStore*>(&attendance->stores()));
    LeaveSettings l = leave->load();
    EXPECT_EQ(l.names[13], "Leave");
    l.names[20] = "Trip";
    leave->save(l);
    // A third interface onto the same data: the leave name saved through LeaveStore must be the
    // one the tables give.
    auto* tables = app.services().get<AttendanceTables>();
    EXPECT_EQ(tables->leaveName(20), "Trip");
    EXPECT_TRUE(tables->leaveDeducted(9));
    EXPECT_FLOAT_EQ(tables->insuranceParameters()[10], 3.0f);
    EXPECT_FLOAT_EQ(tables->insuredValue(0), 15840.0f);
    // Duties run from 0 to 49, so 49 is the last with a weekly table and 50 gives no value. Months
    // count from 1: 12 is accepted and 13 is not.
    ASSERT_TRUE(tables->weeklyDuty(49).has_value());
    EXPECT_EQ((*tables->weeklyDuty(49))[70], 15);
    EXPECT_FALSE(tables->weeklyDuty(50).has_value());
    ASSERT_TRUE(tables->monthlyDuty(0, 2024, 12).has_value());
    EXPECT_FALSE(tables->monthlyDuty(0, 2024, 13).has_value());
    // No message is expected after the clear() above, so each box left is reported as a failure
    // with its own text.
    for (const auto& b : boxes.boxes())
        ADD_FAILURE() << b.text.toStdString();
    runner.finish();
}

// A card import's new duty names through the duty store: a name another station stored since the
// import's caller read the names is found and reused, a new one takes the first free duty alone;
// a name that cannot be stored stops the import before any user points at it, and says so.
TEST(AttendanceSubsystem, ACardImportStoresEachNewDutyNameOrStops_NotAsWritten)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    SubsystemList list;
    list.push_back(std::make_unique<AttendanceSubsystem>());
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    CClientApp& app = runner.app();
    auto* names = app.services().get<DutyNameStore>();
    ASSERT_TRUE(names);
    QStringList read = names->loadDutyNames();  // the caller's copy, read before
    QStringList other = read;
    other[5] = "Night";  // another station's name, stored since
    // From here the stored names and the list in read differ at index 5, which is the case the
    // import has to handle.
    ASSERT_TRUE(names->saveDutyNames(other));

    testsupport::TempDir dir;
    UserStoreConfig c;
    c.capacity = 1000;
    c.usersFile = QString::fromStdString((dir / "Default.usr").string());
    c.pictureFolder = QString::fromStdString(dir.path().string()) + "/";
    cardtext::Format f = cardtext::Format::defaults();
    f.separator = QLatin1Char(',');
    // Column 0 is the address, column 1 the duty name, and the others are skipped, to match the
    // two-column text written below.
    for (size_t i = 0; i < f.columns.size(); ++i)
        f.columns[i] = i == 0 ? cardtext::Address : i == 1 ? cardtext::Duty : cardtext::Skip;
    testsupport::writeFile(dir / "in.txt", "h\r\n00001,Night\r\n00002,Late\r\n");
    QStringList reports;
    CardTextTransfer::Hooks hooks;
    hooks.dutyNames = names;
    hooks.report = [&](const QString& t) { reports << t; };
    DepartmentNames first, second;
    {
        // The transfer gets the old list in read, where "Night" is unknown, and the live store
        // through the hooks. Only by asking the store can it find "Night" at index 5.
        CardTextTransfer t(UserStore(c), first, second, read, hooks);
        ASSERT_TRUE(t.importFile(QString::fromStdString((dir / "in.txt").string()), f, {0, 999, false}))
            << reports.join(" | ").toStdString();
    }
    const QStringList stored = names->loadDutyNames();
    EXPECT_EQ(stored[5], "Night");
    EXPECT_EQ(stored[0], "Late") << "the first free duty";
    // A second "Night" would mean the import trusted its old list and took another free duty for
    // the name.
    EXPECT_EQ(stored.count("Night"), 1);
    UserStore users(c);
    UserRecord r;
    ASSERT_EQ(users.LoadUserRecord(1, r), 1);
    // The user record keeps the index of the duty, not its name: 5 for "Night", and 0 for "Late",
    // which was placed in the first free duty.
    EXPECT_EQ(r.u8(UserRecord::DutyGroup), 5);
    ASSERT_EQ(users.LoadUserRecord(2, r), 1);
    EXPECT_EQ(r.u8(UserRecord::DutyGroup), 0);

    // The names file cannot be read or written (a folder in its place): nothing stored.
    const std::filesystem::path file = app.dataPath("Default.wrkName").toStdString();
    // A directory cannot be opened as a file for reading or writing, so this makes the name store
    // fail without any change to access rights.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    testsupport::writeFile(dir / "in.txt", "h\r\n00003,Early\r\n");
    CardTextTransfer t(UserStore(c), first, second, read, hooks);
    EXPECT_FALSE(t.importFile(QString::fromStdString((dir / "in.txt").string()), f, {0, 999, false}));
    // The reports list is shared with the first import, so this also proves that the first one
    // reported nothing.
    EXPECT_EQ(reports, QStringList{"Cannot save 1 imported users !"});
    ASSERT_EQ(users.LoadUserRecord(3, r), 1);
    // User 3 must not point at a duty whose name was never stored.
    EXPECT_EQ(r.u8(UserRecord::DutyGroup), 0);
    EXPECT_TRUE(r.text(UserRecord::Name, UserRecord::NameChars).isEmpty());
    // The folder standing in for the names file is removed before the client finishes.
    std::filesystem::remove(file);
    runner.finish();
}
