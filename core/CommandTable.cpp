/*
 * Decides whether the operator logged in now may use a command, from a constant table of rules. A
 * lookup by id goes through find() to the table row, whose Enablement is then tested against the
 * Context; the other overloads enter that path further on. Nothing is cached, so a change of
 * operator, level or mode shows at the next call. The child-window commands are a separate list
 * without rules: isEnabled() by id returns true for them, and the caller must ask childCommand()
 * as well.
 */
#include "core/CommandTable.h"

#include "core/OperatorTable.h"
#include "core/RequiredLevels.h"

#include <algorithm>

namespace cmd {

namespace {

using R = RequiredLevels;

// Fields are id, rule, right bit, then row and column of the required level. A FlagOnly or
// FlagAndLevel row must give its bit, since the default of -1 would be an invalid shift count.
constexpr Command kTable[] = {
    {UserCard, Rule::FlagAndLevel, 0, R::CardPop, 1},
    {TimeZone, Rule::FlagAndLevel, 0, R::TimeZone, 1},
    {ProjectFile, Rule::FlagOnly, 4},
    {Holidays, Rule::FlagAndLevel, 0, R::Holiday, 1},
    {DoorGroup, Rule::FlagAndLevel, 0, R::DoorGroup, 1},
    {Attendance, Rule::FlagAndLevel, 1, R::Attendance, 1},
    {AntiPassMap, Rule::FlagAndLevel, 0, R::CardPop, 1},
    {Download, Rule::FlagAndLevel, 0, R::Download, 1},
    {Options, Rule::Always},
    {DoorName, Rule::FlagAndLevel, 0, R::DoorName, 1},
    {Password, Rule::Always},
    {Login, Rule::Always},
    {AccessLevel, Rule::FlagOnly, 5},
    {PopUpParameters, Rule::Always},
    {SalaryEdit, Rule::FlagAndLevel, 2, R::CardPop, 3},
    {ShowPicture, Rule::Always},
    {ReaderStatus, Rule::FlagAndLevel, 0, R::ReaderCtl, 1},
    {Backup, Rule::FlagOnly, 3},
    {ControlLabel, Rule::Always},
    {ReportTitle, Rule::FlagAndLevel, 1, R::Report, 1},
    {GuestStatus, Rule::Always},
    {ParkingHour, Rule::Never},
    {StartPolling, Rule::SqlOnly},
    {PausePolling, Rule::SqlOnly},
    {IoName, Rule::Always},
    {Run, Rule::Always},
    {Exit, Rule::LoggedOut},
    {Transactions, Rule::FlagAndLevel, 0, R::Message, 1},
    {MultiDayView, Rule::FlagAndLevel, 0, R::Message, 1},
    {UserStatus, Rule::FlagAndLevel, 0, R::Message, 1},
    {DailyReport, Rule::FlagAndLevel, 1, R::Report, 1},
    {MonthReport, Rule::FlagAndLevel, 1, R::Report, 1},
    {SumReport, Rule::FlagAndLevel, 1, R::Report, 1},
    {InsuranceReport, Rule::FlagAndLevel, 1, R::Report, 1},
    {RecordSearch, Rule::FlagAndLevel, 0, R::Report, 1},
    {About, Rule::Always},
    {NewGraphic, Rule::Always},
    {OpenGraphic, Rule::Always},
};

}  // namespace

std::span<const Command> table() { return kTable; }

const Command* find(uint32_t id)
{
    for (const Command& c : kTable)
        if (c.id == id)
            return &c;
    // Null means the frame sets no rule for the id, not that the command is forbidden.
    return nullptr;
}

bool isEnabled(const Command& c, const Context& ctx) { return isEnabled(c.enablement(), ctx); }

bool isEnabled(const Enablement& c, const Context& ctx)
{
    const uint32_t flags = ctx.operators.currentFlags();
    switch (c.rule) {
    case Rule::Always: return true;
    case Rule::Never: return false;
    case Rule::SqlOnly: return ctx.sqlMode;
    case Rule::LoggedOut: return !ctx.operators.loggedIn();
    // Backup has bit 3: flags of 8 shifted right by 3 leave 1, so it is enabled; flags of 7 leave
    // 0.
    case Rule::FlagOnly: return (flags >> c.bit) & 1u;
    case Rule::FlagAndLevel:
        // The right bit is tested first; a level equal to the cell is enough.
        return ((flags >> c.bit) & 1u) && ctx.operators.currentLevel() >= ctx.levels.cell(c.row, c.column);
    }
    // Reached only by a value outside the enum, which is refused.
    return false;
}

bool isEnabled(uint32_t id, const Context& ctx)
{
    const Command* c = find(id);
    return c ? isEnabled(*c, ctx) : true;
}

// The id is written in decimal, so About gives "command/57664".
QString windowRole(uint32_t id) { return QStringLiteral("command/%1").arg(id); }

std::span<const uint32_t> childCommands()
{
    static constexpr uint32_t kChild[] = {
        ListFont,
        PreviousDay,
        NextDay,
        ReloadDaily,
        MonitorFormat,
        CardTextFormat,
        AccessReport,
        Print,
        PrintDirect,
        PrintPreview,
        AttendanceExportFormat,
        SystemParameter,
        GraphicContents,
        PopIOScan,
        ClearAllIOs,
        FileSave,
        FileSaveAs,
        SaveToText,
        FilesToText,
    };
    return kChild;
}

bool childCommand(uint32_t id)
{
    const auto ids = childCommands();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace cmd
