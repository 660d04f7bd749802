#pragma once
// The network library started once before a test program's tests and ended after them; a
// program gets it by including this header (in one or more of its files).
#include <TovrinNet.h>

#include <gtest/gtest.h>

namespace testsupport {

class NetLibrary : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(InetInitializeW()); }
    void TearDown() override { InetUninitialize(); }
};
inline const auto* const kNetLibrary = ::testing::AddGlobalTestEnvironment(new NetLibrary);

}  // namespace testsupport
