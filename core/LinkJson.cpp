/*
 * Builds request objects for the server link and carries parsed replies into the caller's table
 * and server data. The Add functions append commands to one Json::Value, which WriteJsonRequest
 * then turns into text. A reply passes through ParseJsonReply first, because the functions that
 * apply it walk its "resp_array"; ParseTablesInto and ApplyServerInfo then each pick out their own
 * objects by "c_cmd". Nothing is remembered between calls, so the request, the table and the
 * ServerInfo all belong to the caller.
 */
#include "core/LinkJson.h"

#include "core/AreaNodeTable.h"
#include "core/ServerInfo.h"
#include "core/TextConvert.h"

#include "platform/Log.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>
#include <span>

namespace linkjson {

std::string WriteJsonRequest(const Json::Value& request)
{
    Json::StreamWriterBuilder b;
    // An empty indentation makes the writer leave out line breaks and padding as well, which keeps
    // the text on one line.
    b["indentation"] = "";
    b["emitUTF8"] = false;
    return Json::writeString(b, request);
}

int ParseJsonReply(std::string_view text, Json::Value& out)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // Parsing goes into a local value, so a failure at a later check cannot leave the caller's
    // `out` half replaced.
    Json::Value doc;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &doc, &errors) || !errors.empty())
            return -1;
    } catch (const std::exception&) {
        // The reader throws instead of failing on some texts (nesting deeper than its limit).
        return -1;
    }
    // This test must come before the member lookup: JsonCpp throws when a name is looked up in an
    // array or a plain value, and the try block has already ended.
    if (!doc.isObject())
        return -6;
    // On a non-const value the lookup adds a missing member as null, so one test covers both
    // missing and null. The added member vanishes with doc on failure.
    const Json::Value& arr = doc["resp_array"];
    if (arr.isNull() || !arr.isArray())
        return -6;
    out.swap(doc);
    return 1;
}

// Counts open brackets outside strings. {"a":[1 ends at depth 2 and is cut short; {"a":1}x returns
// to depth 0 at the brace, so the trailing x does not matter. A text that ends inside a string is
// still at depth 1 or more and counts as cut.
bool IsCutShort(std::string_view text)
{
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos || (text[i] != '{' && text[i] != '['))
        return false;
    size_t depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Brackets inside a string are text and must not change the depth. A backslash skips the
        // character after it, so an escaped quote does not end the string.
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return false;
            if (--depth == 0)
                return false;  // closed: whatever follows, it was not cut
        }
    }
    return depth > 0;
}

// On failure `out` keeps its value, and callers rely on that for their defaults. JsonCpp also
// takes a real number without a fraction, such as 2.0, as an integer; null, text and booleans are
// refused.
bool readInt(const Json::Value& v, int64_t& out)
{
    if (v.isInt64()) {
        out = v.asInt64();
        return true;
    }
    return false;
}

namespace {

// Creates the array on first use and replaces a member of another type. The reference points into
// the request, so it is to be used at once, as the callers do with append.
Json::Value& commands(Json::Value& request)
{
    Json::Value& arr = request["cmd_array"];
    if (!arr.isArray())
        arr = Json::Value(Json::arrayValue);
    return arr;
}

// Node numbers are cut to one byte, so 256 becomes 0 and -1 becomes 255; the area goes out as
// given.
Json::Value areaCommand(int area, int startNode, int endNode)
{
    Json::Value c(Json::objectValue);
    c["c_cmd"] = kCmdAreaTable;
    c["Area"] = area;
    c["Start Node"] = startNode & 0xFF;
    c["End Node"] = endNode & 0xFF;
    return c;
}

std::string hexOf(std::span<const uint8_t> bytes) { return BytesToHex(bytes, true); }

// The bytes of a hex text member ("0x" then pairs); false for a non-string.
bool hexMember(const Json::Value& v, QByteArray& out)
{
    if (!v.isString())
        return false;
    const char* b = nullptr;
    const char* e = nullptr;
    v.getString(&b, &e);
    std::string_view s(b, size_t(e - b));
    // The first two characters are dropped without being compared with "0x". A shorter text is
    // converted as an empty one and still returns true.
    out = HexToBytes(s.size() >= 2 ? s.substr(2) : std::string_view());
    return true;
}

// A view, not a copy: the array must stay alive and unchanged while the span is in use.
std::span<const uint8_t> bytesOf(const QByteArray& a)
{
    return {reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size())};
}

// A null member counts as absent. The object is const here, so the lookup adds nothing to it.
bool present(const Json::Value& obj, const char* name) { return obj.isMember(name) && !obj[name].isNull(); }

