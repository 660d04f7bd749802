#pragma once
// Commands found the way an operator finds them: by the text shown in a menu bar, a menu (the
// tray's context menu included) or a tool bar, and triggered as a click would (only when the
// entry is enabled).
#include <QChar>
#include <QString>
#include <QList>
#include <QPoint>
#include <QStringList>

#include <functional>

class QAction;
class QKeySequence;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace testsupport {

// The text as the operator reads it: without the mnemonic marks and the accelerator after
// a tab ("E&xit" reads "Exit", "&Daily Report\tCtrl+D" reads "Daily Report").
QString shownText(const QString& text);
// The mnemonic letter of a text, upper case ("E&xit" gives 'X'); null when it has none.
QChar mnemonic(const QString& text);

// The entry of the menu (sub-menus included) that reads text; null when none.
QAction* menuAction(QMenu* menu, const QString& text);
// The entry under a path of menu bar titles and entries, e.g. {"File", "Exit"}; null when
// some step is missing.
QAction* menuBarAction(QMenuBar* bar, const QStringList& path);
QAction* toolBarAction(QToolBar* bar, const QString& text);

// Triggers the entry when the operator could click it (enabled and visible); false otherwise.
bool clickAction(QAction* action);

// ---- The operator's way to a command ----
// Each of these finds an entry by the text the operator reads, triggers it as a click (or the
// keys) would, and fails the running test with what is missing ("no enabled menu entry 'X'
// under 'Y'") when the entry is absent, hidden or disabled; they return whether it triggered.

// A menu bar entry: path is the menu title then the entry ({"Monitor", "System Parameter"});
// with more steps, the ones between are sub-menus. With two steps the entry is also searched
// through the menu's sub-menus. Each menu on the way is opened (aboutToShow) first, as a click
// on its title would.
bool chooseMenu(QWidget* window, const QStringList& path);
// A tool bar button of the window (any of its tool bars), by its text or tool tip.
bool chooseToolButton(QWidget* window, const QString& text);
// An entry of a menu the operator already has in hand (the tray's menu, a button's menu).
bool chooseFrom(QMenu* menu, const QString& text, const QString& where = QString());
// An entry of the pop-up menu that open() brings up (a context menu, a drop-down) and runs
// modally: the entry is picked with the keyboard once the menu shows, so the code that asked
// for the menu gets it back as the chosen one.
bool choosePopup(const std::function<void()>& open, const QString& text, int timeoutMs = 10000);
// The context menu of target at pos (target's coordinates), as a right click asks for it.
bool chooseContextMenu(QWidget* target, const QPoint& pos, const QString& text);
// An accelerator of the window: fails unless an enabled entry of the window carries it;
// then the keys go to the active window as typed.
bool pressAccelerator(QWidget* window, const QKeySequence& keys);

// Every entry the operator can reach in the window: menu bar (sub-menus included) and tool
// bars, each with where it stands ("File > Exit", "tool bar 'Standard'").
struct OfferedEntry {
    QAction* action;
    QString where;
};
QList<OfferedEntry> offeredEntries(QWidget* window);

}  // namespace testsupport
