#pragma once
// The stand-in server's test commands sent on a client's own link: 9001 reads what a node
// keeps, 9002 presets it. Each returns the first entry of the reply.
#include "core/CJsonClient.h"
#include "core/OpenServer.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <QString>

namespace testsupport {

inline Json::Value standinCommand(CJsonClient& link, const Json::Value& cmd, const QString& login = ServerLogin())
{
    Json::Value& req = link.request();
    req = Json::Value(Json::objectValue);
    req["cmd_array"].append(cmd);
    EXPECT_EQ(link.Transact(login), 1);
    return link.reply()["resp_array"][0];
}

inline Json::Value standinMemory(CJsonClient& link, int area, int node, const QString& login = ServerLogin())
{
    Json::Value c;
    c["c_cmd"] = 9001;
    c["Area"] = area;
    c["Node"] = node;
    return standinCommand(link, c, login);
}

}  // namespace testsupport
