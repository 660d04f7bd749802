// Each library loaded with dlopen, put to use and left initialised when the process exits: its
// unload function then runs after the process's static objects are destroyed, and must touch none.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

TEST(Unload, ExitWithoutUninitialize)
{
    const struct {
        const char* which;
        const char* path;
    } libraries[] = {
        {"net", DORIEL_LIB_NET},
        {"mime", DORIEL_LIB_MIME},
        {"window", DORIEL_LIB_WINDOW},
    };
    for (const auto& l : libraries) {
        SCOPED_TRACE(l.which);
        const testsupport::RunResult r = testsupport::run({DORIEL_UNLOAD_PROGRAM, l.path, l.which});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}