// A member of the elements of "IO_Array" that, when an element lacks it, keeps the value of
// the element before; the first element has none to keep.
struct Sticky {
    const char* name;
    int64_t value = 0;
    bool set = false;
    // A missing, null or non-integer member leaves the earlier value in force. With elements {Node
    // 3, StartPp 0} and {StartPp 8}, the second still belongs to node 3. An integer out of range
    // is kept too, and within() then refuses it until a new one arrives.
    void take(const Json::Value& el)
    {
        int64_t v = 0;
        if (present(el, name) && readInt(el[name], v)) {
            value = v;
            set = true;
        }
    }
    bool within(size_t limit) const { return set && value >= 0 && value < int64_t(limit); }
};

// The element's "IOSta" into the node's status words from `point` on.
void writeStatus(AreaNodeTable& t, size_t area, size_t node, const Sticky& point, const Json::Value& el)
{
    // The field handed to writeField is one node's words, four bytes per point, so a long text
    // cannot run into the next node. Point 5 starts at byte 20 of that field, and one text may
    // cover several points from there.
    QByteArray bytes;
    if (point.within(AreaNodeTable::kPoints) && present(el, "IOSta") && hexMember(el["IOSta"], bytes))
        t.writeField(area, AreaNodeTable::kIoStatusOffset + node * AreaNodeTable::kPoints * 4,
                     AreaNodeTable::kPoints * 4, size_t(point.value) * 4, bytesOf(bytes));
}

void parseAreaTable(const Json::Value& o, AreaNodeTable& t)
{
    int64_t area = 0, s = 0, e = 0;
    if (!present(o, "Area") || !present(o, "Start Node") || !present(o, "End Node"))
        return;
    if (!readInt(o["Area"], area) || !readInt(o["Start Node"], s) || !readInt(o["End Node"], e))
        return;
    // Tested while still signed, because a negative area would turn into a huge index as size_t.
    if (area < 0 || area >= int64_t(AreaNodeTable::kAreas))
        return;
    const size_t a = size_t(area);
    // The mask keeps both node numbers within 0 to 255, as areaCommand does when sending. `last`
    // bounds the one-character-per-node members; the hex members start at `first` and run as long
    // as their data.
    const size_t first = size_t(s & 0xFF);
    const size_t last = size_t(e & 0xFF);
    int64_t flag = 0;
    if (present(o, "AreaFlag") && readInt(o["AreaFlag"], flag))
        t.setAreaFlag(a, uint32_t(flag));
    // One character per node from the first node on; a short text sets the nodes it covers.
    auto perNode = [&](const char* name, uint8_t yes, uint8_t no, size_t field) {
        if (!present(o, name) || !o[name].isString())
            return;
        const std::string text = o[name].asString();
        // With first 10 and the text "101", nodes 10 and 12 get `yes` and node 11 gets `no`; any
        // character but '1' means `no`. If first lies above last, nothing is written.
        for (size_t n = first, i = 0; n <= last && i < text.size(); ++n, ++i) {
            const uint8_t v = text[i] == '1' ? yes : no;
            t.writeField(a, field, AreaNodeTable::kNodes, n, std::span<const uint8_t>(&v, 1));
        }
    };
    perNode("PollNode", 1, 0, AreaNodeTable::kPollNodeOffset);
    perNode("Online", AreaNodeTable::kOnline, AreaNodeTable::kOffline, AreaNodeTable::kOnlineOffset);
    QByteArray bytes;
    if (present(o, "NetFamily") && hexMember(o["NetFamily"], bytes))
        t.writeField(a, AreaNodeTable::kNetFamilyOffset, AreaNodeTable::kNodes, first, bytesOf(bytes));
    if (present(o, "CtlCode") && hexMember(o["CtlCode"], bytes))
        t.writeField(a, AreaNodeTable::kCtlCodeOffset, AreaNodeTable::kNodes, first, bytesOf(bytes));
    // The name belongs to the area, not to a node, so it starts at 0 and not at `first`.
    if (present(o, "AreaName") && hexMember(o["AreaName"], bytes))
        t.writeField(a, AreaNodeTable::kAreaNameOffset, AreaNodeTable::kNameBytes, 0, bytesOf(bytes));
    if (present(o, "NetIdName") && hexMember(o["NetIdName"], bytes))
        t.writeField(a, AreaNodeTable::kNodeNamesOffset, AreaNodeTable::kNodes * AreaNodeTable::kNameBytes,
                     first * AreaNodeTable::kNameBytes, bytesOf(bytes));
    if (present(o, "IO_Array") && o["IO_Array"].isArray()) {
        Sticky node{"Node"}, point{"StartPp"};
        for (const Json::Value& el : o["IO_Array"]) {
            if (!el.isObject())
                continue;
            // Both values are taken before the range test, so an element that is refused still
            // passes its numbers on to the next one.
            node.take(el);
            point.take(el);
            if (node.within(AreaNodeTable::kNodes))
                writeStatus(t, a, size_t(node.value), point, el);
        }
    }
}

