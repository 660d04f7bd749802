#include "monitor/plan/ui/PlanWindows.h"

#include "monitor/plan/ui/CClientView.h"

#include "core/CClientApp.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace {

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
    std::erase_if(m_open, [](const Entry& e) { return e.view.isNull(); });
}

void PlanWindows::opened(const QString& path, CClientView* view)
{
    purge();
    m_open.push_back({QFileInfo(path).fileName(), view});
}

QStringList PlanWindows::openPlans()
{
    purge();
    QStringList names;
    for (const Entry& e : m_open)
        names << e.name;
    return names;
}

void PlanWindows::open(const QString& path)
{
    if (m_app)
        m_app->environment().openFloorPlan(m_app->dataPath(path));
}

void PlanWindows::closeOldest()
{
    purge();
    if (m_open.empty())
        return;
    CClientView* v = m_open.front().view;
    m_open.erase(m_open.begin());
    if (QMdiSubWindow* sub = subWindowOf(v))
        sub->close();
    else
        v->close();
}

void PlanWindows::flag(const QString& path, uint16_t, bool raise)
{
    purge();
    const QString name = QFileInfo(path).fileName();
    for (const Entry& e : m_open) {
        if (e.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        e.view->update();
        if (!raise)
            return;
        if (QMdiSubWindow* sub = subWindowOf(e.view)) {
            if (sub->mdiArea())
                sub->mdiArea()->setActiveSubWindow(sub);
            sub->raise();
        }
        return;
    }
}
