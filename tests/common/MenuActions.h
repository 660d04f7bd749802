#pragma once
// Commands found the way an operator finds them: by the text shown in a menu bar, a menu (the
// tray's context menu included) or a tool bar, and triggered as a click would (only when the
// entry is enabled).
#include <QChar>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;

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

}  // namespace testsupport