// Here the node is fixed for the whole object and each element names its point as "Index"; in an
// area object the elements carry "Node" and "StartPp" instead.
void parsePointRange(const Json::Value& o, AreaNodeTable& t)
{
    int64_t area = 0, node = 0;
    if (!present(o, "Area") || !present(o, "Node") || !readInt(o["Area"], area) || !readInt(o["Node"], node))
        return;
    if (area < 0 || area >= int64_t(AreaNodeTable::kAreas) || node < 0 || node >= int64_t(AreaNodeTable::kNodes))
        return;
    if (!present(o, "IO_Array") || !o["IO_Array"].isArray())
        return;
    Sticky index{"Index"};
    for (const Json::Value& el : o["IO_Array"]) {
        if (!el.isObject())
            continue;
        index.take(el);
        writeStatus(t, size_t(area), size_t(node), index, el);
    }
}

}  // namespace

void AddServerInfo(Json::Value& request)
{
    Json::Value c(Json::objectValue);
    c["c_cmd"] = kCmdServerInfo;
    c["MemVersion"] = "";
    c["ServerPath"] = "";
    c["ClientPath"] = "";
    commands(request).append(c);
}

// One command per area, both ends included; a firstArea above lastArea appends nothing.
void AddAreaTable(Json::Value& request, int firstArea, int lastArea, int startNode, int endNode)
{
    for (int a = firstArea; a <= lastArea; ++a) {
        Json::Value c = areaCommand(a, startNode, endNode);
        for (const char* m :
             {"AreaFlag", "AreaName", "PollNode", "Online", "NetFamily", "CtlCode", "NetIdName", "IO_Array"})
            c[m] = "";
        c["StartPp"] = 0;
        c["EndPp"] = 63;
        commands(request).append(c);
    }
}

// Leaves out the node names and the point status. A reply without them goes through the same
// parseAreaTable, which skips absent members and so leaves those parts of the table alone.
void AddAreaTableShort(Json::Value& request, int firstArea, int lastArea, int startNode, int endNode)
{
    for (int a = firstArea; a <= lastArea; ++a) {
        Json::Value c = areaCommand(a, startNode, endNode);
        for (const char* m : {"AreaFlag", "PollNode", "Online", "NetFamily", "CtlCode", "AreaName"})
            c[m] = "";
        commands(request).append(c);
    }
}

void AddAreaNames(Json::Value& request, int firstArea, int lastArea, int startNode, int endNode)
{
    for (int a = firstArea; a <= lastArea; ++a) {
        Json::Value c = areaCommand(a, startNode, endNode);
        c["NetIdName"] = "";
        c["AreaName"] = "";
        commands(request).append(c);
    }
}

// Unlike the area commands, the node is not cut to a byte here.
void AddPointRange(Json::Value& request, int area, int node, int start, int end)
{
    Json::Value c(Json::objectValue);
    c["c_cmd"] = kCmdPointRange;
    c["Area"] = area;
    c["Node"] = node;
    c["StartPp"] = start;
    c["EndPp"] = end;
    commands(request).append(c);
}

// Sends status words out of the table, one element per point with its own "Index", both ends
// included.
void AddIoStatus(Json::Value& request, const AreaNodeTable& table, int area, int node, int firstIndex, int lastIndex)
{
    Json::Value c(Json::objectValue);
    c["c_cmd"] = kCmdIoStatus;
    c["Area"] = area;
    c["Node"] = node;
    Json::Value arr(Json::arrayValue);
    for (int i = firstIndex; i <= lastIndex; ++i) {
        Json::Value el(Json::objectValue);
        el["Index"] = i;
        // The word is split by shifts, low byte first, so the order does not depend on the
        // machine: 0x01020304 goes out as 04 03 02 01.
        uint8_t word[4] = {};
        const uint32_t w = table.ioStatus(size_t(area), size_t(node), size_t(i));
        for (int k = 0; k < 4; ++k)
            word[k] = uint8_t(w >> (8 * k));
        el["IOSta"] = hexOf(word);
        arr.append(el);
    }
    c["IO_Array"] = arr;
    commands(request).append(c);
}

