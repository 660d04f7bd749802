#pragma once
// The registry values the users subsystem reads and writes, with their defaults: the one
// place their names are spelled.
#include <QString>

namespace users::keys {

struct IntKey {
    const char* section;
    const char* name;
    int defaultValue;
};
struct TextKey {
    const char* section;
    const char* name;
};

inline constexpr TextKey DataFolder{"Files", "Path"};
inline constexpr TextKey UserCards{"Files", "UserCards"};
inline constexpr TextKey PictureFolder{"Files", "PopGra"};
inline constexpr IntKey AbaNum{"Settings", "ABA_NUM", 0};
inline constexpr IntKey DutyType{"Settings", "DutyType", 0};

int read(const IntKey& k);
QString read(const TextKey& k);
void write(const TextKey& k, const QString& value);

}  // namespace users::keys
