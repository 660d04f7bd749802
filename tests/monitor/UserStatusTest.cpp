// The user-status list over day files Python's struct builds: in/out pairing, the door
// settings, the area in huge mode, and the whole file read (not only its first records).
#include "monitor/UserStatus.h"

#include "tests/common/TestSupport.h"

#include "platform/Bytes.h"

#include <gtest/gtest.h>

namespace {

// Records as "code user hour minute reader [area node]" lines, after `skip` records of code 1.
std::string dayFile(const testsupport::TempDir& dir, const std::string& lines, int skip = 0)
{
    const std::string path = (dir / "20240305.msg").string();
    const auto r = testsupport::run(
        {testsupport::python(), "-c",
         "import struct, sys\n"
         "out = bytearray()\n"
         "for i in range(" + std::to_string(skip) + "):\n"
         "    b = bytearray(100); b[1] = 1; out += b\n"
         "for line in sys.argv[2].split(';'):\n"
         "    if not line.strip(): continue\n"
         "    v = [int(x) for x in line.split()] + [0, 0]\n"
         "    b = bytearray(100)\n"
         "    struct.pack_into('>BB', b, 11, v[1] >> 8, v[1] & 255)\n"
         "    b[1], b[5], b[4], b[19], b[92], b[2], b[10] = v[0], v[2], v[3], v[4], v[5], v[6], 7\n"
         "    out += b\n"
         "open(sys.argv[1], 'wb').write(out)\n",
         path, lines});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return path;
}

UserStatusDoors doors(std::initializer_list<int> in, std::initializer_list<int> out)
{
    UserStatusDoors d;
    d.enter.fill(-1);
    d.exit.fill(-1);
    std::copy(in.begin(), in.end(), d.enter.begin());
    std::copy(out.begin(), out.end(), d.exit.begin());
    return d;
}

std::vector<std::string> times(const std::vector<QStringList>& rows)
{
    std::vector<std::string> t;
    for (const QStringList& r : rows)
        t.push_back((r[4] + "|" + r[5]).toStdString());
    return t;
}

}  // namespace

TEST(UserStatus, PassagesPairIntoRows)
{
    testsupport::TempDir dir;
    MemoryUserDirectory users;
    UserDirectory::Record u{};
    rec::putLe16(u.data(), 2, 513);
    rec::putLe16(u.data(), 12, 2);
    rec::putLe16(u.data(), 56, u'K');
    users.users[7] = u;
    UserStatusSources src{&users, nullptr, false};
    const struct {
        const char* records;
        std::vector<std::string> rows;
    } cases[] = {
        {"11 7 8 0 1; 11 7 9 0 1; 11 7 17 30 2", {"08:00|", "09:00|17:30"}},  // in, in, out
        {"11 7 7 0 2; 11 7 8 15 1", {"|07:00", "08:15|"}},                      // out, in
        {"11 7 17 30 2; 10 7 8 0 1", {"08:00|17:30"}},                           // sorted by time
        {"4 7 8 0 1; 11 300 8 0 1; 11 7 8 0 5", {}},                              // no passage code, user, door
        {"39 7 12 0 1; 28 7 12 5 2; 23 7 13 0 1; 19 7 14 0 2", {"12:00|12:05", "13:00|14:00"}},
    };
    for (const auto& c : cases) {
        const auto rows = BuildUserStatusRows(QString::fromStdString(dayFile(dir, c.records)), 0, 100,
                                              doors({1}, {2}), src);
        EXPECT_EQ(c.rows, times(rows)) << c.records;
        if (!rows.empty()) {
            EXPECT_EQ("00007 (00002:00513)", rows[0][0].toStdString());
            EXPECT_EQ("K", rows[0][1].toStdString());
        }
        // The person is named on the first row only; the rows after it carry only times.
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_EQ((QStringList{"", "", "", ""}), rows[i].mid(0, 4)) << c.records;
    }
    src.abaNum = true;
    const auto aba = BuildUserStatusRows(QString::fromStdString(dayFile(dir, "11 7 8 0 1")), 7, 7, doors({1}, {}), src);
    ASSERT_EQ(1u, aba.size());
    EXPECT_EQ("00007 (    131585)", aba[0][0].toStdString());
}

TEST(UserStatus, DoorsAreasAndTheWholeFile)
{
    testsupport::TempDir dir;
    UserStatusSources src;
    // An unset slot (0) is reader 0 of area 0.
    UserStatusDoors d;
    d.exit.fill(2);
    auto rows = BuildUserStatusRows(QString::fromStdString(dayFile(dir, "11 3 8 0 0")), 0, 10, d, src);
    EXPECT_EQ((std::vector<std::string>{"08:00|"}), times(rows));

    // Without huge mode any node's and area's reader counts; with it the area must match.
    const std::string other = dayFile(dir, "11 3 8 0 4 5 9; 11 3 9 0 4 2 9");
    EXPECT_EQ((std::vector<std::string>{"08:00|", "09:00|"}),
              times(BuildUserStatusRows(QString::fromStdString(other), 0, 10, doors({2 * 256 + 4}, {}), src)));
    UserStatusDoors huge = doors({2 * 256 + 4}, {});
    huge.hugeDoorGroupMode = true;
    EXPECT_EQ((std::vector<std::string>{"09:00|"}),
              times(BuildUserStatusRows(QString::fromStdString(other), 0, 10, huge, src)));

    // Records past the 2,000th are read too.
    qint64 length = -1;
    rows = BuildUserStatusRows(QString::fromStdString(dayFile(dir, "11 3 8 0 1", 2000)), 0, 10, doors({1}, {}), src,
                               &length);
    EXPECT_EQ((std::vector<std::string>{"08:00|"}), times(rows));
    EXPECT_EQ(2001 * 100, length);

    // A file that does not open: no rows, length 0.
    rows = BuildUserStatusRows(QString::fromStdString((dir / "none.msg").string()), 0, 10, doors({1}, {}), src, &length);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(0, length);
}
