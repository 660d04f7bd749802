#pragma once
// The level an operator needs for each command group: 50 rows of 4 bytes (200 bytes, the
// same in memory and in an "*.acc" file). Row r, column c (columns counted from 1) is byte
// 4r + c - 1, so the default row 0, 10, 20, 63 asks level 0 for column 1.
#include <QString>

#include <array>
#include <cstdint>

class RequiredLevels {
public:
    static constexpr int kSize = 200;
    static constexpr int kRows = 50;

    enum Row {
        CardPop = 0,
        DoorGroup = 1,
        TimeZone = 2,
        Holiday = 3,
        Attendance = 4,
        DoorName = 5,
        Download = 6,
        SaveText = 7,
        Message = 8,
        Report = 9,
        ReaderCtl = 10,
    };

    RequiredLevels() { setDefaults(); }
    void setDefaults();

    int cell(int row, int column) const { return m_bytes[size_t(4 * row + column - 1)]; }
    void setCell(int row, int column, int level) { m_bytes[size_t(4 * row + column - 1)] = uint8_t(level); }

    const std::array<uint8_t, kSize>& bytes() const { return m_bytes; }
    void setBytes(const std::array<uint8_t, kSize>& b) { m_bytes = b; }

    enum class LoadResult { Loaded, Defaulted, OpenFailed };
    // Opens (creating when missing, never truncating first) the file; exactly 200 bytes are
    // read, anything else gets the default table written in its place (a file of another
    // size is kept aside first, and left alone when that fails). A link in the file's place
    // (or on its way) is not opened: OpenFailed with *error ELOOP.
    LoadResult load(const QString& path, int* error = nullptr);
    // Replaces the file with the 200 bytes. False with *error on failure (the old file stays).
    bool save(const QString& path, int* error = nullptr) const;
    // The cells that differ from read (the table as a dialog got it) put over what the file
    // holds now, so another station's cells saved since stay; the table becomes what was stored.
    // False when not stored (told).
    bool saveChanges(const QString& path, const RequiredLevels& read);

private:
    std::array<uint8_t, kSize> m_bytes{};
};
