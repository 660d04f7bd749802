#include "tests/common/MenuActions.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace testsupport {

QString shownText(const QString& text)
{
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

}  // namespace testsupport
