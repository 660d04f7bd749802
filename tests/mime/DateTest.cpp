// Mail dates: the tolerant parser, the formatter against Python's email.utils, and the date
// of a message.
#include "MimePeer.h"
#include "TovrinErrors.h"

#include <climits>

using namespace mimetest;

namespace {

struct ParseCase {
    const char* text;
    bool ok;
    int32_t seconds;
    int32_t zone;
};

template <size_t N>
void expectParses(const ParseCase (&cases)[N])
{
    for (const auto& c : cases) {
        int32_t seconds = -7, zone = -7;
        MimeSetLastError(0);
        EXPECT_EQ(MimeParseDateA(c.text, 0, &seconds, &zone), c.ok ? 1 : 0) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
            EXPECT_EQ(zone, c.zone) << c.text;
        } else {
            EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_DATE_FORMAT) << c.text;
        }
    }
}

TEST(MimeDate, ParsesTheFormsFoundInHeaders)
{
    const ParseCase cases[] = {
        {"Tue, 3 Jun 2008 11:05:30 GMT", true, 1212491130, 0},
        {"3 Jun 08 11:05:30 PM EST", true, 1212491130 + 12 * 3600 + 18000, 18000},
        {"Jun 3 2008 11:05:30 +0530", true, 1212491130 - 19800, -19800},
        {"Tue, 03 Jun 2008 11:05:30 -0500 (EST)", true, 1212491130 + 18000, 18000},  // first zone counts
        {"Tue, 03 Jun 2008 11:05:30 (GMT)", true, 1212491130, 0},
        {"1 Jan 2000 12:30:00 AM GMT", true, 946686600, 0},
        {"1 Jan 2000 00:00:00 ACST", true, 946684800 - 34200, -34200},
        {"29 Feb 2008 10:00:00", true, 1204279200, 0},
        {"15/06/2008 10:00", true, 1213524000, 0},
        {"31 Feb 2008 10:00:00", false, 0, 0},
        {"29 Feb 2100 10:00:00", false, 0, 0},
        {"1 Jan 3001 00:00:00", false, 0, 0},
        {"1 Jan 1969 00:00:00", false, 0, 0},
        {"1 Jan 2000 24:00:00", false, 0, 0},
        {"garbage", false, 0, 0},
        {"", false, 0, 0},
    };
    expectParses(cases);
    EXPECT_EQ(MimeParseDateA("Tue, 3 Jun 2008 11:05:30 GMT", 0, nullptr, nullptr), 1);
    int32_t s = 0;
    EXPECT_EQ(MimeParseDateW(u"3 Jun 08 11:05:30 PM EST", 0, &s, nullptr), 1);
    EXPECT_EQ(s, 1212491130 + 12 * 3600 + 18000);
}

// A numeric zone written right after the time counts, as Python's parsedate_tz reads it.
TEST(MimeDate, ZoneRightAfterTheTimeCounts)
{
    const ParseCase cases[] = {
        {"Tue, 3 Jun 2008 11:05:30+0530", true, 1212491130 - 19800, -19800},
        {"Tue, 3 Jun 2008 11:05:30-0500", true, 1212491130 + 18000, 18000},
        {"Tue, 3 Jun 2008 11:05-0500", true, 1212491100 + 18000, 18000},
    };
    expectParses(cases);
    std::string script =
        "import sys\nfrom email.utils import parsedate_tz\n"
        "for i, t in enumerate(sys.argv[1:]):\n"
        "    print(i, str(-parsedate_tz(t)[9]).encode().hex())\n";
    std::vector<std::string> argv = {testsupport::python(), "-c", script};
    for (const auto& c : cases)
        argv.push_back(c.text);
    const Facts python = runPeerCommand(argv);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(python.at(std::to_string(i)), std::to_string(cases[i].zone)) << cases[i].text;
}

// A sign starts a zone only at the start of a word or right after the time, so that the year of
// "03-Jun-2008" is no zone "-2008" (read any sign as a zone and the year is lost).
TEST(MimeDate, SignedZoneOnlyAfterABlankOrTheTime_DeviatesFromAnySign)
{
    const ParseCase cases[] = {
        {"03-Jun-2008 11:05:30 +0000", true, 1212491130, 0},
        {"03-Jun-2008 11:05:30 -0100", true, 1212491130 + 3600, 3600},
        {"03-Jun-2008 11:05:30", true, 1212491130, 0},
        {"Tue, 3 Jun 2008 11:05:30 -0200", true, 1212491130 + 7200, 7200},
    };
    expectParses(cases);
}

