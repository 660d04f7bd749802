// The event record and operator record views against records built by Python's struct.
#include "core/EventRecord.h"
#include "core/OperatorRecord.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One controller event with a distinct value in every field the client reads.
const char* const kEventScript = R"PY(
import struct, sys
r = bytearray(100)
struct.pack_into('<BBB', r, 0, 29, 17, 5)                 # length, code, node
struct.pack_into('<7B', r, 3, 58, 59, 23, 7, 31, 12, 26)  # s m h weekday day month year-2000
struct.pack_into('>BHBBBBHB', r, 10, 0xF1, 0x1234, 0xA5, 0x80, 0xC0, 0x81, 0xBEEF, 4)
struct.pack_into('>HHHI', r, 21, 0xCAFE, 500, 65000, 0xDEADBEEF)
struct.pack_into('<Q', r, 48, 0x0102030405060708)
struct.pack_into('<BB2sBBBB', r, 92, 15, 0xA3, b'rq', 9, 63, 1, 7)
sys.stdout.buffer.write(bytes(r))
)PY";

// Operator records as the client must write them: name, index, action, time, data.
const char* const kOperatorScript = R"PY(
import struct, sys
def op(name, index, action, data):
    r = bytearray(100)
    struct.pack_into('<7B', r, 3, 5, 6, 7, 2, 9, 3, 26)
    r[10] = action
    r[11] = 0xAA
    enc = name.encode('utf-16-le')[:20]
    r[12:12 + len(enc)] = enc
    r[32:36] = data
    r[80:82] = b'\xaa\x55'
    r[96] = index
    return bytes(r)
out = op('tandreviel', 1, 20, b'\0\0\0\0') + op('brenu', 99, 21, b'\0\0\0\0')
out += op('\u738b\u5c0f\u660e', 7, 24, b'\x01\x02\0\0') + op('abcdefghijkl', 3, 25, b'\xff\xff\0\0')
sys.stdout.buffer.write(out)
)PY";

