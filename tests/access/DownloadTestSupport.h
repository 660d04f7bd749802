#pragma once
// The download engines' tests: a link to a stand-in, the controllers' memory read back with
// test command 9001, a display that answers questions from a script and records what the
// engines show, and the frames the stand-in logged.
#include "access/DownloadExchange.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/OpenServer.h"

#include "tests/common/Standin.h"
#include "tests/common/StandinCommand.h"
#include "tests/common/TestSupport.h"

#include <TovrinNet.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace dltest {

struct Net {
    Net() { InetInitializeW(); }
    ~Net() { InetUninitialize(); }
};

// Answers Retry/Cancel from a list (Cancel when it runs out); pauses are noted, not slept.
// onAsk runs while the question is up, before it is answered (the operator restarting the
// server, say).
struct ScriptDisplay : DownloadDisplay {
    std::deque<bool> answers;
    std::vector<QString> asked, notices, lines, logged;
    std::vector<int> pauses;
    std::function<void()> onAsk;
    int steps = 0;
    void setLine(const QString& t) override { lines.push_back(t); }
    void step() override { ++steps; }
    bool retry(const QString& t) override
    {
        asked.push_back(t);
        if (onAsk)
            onAsk();
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void notice(const QString& t) override { notices.push_back(t); }
    void pause(int ms) override { pauses.push_back(ms); }
    void log(int area, int node, const QString& t) override
    {
        logged.push_back(QString::asprintf("%d:%d ", area, node) + t);
    }
};

struct Link {
    QString ip = QStringLiteral("127.0.0.1"), port;
    CJsonClient client{ip, port};
    explicit Link(int p) : port(QString::number(p)) {}
    Json::Value command(Json::Value cmd)
    {
        return testsupport::standinCommand(client, cmd);
    }
    // What a stand-in controller keeps.
    Json::Value dump(int area, int node) { return testsupport::standinMemory(client, area, node); }
};

// Frames the stand-in logged for one controller (n bytes from the node byte on, hex), in order.
inline std::vector<std::string> framesTo(const Standin& s, int area, int node, int cmd = -1)
{
    std::vector<std::string> out;
    for (const Json::Value& e : s.log()) {
        if (!e.isMember("cmd") || e["cmd"].isNull() || e["area"].asInt() != area || e["node"].asInt() != node)
            continue;
        if (cmd >= 0 && e["cmd"].asInt() != cmd)
            continue;
        char head[8];
        std::snprintf(head, sizeof head, "%02X%02X", node, e["cmd"].asInt());
        out.push_back(head + e["data"].asString());
    }
    return out;
}

// Runs a Python case script of tests/access and parses its JSON.
inline Json::Value pythonCases(const std::string& script, const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv{testsupport::python(), (testsupport::sourceDir() / "tests/access" / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Json::Value v;
    std::istringstream in(r.out);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << errors;
    return v;
}

inline std::vector<std::string> strings(const Json::Value& list)
{
    std::vector<std::string> out;
    for (const Json::Value& v : list)
        out.push_back(v.asString());
    return out;
}

inline Json::Value array(std::initializer_list<int> values)
{
    Json::Value a(Json::arrayValue);
    for (int v : values)
        a.append(v);
    return a;
}

inline std::string hex(const std::vector<uint8_t>& f)
{
    std::string s;
    char b[3];
    for (uint8_t c : f) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

}  // namespace dltest
