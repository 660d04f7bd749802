// Mail dates: RFC 822 formatting and a tolerant parser for the dates found in headers.
#include "MimeDate.h"

#include "MimeInternal.h"
#include "Text.h"

#include "platform/Calendar.h"

#include <algorithm>
#include <cstring>

#include <array>
#include <cctype>
#include <climits>
#include <ctime>

namespace mime::date {
namespace {

// Turns moments into RFC 822 date text and reads such text back, holding a moment as UTC seconds
// since 1970 and a zone as the seconds to add to local time to reach UTC. The formatter shifts the
// moment by its zone, splits it into days and seconds of the day, and converts the days to a
// calendar date. The parser sorts the words of a text into time, zone, day, month and year, and
// checks ranges only at the end. The exported functions add argument checks, and those for
// messages also keep the text in a buffer inside the message.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The parser takes the index plus one as the month number and compares three letters, so both the
// order and the length of these names matter.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct NamedZone {
    const char* name;
    // Opposite in sign to the zone seconds used elsewhere: EST is -300 here and becomes a zone of
    // 18000.
    int minutesEast;
};

// The parser stops at the first name that equals the whole word, ignoring case.
constexpr NamedZone kZones[] = {
    {"UTC", 0},        {"GMT", 0},        {"ADT", -3 * 60}, {"AST", -4 * 60},  {"EDT", -4 * 60}, {"EST", -5 * 60},
    {"CDT", -5 * 60},  {"CST", -6 * 60},  {"MDT", -6 * 60}, {"MST", -7 * 60},  {"PDT", -7 * 60}, {"PST", -8 * 60},
    {"AKDT", -8 * 60}, {"AKST", -9 * 60}, {"HDT", -9 * 60}, {"HST", -10 * 60}, {"BST", 60},      {"BDT", 60},
    {"BDST", 60},      {"CET", 60},       {"CEST", 120},    {"EET", 120},      {"EEST", 180},    {"FET", 180},
    {"HAEC", 120},     {"MET", 60},       {"MEST", 120},    {"WET", 0},        {"WEST", 60},     {"AEST", 600},
    {"AEDT", 660},     {"ACST", 570},     {"ACDT", 630},    {"AWST", 480},     {"NZST", 720},    {"NZDT", 780},
    {"NFT", 660},      {"FJT", 720},      {"FJST", 780},    {"GST", 240},      {"HKT", 480},     {"IST", 330},
    {"JST", 540},      {"KST", 540},      {"PHT", 480},     {"EAT", 180},      {"CAT", 120},     {"WAT", 60},
    {"WAST", 120},     {"SAST", 120},     {"CVT", -60},     {"SCT", 240},
};

// Independent of the locale and defined for negative char values, so 8-bit bytes in a header
// simply separate words.
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Upper limit for a day while the date may still be incomplete; the parser asks again with the
// final year before it accepts the date.
int monthLength(int64_t month, int64_t year, bool yearKnown)
{
    // No month yet: in "25/12/2008" the 25 must pass as a day before the 12 is seen.
    if (month < 1 || month > 12)
        return 31;
    // February before its year is known may still turn out to be in a leap year.
    if (month == 2 && !yearKnown)
        return 29;
    return platform::daysInMonth(year, int(month));
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any 64-bit year range we use).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day within the March-based year. The 153 / 5 formula gives the days before a month: 31 for
    // April (index 1), 61 for May (index 2).
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 to 1970-01-01, for which era 4 gives 584388 and the day within the era is
    // 135080, leaving 0.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, using the same eras and March-based years.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365, so the last day of a leap year does not
    // spill into the next.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the calendar year that follows their March-based one.
    y = yoe + era * 400 + (m <= 2);
}

// Plain division rounds toward zero, which would put moments before 1970 on the wrong day: -1 /
// 86400 must be -1, leaving 86399 seconds, or 23:59:59 on the day before.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t localZone(int64_t utcSeconds)
{
    // localtime_r need not read the TZ setting itself, so it is loaded first.
    tzset();
    time_t t = static_cast<time_t>(utcSeconds);
    struct tm tmv {};
    if (!localtime_r(&t, &tmv))
        return 0;
    // tm_gmtoff counts seconds east of UTC, so the sign is turned. If the conversion fails, the
    // zone falls back to UTC.
    return -static_cast<int64_t>(tmv.tm_gmtoff);
}

