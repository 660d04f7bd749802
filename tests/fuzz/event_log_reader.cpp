// The kept day-file reader (the live list's) over a day file that changes between reads. The
// input is a control byte, how many records to read first, a two-byte length, the first content
// and the second: the reader reads part of the first file, the file then grows by the second
// content, is rewritten in place with it, replaced by it under the same name, or removed and
// made again, and the reader goes on from where it was. Every record it hands out is a whole
// record of the first or the final file at its own position (for a file that only grew: of the
// final file, each exactly once), it always stops, and a rewind reads the final file's whole
// records exactly.
#include "monitor/EventLogReader.h"

#include "tests/fuzz/FuzzScratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr size_t kRec = EventRecord::kSize;

void writeFile(const std::filesystem::path& p, const std::string& bytes, std::ios::openmode mode)
{
    std::ofstream(p, std::ios::binary | mode).write(bytes.data(), std::streamsize(bytes.size()));
}

// Record i of bytes, or nullptr when the bytes hold no whole record there.
const char* recordOf(const std::string& bytes, uint64_t i)
{
    return (i + 1) * kRec <= bytes.size() ? bytes.data() + i * kRec : nullptr;
}

bool is(const uint8_t* record, const char* expected) { return expected && std::memcmp(record, expected, kRec) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t control = data[0];
    const size_t split = std::min<size_t>(size - 4, size_t(data[2]) | size_t(data[3]) << 8);
    const std::string first(reinterpret_cast<const char*>(data) + 4, split);
    const std::string second(reinterpret_cast<const char*>(data) + 4 + split, size - 4 - split);
    const auto path = fuzzscratch::put("20240305.msg", data + 4, split);

    EventLogReader reader({QString::fromStdString(fuzzscratch::folder().string()), nullptr}, 2024, 3, 5, 0, 0, 2024, 3,
                          5, 23, 59);
    const uint64_t firstRecords = first.size() / kRec;
    const uint64_t before = data[1] % (firstRecords + 2);
    for (uint64_t i = 0; i < before; ++i) {
        const auto got = reader.Query();
        if (i < firstRecords ? !got || !is(got->data(), recordOf(first, i)) : got.has_value())
            std::abort();
        if (reader.GetPosition() != std::min(i + 1, firstRecords))
            std::abort();
    }

    std::string final;
    const int change = control & 3;
    switch (change) {
    case 0:  // the server appends (and may finish a record it had begun)
        writeFile(path, second, std::ios::app);
        final = first + second;
        break;
    case 1:  // rewritten in place: the same file, cut and filled again
        writeFile(path, second, std::ios::trunc);
        final = second;
        break;
    case 2: {  // replaced under its name
        const auto temp = path.string() + ".new";
        writeFile(temp, second, std::ios::trunc);
        std::filesystem::rename(temp, path);
        final = second;
        break;
    }
    default:  // removed; read while missing, then made again
        std::filesystem::remove(path);
        for (int i = 0; i < 300; ++i) {
            const auto got = reader.Query();
            if (!got)
                break;
            if (!is(got->data(), recordOf(first, reader.GetPosition() - 1)))
                std::abort();
        }
        writeFile(path, second, std::ios::trunc);
        final = second;
        break;
    }

    // On from where the reader was: whole records at their positions, and an end.
    const uint64_t bound = firstRecords + final.size() / kRec + 2;
    uint64_t reads = 0;
    for (uint64_t at = reader.GetPosition();; at = reader.GetPosition()) {
        const auto got = reader.Query();
        if (!got)
            break;
        const uint64_t i = reader.GetPosition() - 1;
        if (i != at || ++reads > bound)
            std::abort();
        const uint8_t* record = got->data();
        const bool ok = change == 0 ? is(record, recordOf(final, i))
                                    : is(record, recordOf(final, i)) || is(record, recordOf(first, i));
        if (!ok)
            std::abort();
    }
    if (change == 0 && reader.GetPosition() != final.size() / kRec)
        std::abort();

    // A rewind reads exactly the file as it is now.
    reader.SetPosition(0);
    uint64_t count = 0;
    while (const auto got = reader.Query()) {
        if (!is(got->data(), recordOf(final, count)) || reader.GetPosition() != count + 1)
            std::abort();
        ++count;
    }
    if (count != final.size() / kRec)
        std::abort();
    return 0;
}
