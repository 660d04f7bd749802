#pragma once
// Door names: per area 256 names of 22 UTF-16 units (44 bytes, zero-terminated), the
// door-name file holding 16 areas (180,224 bytes). I/O point names: 1,024 points of 16 UTF-16
// units (32 bytes) per controller file.
#include <cstdint>

namespace doornames {
constexpr int kAreas = 16;
constexpr int kDoors = 256;
constexpr int kEntryUnits = 22;
constexpr int kEntryBytes = 44;
constexpr int64_t kAreaBytes = int64_t(kDoors) * kEntryBytes;
constexpr int64_t kFileSize = kAreas * kAreaBytes;
// The width of the SQL column and of the editors' fields.
constexpr int kNameChars = 20;
static_assert(kAreaBytes == 11264 && kFileSize == 180224);
}  // namespace doornames

namespace ionames {
constexpr int kPoints = 1024;
constexpr int kEntryUnits = 16;
constexpr int kEntryBytes = 32;
constexpr int64_t kFileSize = int64_t(kPoints) * kEntryBytes;
static_assert(kFileSize == 32768);
}  // namespace ionames
