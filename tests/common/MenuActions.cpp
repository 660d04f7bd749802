/*
 * Looks up QActions by the text they show and triggers them the way a user would. The plain
 * lookups return null when nothing matches and report nothing. The choosing functions find an
 * action, check it with offered(), and either trigger it or return the false that refuse() gives
 * after failing the test. chooseMenu(), chooseFrom() and offeredEntries() emit aboutToShow
 * themselves before reading a menu, so that slots which fill it run; choosePopup() instead waits
 * for a menu that is really on screen.
 */
#include "tests/common/MenuActions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <memory>

namespace testsupport {

QString shownText(const QString& text)
{
    // The shortcut part is cut off before the marks are read: "E&xit\tAlt+F4" becomes "E&xit",
    // then the loop drops the "&" and gives "Exit".
    QString t = text.section(QLatin1Char('\t'), 0, 0);
    QString out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('&') && i + 1 < t.size()) {
            ++i;  // "&&" shows one "&"; "&x" shows "x"
        }
        out += t[i];
    }
    return out.trimmed();
}

QChar mnemonic(const QString& text)
{
    const QString t = text.section(QLatin1Char('\t'), 0, 0);
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != QLatin1Char('&'))
            continue;
        // Both characters of "&&" are passed over, or the second would count as a mark: in "A &&
        // &B" the search goes on and returns 'B'.
        if (t[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return t[i + 1].toUpper();
    }
    return {};
}

QAction* menuAction(QMenu* menu, const QString& text)
{
    if (!menu)
        return nullptr;
    // Direct entries are compared before any sub-menu is entered, so an entry of this menu wins
    // over one with the same text further down. Titles of sub-menus never match. A hidden or
    // disabled entry is still returned; checking that is left to the caller.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        if (!a->menu() && shownText(a->text()) == text)
            return a;
    }
    for (QAction* a : menu->actions())
        if (a->menu())
            if (QAction* found = menuAction(a->menu(), text))
                return found;
    return nullptr;
}

QAction* menuBarAction(QMenuBar* bar, const QStringList& path)
{
    if (!bar || path.isEmpty())
        return nullptr;
    QMenu* menu = nullptr;
    for (QAction* a : bar->actions())
        if (a->menu() && shownText(a->text()) == path.first()) {
            menu = a->menu();
            break;
        }
    if (!menu)
        return nullptr;
    if (path.size() == 1)
        return menu->menuAction();
    for (qsizetype i = 1; i + 1 < path.size(); ++i) {
        QMenu* next = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() && shownText(a->text()) == path[i])
                next = a->menu();
        if (!next)
            return nullptr;
        menu = next;
    }
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && shownText(a->text()) == path.last())
            return a;
    return nullptr;
}

QAction* toolBarAction(QToolBar* bar, const QString& text)
{
    if (!bar)
        return nullptr;
    // iconText() defaults to the text without its trailing dots, so "Open..." is found as "Open"
    // too unless an icon text was set.
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && (shownText(a->text()) == text || shownText(a->iconText()) == text))
            return a;
    return nullptr;
}

bool clickAction(QAction* action)
{
    if (!action || !action->isEnabled() || !action->isVisible())
        return false;
    action->trigger();
    return true;
}

namespace {

QMenuBar* barOf(QWidget* window)
{
    // QMainWindow::menuBar() creates an empty bar when there is none, so a main window never gives
    // null here; other widgets may.
    if (auto* main = qobject_cast<QMainWindow*>(window))
        return main->menuBar();
    return window ? window->findChild<QMenuBar*>() : nullptr;
}

std::string quoted(const QString& s) { return "'" + s.toStdString() + "'"; }

// The test fails with the entry and the place the operator looked in.
bool refuse(const QString& kind, const QString& text, const QString& where, QAction* found)
{
    const char* why = !found ? "missing" : (!found->isVisible() ? "hidden" : "disabled");
    ADD_FAILURE() << "no enabled " << kind.toStdString() << " " << quoted(text) << " under " << quoted(where) << " ("
                  << why << ")";
    return false;
}

bool offered(QAction* a) { return a && a->isEnabled() && a->isVisible(); }

}  // namespace

bool chooseMenu(QWidget* window, const QStringList& path)
{
    if (path.size() < 2) {
        ADD_FAILURE() << "a menu path names the menu and the entry";
        return false;
    }
    const QString where = path.mid(0, path.size() - 1).join(QStringLiteral(" > "));
    QMenuBar* bar = barOf(window);
    QMenu* menu = nullptr;
    if (bar)
        for (QAction* a : bar->actions())
            if (a->menu() && shownText(a->text()) == path.first() && a->isVisible() && a->isEnabled())
                menu = a->menu();
    if (!menu)
        return refuse(QStringLiteral("menu"), path.first(), QStringLiteral("menu bar"), nullptr);
    // Opening a menu is what brings its entries up to date.
    emit menu->aboutToShow();
    for (qsizetype i = 1; i + 1 < path.size(); ++i) {
        QMenu* next = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu() && shownText(a->text()) == path[i] && offered(a))
                next = a->menu();
        if (!next)
            return refuse(QStringLiteral("menu"), path[i], path.mid(0, i).join(QStringLiteral(" > ")), nullptr);
        menu = next;
        emit menu->aboutToShow();
    }
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && !a->menu() && shownText(a->text()) == path.last())
            entry = a;
    // The fallback through sub-menus is for two-step paths only; a longer path names its
    // sub-menus, so its entry must be exactly there.
    if (!entry && path.size() == 2)
        entry = menuAction(menu, path.last());
    if (!offered(entry))
        return refuse(QStringLiteral("menu entry"), path.last(), where, entry);
    entry->trigger();
    return true;
}

