#pragma once
// A day's punch events ordered by user, reduced to what the attendance export keeps: the
// first and last punch of each user, or the first punch of each user in each period.
// Entries are 128-byte sorting records: user key, second of the day, reader position,
// period, and the 100-byte event record at bytes 28..127.
#include "core/EventRecord.h"

#include <array>
#include <cstdint>

class CMessageSorting {
public:
    static constexpr int kEntrySize = 128;
    static constexpr size_t kKeyOffset = 0;       // user address, 32-bit
    static constexpr size_t kTimeOffset = 4;      // second of the day, 32-bit
    static constexpr size_t kPositionOffset = 8;  // reader position, 64-bit
    static constexpr size_t kPeriodOffset = 16;
    static constexpr size_t kRecordOffset = 28;
    static_assert(kKeyOffset + 4 == kTimeOffset && kTimeOffset + 4 == kPositionOffset);
    static_assert(kPositionOffset + 8 == kPeriodOffset && kPeriodOffset < kRecordOffset);
    static_assert(kRecordOffset + EventRecord::kSize == kEntrySize);
    using Entry = std::array<uint8_t, kEntrySize>;

    struct Node {
        Entry entry{};
        Node* prev = nullptr;
        Node* next = nullptr;
        uint32_t key() const;
        uint32_t time() const;
        uint8_t period() const { return entry[kPeriodOffset]; }
        const uint8_t* record() const { return entry.data() + kRecordOffset; }
    };

    CMessageSorting() = default;
    virtual ~CMessageSorting();
    CMessageSorting(const CMessageSorting&) = delete;
    CMessageSorting& operator=(const CMessageSorting&) = delete;

    // byPeriod nonzero: one entry per user and period; zero: first and last per user.
    int Insert(const Entry& e, int byPeriod);
    const Node* GetHead() const { return m_head; }
    void RemoveAll();

    // Builds an entry from an event record.
    static Entry makeEntry(const uint8_t record[EventRecord::kSize], uint64_t position, uint8_t period);

private:
    Node* newNode(const Entry& e);
    void insertBefore(Node* at, Node* n);
    void insertAfter(Node* at, Node* n);
    static void overwrite(Node* n, const Entry& e, bool keepPeriod);

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};
