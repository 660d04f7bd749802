#pragma once
// Binary difference of two files and the rebuild of the updated file from the old one and the
// difference. The difference file: the header's signature, then the old file's length and byte
// sum and the updated file's length and byte sum (big-endian 32-bit, sums modulo 2^32), then a
// stream of insert and copy items ending with the byte 0x0F.
//
// Outputs are written to a temporary file and renamed into place only when complete and
// checked, so a failed run leaves no half-written result. Every failure is reported through
// the progress object's Abort and makes the call return false.
#include "widgets/COXDiffFileHeader.h"
#include "widgets/COXDiffProgress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

class COXBinDiffCalculator {
public:
    // Item kinds of the tag stream (low nibble of a tag byte).
    enum Kind : uint8_t {
        InsertShort = 0,
        InsertMedium = 1,
        InsertLong = 2,
        Copy2Short = 3,
        Copy2Medium = 4,
        Copy2Long = 5,
        Copy3Short = 6,
        Copy3Medium = 7,
        Copy3Long = 8,
        Copy4Short = 9,
        Copy4Medium = 10,
        Copy4Long = 11,
        EndOfStream = 15,
    };
    static constexpr uint32_t kMaxShort = 16;
    static constexpr uint32_t kMaxMedium = 4112;
    static constexpr uint32_t kMaxLong = 1052688;
    static constexpr size_t kNumbersSize = 16;  // four 32-bit numbers after the signature

    COXBinDiffCalculator();
    virtual ~COXBinDiffCalculator();
    COXBinDiffCalculator(const COXBinDiffCalculator&) = delete;
    COXBinDiffCalculator& operator=(const COXBinDiffCalculator&) = delete;

    bool SubtractFiles(const std::filesystem::path& oldPath, const std::filesystem::path& updatedPath,
                       const std::filesystem::path& diffPath);
    bool SubtractFiles(const std::filesystem::path& oldPath, const std::filesystem::path& updatedPath,
                       const std::filesystem::path& diffPath, const COXDiffFileHeader& header);
    bool AddFiles(const std::filesystem::path& oldPath, const std::filesystem::path& diffPath,
                  const std::filesystem::path& resultPath);
    bool AddFiles(const std::filesystem::path& oldPath, const std::filesystem::path& diffPath,
                  const std::filesystem::path& resultPath, const COXDiffFileHeader& header);

    // The same over bytes in memory.
    virtual bool SubtractFiles(std::span<const uint8_t> oldFile, std::span<const uint8_t> updated,
                               std::vector<uint8_t>& diff, const COXDiffFileHeader& header);
    virtual bool AddFiles(std::span<const uint8_t> oldFile, std::span<const uint8_t> diff, std::vector<uint8_t>& result,
                          const COXDiffFileHeader& header);

    // Replaces (and deletes) the progress object; none restores the default one.
    void SetProgress(std::unique_ptr<COXDiffProgress> progress);
    COXDiffProgress& GetProgress() { return *m_progress; }

    // Appends the items for a run of inserted bytes or of bytes copied from the old file at
    // offset, split into several items when longer than one item holds.
    static void WriteInsert(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
    static void WriteCopy(std::vector<uint8_t>& out, uint64_t offset, uint64_t length);
    // The byte sum modulo 2^32.
    static uint32_t ByteSum(std::span<const uint8_t> bytes);

private:
    struct Failed {};
    [[noreturn]] void fail(const std::string& message);
    void adjust(int64_t value);
    void subtract(std::span<const uint8_t> oldFile, std::span<const uint8_t> updated, std::vector<uint8_t>& diff,
                  const COXDiffFileHeader& header);
    void add(std::span<const uint8_t> oldFile, std::span<const uint8_t> diff, std::vector<uint8_t>& result,
             const COXDiffFileHeader& header);

    std::unique_ptr<COXDiffProgress> m_progress;
};
