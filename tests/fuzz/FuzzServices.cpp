// Compiled into every fuzz target that reads through the client's sources: the services whose
// slow work changes nothing a reader sees are swapped for quick ones before the first input.
#include "core/OperatorFileCipher.h"
#include "platform/FileSync.h"

#include <algorithm>

namespace {

struct NoSync : platform::FileSync {
    int sync(int) override { return 0; }
};

struct CopyCipher : OperatorFileCipher {
    bool run(std::span<uint8_t> out, std::span<uint8_t> in, bool) override
    {
        std::copy(in.begin(), in.end(), out.begin());
        return true;
    }
};

const bool installed = [] {
    static NoSync sync;
    static CopyCipher cipher;
    platform::FileSync::install(&sync);
    OperatorFileCipher::install(&cipher);
    return true;
}();

}  // namespace