std::string format(int64_t seconds, int64_t zone)
{
    // The moment is settled before the zone, because the local zone depends on whether daylight
    // saving time applies at that moment.
    if (seconds == 0)
        seconds = now();
    if (zone == -1)
        zone = localZone(seconds);
    return formatExact(seconds, zone);
}

// For example, 1212491130 with zone -19800 gives "Tue, 03 Jun 2008 16:35:30 +0530".
std::string formatExact(int64_t seconds, int64_t zone)
{
    // Four digits hold a zone up to 99:59; one further off (a "+9999" read from a header is 100
    // hours and 39 minutes) would lose its hundreds. The same moment is written in UTC instead.
    if (zone <= -100 * 3600 || zone >= 100 * 3600)
        zone = 0;
    const int64_t local = seconds - zone;
    const int64_t days = floorDiv(local, 86400);
    const int64_t rest = local - days * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // Day 0 gives index 4, "Thu". Adding 7 keeps the index from going negative for days before
    // 1970.
    const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    const int64_t absZone = zone < 0 ? -zone : zone;
    char buf[96];
    // Names come from the tables rather than strftime, so they stay English in any locale. The
    // sign is the reverse of the zone's, and zero is written as "+0000".
    snprintf(buf, sizeof buf, "%s, %02d %s %lld %02d:%02d:%02d %c%02d%02d", kDays[weekday], day, kMonths[month - 1],
             static_cast<long long>(year), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
             static_cast<int>(rest % 60), zone <= 0 ? '+' : '-', static_cast<int>(absZone / 3600 % 100),
             static_cast<int>(absZone / 60 % 60));
    return buf;
}

