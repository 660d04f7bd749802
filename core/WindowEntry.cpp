/*
 * Checks all entries in one walk and reports every collision instead of stopping at the first; an
 * empty list means the entries can be used together.
 */
#include "core/WindowEntry.h"

#include <map>
#include <set>

QStringList windowEntryConflicts(const std::vector<WindowEntry>& entries)
{
    QStringList out;
    std::set<uint32_t> commands;
    std::map<int, uint32_t> closeOrders;
    for (const WindowEntry& e : entries) {
        if (!commands.insert(e.command).second)
            out << QStringLiteral("command %1 is offered twice").arg(e.command);
        if (e.rule && cmd::find(e.command))
            out << QStringLiteral("command %1 has a rule in the core's table and its own").arg(e.command);
        if (e.closeOrder <= 0)
            continue;
        // emplace keeps the first command for an order, so a third entry with the same order is
        // also reported against the first.
        if (const auto [it, fresh] = closeOrders.emplace(e.closeOrder, e.command); !fresh)
            out << QStringLiteral("commands %1 and %2 both close in order %3")
                       .arg(it->second)
                       .arg(e.command)
                       .arg(e.closeOrder);
    }
    return out;
}
