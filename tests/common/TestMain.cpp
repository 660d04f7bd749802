// Test entry point shared by every test executable: a headless Qt platform and a folder
// for artifacts (screenshots, exported files) that a person can look at after the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DORIEL_ARTIFACTS", DORIEL_BINARY_DIR "/artifacts", 0);
    std::error_code ec;
    std::filesystem::create_directories(std::getenv("DORIEL_ARTIFACTS"), ec);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
