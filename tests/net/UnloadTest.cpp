// Each library loaded with dlopen, put to use and left initialised when the process exits: its
// unload function then runs after the process's static objects are destroyed, and must touch none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/common/TestSupport.h"

TEST(Unload, ExitWithoutUninitialize)
{
    // The window library's per-thread queue lives in dynamic thread-local storage, which the leak
    // checker of this toolchain cannot scan once exit() has destroyed it (its stopper thread
    // crashes); that case keeps the use-after-free checks and goes without the leak check.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck = "ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0";
    const struct {
        const char* which;
        const char* path;
        bool leakCheck;
    } libraries[] = {
        {"net", DORIEL_LIB_NET, true},
        {"mime", DORIEL_LIB_MIME, true},
        {"mail", DORIEL_LIB_MAIL, true},
        {"window", DORIEL_LIB_WINDOW, false},
    };
    for (const auto& l : libraries) {
        SCOPED_TRACE(l.which);
        const testsupport::RunResult r =
            l.leakCheck ? testsupport::run({DORIEL_UNLOAD_PROGRAM, l.path, l.which})
                        : testsupport::run({"env", noLeakCheck, DORIEL_UNLOAD_PROGRAM, l.path, l.which});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}
