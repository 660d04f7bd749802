/*
 * Checks three linked things: the table of required levels and its 200-byte file, the rule that
 * enables or disables each command, and the clash check for window entries. The level tests fix
 * the byte layout and what load and save do to the file on disk. The command tests then pass the
 * same table, with an operator table and an sql switch, to cmd::isEnabled through a cmd::Context.
 * There the current operator's flags and level are weighed against the level cells. The last test
 * compares whole lists of conflict messages.
 */
#include "core/CommandTable.h"
#include "core/OperatorTable.h"
#include "core/RequiredLevels.h"
#include "core/WindowEntry.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using testsupport::readFile;
using testsupport::writeFile;

TEST(RequiredLevels, ColumnsCountFromOneOverTheDefaultRow)
{
    // The default row is 0, 10, 20, 63: column 1 asks level 0, column 2 level 10, column 3
    // level 20; the fourth byte has no column of its own.
    RequiredLevels l;
    for (int row = 0; row < RequiredLevels::kRows; ++row) {
        EXPECT_EQ(l.cell(row, 1), 0);
        EXPECT_EQ(l.cell(row, 2), 10);
        EXPECT_EQ(l.cell(row, 3), 20);
    }
    l.setCell(RequiredLevels::Report, 1, 30);
    // A cell lies at byte 4 * row + column - 1, so row 9, column 1 is byte 36.
    EXPECT_EQ(l.bytes()[4 * 9], 30);
}

TEST(RequiredLevels, FileOfWrongLengthIsReplacedAndCut)
{
    testsupport::TempDir dir;
    std::string defaults;
    // The explicit length 4 is needed because the literal begins with a zero byte and would
    // otherwise make an empty string. Fifty rows of four bytes give the 200 bytes of a whole file.
    for (int r = 0; r < 50; ++r)
        defaults += std::string("\x00\x0a\x14\x3f", 4);
    // One byte short and one byte over; 0 stands for no file at all, since nothing is written for
    // it below.
    for (size_t len : {0, 199, 201}) {
        const auto path = dir / ("t" + std::to_string(len) + ".acc");
        if (len)
            writeFile(path, std::string(len, '\x07'));
        RequiredLevels l;
        // A value that differs from the default shows that a defaulted load also resets the table
        // in memory, not just the file.
        l.setCell(0, 1, 5);
        EXPECT_EQ(l.load(QString::fromStdString(path.string())), RequiredLevels::LoadResult::Defaulted) << len;
        EXPECT_EQ(readFile(path), defaults) << len;
        EXPECT_EQ(l.cell(0, 1), 0);
    }
    const auto exact = dir / "exact.acc";
    writeFile(exact, std::string(200, '\x07'));
    RequiredLevels l;
    EXPECT_EQ(l.load(QString::fromStdString(exact.string())), RequiredLevels::LoadResult::Loaded);
    EXPECT_EQ(l.cell(9, 3), 7);
    l.setCell(9, 3, 9);
    ASSERT_TRUE(l.save(QString::fromStdString(exact.string())));
    // Row 9, column 3 is byte 36 + 2 = 38.
    EXPECT_EQ(readFile(exact)[4 * 9 + 2], 9);
}

TEST(RequiredLevels, SaveThatFailsHalfWayKeepsTheStoredLevels)
{
    // A file-size limit below 200 bytes makes the write stop half-way, as a full disk would.
    testsupport::TempDir dir;
    const auto path = dir / "levels.acc";
    RequiredLevels stored;
    stored.setCell(RequiredLevels::Report, 1, 40);
    ASSERT_TRUE(stored.save(QString::fromStdString(path.string())));
    const std::string before = readFile(path);

    RequiredLevels changed;
    changed.setCell(RequiredLevels::Report, 1, 41);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
    // error that save can report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards without
    // privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int err = 0;
    const bool saved = changed.save(QString::fromStdString(path.string()), &err);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(saved);
    EXPECT_NE(err, 0);
    // The changed cell is byte 36, inside the 100 bytes the limit allows, so a save written
    // straight over the old file would show 41 here.
    EXPECT_EQ(readFile(path), before);
    RequiredLevels again;
    EXPECT_EQ(again.load(QString::fromStdString(path.string())), RequiredLevels::LoadResult::Loaded);
    EXPECT_EQ(again.cell(RequiredLevels::Report, 1), 40);
}