bool chooseToolButton(QWidget* window, const QString& text)
{
    QAction* entry = nullptr;
    if (window)
        for (QToolBar* bar : window->findChildren<QToolBar*>()) {
            // A hidden tool bar is skipped only while the window itself is shown; in a window not
            // yet shown every tool bar is searched.
            if (!bar->isVisibleTo(window) && window->isVisible())
                continue;
            // The first match that can be clicked is kept. Until there is one, later matches
            // replace earlier ones, so a disabled button does not mask an enabled one of the same
            // name in another tool bar.
            for (QAction* a : bar->actions())
                if (!a->isSeparator() && (shownText(a->text()) == text || shownText(a->toolTip()) == text))
                    entry = offered(entry) ? entry : a;
        }
    if (!offered(entry))
        return refuse(QStringLiteral("tool button"), text, QStringLiteral("tool bars"), entry);
    entry->trigger();
    return true;
}

bool chooseFrom(QMenu* menu, const QString& text, const QString& where)
{
    const QString place = !where.isEmpty() ? where : (menu ? menu->objectName() : QStringLiteral("(no menu)"));
    if (!menu)
        return refuse(QStringLiteral("menu entry"), text, place, nullptr);
    emit menu->aboutToShow();
    QAction* entry = menuAction(menu, text);
    if (!offered(entry))
        return refuse(QStringLiteral("menu entry"), text, place, entry);
    entry->trigger();
    return true;
}

bool choosePopup(const std::function<void()>& open, const QString& text, int timeoutMs)
{
    struct State {
        bool seen = false;
        bool chose = false;
        QString entries;
        QAction* found = nullptr;
    };
    auto state = std::make_shared<State>();
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, state, text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        // Stopped before anything is picked, so that an event loop run by the chosen command
        // cannot bring this slot in again for another menu.
        timer->stop();
        timer->deleteLater();
        state->seen = true;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                state->entries += QStringLiteral(" '%1'").arg(shownText(a->text()));
        QAction* a = menuAction(menu, text);
        state->found = a;
        if (!offered(a)) {
            // Closing the menu lets a blocking exec() inside open() return; the failure is then
            // reported below from state.
            menu->close();
            return;
        }
        // Picked with the keyboard: the menu's own activation, so exec() returns the entry.
        menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
        state->chose = true;
    });
    // Must start before open(): a menu shown with exec() blocks there, and the timer fires inside
    // its nested event loop. The timeout counts only from the moment open() returns.
    timer->start();
    open();
    // A menu shown without a loop of its own is answered here.
    if (!QTest::qWaitFor([&] { return state->seen; }, timeoutMs)) {
        timer->stop();
        timer->deleteLater();
        ADD_FAILURE() << "no pop-up menu came up to choose " << quoted(text) << " from";
        return false;
    }
    if (!state->chose)
        return refuse(QStringLiteral("pop-up menu entry"), text, QStringLiteral("pop-up menu with") + state->entries,
                      state->found);
    return true;
}

bool chooseContextMenu(QWidget* target, const QPoint& pos, const QString& text)
{
    if (!target) {
        ADD_FAILURE() << "no widget to right-click for " << quoted(text);
        return false;
    }
    return choosePopup(
        [target, pos] {
            // The event takes the position twice, in the target's coordinates and on the screen.
            // sendEvent() delivers it at once, so a handler that calls exec() blocks here while
            // choosePopup()'s timer picks the entry.
            QContextMenuEvent e(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
            QApplication::sendEvent(target, &e);
        },
        text);
}

QList<OfferedEntry> offeredEntries(QWidget* window)
{
    QList<OfferedEntry> out;
    // Held in a std::function so that the lambda can call itself by name. Visibility is the only
    // test, so disabled entries are listed too. Sub-menus add a step to the path, as in "File >
    // Recent > a.txt", but are not listed themselves.
    std::function<void(QMenu*, const QString&)> walk = [&](QMenu* menu, const QString& where) {
        emit menu->aboutToShow();
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            const QString here = where + QStringLiteral(" > ") + shownText(a->text());
            if (a->menu())
                walk(a->menu(), here);
            else
                out.append({a, here});
        }
    };
    if (QMenuBar* bar = barOf(window))
        for (QAction* a : bar->actions())
            if (a->menu() && a->isVisible())
                walk(a->menu(), shownText(a->text()));
    if (window)
        for (QToolBar* bar : window->findChildren<QToolBar*>())
            for (QAction* a : bar->actions())
                if (!a->isSeparator() && a->isVisible())
                    out.append({a, QStringLiteral("tool bar '%1' > %2").arg(bar->windowTitle(), shownText(a->text()))});
    return out;
}

bool pressAccelerator(QWidget* window, const QKeySequence& keys)
{
    QAction* entry = nullptr;
    if (window)
        for (QAction* a : window->findChildren<QAction*>())
            if (a->shortcuts().contains(keys) && (!entry || offered(a)))
                entry = a;
    if (!offered(entry))
        return refuse(QStringLiteral("accelerator"), keys.toString(), window ? window->objectName() : QString(), entry);
    // Qt matches window shortcuts only in the active window, so keys sent before this could be
    // lost.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window)) {
        ADD_FAILURE() << "the window did not become active for " << keys.toString().toStdString();
        return false;
    }
    bool fired = false;
    auto c = QObject::connect(entry, &QAction::triggered, [&fired] { fired = true; });
    QTest::keySequence(window, keys);
    // The slot writes to the local fired, so it must be gone before this function returns.
    QObject::disconnect(c);
    if (!fired)
        ADD_FAILURE() << keys.toString().toStdString() << " did not reach its entry " << quoted(shownText(entry->text()));
    return fired;
}

}  // namespace testsupport
