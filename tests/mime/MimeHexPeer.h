#pragma once
// Python as a peer over hex lines: each input goes in as one hex line, the script prints one
// hex line per input, and the bytes come back in order.
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mimetest {

inline std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

inline std::string unhex(const std::string& h)
{
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return s;
}

// `body` runs once per input with `data` bound to its bytes and must set `out` (bytes).
inline std::vector<std::string> pythonOverLines(const std::string& imports, const std::string& body,
                                                const std::vector<std::string>& inputs)
{
    std::string in;
    for (const auto& s : inputs)
        in += hex(s) + "\n";
    std::string script = imports + "\nimport sys\n"
                                   "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                   "    data = bytes.fromhex(line)\n" +
                         body + "    print(out.hex())\n";
    auto r = testsupport::run({testsupport::python(), "-c", script}, in);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < r.out.size();) {
        size_t nl = r.out.find('\n', pos);
        lines.push_back(unhex(r.out.substr(pos, nl - pos)));
        pos = nl + 1;
    }
    return lines;
}

}  // namespace mimetest
