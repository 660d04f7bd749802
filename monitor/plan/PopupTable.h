#pragma once
// The pop-up table "PopGraphics.tbl": which floor plan pops up for an event of a point. The
// current file is a u32 count and 2,500 rows of 140 bytes (350,004 bytes); four older lengths
// are converted. Byte-level decoding here has no Qt, so the fuzz build can take it alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace plan {

struct PopUpEntry {
    uint8_t area = 0;
    uint8_t node = 0;
    uint16_t kind = 0;    // event type: which event-class bits may be set
    uint16_t second = 0;  // returned with the layout name by FindLayout
    uint16_t zero6 = 0;
    uint32_t point = 0;
    uint32_t mask = 0;  // one bit per event class
    std::u16string layout;

    bool operator==(const PopUpEntry&) const = default;
};

class CPopGraRec {
public:
    static constexpr size_t kRows = 2500;
    static constexpr size_t kRowSize = 140;
    static constexpr size_t kFileSize = 4 + kRows * kRowSize;  // 350,004
    static constexpr size_t kNameChars = 62;
    static constexpr size_t kConvertedNameChars = 42;  // 41 and the terminator

    enum class Form { Current, Converted, Unknown };

    CPopGraRec();

    // Takes a file's bytes by their length; Converted and Unknown leave a table to be written.
    Form decode(std::span<const uint8_t> bytes);
    std::vector<uint8_t> encode() const;

    // The file: folder + "PopGraphics.tbl". Load converts older forms and replaces one of an
    // unknown length (kept aside first) or a missing one by an empty table; Save writes it
    // whole through a temporary file. Both false when the file could not be written.
    bool Load(const std::filesystem::path& folder);
    bool Save();
    // The rows as the file of Load holds them now (written by another station, say); false,
    // the table as it was, when the file is not of the current form.
    bool Reload();
    // A window's edit of a copy: the rows it removed from what it read and the rows it added
    // (an updated row as both: it stays in its place) put into the file as it is now, so rows
    // another station saved since stay. The table then holds what was stored. Nothing
    // changed writes nothing. False when it was not written (told).
    bool SaveChanges(const std::vector<PopUpEntry>& read, const std::vector<PopUpEntry>& edited);
    std::vector<PopUpEntry> rows() const;
    const std::filesystem::path& path() const { return m_path; }

    size_t count() const { return m_count; }
    bool changed() const { return m_changed; }
    // Out of range: a zero row.
    PopUpEntry GetRow(size_t index) const;
    // False for an index past the rows in use.
    bool SetRow(size_t index, const PopUpEntry& row);
    // Inserts at index (at most the count); false in a full table.
    bool AddRow(size_t index, const PopUpEntry& row);
    // Removes the row, moving the following ones up; false for an empty table or an index
    // past the rows in use.
    bool DeleteRow(size_t index);
    // The first row of the point whose mask shares a bit with eventBit; empty when none
    // (second is then left alone).
    std::u16string FindLayout(uint8_t area, uint8_t node, uint32_t point, uint32_t eventBit,
                              uint16_t* second = nullptr) const;

    static PopUpEntry fromRow(const uint8_t* p);
    static void toRow(const PopUpEntry& e, uint8_t* p);

private:
    void clear();
    size_t m_count = 0;
    std::vector<PopUpEntry> m_rows;
    std::filesystem::path m_path;
    bool m_changed = false;
};

}  // namespace plan