// Runs the script with `-c` and hands back its raw standard output. A non-zero exit is recorded
// with the script's error text but does not end the test, so a caller may still get short output.
std::string python(const char* script)
{
    const testsupport::RunResult r = testsupport::run({testsupport::python(), "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Copies out the one record that starts at offset `at`. When fewer bytes remain than a record
// needs, nothing is copied and the result is all zeros, so short output shows up as a mismatch,
// not as a read past the string's end.
EventRecord::Bytes bytesOf(const std::string& s, size_t at = 0)
{
    EventRecord::Bytes b{};
    if (s.size() >= at + b.size())
        std::memcpy(b.data(), s.data() + at, b.size());
    return b;
}

}  // namespace

TEST(EventRecord, ReadsEveryFieldWherePythonPutIt)
{
    const std::string fixture = python(kEventScript);
    // Fatal, because bytesOf would turn short output into zeros and every row below would then
    // fail without showing the cause.
    ASSERT_EQ(fixture.size(), EventRecord::kSize);
    const EventRecord::Bytes bytes = bytesOf(fixture);
    const EventRecord r(bytes);
    const struct {
        const char* field;
        // Unsigned 64 bits, so that recIndex fits whole. Braces refuse an implicit change from a
        // signed value, hence the casts on the year and the times of day. The data block starts at
        // byte 10, so data(0) is the reader's 0xF1 again; data(24) and at(100) lie just past their
        // ends and must read as 0.
        uint64_t got, expected;
    } cases[] = {
        {"length", r.length(), 29},     {"code", r.code(), 17},           {"node", r.node(), 5},
        {"second", r.second(), 58},     {"minute", r.minute(), 59},       {"hour", r.hour(), 23},
        {"weekday", r.weekday(), 7},    {"day", r.day(), 31},             {"month", r.month(), 12},
        {"year", uint64_t(r.year()), 2026},
        {"secondOfDay", uint64_t(r.secondOfDay()), 23 * 3600 + 59 * 60 + 58},
        {"minuteOfDay", uint64_t(r.minuteOfDay()), 23 * 60 + 59},
        {"reader", r.reader(), 0xF1},   {"userAddress", r.userAddress(), 0x1234},
        {"subCode", r.subCode(), 0xA5}, {"subFunc", r.subFunc(), 0x80},   {"extCode", r.extCode(), 0xC0},
        {"level", r.level(), 0x81},     {"cardHigh", r.cardHigh(), 0xBEEF}, {"door", r.door(), 4},
        {"cardLow", r.cardLow(), 0xCAFE}, {"pay", r.pay(), 500},          {"balance", r.balance(), 65000},
        {"logNumber", r.logNumber(), 0xDEADBEEF},
        {"data(0)", r.data(0), 0xF1},   {"data(23)", r.data(23), 0},      {"data(24)", r.data(24), 0},
        {"recIndex", r.recIndex(), 0x0102030405060708ULL},
        {"area", r.area(), 15},         {"image", r.image(), 0xA3},       {"rebuilt", r.rebuilt(), 1},
        {"recordNode", r.recordNode(), 9}, {"subNode", r.subNode(), 63},  {"type", r.type(), 1},
        {"isControllerEvent", r.isControllerEvent(), 1}, {"controllerType", r.controllerType(), 7},
        {"at(99)", r.at(99), 7},        {"at(100)", r.at(100), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.field;
}

// Builds the script's record through the setters and compares all the bytes, so a value in the
// wrong place or byte order fails even where a getter would make the same mistake.
TEST(EventRecord, WriterProducesTheSameBytesAsPython)
{
    const EventRecord::Bytes expected = bytesOf(python(kEventScript));
    // Zeroed like Python's bytearray, since the bytes no setter touches are compared too.
    EventRecord::Bytes b{};
    EventRecordWriter w(b);
    w.setLength(29);
    w.setCode(17);
    w.setNode(5);
    w.setTime(2026, 12, 31, 23, 59, 58, 7);
    // Record bytes 10 to 30, high byte first: 500 is 01 F4 and 65000 is FD E8. The 00 after the
    // door's 04 is byte 20, which the script leaves unset. recIndex below is stored low byte first
    // instead.
    const uint8_t data[] = {0xF1, 0x12, 0x34, 0xA5, 0x80, 0xC0, 0x81, 0xBE, 0xEF, 0x04, 0x00,
                            0xCA, 0xFE, 0x01, 0xF4, 0xFD, 0xE8, 0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(w.setData(0, data));
    w.setRecIndex(0x0102030405060708ULL);
    w.setArea(15);
    w.setImage(0xA3);
    w.setRebuiltMark();
    w.setRecordNode(9);
    w.setSubNode(63);
    w.setType(EventRecord::kControllerEvent);
    w.setControllerType(7);
    EXPECT_EQ(b, expected);
    // Writes values the block already holds, so the record must not change: 0x1234 belongs in
    // bytes 11 and 12 as 12 34, and the door in byte 19. A wrong offset or byte order would spoil
    // the match.
    w.setUserAddress(0x1234);
    w.setDoor(4);
    EXPECT_EQ(b, expected);
}

TEST(EventRecord, WritesOutsideTheirFieldAreRefused)
{
    // A write is accepted when the field ends within the 100 bytes and the data ends within the
    // field. At 23 of 24, one byte fits and two do not; an empty write may stand at the very end
    // but not beyond it. In the SIZE_MAX rows a plain sum would wrap (SIZE_MAX + 2 gives 1) and
    // seem to fit.
    const struct {
        size_t field, size, at, length;
        bool accepted;
    } cases[] = {
        {EventRecord::kData, EventRecord::kDataSize, 0, 24, true},
        {EventRecord::kData, EventRecord::kDataSize, 23, 1, true},
        {EventRecord::kData, EventRecord::kDataSize, 24, 0, true},
        {EventRecord::kData, EventRecord::kDataSize, 23, 2, false},
        {EventRecord::kData, EventRecord::kDataSize, 25, 0, false},
        {EventRecord::kData, EventRecord::kDataSize, SIZE_MAX, 2, false},
        {EventRecord::kControllerType, 1, 0, 1, true},
        {EventRecord::kControllerType, 2, 0, 1, false},
        {EventRecord::kSize, 0, 0, 0, true},
        {EventRecord::kSize + 1, 0, 0, 0, false},
        {0, SIZE_MAX, 0, 1, false},
    };
    // As long as the longest row needs, 24 bytes; a longer row would make the span run past this
    // array.
    const uint8_t ones[24] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const auto& c : cases) {
        EventRecord::Bytes b{};
        EventRecordWriter w(b);
        EXPECT_EQ(w.writeField(c.field, c.size, c.at, std::span<const uint8_t>(ones, c.length)), c.accepted)
            << c.field << "+" << c.size << " at " << c.at << " length " << c.length;
        // Each source byte is 1 and the record starts as zeros, so the sum counts the bytes
        // written. A refused write must give 0, which rules out a partial one.
        size_t written = 0;
        for (uint8_t v : b)
            written += v;
        EXPECT_EQ(written, c.accepted ? c.length : 0) << c.field << " at " << c.at;
    }
}

TEST(EventRecord, MessageCarriesRecordBytesShiftedByOne)
{
    const EventRecord::Bytes record = bytesOf(python(kEventScript));
    const auto message = EventRecord::toMessage(record);
    EXPECT_EQ(message[0], 0x7E);
    // Record byte n travels as message byte n + 1, behind the leading 0x7E.
    EXPECT_EQ(0, std::memcmp(message.data() + 1, record.data(), EventRecord::kMessageSize - 1));
    // The way back must undo the shift: the code is record byte 1, while the node and type come
    // from bytes 96 and 98, near the record's end.
    const EventRecord r = EventRecord::ofMessage(message.data());
    EXPECT_EQ(r.code(), 17);
    EXPECT_EQ(r.recordNode(), 9);
    EXPECT_EQ(r.type(), 1);
}

TEST(OperatorRecord, BuiltAsPythonLaysItOut)
{
    const std::string fixture = python(kOperatorScript);
    ASSERT_EQ(fixture.size(), 4 * EventRecord::kSize);
    const uint8_t doorData[4] = {1, 2, 0, 0};
    const uint8_t closeData[4] = {0xFF, 0xFF, 0, 0};
    // Null data must come out as four zero bytes. The name field holds 20 bytes, or ten UTF-16
    // units, so "abcdefghijkl" is read back as "abcdefghij".
    const struct {
        QString name;
        int index;
        uint8_t action;
        const uint8_t* data;
        QString readBack;
    } cases[] = {
        {QStringLiteral("tandreviel"), 1, 20, nullptr, QStringLiteral("tandreviel")},
        {QStringLiteral("brenu"), 99, 21, nullptr, QStringLiteral("brenu")},
        {QStringLiteral("王小明"), 7, 24, doorData, QStringLiteral("王小明")},
        {QStringLiteral("abcdefghijkl"), 3, 25, closeData, QStringLiteral("abcdefghij")},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // After the index come year, month, day, hour, minute, second and weekday, whereas the
        // record stores them from the second up: 5, 6, 7, 2, 9, 3, 26.
        const EventRecord::Bytes built = OperatorRecord::build(c.action, c.name, c.index, 2026, 3, 9, 7, 6, 5, 2, c.data);
        // The rows must keep the order of the script's op() calls, as row i is compared with the
        // record at i * 100.
        EXPECT_EQ(built, bytesOf(fixture, i * EventRecord::kSize)) << c.name.toStdString();
        const OperatorRecord r(built.data());
        EXPECT_EQ(r.action(), c.action);
        EXPECT_EQ(r.name(), c.readBack);
        EXPECT_EQ(r.operatorIndex(), c.index);
        EXPECT_TRUE(r.fromClient());
        EXPECT_EQ(EventRecord(built).type(), EventRecord::kServerMessage);
    }
}
