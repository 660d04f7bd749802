#pragma once
// Open modeless windows by role, in place of finding a window by its title: a window is
// found while it lives and drops out of the registry by itself when it is destroyed.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>

namespace platform {

class WindowRegistry {
public:
    // Registers `window` under `role`, replacing the window registered there before.
    void add(const QString& role, QObject* window);
    // The living window of the role, or null.
    QObject* find(const QString& role) const;
    template <class T>
    T* find(const QString& role) const
    {
        return qobject_cast<T*>(find(role));
    }
    // Forgets the role only while `window` is the one registered there, so a late notice
    // from an old window never drops a newer one. Returns true when it was.
    bool remove(const QString& role, const QObject* window);
    // The living windows with their roles, in role order.
    QList<QPair<QString, QObject*>> all() const;

private:
    std::map<QString, QPointer<QObject>> m_windows;
};

}  // namespace platform
