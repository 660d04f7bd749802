#pragma once
// The access report of one day: a tally of each user's access events in the day file (the
// last one's time, area and door, and how many), then a line per user of a number range,
// either for users without an access event or with the last event and the count.
#include "core/contracts/AccessServices.h"
#include "core/contracts/UserServices.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace report {

class AccessTally {
public:
    static constexpr int kUsers = 20000;
    static constexpr uint16_t kNoEvent = 0xFFFF;
    struct Entry {
        uint16_t time = kNoEvent;  // minutes since midnight of the last counted event
        uint8_t area = 0;
        uint8_t door = 0;
        uint32_t count = 0;  // every event counted, not cut to a byte
    };

    AccessTally();
    // Counts the day file's access events (record type 1, codes 10, 11, 18, 19, 23, 28, 39),
    // up to the limit (minutes; an event at the limit counts). The file is only read.
    bool addDayFile(const QString& path, std::optional<int> limitMinutes);
    void add(const uint8_t* record, std::optional<int> limitMinutes);
    const Entry& entry(int user) const { return m_entries[size_t(user)]; }

private:
    std::vector<Entry> m_entries;
};

struct AccessReportOptions {
    int kind = 0;  // 0 users without an access event, 1 the last event of those with one
    int firstUser = 0, lastUser = 0;
    bool departmentFilter = false;
    std::array<int, 4> departments{};
    bool subDepartmentFilter = false;
    std::array<int, 4> subDepartments{};
};

// The report's text: one line per listed user, each ending in CR LF.
QString accessReportText(const AccessTally& tally, const AccessReportOptions& options, UserDirectory& users,
                         DepartmentDirectory* departments, DoorDirectory* doors);

// "%04d%02d%02d" of the file name's first eight characters, only when they are digits of a
// real date.
bool dateOfDayFileName(const QString& fileName, int& year, int& month, int& day);

}  // namespace report
