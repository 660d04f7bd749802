#pragma once
// What the server reports about itself (its reply to command 1000).
#include <QString>

#include <cstdint>

struct ServerInfo {
    // The users file always holds this many records; no server keeps more.
    static constexpr int32_t kMaxUsers = 50000;
    QString name;
    QString serverPath;  // the server's folder
    QString clientPath;
    // User records the server keeps. Until a server names a usable number, every record of
    // the users file is shown: a count of 0 would hide them all.
    int32_t users = kMaxUsers;
    int32_t dutyType = 0;  // 0 weekly, 1 monthly duty tables
    int32_t dbUsed = 0;    // 0 or 1
};
