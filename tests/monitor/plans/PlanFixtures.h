#pragma once
// The Python-built fixtures of the plan tests, in a temporary folder.
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plantest {

inline void makeFixtures(const std::string& kind, const std::filesystem::path& folder)
{
    const auto r = testsupport::run({testsupport::python(),
                                     (testsupport::sourceDir() / "tests/monitor/plans/plan_fixtures.py").string(), kind,
                                     folder.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

inline std::vector<uint8_t> bytesOf(const std::filesystem::path& p)
{
    const std::string s = testsupport::readFile(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Python's struct reading a file back: the script's output.
inline std::string py(const std::string& code)
{
    const auto r = testsupport::run({testsupport::python(), "-c", code});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace plantest
