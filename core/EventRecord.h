#pragma once
// The 100-byte event record: one entry of a daily event file, one `Eventlog` row read back,
// and the form of the client's own operator records. Every reader and writer of the record
// goes through these views, so its layout is spelled out here and nowhere else. Fields wider
// than a byte inside the event data are high byte first (the controller's order); the row
// number of a record read from the database is little-endian.
//
// An event message (what the event-log insert takes) is the byte 0x7E followed by record
// bytes 0 to 98: record byte n is message byte n + 1.
#include "platform/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

class EventRecord {
public:
    static constexpr size_t kSize = 100;
    using Bytes = std::array<uint8_t, kSize>;
    // The most records a day file is read for (100 MB), far above a day of any site: a file
    // that claims more (damaged, or planted sparse) is refused, not read into the list.
    static constexpr int64_t kMaxDayRecords = 1000000;

    // Offsets in the record.
    static constexpr size_t kLength = 0;  // LOG_LEN: length of the controller message
    static constexpr size_t kCode = 1;    // LOG_CODE
    static constexpr size_t kNode = 2;    // CTL_NODE
    static constexpr size_t kSecond = 3;  // time: second, minute, hour, weekday
    static constexpr size_t kMinute = 4;  //   (1 = Sunday, 0xFF not valid), day,
    static constexpr size_t kHour = 5;    //   month, year minus 2000
    static constexpr size_t kWeekday = 6;
    static constexpr size_t kDay = 7;
    static constexpr size_t kMonth = 8;
    static constexpr size_t kYear = 9;
    static constexpr size_t kData = 10;  // LOG_BUFFER: 24 bytes of event data
    static constexpr size_t kDataSize = 24;
    static constexpr size_t kFurtherData = 34;  // further data written by the server
    static constexpr size_t kRecIndex = 48;     // REC_INDEX, 64-bit (SQL mode)
    static constexpr size_t kCopiedData = 56;   // a copy of bytes 21-30 in rebuilt records
    static constexpr size_t kStoredTime = 79;   // TM_REC: second .. year, as bytes 3-9
    static constexpr size_t kArea = 92;         // AREA_CODE
    static constexpr size_t kImage = 93;        // LOG_IMAGE
    static constexpr size_t kRebuiltMark = 94;  // 'r' 'q' in a record rebuilt from the database
    static constexpr size_t kRecordNode = 96;   // the node again
    static constexpr size_t kSubNode = 97;
    static constexpr size_t kType = 98;            // LOG_TYPE: 1 controller event, 0 server message
    static constexpr size_t kControllerType = 99;  // CTL_TYPE

    // Fields inside the event data of controller events.
    static constexpr size_t kReader = 10;       // reader or port byte
    static constexpr size_t kUserAddress = 11;  // 16-bit
    static constexpr size_t kSubCode = 13;      // LOG_SUBCODE; bits 5-7 the attendance key
    static constexpr size_t kSubFunc = 14;      // LOG_SUBFUNC
    static constexpr size_t kExtCode = 15;      // LOG_EXTCODE; direction bits 6-7
    static constexpr size_t kLevel = 16;        // LOG_LEVEL
    static constexpr size_t kCardHigh = 17;     // 16-bit card part
    static constexpr size_t kDoor = 19;
    static constexpr size_t kCardLow = 21;    // 16-bit card part
    static constexpr size_t kPay = 23;        // 16-bit
    static constexpr size_t kBalance = 25;    // 16-bit
    static constexpr size_t kLogNumber = 27;  // 32-bit

    // Fields of the further data. The server writes bytes 56-65 in the layout of bytes 21-30
    // (a record rebuilt from the database copies them there); some codes use them their own way.
    static constexpr size_t kMessageText = 40;  // code 251: a UTF-16 text (over bytes 48-69)
    static constexpr size_t kMessageTextChars = 15;
    static constexpr size_t kCopiedCardLow = 56;  // 16-bit card part
    static constexpr size_t kCopiedPay = 58;      // 16-bit
    static constexpr size_t kStayMinutes = 59;    // code 105: the minutes the car stayed
    static constexpr size_t kCopiedBalance = 60;  // 16-bit
    static constexpr size_t kMeasured = 62;       // 16-bit measured value (temperature, meal code)
    static constexpr size_t kMeasuredCheck = 64;  // its inversion when the value is valid
    static constexpr size_t kClientMark = 80;     // server messages 20, 21: 0xAA 0x55 from a client

    static constexpr size_t kTimeSize = kData - kSecond;