// Order is free for most words. In "03 Jun 2008" the 3 is first taken as a month and moves to the
// day once "Jun" is read. Without a month name, a first number below 13 is the month, so
// "3/6/2008" is March 6.
bool parse(std::string_view text, bool localize, Parsed& out)
{
    int64_t year = 0, month = 0, day = 0;
    bool yearSet = false, monthSet = false, monthByNumber = false, monthByName = false, daySet = false;
    int64_t timeFields[3] = {0, 0, 0};
    int timeCount = 0;
    // SIZE_MAX matches no position, so a sign cannot appear to follow a time before one has been
    // read.
    size_t timeEnd = SIZE_MAX;  // where the last time field ended
    bool am = false, pm = false;
    bool zoneFound = false;
    int64_t zone = 0;

    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (!isAsciiAlnum(text[i])) {
            ++i;
            continue;
        }
        const size_t b = i;
        while (i < n && isAsciiAlnum(text[i]))
            ++i;
        const std::string_view tok = text.substr(b, i - b);
        const char before = b > 0 ? text[b - 1] : '\0';
        const char after = i < n ? text[i] : '\0';

        if (isAsciiDigit(tok[0])) {
            int64_t value = 0;
            bool allDigits = true;
            for (char c : tok) {
                if (!isAsciiDigit(c)) {
                    allDigits = false;
                    break;
                }
                // Stops growing at ten digits, so a long run of digits cannot overflow; such a
                // value later fails the range checks if used as a date field.
                if (value < 1000000000)
                    value = value * 10 + (c - '0');
            }
            // A signed four-digit zone starts a word or follows the time at once ("11:05:30+0530");
            // "03-Jun-2008" keeps its year.
            const bool signStartsWord = b < 2 || isBlank(text[b - 2]) || text[b - 2] == '(' || timeEnd == b - 1;
            if ((before == '+' || before == '-') && signStartsWord && allDigits && tok.size() == 4 &&
                (after == '\0' || isBlank(after))) {
                // The first zone wins, so in "-0700 (PDT)" the name changes nothing.
                if (!zoneFound) {
                    // "+0530" gives 5 * 60 + 30 = 330 minutes, stored as -19800 seconds.
                    const int64_t minutes = value / 100 * 60 + value % 100;
                    zone = (before == '+' ? -minutes : minutes) * 60;
                    zoneFound = true;
                }
                continue;
            }
            // A colon on either side marks a time field. Fields beyond the third are read past and
            // not stored.
            if (after == ':' || before == ':') {
                if (timeCount < 3)
                    timeFields[timeCount++] = value;
                timeEnd = i;
                continue;
            }
            // Numbers fill month, then day, then year, each falling through when it does not fit:
            // in "2008-06-03" the 2008 is too large for month or day and becomes the year.
            if (!monthSet && value < 13) {
                month = value;
                monthSet = monthByNumber = true;
            } else if (!daySet && value <= monthLength(monthSet ? month : 0, year, yearSet)) {
                day = value;
                daySet = true;
            } else if (!yearSet) {
                year = value;
                yearSet = true;
            }
            continue;
        }

        bool isZone = false;
        for (const auto& z : kZones) {
            if (mime::equalsNoCase(tok, z.name)) {
                if (!zoneFound) {
                    zone = -static_cast<int64_t>(z.minutesEast) * 60;
                    zoneFound = true;
                }
                isZone = true;
                break;
            }
        }
        if (isZone)
            continue;
        if (mime::equalsNoCase(tok, "AM")) {
            am = true;
            continue;
        }
        if (mime::equalsNoCase(tok, "PM")) {
            pm = true;
            continue;
        }
        // Only the first three letters count, so "June" matches too. Once a name has set the
        // month, later words cannot change it.
        if (tok.size() >= 3 && !monthByName) {
            for (size_t m = 0; m < kMonths.size(); ++m) {
                if (mime::equalsNoCase(tok.substr(0, 3), kMonths[m])) {
                    // The number taken as the month was really the day.
                    if (monthByNumber && !daySet) {
                        day = month;
                        daySet = true;
                    }
                    month = static_cast<int64_t>(m) + 1;
                    monthSet = monthByName = true;
                    monthByNumber = false;
                    break;
                }
            }
        }
    }

    int64_t hour = timeFields[0], minute = timeFields[1], second = timeFields[2];
    // On the 12-hour clock 12 AM is hour 0, while 12 PM stays 12.
    if (am && hour == 12)
        hour = 0;
    if (pm && hour < 12)
        hour += 12;
    // Two-digit years below 70 fall in the 2000s and 70 to 99 in the 1900s: 08 is 2008, 99 is
    // 1999.
    if (yearSet && year < 70)
        year += 2000;
    if (yearSet && year < 100)
        year += 1900;

    // A missing day, month or year is still 0 here and is refused, while a missing time counts as
    // midnight.
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > monthLength(month, year, true) ||
        hour >= 24 || minute >= 60 || second >= 60)
        return false;

    // Without a zone the text is read as UTC, even when localize is set.
    int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (zoneFound)
        seconds += zone;
    // The interface carries 32-bit seconds: refuse a moment past 2038 rather than wrap it.
    if (seconds > INT32_MAX || seconds < INT32_MIN)
        return false;

    out.seconds = seconds;
    out.zoneFound = zoneFound;
    out.zone = zoneFound ? zone : 0;
    // Only the reported zone changes; the moment and zoneFound still describe the text. Read out
    // only when the result is true.
    if (localize) {
        tzset();
        time_t t = static_cast<time_t>(seconds);
        struct tm tmv {};
        if (!localtime_r(&t, &tmv))
            return false;
        out.zone = -static_cast<int64_t>(tmv.tm_gmtoff);
    }
    return true;
}

}  // namespace mime::date

// ---- exported: formatting and parsing ----

using namespace mime::date;

