#pragma once
// The stores whose saves the fault tests drive, shared by the test and its child process:
// each store's name (as tests/core/backup/store_sites.py builds its files) and the files a
// save of it writes.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace storefault {

enum class Kind {
    Whole,   // a save leaves the old file or the new one
    Append,  // a save adds whole lines after the old bytes
    Count,   // a save adds passages to the old counts (one whole count line, old or new)
};

struct Store {
    std::string_view name;
    std::vector<std::string_view> files;
    Kind kind = Kind::Whole;
    // For a save that patches a record in place: where the record lies (size 0: none).
    int64_t recordAt = 0, recordSize = 0;
    // Inside the record: a limit of the file's size there cuts the patch short.
    int64_t cutAt() const { return recordAt + recordSize / 2; }
};

inline const std::vector<Store>& stores()
{
    static const std::vector<Store> all = {
        {"users", {"Default.usr"}, Kind::Whole, 7 * 576, 576},
        {"door groups", {"Default.grp"}, Kind::Whole, 7 * 514, 514},
        {"time zones", {"Default.zon"}},
        {"holidays", {"Default.hol"}},
        {"door map", {"Default.usrDoorMap"}, Kind::Whole, 400012, 4612},
        // A user without a set: his set, the count and his slot in one patch.
        {"door map new slot", {"Default.usrDoorMap"}, Kind::Whole, 400012 + 4612, 4612},
        {"door names", {"Default.dor"}},
        {"duty", {"Default.wrk"}},
        {"salary", {"Default.sly"}, Kind::Whole, 7 * 492, 492},
        {"insurance", {"InsuRate.dat"}},
        {"e-mail account", {"Default.email"}},
        {"operator file", {"Login.dat"}},
        {"floor plan", {"Default.pic"}},
        {"pop-up table", {"PopGraphics.tbl"}},
        {"project file", {"Site.set"}},
        {"attendance parameters", {"Site.att"}},
        {"attendance texts", {"Att.txt"}, Kind::Append},
        {"exports", {"List.txt"}},
        // The day's duty records recomputed, and one edited from the list.
        {"duty day", {"20270301.dut"}, Kind::Whole, 48 * 3000, 48 * 10},
        {"duty record", {"20270301.dut"}, Kind::Whole, 48 * 85, 48},
        {"guest status", {"GuestSta.dat"}, Kind::Whole, 21 * 24, 24},
        {"guest report", {"GuestReport.txt"}, Kind::Append},
        {"interphone counter", {"03S0000012.kca"}, Kind::Whole, 0, 4},
        {"door count", {"20270301cnt.txt"}, Kind::Count},
    };
    return all;
}

}  // namespace storefault