    static_assert(kLength + 1 == kCode && kCode + 1 == kNode && kNode + 1 == kSecond);
    static_assert(kSecond + 1 == kMinute && kMinute + 1 == kHour && kHour + 1 == kWeekday);
    static_assert(kWeekday + 1 == kDay && kDay + 1 == kMonth && kMonth + 1 == kYear && kYear + 1 == kData);
    static_assert(kData + kDataSize == kFurtherData && kFurtherData < kRecIndex);
    static_assert(kRecIndex + 8 == kCopiedData && kCopiedData + 10 < kStoredTime);
    static_assert(kStoredTime + kTimeSize < kArea);
    static_assert(kArea + 1 == kImage && kImage + 1 == kRebuiltMark && kRebuiltMark + 2 == kRecordNode);
    static_assert(kRecordNode + 1 == kSubNode && kSubNode + 1 == kType && kType + 1 == kControllerType);
    static_assert(kControllerType + 1 == kSize);
    static_assert(kReader == kData && kUserAddress + 2 == kSubCode && kLevel + 1 == kCardHigh);
    static_assert(kCardHigh + 2 == kDoor && kDoor + 2 == kCardLow && kCardLow + 2 == kPay);
    static_assert(kPay + 2 == kBalance && kBalance + 2 == kLogNumber && kLogNumber + 4 <= kFurtherData);
    static_assert(kFurtherData <= kMessageText && kMessageText + 2 * kMessageTextChars <= kStoredTime);
    static_assert(kCopiedCardLow == kCopiedData && kCopiedCardLow + 2 == kCopiedPay && kCopiedPay + 1 == kStayMinutes);
    static_assert(kCopiedPay + 2 == kCopiedBalance && kCopiedBalance + 2 == kMeasured &&
                  kMeasured + 2 == kMeasuredCheck);
    static_assert(kMeasuredCheck + 2 == kCopiedData + 10 && kClientMark == kStoredTime + 1);

    static constexpr uint8_t kMessageMarker = 0x7E;
    static constexpr size_t kMessageSize = 100;
    static constexpr uint8_t kControllerEvent = 1;
    static constexpr uint8_t kServerMessage = 0;

    // A view of the record at bytes (kSize of them; an event message's record lacks byte 99).
    explicit EventRecord(const uint8_t* bytes) : m_p(bytes) {}
    explicit EventRecord(const Bytes& bytes) : m_p(bytes.data()) {}
    // The record inside an event message.
    static EventRecord ofMessage(const uint8_t* message) { return EventRecord(message + 1); }
    // The event message of a record: the marker, then record bytes 0 to 98.
    static std::array<uint8_t, kMessageSize> toMessage(const Bytes& record)
    {
        std::array<uint8_t, kMessageSize> m{};
        m[0] = kMessageMarker;
        std::memcpy(m.data() + 1, record.data(), kMessageSize - 1);
        return m;
    }

    const uint8_t* bytes() const { return m_p; }
    uint8_t at(size_t offset) const { return offset < kSize ? m_p[offset] : 0; }

    uint8_t length() const { return m_p[kLength]; }
    uint8_t code() const { return m_p[kCode]; }
    uint8_t node() const { return m_p[kNode]; }
    uint8_t second() const { return m_p[kSecond]; }
    uint8_t minute() const { return m_p[kMinute]; }
    uint8_t hour() const { return m_p[kHour]; }
    uint8_t weekday() const { return m_p[kWeekday]; }
    uint8_t day() const { return m_p[kDay]; }
    uint8_t month() const { return m_p[kMonth]; }
    int year() const { return 2000 + m_p[kYear]; }
    int minuteOfDay() const { return hour() * 60 + minute(); }
    int secondOfDay() const { return hour() * 3600 + minute() * 60 + second(); }
    // Byte i (0..23) of the event data; 0 outside it.
    uint8_t data(size_t i) const { return i < kDataSize ? m_p[kData + i] : 0; }
    // The 16- and 32-bit values (high byte first) at byte i of the event data; 0 past its end.
    uint16_t data16(size_t i) const { return i + 2 <= kDataSize ? rec::be16(m_p, kData + i) : 0; }
    uint32_t data32(size_t i) const { return i + 4 <= kDataSize ? rec::be32(m_p, kData + i) : 0; }

    uint8_t reader() const { return m_p[kReader]; }
    uint16_t userAddress() const { return rec::be16(m_p, kUserAddress); }
    uint8_t subCode() const { return m_p[kSubCode]; }
    uint8_t subFunc() const { return m_p[kSubFunc]; }
    uint8_t extCode() const { return m_p[kExtCode]; }
    uint8_t level() const { return m_p[kLevel]; }
    uint16_t cardHigh() const { return rec::be16(m_p, kCardHigh); }
    uint8_t door() const { return m_p[kDoor]; }
    uint16_t cardLow() const { return rec::be16(m_p, kCardLow); }
    uint16_t pay() const { return rec::be16(m_p, kPay); }
    uint16_t balance() const { return rec::be16(m_p, kBalance); }
    uint32_t logNumber() const { return rec::be32(m_p, kLogNumber); }

