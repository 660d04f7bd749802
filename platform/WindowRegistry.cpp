/*
 * Maps each role to a guarded pointer that turns null when its window is destroyed; the map entry
 * itself stays.
 */
#include "platform/WindowRegistry.h"

namespace platform {

void WindowRegistry::add(const QString& role, QObject* window) { m_windows[role] = window; }

QObject* WindowRegistry::find(const QString& role) const
{
    const auto it = m_windows.find(role);
    return it == m_windows.end() ? nullptr : it->second.data();
}

bool WindowRegistry::remove(const QString& role, const QObject* window)
{
    const auto it = m_windows.find(role);
    // A destroyed window reads as null here, so its old address no longer matches.
    if (it == m_windows.end() || it->second.data() != window)
        return false;
    m_windows.erase(it);
    return true;
}

QList<QPair<QString, QObject*>> WindowRegistry::all() const
{
    QList<QPair<QString, QObject*>> r;
    for (const auto& [role, w] : m_windows)
        if (w)
            r.append({role, w.data()});
    return r;
}

}  // namespace platform
