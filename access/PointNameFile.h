#pragma once
// The point names of one 160E controller, "Ctl%02d_%04d.dat" (area, node) in the data folder:
// 33 names of 22 UTF-16 characters (1,452 bytes; 0 the controller, 1-16 the inputs, 17-32
// the outputs), each zero-terminated in its 44-byte slot. An older 726-byte form holds the 33
// names in 22-byte slots of the ANSI code page and is converted; a file of any other length
// is kept aside and replaced by an empty table.
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace pointnames {

constexpr int kNames = 33;
constexpr int kSlotChars = 22;
constexpr int kBytes = kNames * kSlotChars * 2;
constexpr int kOldBytes = kNames * kSlotChars;
constexpr int kFieldChars = 19;  // what the dialog's fields take
static_assert(kBytes == 1452 && kOldBytes == 726);

using Table = std::array<QString, kNames>;

Table decode(std::span<const uint8_t> bytes);     // the 1,452-byte form
Table decodeOld(std::span<const uint8_t> bytes);  // the 726-byte form
std::vector<uint8_t> encode(const Table& table);
// Reads the file, creating (only while it still is missing), converting or resetting it as
// its length says.
Table load(const QString& path);
bool save(const QString& path, const Table& table);
// The names a window changed (name index, text) put over what the file holds now, so names
// another station saved since stay; *stored gets the names stored. False when not written (told).
bool saveChanges(const QString& path, const std::map<int, QString>& changed, Table& stored);

}  // namespace pointnames