extern "C" {

// A text too long for the buffer is cut to fit and still terminated. Seconds 0 and zone -1 keep
// the special meaning that format gives them.
MIMEAPI char* MimeFormatDateA(int32_t nSeconds, int32_t nTimezone, char* lpszDate, int cchDate)
{
    if (!lpszDate || cchDate < 1) {
        mime::setError(TV_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string text = format(nSeconds, nTimezone);
    const size_t n = std::min(text.size(), static_cast<size_t>(cchDate) - 1);
    memcpy(lpszDate, text.data(), n);
    lpszDate[n] = '\0';
    return lpszDate;
}

MIMEAPI char16_t* MimeFormatDateW(int32_t nSeconds, int32_t nTimezone, char16_t* lpszDate, int cchDate)
{
    if (!lpszDate || cchDate < 1) {
        mime::setError(TV_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    mime::copyOut(tv::Utf8ToUtf16(format(nSeconds, nTimezone)), lpszDate, cchDate);
    return lpszDate;
}

// Either output pointer may be null, and neither target is written on failure. The narrowing is
// lossless: parse bounds the seconds, and a zone is at most a few days.
MIMEAPI int MimeParseDateA(const char* lpszDate, int bLocalize, int32_t* lpnSeconds, int32_t* lpnTimezone)
{
    Parsed p;
    if (!lpszDate || !parse(lpszDate, bLocalize != 0, p)) {
        mime::setError(TV_ERROR_INVALID_DATE_FORMAT);
        return 0;
    }
    if (lpnSeconds)
        *lpnSeconds = static_cast<int32_t>(p.seconds);
    if (lpnTimezone)
        *lpnTimezone = static_cast<int32_t>(p.zone);
    return 1;
}

// The converted text must live until the call returns, hence the named local.
MIMEAPI int MimeParseDateW(const char16_t* lpszDate, int bLocalize, int32_t* lpnSeconds, int32_t* lpnTimezone)
{
    tv::Utf8Arg date(lpszDate);
    return MimeParseDateA(date, bLocalize, lpnSeconds, lpnTimezone);
}

}  // extern "C"

// ---- exported: the date of a message ----

namespace {

// Cuts the text to the buffer, leaving room for the terminator.
void keepInDateBuffer(mime::Message* m, const std::string& text)
{
    const size_t n = std::min(text.size(), sizeof m->dateBuffer - 1);
    memcpy(m->dateBuffer, text.data(), n);
    m->dateBuffer[n] = '\0';
}

}  // namespace

extern "C" {

// The returned pointer refers to the message's own buffer, which the next get or set of its date
// overwrites.
MIMEAPI const char* MimeGetMessageDateA(int hMessage, int bLocalize)
{
    mime::Message* m = mime::findMessage(hMessage);
    mime::Part* p0 = m ? mime::findPart(m, 0) : nullptr;
    if (!p0)
        return nullptr;
    const std::string* value = mime::headerValue(p0, "Date");
    if (!value || value->empty())
        value = mime::headerValue(p0, "Sent");
    std::string text;
    bool localize = bLocalize != 0;
    if (!value || value->empty()) {
        // With neither header filled, the message is given the current local date, so later calls
        // return the same date.
        text = format(0, -1);
        if (!mime::setHeader(m, p0, "Date", text))
            return nullptr;
        localize = false;
    } else {
        text = *value;
    }
    Parsed parsed;
    // A text that does not parse is returned as it stands. formatExact is needed because a parsed
    // moment of 0 is a real date, not "now".
    if (parse(text, localize, parsed))
        text = formatExact(parsed.seconds, parsed.zone);
    keepInDateBuffer(m, text);
    mime::setError(0);
    return m->dateBuffer;
}

MIMEAPI const char16_t* MimeGetMessageDateW(int hMessage, int bLocalize)
{
    const char* text = MimeGetMessageDateA(hMessage, bLocalize);
    return text ? mime::tempString(mime::findMessage(hMessage), text) : nullptr;
}

// A null or empty date means the current time in the local zone.
MIMEAPI int MimeSetMessageDateA(int hMessage, const char* lpszDate, int bLocalize)
{
    mime::Message* m = mime::findMessage(hMessage);
    mime::Part* p0 = m ? mime::findPart(m, 0) : nullptr;
    if (!p0)
        return 0;
    std::string text;
    Parsed parsed;
    if (!lpszDate || !*lpszDate)
        text = format(0, -1);
    else if (parse(lpszDate, bLocalize != 0, parsed))
        text = formatExact(parsed.seconds, parsed.zone);
    else
        text = lpszDate;  // kept as given: the caller's text is not ours to drop
    if (!mime::setHeader(m, p0, "Date", text))
        return 0;
    // Reached only once the header is set, so a failed call leaves the buffer as it was.
    keepInDateBuffer(m, text);
    mime::setError(0);
    return 1;
}

MIMEAPI int MimeSetMessageDateW(int hMessage, const char16_t* lpszDate, int bLocalize)
{
    tv::Utf8Arg date(lpszDate);
    return MimeSetMessageDateA(hMessage, date, bLocalize);
}

}  // extern "C"
