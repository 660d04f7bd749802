/*
 * Keeps the list of open plan views in the order they were opened, and finds, refreshes or closes
 * them by it. The entries are QPointers, which turn null when Qt destroys a view, so the methods
 * that walk the list purge it first and may then use each entry unchecked.
 */
#include "monitor/plan/ui/PlanWindows.h"

#include "monitor/plan/ui/CClientView.h"

#include "core/CClientApp.h"

#include <QFileInfo>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>

namespace {

QString nameOf(CClientView* v) { return QFileInfo(v->document().path()).fileName(); }

QMdiSubWindow* subWindowOf(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w))
            return sub;
    return nullptr;
}

}  // namespace

void PlanWindows::purge()
{
    std::erase_if(m_open, [](const QPointer<CClientView>& v) { return v.isNull(); });
}

void PlanWindows::opened(CClientView* view)
{
    purge();
    m_open.emplace_back(view);
}

QStringList PlanWindows::openPlans()
{
    purge();
    QStringList names;
    for (const auto& v : m_open)
        names << nameOf(v);
    return names;
}

void PlanWindows::open(const QString& path)
{
    if (!m_app)
        return;
    // The flag is up just for this call: the document template reads it through openingLive()
    // while the view is being made.
    m_live = true;
    m_app->environment().openFloorPlan(m_app->dataPath(path));
    m_live = false;
}

void PlanWindows::closeOldest()
{
    purge();
    // A plan with unsaved changes stays: closing it would ask, and the event list's tick
    // waits for nobody.
    const auto it = std::find_if(m_open.begin(), m_open.end(),
                                 [](const QPointer<CClientView>& v) { return !v->document().modified; });
    if (it == m_open.end())
        return;
    CClientView* v = *it;
    // Taken off the list before the close, so the list does not depend on when the view is really
    // destroyed.
    m_open.erase(it);
    if (QMdiSubWindow* sub = subWindowOf(v))
        sub->close();
    else
        v->close();
}

void PlanWindows::flag(const QString& path, uint16_t, bool raise)
{
    purge();
    const QString name = QFileInfo(path).fileName();
    // The first view with this file name, in either case of letters, is handled and the search
    // ends.
    for (const auto& v : m_open) {
        if (nameOf(v).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        v->update();
        if (!raise)
            return;
        if (QMdiSubWindow* sub = subWindowOf(v)) {
            if (sub->mdiArea())
                sub->mdiArea()->setActiveSubWindow(sub);
            sub->raise();
        }
        return;
    }
}
