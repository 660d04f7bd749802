#pragma once
// The user-status list: for each user of a range, the times the user passed the monitored
// enter and exit doors during the day of an event file, paired into in/out rows. One pass over
// the file, grouped by user.
#include "core/contracts/UserServices.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

struct UserStatusDoors {
    // area × 256 + reader, as the door monitor dialog stores them (0: reader 0 of area 0).
    std::array<int, 20> enter{}, exit{};
    bool hugeDoorGroupMode = false;
    static UserStatusDoors fromSettings(bool hugeDoorGroupMode);
};

struct UserStatusSources {
    UserDirectory* users = nullptr;
    DepartmentDirectory* departments = nullptr;
    bool abaNum = false;
};

// The rows of users first..last; fileLength gets the file's length (0 when it cannot be read).
std::vector<QStringList> BuildUserStatusRows(const QString& dayFile, int first, int last, const UserStatusDoors& doors,
                                             const UserStatusSources& sources, qint64* fileLength = nullptr);
