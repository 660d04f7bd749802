#pragma once
// The card text file's columns: 23 kinds (letters A to W; M is a slot without a column), the
// 17 columns the file uses, titles and separator. Writes the header and record lines and reads a
// record line or a door-set line back into values; applying them to the store is the
// transfer's work. No file access here, so the readers can be tried on any bytes.
#include "core/contracts/DepartmentNames.h"
#include "users/UserRecord.h"

#include "core/contracts/UserDoorGroupSet.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace cardtext {

enum Kind : int {
    Address = 0,
    Card,
    Name,
    Pin,
    Department1,
    DoorGroup,
    Zone,
    EmployeeNo,
    CarPlate,
    Level,
    Begin,
    Expiry,
    Skip,
    Alias,
    Citizen,
    Postal,
    Tel1,
    Tel2,
    Birthday,
    Department2,
    Duty,
    AntiPassback,
    AccessMode,
};
constexpr int kKinds = 23;
constexpr int kFileSlots = 17;    // columns the export and import use
constexpr int kStoredSlots = 22;  // columns the format dialog keeps

struct KindInfo {
    char letter;
    const char* label;        // the format dialog's text
    const char* exportTitle;  // while the title key is missing
    const char* dialogTitle;  // what the dialog proposes
    int headerWidth;          // left-aligned, padded, never cut
    int readLimit;            // characters a text column gives at most (0: numeric)
};
const std::array<KindInfo, kKinds>& kinds();

// Separator character of a CARD_TEXT_SPACE value; values outside 0..3 mean a space.
QChar separatorFor(int space);

struct Date {
    int year = 0, month = 0, day = 0;
};

// What one record line holds; a value that was not read stays empty.
struct Line {
    std::optional<int> address;
    std::optional<uint16_t> siteCode, cardCode;  // both or neither
    std::optional<uint32_t> pin;
    std::optional<int> doorGroup, zone, level;
    std::optional<QString> name, employeeNo, carPlate, alias, citizen, postal, tel1, tel2;
    std::optional<QString> department1, department2, duty, antiPassback;
    std::optional<Date> begin, expiry, birthday;
    std::optional<bool> dateLimits;  // the expiry's letter (missing: N)
    // Access byte bits 2..7 from kind W (mode in 6-7, flags in 2-5).
    std::optional<uint8_t> accessBits;
    bool any() const;
};

// Names the export writes in place of numbers.
struct Names {
    const DepartmentNames* first = nullptr;
    const DepartmentNames* second = nullptr;
    const QStringList* duty = nullptr;
};

class Format {
public:
    std::array<int, kFileSlots> columns{};
    std::array<QString, kKinds> titles;
    QChar separator = QLatin1Char(' ');
    bool abaNum = false;

    // The settings as the export and the import read them (their own defaults).
    static Format fromProfile();
    // The defaults with no settings stored.
    static Format defaults();

    bool hasKind(int kind) const;
    // Header and record lines end with CR LF.
    QString headerLine() const;
    QString recordLine(int address, const UserRecord& r, const Names& names) const;
    // Lines "#aaa,d=z,..." of the set's doors, 32 doors a line.
    static QStringList doorSetLines(const UserDoorGroupSet& set);

    Line parseLine(const QString& line) const;
    // A line beginning with "#": the area, then door and zone pairs (runs of digits apart).
    // Pairs outside area 0-15, door 0-255 or zone 0-255 are ignored. Returns the pairs applied.
    static int parseDoorSetLine(const QString& line, UserDoorGroupSet& set);

private:
    QString exportValue(int kind, int address, const UserRecord& r, const Names& names) const;
};

}  // namespace cardtext
