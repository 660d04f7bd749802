#include "core/OpenServer.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/LinkJson.h"
#include "core/ServerInfo.h"
#include "core/TextConvert.h"

#include <algorithm>

QString ServerLogin() { return QStringLiteral("brenu"); }

namespace {

constexpr int kFirstNode = 1;
constexpr int kLastNode = 254;
constexpr int kTableTries = 3;
constexpr int kRangeStep = 85;
constexpr int64_t kAreaNodeSize = int64_t(AreaNodeTable::kSize);

QString failedOn(const QString& ip, const QString& port, int code, int a, int b)
{
    return QString::asprintf("Get DorielServer Information Failed on (%s:%s:0x%02X%02X%02X) !", qUtf8Printable(ip),
                             qUtf8Printable(port), code, a & 0xFF, b & 0xFF);
}

QString utf8Member(const Json::Value& o, const char* name, bool& present)
{
    present = o.isMember(name) && o[name].isString();
    return present ? ConvertUtf8ToString(o[name].asString()) : QString();
}

// Applies the 1000 objects; false when the server's layout differs from ours.
bool applyServerInfo(const Json::Value& reply, ServerInfo& info)
{
    for (const Json::Value& o : reply["resp_array"]) {
        int64_t cmd = 0;
        if (!o.isObject() || !linkjson::readInt(o["c_cmd"], cmd) || cmd != linkjson::kCmdServerInfo)
            continue;
        bool has = false;
        QString text = utf8Member(o, "name", has);
        if (has)
            info.name = text;
        if (o.isMember("MemVersion") && !o["MemSize"].isNull() && !o["AreaNodeSize"].isNull()) {
            int64_t v = 0;
            if (!o["db_used"].isNull())
                info.dbUsed =
                    (o["db_used"].isBool() ? o["db_used"].asBool() : (linkjson::readInt(o["db_used"], v) && v != 0))
                        ? 1
                        : 0;
            if (linkjson::readInt(o["Users"], v))
                info.users = int32_t(v);
            if (linkjson::readInt(o["DutyType"], v))
                info.dutyType = int32_t(v);
            int64_t version = -1, memSize = -1, tableSize = -1;
            linkjson::readInt(o["MemVersion"], version);
            linkjson::readInt(o["MemSize"], memSize);
            linkjson::readInt(o["AreaNodeSize"], tableSize);
            if (version != linkjson::kMemVersion || memSize != linkjson::kMemSize || tableSize != kAreaNodeSize)
                return false;
        }
        text = utf8Member(o, "ServerPath", has);
        if (has)
            info.serverPath = text;
        text = utf8Member(o, "ClientPath", has);
        if (has)
            info.clientPath = text;
    }
    return true;
}

}  // namespace

OpenServerResult RunOpenServer(CJsonClient& link, AreaNodeTable& table, ServerInfo& info, const QString& ip,
                               const QString& port, OpenServerProgress* progress)
{
    const QString login = ServerLogin();
    if (progress)
        progress->setText(QString::asprintf("Connect to %s:%d", qUtf8Printable(ip), CJsonClient::clampPort(port)));
    if (!link.GetServerInfo(login))
        return {false, QStringLiteral("Can not connect to DorielServer !")};
    if (!applyServerInfo(link.reply(), info))
        return {false, QStringLiteral("Please Update DorielServer Program to Version 10.2.1 or later !")};

    int percent = 6;
    for (int a = 0; a < int(AreaNodeTable::kAreas); ++a, percent += 6) {
        if (progress)
            progress->setText(QString::asprintf("Connecting... %02d%%", percent));
        bool ok = false;
        for (int i = 0; i < kTableTries && !ok; ++i)
            ok = link.GetAreaTableShort(login, a, a, kFirstNode, kLastNode);
        if (!ok)
            return {false, failedOn(ip, port, 0x81, kFirstNode, kLastNode)};
        linkjson::ParseTablesInto(link.reply(), table);

        int first = -1, last = -1;
        for (int n = kFirstNode; n <= kLastNode; ++n) {
            if (table.pollNode(size_t(a), size_t(n))) {
                if (first < 0)
                    first = n;
                last = n;
            }
        }
        if (first < 0) {
            table.setAreaFlag(size_t(a), table.areaFlag(size_t(a)) & ~2u);
            continue;
        }

        ok = false;
        for (int i = 0; i < kTableTries && !ok; ++i)
            ok = link.GetAreaNames(login, a, a, kFirstNode, kLastNode);
        if (!ok)
            return {false, failedOn(ip, port, 0x82, a, first)};
        linkjson::ParseTablesInto(link.reply(), table);

        // The status words of the polled span, in blocks of nodes that share their edge node.
        for (int f = first; f <= last; f += kRangeStep) {
            if (!link.GetPointRanges(login, a, f, std::min(f + kRangeStep, last)))
                return {false, failedOn(ip, port, 0x83, a, f)};
            linkjson::ParseTablesInto(link.reply(), table);
        }
    }
    return {true, {}};
}