namespace {

// A command is expected enabled when its flag bit is set and, if it has a row, the operator's
// level is at least that cell. SalaryEdit, for example, needs flag 0x04 and the level in row 0,
// column 3.
struct Expect {
    uint32_t id;
    int bit;     // -1: no right flag
    int row;     // -1: no level cell
    int column;
};

// Commands restricted by a right flag, with or without a level cell.
const Expect kRestricted[] = {
    {cmd::UserCard, 0, 0, 1},      {cmd::TimeZone, 0, 2, 1},      {cmd::Holidays, 0, 3, 1},
    {cmd::DoorGroup, 0, 1, 1},     {cmd::Attendance, 1, 4, 1},    {cmd::AntiPassMap, 0, 0, 1},
    {cmd::Download, 0, 6, 1},      {cmd::DoorName, 0, 5, 1},      {cmd::SalaryEdit, 2, 0, 3},
    {cmd::ReaderStatus, 0, 10, 1}, {cmd::ReportTitle, 1, 9, 1},   {cmd::Transactions, 0, 8, 1},
    {cmd::MultiDayView, 0, 8, 1},  {cmd::UserStatus, 0, 8, 1},    {cmd::DailyReport, 1, 9, 1},
    {cmd::MonthReport, 1, 9, 1},   {cmd::SumReport, 1, 9, 1},     {cmd::InsuranceReport, 1, 9, 1},
    {cmd::RecordSearch, 0, 9, 1},  {cmd::ProjectFile, 4, -1, -1}, {cmd::AccessLevel, 5, -1, -1},
    {cmd::Backup, 3, -1, -1},
};

// Expected enabled at every level and flag combination of the sweep below, even level 0 with no
// flags.
const uint32_t kAlways[] = {cmd::Options,     cmd::Password,     cmd::Login,       cmd::PopUpParameters,
                            cmd::ShowPicture, cmd::ControlLabel, cmd::GuestStatus, cmd::IoName,
                            cmd::Run,         cmd::About,        cmd::NewGraphic,  cmd::OpenGraphic};

}  // namespace

TEST(CommandTable, EveryCommandFollowsItsFlagAndLevelCell)
{
    OperatorTable ops;
    RequiredLevels levels;
    // Give each row's column 1 and 3 distinct levels so a wrong cell shows.
    for (int r = 0; r < 11; ++r) {
        levels.setCell(r, 1, 20 + r);
        // No expectation reads column 2, so 50 exposes a read of the wrong column: level 45 passes
        // every cell in use but not this one.
        levels.setCell(r, 2, 50);
        levels.setCell(r, 3, 40 + r);
    }
    ops.setCurrent(5);
    // Column 1 runs from 20 to 30: 19 fails all its rows, 25 passes rows 0 to 5 only, and 31
    // passes them all but not the 40 SalaryEdit needs, which 45 does.
    for (int level : {0, 19, 25, 31, 45, 63}) {
        // Each right bit alone, then all together; the last value clears only bit 7, which no
        // entry uses, so it must act like 0xFF.
        for (uint32_t flags : {0x00u, 0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0xFFu, 0xFFFFFF7Fu}) {
            ops.setLevel(5, level);
            ops.setFlags(5, flags);
            for (bool sql : {false, true}) {
                const cmd::Context ctx{ops, levels, sql};
                for (const Expect& e : kRestricted) {
                    bool want = (flags >> e.bit) & 1u;
                    if (e.row >= 0)
                        want = want && level >= levels.cell(e.row, e.column);
                    EXPECT_EQ(cmd::isEnabled(e.id, ctx), want)
                        << "id " << e.id << " level " << level << " flags " << flags;
                }
                for (uint32_t id : kAlways)
                    EXPECT_TRUE(cmd::isEnabled(id, ctx)) << id;
                EXPECT_FALSE(cmd::isEnabled(cmd::ParkingHour, ctx));
                // Polling follows the sql switch alone, whatever the level and flags.
                EXPECT_EQ(cmd::isEnabled(cmd::StartPolling, ctx), sql);
                EXPECT_EQ(cmd::isEnabled(cmd::PausePolling, ctx), sql);
            }
        }
    }
    // Every command of the table is covered above.
    for (const cmd::Command& c : cmd::table()) {
        // These four are in neither list; Exit has its own test below. A command added to the
        // table fails here until an expectation covers it.
        bool known = c.id == cmd::ParkingHour || c.id == cmd::StartPolling || c.id == cmd::PausePolling ||
                     c.id == cmd::Exit;
        for (const Expect& e : kRestricted)
            known = known || e.id == c.id;
        for (uint32_t id : kAlways)
            known = known || id == c.id;
        EXPECT_TRUE(known) << c.id;
    }
}

