#pragma once
// Rebuilds the whole user database of one controller from the stored users: information read,
// initial card status, anti-passback bits, erase, every valid user (batched where the model
// allows), the users' own door sets, the site-code table (and its "Site" file) and, for one
// model, the begin and end dates.
#include "access/DownloadExchange.h"
#include "access/DownloadTables.h"
#include "core/contracts/UserDoorGroupSet.h"

#include "users/UserFrames.h"
#include "users/UserRecord.h"

#include <array>
#include <functional>
#include <optional>

class AreaNodeTable;

class UserCardDownload {
public:
    struct Sources {
        // One user; false when the address cannot be loaded.
        std::function<bool(int user, UserRecord&)> user;
        userframes::GroupLoader group;
        std::function<bool(int user, UserDoorGroupSet&)> doorSet;
        QString antiPassbackPath;  // the users file followed by "anti"
        QString sitePath;          // the users file followed by "Site"
        bool hugeDoorGroupMode = false;
        int serverUsers = 0;       // the user capacity the server reports
        int userCapacity = 50000;  // the client's user capacity
    };

    static constexpr int kSiteFileSize = 3000;  // the table of 200 x 12 bytes at its start
    static constexpr int kApbMapBytes = 6250;
    static constexpr int kMaxApbFrames = 59;

    using SiteTable = download::SiteTable;
    using ControllerInfo = download::ControllerInfo;

    UserCardDownload(CJsonClient& link, const AreaNodeTable& table, DownloadDisplay& ui, Sources sources);

    // 1 when all phases are done; 0 or -1 when cancelled or refused by a firmware check.
    int DownloadUserCards(int area, int node, int model, int capacity);

    static ControllerInfo readStatus(int model, int node, const std::vector<uint8_t>& reply)
    {
        return download::readStatus(model, node, reply);
    }
    static void readDoorList(ControllerInfo& info, const std::vector<uint8_t>& reply)
    {
        download::readDoorList(info, reply);
    }
    static void readInfo12(int model, ControllerInfo& info, const std::vector<uint8_t>& reply)
    {
        download::readInfo12(model, info, reply);
    }

    static int siteEntries(int model) { return download::siteEntries(model); }
    // The 26-byte record of the batch write 0x84.
    static download::Frame record84(int addr, const UserRecord& r, uint16_t mask, uint8_t setZone0, uint8_t setZone1);
    // Model 9's memory address of user u.
    static uint16_t model9Address(int u) { return uint16_t(0x0080 + 5 * u + 3 * (u / 25)); }

private:
    struct Run;
    bool info(Run& run);
    bool antiPassback(Run& run);
    bool erase(Run& run);
    bool userPass(Run& run);
    bool doorSetPass(Run& run);
    bool sitePhase(Run& run);
    bool datesPhase(Run& run);
    bool load(int u, UserRecord& r) const { return m_src.user && m_src.user(u, r); }
    std::vector<bool> groupDoors(const UserRecord& r, int slot, const std::vector<int>& doors) const;
    uint8_t twoDoorMask(const Run& run, int u, const UserRecord& r) const;
    void userLine(Run& run, int u);

    download::Exchange m_x;
    const AreaNodeTable& m_table;
    DownloadDisplay& m_ui;
    Sources m_src;
};
