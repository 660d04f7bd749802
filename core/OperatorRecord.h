#pragma once
// The operator record: an event record of type 0 (server message) that the client writes for
// each log-in, log-out and door command of an operator. Its fields lie over the event record's
// data bytes; everything not set here is zero.
#include "core/EventRecord.h"

#include <QString>

class OperatorRecord {
public:
    static constexpr size_t kAction = EventRecord::kData;  // 20 log-in, 21 log-out, 24/25 doors
    static constexpr size_t kClientMark = 11;              // 0xAA
    static constexpr size_t kName = 12;                    // UTF-16LE, ten characters
    static constexpr size_t kNameChars = 10;
    static constexpr size_t kOperatorData = 32;  // four bytes given by the caller
    static constexpr size_t kOperatorDataSize = 4;
    static constexpr size_t kClientTail = 80;  // 0xAA 0x55
    static constexpr size_t kOperatorIndex = EventRecord::kRecordNode;

    static_assert(kAction + 1 == kClientMark && kClientMark + 1 == kName);
    static_assert(kName + 2 * kNameChars == kOperatorData);
    static_assert(kOperatorData + kOperatorDataSize < EventRecord::kRecIndex);
    static_assert(kClientTail + 2 <= EventRecord::kArea);

    static constexpr uint8_t kClientMarkByte = 0xAA;
    static constexpr uint8_t kTail0 = 0xAA;
    static constexpr uint8_t kTail1 = 0x55;

    // The record of `action` by operator `index` named `name` at the given local time
    // (weekday 1 = Sunday); data may be null (four zero bytes). A name longer than ten
    // characters is cut, never written past its field.
    static EventRecord::Bytes build(uint8_t action, const QString& name, int index, int year, int month, int day,
                                    int hour, int minute, int second, int weekday, const uint8_t* data)
    {
        EventRecord::Bytes r{};
        EventRecordWriter w(r);
        w.setTime(year, month, day, hour, minute, second, weekday);
        r[kAction] = action;
        r[kClientMark] = kClientMarkByte;
        for (size_t i = 0; i < kNameChars && i < size_t(name.size()); ++i)
            rec::putLe16(r.data(), kName + 2 * i, name.at(qsizetype(i)).unicode());
        if (data)
            w.writeField(kOperatorData, kOperatorDataSize, 0, std::span<const uint8_t>(data, kOperatorDataSize));
        r[kClientTail] = kTail0;
        r[kClientTail + 1] = kTail1;
        w.setRecordNode(uint8_t(index));
        return r;
    }

    explicit OperatorRecord(const uint8_t* bytes) : m_p(bytes) {}
    uint8_t action() const { return m_p[kAction]; }
    QString name() const { return QString::fromStdU16String(rec::utf16Field(m_p, kName, kNameChars)); }
    int operatorIndex() const { return m_p[kOperatorIndex]; }
    // Written by a client rather than by the server.
    bool fromClient() const
    {
        return (m_p[kClientTail] == kTail0 && m_p[kClientTail + 1] == kTail1) || m_p[kClientMark] == kClientMarkByte;
    }

private:
    const uint8_t* m_p;
};