// The interface carries 32-bit seconds: the last moment that fits parses, a later one is refused
// rather than wrapped into 1901.
TEST(MimeDate, MomentsPast2038AreRefused_NotWrapped)
{
    const ParseCase cases[] = {
        {"Tue, 19 Jan 2038 03:14:07 GMT", true, INT32_MAX, 0},
        {"Tue, 19 Jan 2038 03:14:08 GMT", false, 0, 0},
        {"Sun, 1 Jan 2040 00:00:00 GMT", false, 0, 0},
        {"Fri, 31 Dec 2999 23:59:59 +0000", false, 0, 0},
    };
    expectParses(cases);
}

TEST(MimeDate, FormatsTheGivenZone)
{
    char buf[64];
    EXPECT_STREQ(MimeFormatDateA(86400, -3600, buf, sizeof buf), "Fri, 02 Jan 1970 01:00:00 +0100");
    EXPECT_STREQ(MimeFormatDateA(1212491130, 18000, buf, sizeof buf), "Tue, 03 Jun 2008 06:05:30 -0500");
    EXPECT_STREQ(MimeFormatDateA(1212491130, -19800, buf, sizeof buf), "Tue, 03 Jun 2008 16:35:30 +0530");
    EXPECT_STREQ(MimeFormatDateA(INT32_MAX, 0, buf, sizeof buf), "Tue, 19 Jan 2038 03:14:07 +0000");
    EXPECT_STREQ(MimeFormatDateA(86400, 0, buf, 8), "Fri, 02");  // cut to the buffer
    char16_t wide[64];
    ASSERT_NE(MimeFormatDateW(86400, -3600, wide, 64), nullptr);
    EXPECT_EQ(std::u16string(wide), u"Fri, 02 Jan 1970 01:00:00 +0100");

    MimeSetLastError(0);
    EXPECT_EQ(MimeFormatDateA(86400, 0, nullptr, 64), nullptr);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeFormatDateA(86400, 0, buf, 0), nullptr);

    // A formatted date parses back to the same moment and zone.
    int32_t seconds = 0, zone = 0;
    ASSERT_EQ(MimeParseDateA(MimeFormatDateA(1212491130, -34200, buf, sizeof buf), 0, &seconds, &zone), 1);
    EXPECT_EQ(seconds, 1212491130);
    EXPECT_EQ(zone, -34200);
}

