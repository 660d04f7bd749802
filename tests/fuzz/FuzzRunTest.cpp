// Runs one fuzz target of the fuzz configuration over its seeds and a short fixed number of
// mutations; any finding (crash, leak, undefined behaviour, time-out) fails the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/TestSupport.h"

// One case per target, named after it (Fuzz.<target>).
TEST(Fuzz, DORIEL_FUZZ_NAME)
{
    if (std::system("command -v clang++-14 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "clang++-14 is not installed";
    testsupport::RunResult r = testsupport::run({"bash", DORIEL_FUZZ_SCRIPT, "--check", DORIEL_FUZZ_TARGET});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
