#pragma once
// The JSON side of the server link: request objects, their compact text, reply parsing and
// copying replies into the area/node table. Plain functions, so they are tested without a
// connection.
#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

class AreaNodeTable;
struct ServerInfo;

namespace linkjson {

constexpr int kCmdServerInfo = 1000;
constexpr int kCmdAreaTable = 1001;
constexpr int kCmdPointRange = 1002;
constexpr int kCmdNetIdNames = 1006;
constexpr int kCmdIoStatus = 1007;

// The server's table layout this client understands.
constexpr int kMemVersion = 0x902;
constexpr int kMemSize = 548;

// Compact text: no white space, members in ascending order of their names, characters
// outside ASCII as \u escapes.
std::string WriteJsonRequest(const Json::Value& request);

// 1 and `out` replaced when the text parses and has an array "resp_array" (an empty one
// too); -6 when "resp_array" is missing, null or not an array; -1 when it does not parse.
// `out` is unchanged unless 1 is returned.
int ParseJsonReply(std::string_view text, Json::Value& out);

// True when the text is the start of a JSON object or array that ends before its last
// bracket closes (a reply cut short), as against text that is no JSON at all.
bool IsCutShort(std::string_view text);

// Command objects appended to request["cmd_array"].
void AddServerInfo(Json::Value& request);
void AddAreaTable(Json::Value& request, int firstArea, int lastArea, int startNode, int endNode);
void AddAreaTableShort(Json::Value& request, int firstArea, int lastArea, int startNode, int endNode);
void AddAreaNames(Json::Value& request, int firstArea, int lastArea, int startNode, int endNode);
void AddPointRange(Json::Value& request, int area, int node, int start, int end);
void AddIoStatus(Json::Value& request, const AreaNodeTable& table, int area, int node, int firstIndex, int lastIndex);
void AddNetIdNames(Json::Value& request, const AreaNodeTable& table, int firstArea, int lastArea, int startNode,
                   int endNode);

// Copies the 1001 and 1002 objects of a reply into the table; the number of reply objects.
// Values outside the table (area, node, point, text longer than its field) are refused
// member by member and leave the table as it was.
int ParseTablesInto(const Json::Value& reply, AreaNodeTable& table);

// Takes the server information objects (command 1000) of a reply into `info`; false when the
// server's table layout differs from the client's. Counts out of range are refused (logged)
// and leave their field as it was.
bool ApplyServerInfo(const Json::Value& reply, ServerInfo& info);

// Integer member reading that never throws: false for anything but an integer.
bool readInt(const Json::Value& v, int64_t& out);

}  // namespace linkjson
