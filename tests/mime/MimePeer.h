#pragma once
// Helpers of the message-library tests: running Python's email package (mimepeer.py) on what
// the library wrote, and small wrappers over the export interface.
#include "tests/common/TestSupport.h"
#include "TovrinMemory.h"
#include "TovrinMime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mimetest {

using Facts = std::map<std::string, std::string>;

inline std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string peerScript() { return (testsupport::sourceDir() / "tests/mime/mimepeer.py").string(); }

// Runs a peer command; its "key hex" lines become a map.
inline Facts runPeerCommand(const std::vector<std::string>& argv, const std::string& input = {})
{
    const testsupport::RunResult r = testsupport::run(argv, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Facts facts;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t sp = line.find(' ');
        if (sp != std::string::npos)
            facts[line.substr(0, sp)] = unhex(line.substr(sp + 1));
    }
    return facts;
}

// Runs mimepeer.py with the arguments (and TZ when given).
inline Facts runPeer(const std::vector<std::string>& args, const std::string& input = {}, const std::string& tz = {})
{
    std::vector<std::string> argv;
    if (!tz.empty())
        argv = {"/usr/bin/env", "TZ=" + tz};
    argv.push_back(testsupport::python());
    argv.push_back(peerScript());
    argv.insert(argv.end(), args.begin(), args.end());
    return runPeerCommand(argv, input);
}

// What Python's email package reads in a message text.
inline Facts messageFacts(const std::string& text)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "m.eml", text);
    return runPeer({"message", (dir / "m.eml").string()});
}

// Exports to a new memory block and returns its text; checks the block's size and final zero.
inline std::string exportText(int h, uint32_t options = 0)
{
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(MimeExportMessageExA(h, MIME_EXPORT_HGLOBAL, options, &block, &size), 1) << std::hex << MimeGetLastError();
    if (!block)
        return {};
    EXPECT_EQ(TvGlobalSize(block), size_t(size) + 1);
    const char* data = static_cast<const char*>(TvGlobalLock(block));
    std::string text(data, size);
    EXPECT_EQ(data[size], '\0');
    TvGlobalUnlock(block);
    TvGlobalFree(block);
    return text;
}

// The length of the longest line of a message text (CR LF not counted).
inline size_t longestLine(const std::string& text)
{
    size_t longest = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = std::min(text.find("\r\n", pos), text.size());
        longest = std::max(longest, end - pos);
        pos = end + 2;
    }
    return longest;
}

inline std::string sha256Of(const std::string& bytes)
{
    auto r = testsupport::run({"/usr/bin/sha256sum"}, bytes);
    return r.out.substr(0, 64);
}

// Initialises the library for each test and deletes what the test left.
class MimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MimeInitializeA(0), 1); }
    void TearDown() override { MimeUninitialize(); }
};

// Sets TZ for the scope (the library reads the zone on every use).
class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

}  // namespace mimetest
