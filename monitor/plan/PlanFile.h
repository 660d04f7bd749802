#pragma once
// The floor-plan file "*.pic": a 128-byte header (magic 0x2105, the symbol count, the
// background picture path) and one 348-byte record per symbol, little-endian, texts UTF-16.
// Older plans were written in the framework's archive form; they are read, never written.
// Byte-level only (no Qt), so the fuzz build can take it alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plan {

constexpr uint16_t kMagic = 0x2105;
constexpr size_t kHeaderSize = 128;
constexpr size_t kRecordSize = 348;
constexpr size_t kMaxSymbols = 65535;  // the header's count is 16 bits
constexpr size_t kPathChars = 62;      // 61 characters and the terminator
constexpr size_t kLabelChars = 42;     // 41 characters and the terminator
constexpr uint16_t kMaxPosition = 2800;
// No plan file is read past this: the record form of the most symbols is 22.8 MB, and the older
// archive form's texts leave it room.
constexpr int64_t kMaxFileSize = int64_t(64) << 20;

// I/O types (the symbol's kind).
enum Kind : uint8_t { DigitalIo = 0, AnalogIo = 1, Reader = 2, Interphone = 3, Mailbox = 4, Elevator = 5 };

// One symbol as stored. Fields the plan does not use are kept so a save gives them back.
struct SymbolRecord {
    uint8_t area = 0;
    uint8_t node = 1;
    uint8_t kind = Reader;  // I/O type, read by its low byte
    uint16_t kept4 = 0, kept6 = 0;
    uint32_t point = 1;  // I/O number
    uint32_t kept12 = 0;
    std::u16string pictureBase;  // "set\set_letter_size"
    uint8_t kept140 = 0, kept141 = 0, kept142 = 0;
    uint8_t watch = 0;  // watch item (sub-kind)
    uint8_t red = 0xC0, green = 0xC0, blue = 0xC0, kept147 = 0;
    uint16_t setIndex = 0, letterIndex = 0, sizeIndex = 0;
    uint16_t x = 10, y = 10, labelX = 10, labelY = 20, thirdX = 10, thirdY = 30;
    uint16_t flags = 0;  // bit 0: label (or bar) vertical
    float scale = 1.0f, offset = 0.0f;
    std::u16string label = u"ShowText";
    std::u16string secondText;

    bool operator==(const SymbolRecord&) const = default;
};

struct PlanContent {
    std::u16string background;
    std::vector<SymbolRecord> symbols;
};

SymbolRecord fromRecord(const uint8_t* record);         // kRecordSize bytes
void toRecord(const SymbolRecord& s, uint8_t* record);  // kRecordSize bytes, strings cut to their fields

// The record form: nullopt when shorter than the header or not our magic. A file shorter
// than its count holds gives the whole records it has.
std::optional<PlanContent> decodeRecords(std::span<const uint8_t> bytes);
// The archive form (background path as an archive string, then an object list of symbols).
std::optional<PlanContent> decodeArchive(std::span<const uint8_t> bytes);
// Either form, records first.
std::optional<PlanContent> decode(std::span<const uint8_t> bytes);
// The record form; the path is cut to 61 characters; at most kMaxSymbols records.
std::vector<uint8_t> encode(const PlanContent& plan);

}  // namespace plan
