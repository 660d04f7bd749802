/*
 * Loads the server's data in a fixed order: the server information first, then for each area the
 * node table, the names and the status words. Each reply is parsed before the next step, because
 * the node table decides whether and from where to where the status words are requested. A request
 * that still fails after its tries ends the whole load, and what was parsed before stays in the
 * table. The progress object, when there is one, is asked before each request whether to stop.
 */
#include "core/OpenServer.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/LinkJson.h"
#include "core/ServerInfo.h"

#include <algorithm>

QString ServerLogin() { return QStringLiteral("brenu"); }

namespace {

constexpr int kFirstNode = 1;
constexpr int kLastNode = 254;
constexpr int kTableTries = 3;
constexpr int kRangeStep = 85;

// The six hex digits are a request code and two bytes of position: a node table that fails gives
// 0x8101FE, and names that fail in area 2 with first polled node 5 give 0x820205.
QString failedOn(const QString& ip, const QString& port, int code, int a, int b)
{
    return QString::asprintf("Get DorielServer Information Failed on (%s:%s:0x%02X%02X%02X) !", qUtf8Printable(ip),
                             qUtf8Printable(port), code, a & 0xFF, b & 0xFF);
}

}  // namespace

OpenServerResult RunOpenServer(CJsonClient& link, AreaNodeTable& table, ServerInfo& info, const QString& ip,
                               const QString& port, OpenServerProgress* progress)
{
    const QString login = ServerLogin();
    // The operator may stop the load between two requests, or break off the one under way:
    // that request's failure is the cancel, not a fault of the server. What came so far stays.
    const auto stopped = [progress] { return progress && progress->cancelled(); };
    const OpenServerResult cancelled{false, {}, true};
    const auto failed = [&](const QString& message) {
        return stopped() ? cancelled : OpenServerResult{false, message};
    };
    if (progress)
        progress->setText(QString::asprintf("Connect to %s:%d", qUtf8Printable(ip), CJsonClient::clampPort(port)));
    if (stopped())
        return cancelled;
    if (!link.GetServerInfo(login))
        return failed(QStringLiteral("Can not connect to DorielServer !"));
    if (!linkjson::ApplyServerInfo(link.reply(), info))
        return {false, QStringLiteral("Please Update DorielServer Program to Version 10.2.1 or later !")};
    int percent = 6;
    for (int a = 0; a < int(AreaNodeTable::kAreas); ++a, percent += 6) {
        if (progress)
            progress->setText(QString::asprintf("Connecting... %02d%%", percent));
        bool ok = false;
        for (int i = 0; i < kTableTries && !ok; ++i) {
            if (stopped())
                return cancelled;
            ok = link.GetAreaTableShort(login, a, a, kFirstNode, kLastNode);
        }
        if (!ok)
            return failed(failedOn(ip, port, 0x81, kFirstNode, kLastNode));
        linkjson::ParseTablesInto(link.reply(), table);

        // Polled nodes 3, 7 and 40 give the span 3 to 40; the gaps are requested too.
        int first = -1, last = -1;
        for (int n = kFirstNode; n <= kLastNode; ++n) {
            if (table.pollNode(size_t(a), size_t(n))) {
                if (first < 0)
                    first = n;
                last = n;
            }
        }
        if (first < 0) {
            // Clears only the bit of value 2. The percentage still advances, since the loop header
            // does it.
            table.setAreaFlag(size_t(a), table.areaFlag(size_t(a)) & ~2u);
            continue;
        }

        ok = false;
        for (int i = 0; i < kTableTries && !ok; ++i) {
            if (stopped())
                return cancelled;
            ok = link.GetAreaNames(login, a, a, kFirstNode, kLastNode);
        }
        if (!ok)
            return failed(failedOn(ip, port, 0x82, a, first));
        linkjson::ParseTablesInto(link.reply(), table);

        // The status words of the polled span, in blocks of nodes that share their edge node.
        for (int f = first; f <= last; f += kRangeStep) {
            if (stopped())
                return cancelled;
            // A span of 1 to 254 takes three requests: 1-86, 86-171 and 171-254. Unlike the tables
            // and names, these get one try each.
            if (!link.GetPointRanges(login, a, f, std::min(f + kRangeStep, last)))
                return failed(failedOn(ip, port, 0x83, a, f));
            linkjson::ParseTablesInto(link.reply(), table);
        }
    }
    return {true, {}};
}
