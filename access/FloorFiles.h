#pragma once
// The files of the lift floor data: the user floor file (the raw table), its lift-selection
// companion, the per-target floor file, the lift and floor names file, and the FloorAccess
// text and CSV export with its import. Plain functions over paths, so the dialog and the
// tests use the same readers and writers.
#include "access/FloorMaskTable.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <span>

namespace floorfiles {

constexpr int kLiftSlots = 36;
constexpr int kSelectionBytes = kLiftSlots * 4;
constexpr int kLiftNames = 36;
constexpr int kFloorNames = 64;
constexpr int kNameChars = 31;
using LiftSelection = std::array<uint32_t, kLiftSlots>;

struct LiftNames {
    std::array<QString, kLiftNames> lifts;
    std::array<QString, kFloorNames> floors;
    static LiftNames defaults();
};

// Loads a floor file image into the table (cleared first) by its length: 40,000, 120,000,
// 131,072 and 160,000 bytes fill the start of the table; 80,000 bytes give floors 1-32 of
// users 0-4,999; any other length leaves the table clear.
void loadFloorImage(std::span<const uint8_t> bytes, FloorMaskTable& table);
// The user floor file. Load: false (table cleared) when the file cannot be read. Save: the
// whole table, replacing the file through a temporary one.
bool loadFloorFile(const QString& path, FloorMaskTable& table);
bool saveFloorFile(const QString& path, const FloorMaskTable& table);

// The ".FlSel" companion of a floor file path: the extension replaced.
QString selectionPath(const QString& floorPath);
// 36 little-endian 32-bit values. Load leaves `sel` as it was when the file is missing or short.
bool loadSelection(const QString& path, LiftSelection& sel);
bool saveSelection(const QString& path, const LiftSelection& sel);

// Names of the per-target files in the data folder: via mode "FloorBypass%03d_%03d" (via node,
// node of lift slot 1), direct mode "FloorDir%03d" (via node), with ".txt" or ".Floor".
QString namesFileName(bool via, int viaNode, int slot1Node);
QString targetFloorFileName(bool via, int viaNode, int slot1Node);

// Reads the names file (UTF-16 with its mark or the ANSI code page), each line cut to 31
// characters. When it cannot be read or any of its 100 lines is missing or empty, the file
// is rewritten whole with the defaults in UTF-16 (the old one kept aside) and the defaults
// are returned. A file the store layer refuses (a link, a pipe, longer than 1 MiB) is told by
// name and left as it is; the defaults are returned.
LiftNames readNamesFile(const QString& path);
// The lift-slot list item of node n (1-36): "%03d:%s".
QString liftItem(int node, const LiftNames& names);

// The per-target floor file: read into the table (cleared first); a missing file becomes
// 160,000 zero bytes, a shorter known length is upgraded to the full size, a file of any
// other length is kept aside and reset. False when the file cannot be read or written.
bool loadTargetFloorFile(const QString& path, FloorMaskTable& table);

// The FloorAccess export: the header, then users 0 .. rows - 1 (rows at most the table's
// size). CSV when the file's extension is exactly "csv".
bool isCsvName(const QString& path);
QStringList exportLines(const FloorMaskTable& table, int rows, bool csv);
bool exportFloorAccess(const QString& path, const FloorMaskTable& table, int rows);
// Reads lines after the first (header) up to the first empty one; clears the table first.
void importLines(const QStringList& lines, FloorMaskTable& table);
bool importFloorAccess(const QString& path, FloorMaskTable& table);
// One line's address and floors: false when it holds no address in the table or no floors.
bool parseLine(const QString& line, int& user, uint64_t& floors);

}  // namespace floorfiles