TEST(CommandTable, ExitOnlyWhileLoggedOutAndTheNamedCases)
{
    OperatorTable ops;
    ops.setDefaults();
    RequiredLevels levels;
    // Built once, yet the checks below expect later changes to ops and levels to count, so the
    // context has to see the live tables.
    const cmd::Context ctx{ops, levels, false};
    ops.setCurrent(1);
    ops.setLoggedIn(true);
    EXPECT_FALSE(cmd::isEnabled(cmd::Exit, ctx));
    ops.setCurrent(0);
    ops.setLoggedIn(false);
    EXPECT_TRUE(cmd::isEnabled(cmd::Exit, ctx));

    // Level 10 with flag 0x01 and Card/POP column 1 at 0: User Card yes, Salary Edit no.
    ops.setLevel(4, 10);
    ops.setFlags(4, 0x01);
    ops.setCurrent(4);
    EXPECT_TRUE(cmd::isEnabled(cmd::UserCard, ctx));
    // Refused twice over: flag 0x01 lacks bit 2, and the default level in column 3 is 20, above
    // 10.
    EXPECT_FALSE(cmd::isEnabled(cmd::SalaryEdit, ctx));

    // Report column 1 at 30: level 29 with every flag loses every report, keeps Options.
    levels.setCell(RequiredLevels::Report, 1, 30);
    // One below the cell; since every flag is set, only the level can refuse the reports.
    ops.setLevel(4, 29);
    ops.setFlags(4, 0xFFFFFFFF);
    for (uint32_t id : {cmd::DailyReport, cmd::MonthReport, cmd::SumReport, cmd::InsuranceReport, cmd::RecordSearch,
                        cmd::ReportTitle})
        EXPECT_FALSE(cmd::isEnabled(id, ctx)) << id;
    EXPECT_TRUE(cmd::isEnabled(cmd::Options, ctx));
}

TEST(WindowEntries, CollidingIdsAndCloseOrdersAreNamed)
{
    // Close order 0 may be shared by several entries; any other order must be unique.
    auto entry = [](uint32_t command, int closeOrder = 0, bool ownRule = false) {
        WindowEntry e;
        e.command = command;
        e.closeOrder = closeOrder;
        if (ownRule)
            e.rule = cmd::Enablement{cmd::Rule::Always};
        return e;
    };
    constexpr uint32_t kNew = 40001;  // a command the core's table does not know
    const struct {
        const char* what;
        std::vector<WindowEntry> entries;
        QStringList conflicts;
    } cases[] = {
        {"distinct commands and orders", {entry(cmd::UserCard, 1), entry(cmd::TimeZone, 3), entry(kNew, 0, true)}, {}},
        {"editors that stay open share order 0", {entry(cmd::UserCard), entry(cmd::TimeZone)}, {}},
        {"one command twice", {entry(cmd::UserCard), entry(cmd::UserCard)}, {"command 33006 is offered twice"}},
        {"one close order twice",
         {entry(cmd::UserCard, 2), entry(cmd::TimeZone, 2)},
         {"commands 33006 and 33007 both close in order 2"}},
        {"a second rule for a command of the table",
         {entry(cmd::UserCard, 0, true)},
         {"command 33006 has a rule in the core's table and its own"}},
    };
    // The whole list must match, so an extra message fails as surely as a missing one.
    for (const auto& c : cases)
        EXPECT_EQ(windowEntryConflicts(c.entries), c.conflicts) << c.what;
}
