#pragma once
// The editor's batch tools over the user store: Card Copy of chosen fields into a range, Card
// Search for users equal in chosen fields, the data search, the duplicate check, Save As.
// Plain functions over the store; the editor shows their results.
#include "core/contracts/DepartmentNames.h"
#include "users/CardSideFiles.h"
#include "users/UserStore.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace cardtools {

// The fields the card-field dialog ticks.
struct Fields {
    bool department = false, name = false, pin = false, accessMode = false, siteCode = false;
    bool duty = false, cardCode = false, timeZone = false, doorGroup = false, relay = false;
};

using Progress = std::function<void(int done, int total)>;

// Copies the ticked fields of `current` into start..end (end ends below the capacity; a start
// at or above it copies nothing). The card number counts up from the current one (unless 0).
// anti: the editor's anti-passback map, updated with each copied flag. Returns users written.
int copyCardFields(UserStore& store, const UserRecord& current, int start, int end, const Fields& f,
                   AntiPassbackMap* anti = nullptr, const Progress& progress = {});

// The addresses start..end (below the capacity) whose ticked fields equal the current user's
// (a name matches when it begins with the current name).
std::vector<int> searchCards(UserStore& store, const UserRecord& current, int start, int end, const Fields& f,
                             const Progress& progress = {});

// Whether the data search's text finds the user: a leading number as card code, site code or
// site × 65536 + card; the text in a text field or the first department's name, ignoring case;
// or in a date written "yyyy/mm/dd".
bool dataSearchMatch(const UserRecord& r, const QString& text, const DepartmentNames* departments);
// The users of 0..count-1 that the data search finds, in address order. The users are read a
// block at a time (one query a block in SQL mode, not one per user).
std::vector<std::pair<int, UserRecord>> dataSearch(UserStore& store, int count, const QString& text,
                                                   const DepartmentNames* departments, const Progress& progress = {});

// Users 0..count-1 sharing a card number (all 64 bits, not 0) or an employee number with a
// user of a lower address that has a card; in the order a pairwise scan finds them. Built from
// one pass over the users.
struct Duplicate {
    int address;
    QString line;  // "%05d %s %-10s %s"
};
std::vector<Duplicate> findDuplicates(UserStore& store, int count, bool abaNum, const Progress& progress = {});

// A complete copy of the user data: users file (50,000 records, each as the store loads it;
// the default record where one cannot be loaded), "anti", "dep" and "dep2" beside it. Every
// file is written beside and renamed into place, so the current users file may be chosen.
bool saveUsersFileAs(UserStore& store, const QString& path, const std::array<uint8_t, AntiPassbackMap::kSize>& anti,
                     const DepartmentNames& first, const DepartmentNames& second);

}  // namespace cardtools
