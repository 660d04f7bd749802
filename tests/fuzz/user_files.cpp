// The users file and the two department files brought to their current length from any bytes
// (File System Mode): UserStore::ConvertUserFile and DepartmentStore::InitDepartments.
// The first byte picks the file (users, department level 1 or 2) and its form: the rest of the
// input as the whole file, a file of one of the lengths the converter knows (older or current
// records, the second byte picks the count, the third a stray tail) that starts with the rest of
// the input, or no file. After the conversion the file has its current length, records of the
// current form are kept as they were, and a file whose bytes were dropped has a copy aside that
// holds them; a conversion that reports failure leaves the file as it was.
#include "users/DepartmentStore.h"
#include "users/UserStore.h"

#include "core/CClientApp.h"

#include "tests/fuzz/FuzzScratch.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The file's length, and its first `head` bytes (all of them by default) in one read.
struct Content {
    int64_t size = -1;
    std::string head;
};
Content contentOf(const fs::path& p, size_t head = SIZE_MAX)
{
    Content c;
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec)
        return c;
    c.size = int64_t(size);
    c.head.resize(std::min<size_t>(size, head));
    std::ifstream(p, std::ios::binary).read(c.head.data(), std::streamsize(c.head.size()));
    return c;
}

bool same(const Content& c, const std::string& bytes) { return c.size == int64_t(bytes.size()) && c.head == bytes; }

// A copy kept aside beside the file that holds exactly the original bytes.
bool keptAside(const fs::path& file, const std::string& original)
{
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with(file.filename().string() + ".unknown-") &&
            same(contentOf(e.path()), original))
            return true;
    return false;
}

// The lengths the converters know: records * size, and whether it is the current form.
struct Form {
    int64_t records, recordSize;
    bool current;
};

}  // namespace

// The stores' look-up of the application's paths is linked, never called: the target gives
// them their paths itself, and the application object stays out of the fuzz build.
QString CClientApp::dataPath(const QString&) const { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int file = data[0] % 3;       // users, department 1, department 2
    const int shape = data[0] / 3 % 3;  // the bytes as they are, a known length, no file
    const uint8_t* body = data + 3;
    const size_t bodySize = size - 3;

    Form form{};
    if (file == 0) {
        static constexpr int kCounts[] = {5000, 10000, 15000, 20000, 25000, 50000};
        const bool current = data[1] / 6 % 2;
        form = {kCounts[data[1] % 6], int64_t(current ? UserRecord::kSize : UserRecord::kOldSize), current};
    } else {
        const bool current = data[1] % 2;
        form = {DepartmentNames::kSlots, current ? int64_t(DepartmentNames::kSlotBytes) : 32, current};
    }
    const int64_t tail = data[2] % form.recordSize;

    std::string original(reinterpret_cast<const char*>(body), bodySize);
    if (shape == 1) {
        original.resize(size_t(form.records * form.recordSize + tail), '\0');
        original.replace(0, std::min(bodySize, original.size()), reinterpret_cast<const char*>(body),
                         std::min(bodySize, original.size()));
    }
    const fs::path usersFile = fuzzscratch::put("Default.usr", nullptr, 0);
    fs::remove(usersFile);
    const fs::path target = file == 0 ? usersFile : fs::path(usersFile.string() + (file == 1 ? "dep" : "dep2"));
    if (shape != 2)
        std::ofstream(target, std::ios::binary).write(original.data(), std::streamsize(original.size()));
    const QString users = QString::fromStdString(usersFile.string());

    if (file == 0) {
        UserStoreConfig c;
        c.capacity = 50000;
        c.usersFile = users;
        c.pictureFolder = QString::fromStdString(fuzzscratch::folder().string()) + "/PopGra/";
        c.codePage = 1252;
        UserStore store(c);
        const int result = store.ConvertUserFile();
        // Only the records that must be kept are compared: the rest are defaults.
        const size_t keep = shape == 1 && form.current ? size_t(form.records) * UserRecord::kSize : 0;
        const Content now = contentOf(target, result == 1 ? keep : SIZE_MAX);
        if (result != 1) {
            if (shape == 2 ? now.size >= 0 : !same(now, original))
                std::abort();
            return 0;
        }
        if (now.size != UserStore::kFileSize || now.head.compare(0, keep, original, 0, keep) != 0)
            std::abort();
        bool exact = false;
        for (int64_t n : {5000, 10000, 15000, 20000, 25000, 50000})
            for (int64_t s : {int64_t(UserRecord::kSize), int64_t(UserRecord::kOldSize)})
                exact = exact || int64_t(original.size()) == n * s;
        const bool dropped = shape != 2 && !original.empty() && !exact;
        if (dropped && !keptAside(target, original))
            std::abort();
        return 0;
    }

    DepartmentStore store(false, nullptr, users, 1252);
    store.InitDepartments();
    const Content now = contentOf(target);
    if (now.size != int64_t(DepartmentNames::kSize))
        std::abort();
    if (shape == 1 && form.current &&
        now.head.compare(0, DepartmentNames::kSize, original, 0, DepartmentNames::kSize) != 0)
        std::abort();
    DepartmentNames loaded;
    if (store.LoadDepartments(file, loaded) != 1 ||
        std::memcmp(loaded.data(), now.head.data(), DepartmentNames::kSize) != 0)
        std::abort();
    const bool dropped = shape != 2 && !original.empty() && original.size() != DepartmentNames::kSize &&
                         original.size() != DepartmentNames::kSlots * 32;
    if (dropped && !keptAside(target, original))
        std::abort();
    return 0;
}