// Four digits hold a zone up to 99:59. A zone further off ("+9999" is 100 hours and 39 minutes)
// is written as the same moment in UTC, never with its hundreds of hours dropped ("+0039").
TEST(MimeDate, ZoneBeyondFourDigitsIsWrittenInUtc_DeviatesFromWrappingTheHours)
{
    int32_t seconds = 0, zone = 0;
    ASSERT_EQ(MimeParseDateA("Tue, 3 Jun 2008 11:05:30 +9999", 0, &seconds, &zone), 1);
    EXPECT_EQ(zone, -(99 * 3600 + 99 * 60));
    EXPECT_EQ(seconds, 1212491130 - (99 * 3600 + 99 * 60));
    char buf[64];
    EXPECT_STREQ(MimeFormatDateA(seconds, zone, buf, sizeof buf), "Fri, 30 May 2008 06:26:30 +0000");
    EXPECT_STREQ(MimeFormatDateA(seconds, 360000, buf, sizeof buf), "Fri, 30 May 2008 06:26:30 +0000");
    EXPECT_STREQ(MimeFormatDateA(1212491130, -(99 * 3600 + 59 * 60), buf, sizeof buf),
                 "Sat, 07 Jun 2008 15:04:30 +9959");
    int32_t again = 0;
    ASSERT_EQ(MimeParseDateA(MimeFormatDateA(seconds, zone, buf, sizeof buf), 0, &again, nullptr), 1);
    EXPECT_EQ(again, seconds);

    ASSERT_EQ(MimeInitializeA(0), 1);
    const int h = MimeCreateMessage();
    ASSERT_EQ(MimeSetMessageDateA(h, "Tue, 3 Jun 2008 11:05:30 +9999", 0), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Date"), "Fri, 30 May 2008 06:26:30 +0000");
    MimeDeleteMessage(h);
    MimeUninitialize();
}

// The computer's zone (-1) agrees with Python's format_datetime of the same moment,
// across daylight saving changes and in a half-hour zone; -1 means the computer's zone for any
// moment given, not only for the current time (as a zone of one second it would be "-0000").
TEST(MimeDate, LocalZoneMatchesPython_MinusOneIsLocalForAnyMoment_DeviatesFromOnlyTheCurrentTime)
{
    const std::vector<std::string> stamps = {
        "1", "1212491130", "1615705199", "1615705200", "1636264799", "1636264800", "1700000000", "2147483647",
    };
    for (const char* tz : {"Asia/Kolkata", "America/New_York"}) {
        const Facts python = runPeer(
            [&] {
                std::vector<std::string> a{"dates"};
                a.insert(a.end(), stamps.begin(), stamps.end());
                return a;
            }(),
            {}, tz);
        ScopedTz scoped(tz);
        for (const auto& ts : stamps) {
            char buf[64];
            ASSERT_NE(MimeFormatDateA(std::stoi(ts), -1, buf, sizeof buf), nullptr);
            EXPECT_EQ(std::string(buf), python.at(ts)) << tz << " " << ts;
        }
    }
}

TEST(MimeDate, LocalisedParseReportsTheComputersZone)
{
    ScopedTz scoped("America/New_York");
    int32_t seconds = 0, zone = 0;
    ASSERT_EQ(MimeParseDateA("Tue, 3 Jun 2008 11:05:30 GMT", 1, &seconds, &zone), 1);
    EXPECT_EQ(seconds, 1212491130);
    EXPECT_EQ(zone, 4 * 3600);  // EDT
    ASSERT_EQ(MimeParseDateA("Wed, 3 Dec 2008 11:05:30 GMT", 1, &seconds, &zone), 1);
    EXPECT_EQ(zone, 5 * 3600);  // EST
}

class MimeMessageDate : public MimeTest {};

TEST_F(MimeMessageDate, SetAndGetOnAMessage)
{
    const int h = MimeCreateMessage();
    ASSERT_NE(h, INVALID_MESSAGE);
    ASSERT_EQ(MimeSetMessageDateA(h, "3 Jun 08 11:05:30 PM EST", 0), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Date"), "Tue, 03 Jun 2008 23:05:30 -0500");
    EXPECT_STREQ(MimeGetMessageDateA(h, 0), "Tue, 03 Jun 2008 23:05:30 -0500");
    {
        ScopedTz scoped("Asia/Kolkata");
        EXPECT_STREQ(MimeGetMessageDateA(h, 1), "Wed, 04 Jun 2008 09:35:30 +0530");
        EXPECT_EQ(std::u16string(MimeGetMessageDateW(h, 1)), u"Wed, 04 Jun 2008 09:35:30 +0530");
    }

    // Text that is not a date is kept as given, and read back as it is.
    ASSERT_EQ(MimeSetMessageDateA(h, "garbage", 0), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Date"), "garbage");
    EXPECT_STREQ(MimeGetMessageDateA(h, 0), "garbage");

    // No date: "Sent" serves, and without either the current time is stored.
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Date", ""), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Sent", "Tue, 3 Jun 2008 11:05:30 GMT"), 1);
    EXPECT_STREQ(MimeGetMessageDateA(h, 0), "Tue, 03 Jun 2008 11:05:30 +0000");
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Sent", ""), 1);
    const char* now = MimeGetMessageDateA(h, 0);
    ASSERT_NE(now, nullptr);
    int32_t seconds = 0;
    ASSERT_EQ(MimeParseDateA(now, 0, &seconds, nullptr), 1);
    EXPECT_LT(std::abs(int64_t(seconds) - int64_t(time(nullptr))), 120);
    EXPECT_NE(MimeGetMessageHeaderA(h, "Date"), nullptr);

    // A date past 2038 does not fit: stored as given rather than wrapped.
    ASSERT_EQ(MimeSetMessageDateA(h, "Sun, 1 Jan 2040 00:00:00 GMT", 0), 1);
    EXPECT_STREQ(MimeGetMessageHeaderA(h, "Date"), "Sun, 1 Jan 2040 00:00:00 GMT");

    EXPECT_EQ(MimeGetMessageDateA(h + 5000, 0), nullptr);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
    MimeDeleteMessage(h);
}

}  // namespace
