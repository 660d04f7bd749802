#pragma once
// The main frame's commands as data: each command's id, the menu it lives in and the rule
// that enables it for the operator logged in now.
#include <QString>

#include <cstdint>
#include <span>

class OperatorTable;
class RequiredLevels;

namespace cmd {

// Command ids: the menu and tool-bar ids of the resources, which the language libraries and the
// stored rights name, so they stay as they are. What a window command offers lives in its
// subsystem's WindowEntry (core/WindowEntry.h).
enum : uint32_t {
    UserCard = 33006,
    TimeZone = 33007,
    ProjectFile = 33008,
    Holidays = 33009,
    DoorGroup = 33010,
    Attendance = 33011,
    AntiPassMap = 33012,
    Download = 33013,
    Options = 33026,
    DoorName = 33029,
    Password = 33032,
    Login = 33033,
    AccessLevel = 33039,
    PopUpParameters = 33047,
    // Commands of the current floor plan.
    GraphicContents = 33003,
    PopIOScan = 33104,
    ClearAllIOs = 33046,
    FileSave = 57603,
    FileSaveAs = 57604,
    SalaryEdit = 33053,
    ShowPicture = 33055,
    ReaderStatus = 33060,
    Backup = 33066,
    ControlLabel = 33091,
    ReportTitle = 33092,
    GuestStatus = 33093,
    ParkingHour = 33097,
    StartPolling = 33105,
    PausePolling = 33106,
    IoName = 33109,
    Run = 61202,
    Exit = 57665,
    About = 57664,
    NewGraphic = 33004,
    OpenGraphic = 33014,
    Transactions = 33015,
    DailyReport = 33021,
    MonthReport = 33022,
    SumReport = 33023,
    MultiDayView = 33044,
    RecordSearch = 33050,
    UserStatus = 33065,
    InsuranceReport = 33090,
    SystemParameter = 33059,
    CloseWindow = 0xE102,
    // Commands of the current event or report list.
    ListFont = 33016,
    PreviousDay = 33027,
    NextDay = 33028,
    ReloadDaily = 33051,
    MonitorFormat = 33061,
    CardTextFormat = 33087,
    AccessReport = 33096,
    AttendanceExportFormat = 33058,
    SaveToText = 33030,
    FilesToText = 33034,
    Print = 57607,
    PrintDirect = 57608,
    PrintPreview = 57609,
};

enum class Rule {
    Always,
    Never,
    FlagAndLevel,  // right bit, and level at least the cell (row, column)
    FlagOnly,      // right bit alone
    SqlOnly,       // only in SQL mode
    LoggedOut,     // only while nobody is logged in
};

// Who may use a command: the rule, and for the rules that ask them the operator's right bit
// and the cell (row, column) of the required levels.
struct Enablement {
    Rule rule = Rule::Always;
    int bit = -1;
    int row = -1;
    int column = -1;
};

struct Command {
    uint32_t id;
    Rule rule;
    int bit = -1;
    int row = -1;
    int column = -1;
    Enablement enablement() const { return {rule, bit, row, column}; }
};

std::span<const Command> table();
const Command* find(uint32_t id);

struct Context {
    const OperatorTable& operators;
    const RequiredLevels& levels;
    bool sqlMode;
};

bool isEnabled(const Enablement& e, const Context& ctx);
bool isEnabled(const Command& c, const Context& ctx);
// A command the frame does not restrict (application commands, unknown ids) is enabled.
bool isEnabled(uint32_t id, const Context& ctx);

// Commands only a current child window (an event list or a floor plan) carries out: disabled
// without one.
std::span<const uint32_t> childCommands();
bool childCommand(uint32_t id);

// The role under which the window a command opened is registered while it is open.
QString windowRole(uint32_t id);

}  // namespace cmd
