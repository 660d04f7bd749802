/*
 * Gives exporter tests their input and the text to compare with, both built outside the C++ code
 * by one Python script. A Folder owns a temporary directory; py() runs the script, and events(),
 * expected() and users() pass it a path in that directory, then read the file back as fixed-size
 * records or text. A failed run ends py() alone, so its caller still goes on to the read.
 * defaults() stands apart and needs neither folder nor script.
 */
#pragma once
// A folder with event records, users and expected lines made by Python, for the exporter.
#include "attendance/CTimeAttExport.h"

#include "tests/common/TestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace atttest {

inline std::string fixtures() { return (testsupport::sourceDir() / "tests/attendance/att_fixtures.py").string(); }

struct Folder {
    testsupport::TempDir dir;
    QString path() const { return QString::fromStdString(dir.path().string()) + "/"; }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
    std::string bytes(const std::string& name) const { return exists(name) ? testsupport::readFile(dir / name) : "<none>"; }

    void py(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{testsupport::python(), fixtures()};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::RunResult r = testsupport::run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Records by Python's struct, as JSON objects (see att_fixtures.py).
    std::vector<std::array<uint8_t, 100>> events(const std::string& json, const std::string& name = "events.bin") const
    {
        py({"events", file(name), json});
        const std::string b = testsupport::readFile(dir / name);
        // Only whole records of 100 bytes count: 250 bytes would give 2 records.
        std::vector<std::array<uint8_t, 100>> out(b.size() / 100);
        for (size_t i = 0; i < out.size(); ++i)
            std::memcpy(out[i].data(), b.data() + i * 100, 100);
        return out;
    }
    // The expected text: Python's %-formatting, in code page cp, each line ended by CR LF.
    std::string expected(const std::vector<std::string>& exprs, int cp = 1252) const
    {
        const std::string name = "expected.txt";
        // Each expression is a separate run on the same file, so lines left by an earlier call
        // must go first.
        std::filesystem::remove(dir / name);
        for (const std::string& e : exprs)
            py({"line", file(name), std::to_string(cp), e});
        return exprs.empty() ? std::string() : testsupport::readFile(dir / name);
    }
};

// Users by address from Python-built records.
inline std::map<int, AttendanceExportLookups::UserBytes> users(const Folder& f, const std::string& json)
{
    f.py({"users", f.file("users.bin"), json});
    const std::string b = testsupport::readFile(f.dir / "users.bin");
    std::map<int, AttendanceExportLookups::UserBytes> out;
    // The address is the record's position: 1152 bytes give addresses 0 and 1. A cut last record
    // is left out.
    for (size_t a = 0; a * 576 + 576 <= b.size(); ++a) {
        AttendanceExportLookups::UserBytes u;
        std::memcpy(u.data(), b.data() + a * 576, 576);
        bool any = false;
        for (uint8_t c : u)
            any = any || c;
        // A record of zero bytes alone gets no map entry, so looking up its address finds no user.
        if (any)
            out[int(a)] = u;
    }
    return out;
}

// Options as a missing registry gives them.
inline AttendanceExportOptions defaults()
{
    AttendanceExportOptions o;
    o.yearStr = o.yearEnd = 2000;
    o.monthStr = o.monthEnd = 1;
    o.dayStr = 1;
    o.dayEnd = 31;
    const char* duty[8] = {"1", "2", "3", "4", "5", "6", "7", "8"};
    for (int i = 0; i < 8; ++i)
        o.dutyTexts[size_t(i)] = QString::fromLatin1(duty[i]);
    o.weekTable = "7123456";
    o.attFileName = "ADEF.TXT";
    o.symbol = "\"";
    o.recOrder = {0, 1, 2, 3, 4, 5, 6, 6, 6, 6};
    o.autoTextTime = 1;
    o.autoTextTimeRep = 30;
    o.readers[0].controller = 1;
    // With the line above, readers 0 to 8 all get controller 1.
    for (int i = 1; i <= 8; ++i)
        o.readers[size_t(i)].controller = 1;
    const int start[6] = {360, 660, 1020, 1260, 1250, 1250}, stop[6] = {420, 780, 1080, 1320, 1410, 1410};
    for (int i = 0; i < 6; ++i)
        o.lunch[size_t(i)] = {start[i], stop[i]};
    return o;
}

}  // namespace atttest
