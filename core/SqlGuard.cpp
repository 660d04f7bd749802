#include "core/SqlGuard.h"

#include "core/OdbcSession.h"

namespace sqlguard {

SaveChoice save(OdbcSession& s, const QString& table, const QByteArray& bytes, ReadMark& mark,
                const std::function<std::optional<QByteArray>()>& load, const std::function<bool()>& write)
{
    using platform::storefile::Replaced;
    const bool compare = mark.taken();
    return platform::storefile::tableGuarded(table, bytes, mark, [&](const ReadMark& expected, ReadMark* now, int*) {
        bool changed = false;
        const bool done = s.RunTransaction([&] {
            changed = false;
            // Every row of the table locked (the gaps too) before it is read: another
            // station's save waits for this one's COMMIT, or (on a cluster, where locks stay
            // on their node) loses its certification, or makes this one's COMMIT lose it and
            // run again, reading what the other stored.
            {
                SqlStatement lock(s, QStringLiteral("SELECT COUNT(*) FROM %1 FOR UPDATE;").arg(sql::ident(table)));
                if (!lock.execute())
                    return false;
            }
            if (compare) {
                const std::optional<QByteArray> held = load();
                if (!held)
                    return false;
                const ReadMark found = ReadMark::of(*held);
                if (found != expected) {
                    changed = true;
                    *now = found;
                    return false;
                }
            }
            if (!write())
                return false;
            // What the table holds now, as the window's next load gives it: the mark its
            // next save is compared with.
            const std::optional<QByteArray> after = load();
            *now = after ? ReadMark::of(*after) : ReadMark{};
            return true;
        });
        if (done)
            return Replaced::Saved;
        // A failed statement was shown by the session when it failed.
        return changed ? Replaced::Changed : Replaced::Failed;
    });
}

}  // namespace sqlguard
