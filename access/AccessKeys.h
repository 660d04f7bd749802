/*
 * Pairs each setting's section with its name at compile time, so that readText, readInt and
 * writeText take one Key and callers need not spell out the two strings.
 */
#pragma once
// The settings the access stores and editors read, each declared once with its section.
#include <QString>

namespace accesskeys {

struct Key {
    // Both pointers refer to string literals in the keys below, so a Key can be copied freely and
    // owns nothing.
    const char* section;
    const char* name;
    QString sectionText() const { return QString::fromLatin1(section); }
    QString nameText() const { return QString::fromLatin1(name); }
};

inline constexpr Key DataFolder{"Files", "Path"};
inline constexpr Key ServerFolder{"Files", "Server"};
inline constexpr Key UserCards{"Files", "UserCards"};
inline constexpr Key TimeZoneFile{"Files", "TimeZone"};
inline constexpr Key DoorGroupFile{"Files", "DoorGroup"};
inline constexpr Key HolidayFile{"Files", "Holiday"};
inline constexpr Key DoorNameFile{"Files", "DoorName"};
inline constexpr Key HugeDoorGroupMode{"Settings", "HugeDoorGroupMode"};

QString readText(const Key& k, const QString& defaultValue = {});
int readInt(const Key& k, int defaultValue);
void writeText(const Key& k, const QString& value);

}  // namespace accesskeys
