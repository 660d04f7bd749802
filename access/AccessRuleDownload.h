#pragma once
// Brings one controller up to date with one kind of access rule: the clock, the holiday table,
// the time zones, the door groups, or the users' aliases with their start dates. Each call
// serves one target (area 0-15, node 1-254), frame by frame, and returns 1 when done or
// skipped for the model, 0 when the operator cancelled or the engine refused.
#include "access/AreaDoorGroupRecord.h"
#include "access/DownloadExchange.h"
#include "access/HolidayTable.h"
#include "access/TimeZoneTable.h"

#include "platform/Clock.h"
#include "users/UserRecord.h"

#include <functional>
#include <optional>

class AreaNodeTable;

class AccessRuleDownload {
public:
    struct Sources {
        std::function<bool(HolidayTable&)> holidays;
        std::function<bool(TimeZoneTable&)> timeZones;
        std::function<std::optional<AreaDoorGroupRecord>(int group)> group;
        std::function<bool(int user, UserRecord&)> user;
        bool hugeDoorGroupMode = false;
        int serverUsers = 0;       // the user capacity the server reports
        int userCapacity = 50000;  // the client's: no walk goes past it
    };
    // The alias engine serves models 5-8, 12, 15, 17 and 19 only up to this many server users.
    static constexpr int kAliasUserLimit = 15000;

    AccessRuleDownload(CJsonClient& link, const AreaNodeTable& table, DownloadDisplay& ui, Sources sources);

    int DownloadClock(int area, int node);
    int DownloadHolidays(int area, int node);
    int DownloadTimeZones(int area, int node);
    int DownloadDoorGroups(int area, int node);
    int DownloadAliasAndStartDate(int area, int node, int capacity);

    // Frames (from the node byte on).
    static download::Frame clockFrame(int node, int model, const platform::LocalTime& now);
    static download::Frame holidayFrame(int node, const HolidayTable& t, int start);
    static download::Frame timeZoneFrame(int node, int zone, const TimeZoneRecord& r, bool twelveZones);
    // Nothing for an empty group (no link, no level, no door in the block sent).
    static std::optional<download::Frame> doorGroupFrame(int node, int group, const AreaDoorGroupRecord& r, int slot);
    static bool clockByPassThrough(int model);

private:
    int model(int area, int node) const;

    download::Exchange m_x;
    const AreaNodeTable& m_table;
    DownloadDisplay& m_ui;
    Sources m_src;
};
