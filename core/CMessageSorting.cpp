/*
 * Keeps a doubly linked list in ascending user key and reduces it as entries arrive, so no sorting
 * pass follows. makeEntry packs a punch into a flat entry; Insert walks from the head and links a
 * new node, overwrites one in place or drops the entry. The list owns its nodes until RemoveAll or
 * destruction. Fill a list in one byPeriod mode only, since the first-and-last branch looks at no
 * more than two nodes per user.
 */
#include "core/CMessageSorting.h"

#include "core/EventRecord.h"

#include "platform/Bytes.h"

#include <cstring>

uint32_t CMessageSorting::Node::key() const { return rec::le32(entry.data(), kKeyOffset); }
uint32_t CMessageSorting::Node::time() const { return rec::le32(entry.data(), kTimeOffset); }

CMessageSorting::~CMessageSorting() { RemoveAll(); }

void CMessageSorting::RemoveAll()
{
    Node* n = m_head;
    while (n) {
        Node* next = n->next;
        delete n;
        n = next;
    }
    m_head = m_tail = nullptr;
}

CMessageSorting::Entry CMessageSorting::makeEntry(const uint8_t record[EventRecord::kSize], uint64_t position,
                                                  uint8_t period)
{
    const EventRecord r(record);
    // Zero fill keeps the gap between the period byte and the record, bytes 17 to 27, at zero.
    Entry e{};
    rec::putLe32(e.data(), kKeyOffset, r.userAddress());
    rec::putLe32(e.data(), kTimeOffset, uint32_t(r.secondOfDay()));
    rec::putLe64(e.data(), kPositionOffset, position);
    e[kPeriodOffset] = period;
    std::memcpy(e.data() + kRecordOffset, record, EventRecord::kSize);
    return e;
}

CMessageSorting::Node* CMessageSorting::newNode(const Entry& e)
{
    auto* n = new Node;
    overwrite(n, e, false);
    return n;
}

// The node stays where it is linked, so callers pass an entry with the same user key.
void CMessageSorting::overwrite(Node* n, const Entry& e, bool keepPeriod)
{
    // Key, time, position, period and the record; the link bytes are not part of the copy.
    std::memcpy(n->entry.data(), e.data(), kPeriodOffset);
    if (!keepPeriod)
        n->entry[kPeriodOffset] = e[kPeriodOffset];
    std::memcpy(n->entry.data() + kRecordOffset, e.data() + kRecordOffset, EventRecord::kSize);
}

void CMessageSorting::insertBefore(Node* at, Node* n)
{
    n->next = at;
    n->prev = at->prev;
    if (at->prev)
        at->prev->next = n;
    else
        m_head = n;
    at->prev = n;
}

void CMessageSorting::insertAfter(Node* at, Node* n)
{
    n->prev = at;
    n->next = at->next;
    if (at->next)
        at->next->prev = n;
    else
        m_tail = n;
    at->next = n;
}

// Returns 1 on every path, even when the entry is dropped.
int CMessageSorting::Insert(const Entry& e, int byPeriod)
{
    const uint32_t key = rec::le32(e.data(), kKeyOffset);
    const uint32_t time = rec::le32(e.data(), kTimeOffset);
    const uint8_t period = e[kPeriodOffset];
    if (!m_head) {
        m_head = m_tail = newNode(e);
        return 1;
    }
    Node* n = m_head;
    while (n) {
        if (key < n->key()) {
            insertBefore(n, newNode(e));
            return 1;
        }
        if (key > n->key()) {
            if (!n->next) {
                insertAfter(n, newNode(e));
                return 1;
            }
            n = n->next;
            continue;
        }
        if (byPeriod) {
            if (period == n->period()) {
                if (time < n->time())
                    overwrite(n, e, true);
                return 1;
            }
            if (!n->next) {
                if (period < n->period())
                    insertBefore(n, newNode(e));
                else
                    insertAfter(n, newNode(e));
                return 1;
            }
            // A later node of this user may hold the period; meeting a greater key first inserts
            // before that node.
            n = n->next;
            continue;
        }
        Node* second = n->next;
        if (!second || second->key() != key) {
            if (time < n->time())
                insertBefore(n, newNode(e));
            else
                insertAfter(n, newNode(e));
            return 1;
        }
        // Punches at 28800, 43200 and 61200 leave 28800 and 61200, the third overwriting the
        // second node. A following 50000 lies between them and is dropped, as is a time equal to
        // either.
        if (time < n->time())
            overwrite(n, e, false);
        else if (time > second->time())
            overwrite(second, e, false);
        return 1;
    }
    return 1;
}