void AddNetIdNames(Json::Value& request, const AreaNodeTable& table, int firstArea, int lastArea, int startNode,
                   int endNode)
{
    for (int a = firstArea; a <= lastArea; ++a) {
        Json::Value c(Json::objectValue);
        c["c_cmd"] = kCmdNetIdNames;
        c["Area"] = a;
        c["Start Node"] = startNode & 0xFF;
        c["End Node"] = endNode & 0xFF;
        // The area's whole name block is sent, whatever the node range says; an empty block is
        // replaced by zero bytes for all nodes.
        std::vector<uint8_t> block = table.nodeNameBlock(size_t(a));
        if (block.empty())
            block.assign(AreaNodeTable::kNodes * AreaNodeTable::kNameBytes, 0);
        c["NetIdName"] = hexOf(block);
        commands(request).append(c);
    }
}

int ParseTablesInto(const Json::Value& reply, AreaNodeTable& table)
{
    if (!reply.isObject() || !reply["resp_array"].isArray())
        return 0;
    const Json::Value& arr = reply["resp_array"];
    for (const Json::Value& o : arr) {
        int64_t cmd = 0;
        if (!o.isObject() || !readInt(o["c_cmd"], cmd))
            continue;
        if (cmd == kCmdAreaTable)
            parseAreaTable(o, table);
        else if (cmd == kCmdPointRange)
            parsePointRange(o, table);
    }
    // Counts skipped objects too: commands 1000, 1001 and 1002 in one reply give 3, though only
    // two reach the table.
    return int(arr.size());
}

namespace {

// `present` lets the caller tell an empty text, which is taken over, from a missing one, which
// leaves the old value.
QString utf8Member(const Json::Value& o, const char* name, bool& present)
{
    present = o.isMember(name) && o[name].isString();
    return present ? ConvertUtf8ToString(o[name].asString()) : QString();
}

// Missing or null keeps the field silently; a non-integer or a value outside low to high keeps it
// and is logged. A "DutyType" of 2 against 0 to 1 is such a case. `high` must fit 32 bits, since
// the value is narrowed after the test.
void takeCount(const Json::Value& o, const char* name, int64_t low, int64_t high, int32_t& field)
{
    if (!o.isMember(name) || o[name].isNull())
        return;
    int64_t v = 0;
    if (readInt(o[name], v) && v >= low && v <= high) {
        field = int32_t(v);
        return;
    }
    platform::logLine("link", QStringLiteral("server information: \"%1\" %2 refused, %3 kept")
                                  .arg(QLatin1String(name), QString::fromStdString(o[name].toStyledString()).trimmed())
                                  .arg(field));
}

}  // namespace

// The reply must be an object, as ParseJsonReply ensures. A false return does not undo earlier
// changes: the name, dbUsed and the counts may already be new, while the paths of that object are
// not yet taken. A reply without a server information object returns true.
bool ApplyServerInfo(const Json::Value& reply, ServerInfo& info)
{
    for (const Json::Value& o : reply["resp_array"]) {
        int64_t cmd = 0;
        if (!o.isObject() || !readInt(o["c_cmd"], cmd) || cmd != kCmdServerInfo)
            continue;
        bool has = false;
        QString text = utf8Member(o, "name", has);
        if (has)
            info.name = text;
        // The layout is checked only when these members are there; an object without them can
        // still bring a name or paths.
        if (o.isMember("MemVersion") && !o["MemSize"].isNull() && !o["AreaNodeSize"].isNull()) {
            int64_t v = 0;
            // Accepts a boolean or an integer: true and 2 both give 1, while a text gives 0.
            if (!o["db_used"].isNull())
                info.dbUsed =
                    (o["db_used"].isBool() ? o["db_used"].asBool() : (readInt(o["db_used"], v) && v != 0)) ? 1 : 0;
            // A count out of range is refused and the last good one kept: a negative number of
            // users would hide every user of the users file.
            takeCount(o, "Users", 0, ServerInfo::kMaxUsers, info.users);
            takeCount(o, "DutyType", 0, 1, info.dutyType);
            // Starting at -1 makes a member that is not an integer fail the comparison below,
            // since readInt leaves its target alone.
            int64_t version = -1, memSize = -1, tableSize = -1;
            readInt(o["MemVersion"], version);
            readInt(o["MemSize"], memSize);
            readInt(o["AreaNodeSize"], tableSize);
            if (version != kMemVersion || memSize != kMemSize || tableSize != int64_t(AreaNodeTable::kSize))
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

}  // namespace linkjson
