#pragma once
// A window opened by a menu command of the main frame, described whole by the subsystem that
// offers it: the command, the rule that enables it, the window's title, where the menu bar and
// the tool bar show the command, its accelerator and the order it closes in with the stores.
// The frame numbers the close messages and refuses entries whose ids or close orders collide.
#include "core/CommandTable.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CClientApp;
class QWidget;

// The close messages of the modeless windows (CMainFrame::postFrameMessage) are numbered from
// here by the frame, one per editor entry (CMainFrame::closeMessage).
constexpr int MsgFirstWindowClosed = 0x400 + 11;

// The groups of the core's menu skeleton (core/ui/CMainFrame.cpp) that hold the subsystems'
// window commands; inside a group the commands stand in the order of their rank.
enum class MenuSlot {
    None,            // in no menu: reached by a list's own command or an accelerator
    EditStores,      // Setup: the editors of the stores
    EditDevices,     // Setup: the names and labels of the controllers' inputs
    EditDownload,    // Setup, last group: the download to the controllers
    MonitorOptions,  // Monitor: the list options, before the floor plan's commands
    MonitorWindows,  // Monitor: after the floor plan's commands
    ReportWindows,   // Report, last group
};

struct WindowEntry {
    enum Kind {
        Editor,  // modeless, one at a time; it posts its close message to the frame when it closes
        Dialog,  // modal, run at once and deleted
    };
    uint32_t command = 0;
    Kind kind = Editor;
    std::function<QWidget*(CClientApp&, QWidget* frame)> make{};
    // The rule that enables the command. Empty for a command of the core's table, whose right
    // bit and level row belong to the operators' stored rights.
    std::optional<cmd::Enablement> rule{};
    // The string id of an editor's title; 0 when the window keeps its own.
    uint32_t title = 0;
    // The menu text where the resources have none for the command ("&Name\tCtrl+K").
    QString text{};
    MenuSlot menu = MenuSlot::None;
    int menuRank = 0;
    // Its place on the standard tool bar (0: none), and the icon there (a QStyle::StandardPixmap).
    int toolBarRank = 0;
    int toolBarIcon = 0;
    // An accelerator besides the one the menu text carries after its tab.
    QString accelerator{};
    // Whether the command opens its window now (empty: always).
    std::function<bool()> available{};
    // An editor of a store closes (through its own close) before the stores are copied or
    // their paths change, in the order of this rank, lowest first; 0: it stays open.
    int closeOrder = 0;
    // The open documents recompute what they show when the editor (or dialog) has closed.
    bool refreshesDocumentsOnClose = false;
};

// What keeps a list of entries from being used, one line each: a command offered twice, a
// rule given for a command the core's table already rules, two editors with one close order.
QStringList windowEntryConflicts(const std::vector<WindowEntry>& entries);