    std::u16string messageText() const { return rec::utf16Field(m_p, kMessageText, kMessageTextChars); }
    uint16_t copiedCardLow() const { return rec::be16(m_p, kCopiedCardLow); }
    uint16_t copiedPay() const { return rec::be16(m_p, kCopiedPay); }
    uint8_t stayMinutes() const { return m_p[kStayMinutes]; }
    uint16_t copiedBalance() const { return rec::be16(m_p, kCopiedBalance); }
    uint16_t measured() const { return rec::be16(m_p, kMeasured); }
    uint16_t measuredCheck() const { return rec::be16(m_p, kMeasuredCheck); }
    bool measuredValid() const { return uint16_t(~measured()) == measuredCheck(); }
    bool clientMark() const { return m_p[kClientMark] == 0xAA && m_p[kClientMark + 1] == 0x55; }
    // The date the server stored the record.
    uint8_t storedDay() const { return m_p[kStoredTime + (kDay - kSecond)]; }
    uint8_t storedMonth() const { return m_p[kStoredTime + (kMonth - kSecond)]; }
    int storedYear() const { return 2000 + m_p[kStoredTime + (kYear - kSecond)]; }

    uint64_t recIndex() const { return rec::le64(m_p, kRecIndex); }
    uint8_t area() const { return m_p[kArea]; }
    uint8_t image() const { return m_p[kImage]; }
    bool rebuilt() const { return m_p[kRebuiltMark] == 'r' && m_p[kRebuiltMark + 1] == 'q'; }
    uint8_t recordNode() const { return m_p[kRecordNode]; }
    uint8_t subNode() const { return m_p[kSubNode]; }
    uint8_t type() const { return m_p[kType]; }
    bool isControllerEvent() const { return type() == kControllerEvent; }
    uint8_t controllerType() const { return m_p[kControllerType]; }

protected:
    const uint8_t* m_p;
};

// The same record, writable. Fixed fields are set by name; byte runs go through writeField,
// which refuses (false, nothing written) whatever would leave the field or the record.
class EventRecordWriter : public EventRecord {
public:
    explicit EventRecordWriter(uint8_t* bytes) : EventRecord(bytes), m_w(bytes) {}
    explicit EventRecordWriter(Bytes& bytes) : EventRecord(bytes.data()), m_w(bytes.data()) {}

    uint8_t* bytes() { return m_w; }

    void setLength(uint8_t v) { m_w[kLength] = v; }
    void setCode(uint8_t v) { m_w[kCode] = v; }
    void setNode(uint8_t v) { m_w[kNode] = v; }
    // weekday 1 = Sunday; the year is stored modulo 100.
    void setTime(int year, int month, int day, int hour, int minute, int second, int weekday)
    {
        m_w[kSecond] = uint8_t(second);
        m_w[kMinute] = uint8_t(minute);
        m_w[kHour] = uint8_t(hour);
        m_w[kWeekday] = uint8_t(weekday);
        m_w[kDay] = uint8_t(day);
        m_w[kMonth] = uint8_t(month);
        m_w[kYear] = uint8_t(year % 100);
    }
    // The time the server stored the record, in the order of setTime.
    void setStoredTime(int year, int month, int day, int hour, int minute, int second, int weekday)
    {
        uint8_t* t = m_w + kStoredTime;
        t[kSecond - kSecond] = uint8_t(second);
        t[kMinute - kSecond] = uint8_t(minute);
        t[kHour - kSecond] = uint8_t(hour);
        t[kWeekday - kSecond] = uint8_t(weekday);
        t[kDay - kSecond] = uint8_t(day);
        t[kMonth - kSecond] = uint8_t(month);
        t[kYear - kSecond] = uint8_t(year % 100);
    }
    // Copies bytes 21-30 of the event data to the copied-data field, as a rebuilt record has them.
    void copyData() { std::memmove(m_w + kCopiedData, m_w + kCardLow, 10); }
    void setUserAddress(uint16_t v) { rec::putBe16(m_w, kUserAddress, v); }
    void setDoor(uint8_t v) { m_w[kDoor] = v; }
    void setRecIndex(uint64_t v) { rec::putLe64(m_w, kRecIndex, v); }
    void setArea(uint8_t v) { m_w[kArea] = v; }
    void setImage(uint8_t v) { m_w[kImage] = v; }
    void setRebuiltMark()
    {
        m_w[kRebuiltMark] = 'r';
        m_w[kRebuiltMark + 1] = 'q';
    }
    void setRecordNode(uint8_t v) { m_w[kRecordNode] = v; }
    void setSubNode(uint8_t v) { m_w[kSubNode] = v; }
    void setType(uint8_t v) { m_w[kType] = v; }
    void setControllerType(uint8_t v) { m_w[kControllerType] = v; }

    // Copies bytes into the field [fieldOffset, fieldOffset + fieldSize) at `at` inside it.
    bool writeField(size_t fieldOffset, size_t fieldSize, size_t at, std::span<const uint8_t> bytes)
    {
        if (fieldOffset > kSize || fieldSize > kSize - fieldOffset || at > fieldSize || bytes.size() > fieldSize - at)
            return false;
        if (!bytes.empty())
            std::memcpy(m_w + fieldOffset + at, bytes.data(), bytes.size());
        return true;
    }
    bool setData(size_t at, std::span<const uint8_t> bytes) { return writeField(kData, kDataSize, at, bytes); }

private:
    uint8_t* m_w;
};
