// Runs one fuzz target of the fuzz configuration for 15 seconds; any finding fails the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/TestSupport.h"

// One case per target, named after it (Fuzz.<target>).
TEST(Fuzz, DORIEL_FUZZ_NAME)
{
    if (std::system("command -v clang++-14 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "clang++-14 is not installed";
    testsupport::RunResult r = testsupport::run({"bash", DORIEL_FUZZ_SCRIPT, "--run", DORIEL_FUZZ_TARGET, "15"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
