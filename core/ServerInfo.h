#pragma once
// What the server reports about itself (its reply to command 1000).
#include <QString>

#include <cstdint>

struct ServerInfo {
    QString name;
    QString serverPath;  // the server's folder
    QString clientPath;
    int32_t users = 0;  // user records the server keeps
    int32_t dutyType = 0;
    int32_t dbUsed = 0;  // 0 or 1
};
