#include "CMessageSorting.h"

#include "platform/Bytes.h"

#include <cstring>

uint32_t CMessageSorting::Node::key() const { return rec::le32(entry.data(), 0); }
uint32_t CMessageSorting::Node::time() const { return rec::le32(entry.data(), 4); }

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

CMessageSorting::Entry CMessageSorting::makeEntry(const uint8_t r[100], uint64_t position, uint8_t period)
{
    Entry e{};
    rec::putLe32(e.data(), 0, uint32_t(r[11]) * 256 + r[12]);
    rec::putLe32(e.data(), 4, uint32_t(r[5]) * 3600 + uint32_t(r[4]) * 60 + r[3]);
    rec::putLe64(e.data(), 8, position);
    e[16] = period;
    std::memcpy(e.data() + 28, r, 100);
    return e;
}

CMessageSorting::Node* CMessageSorting::newNode(const Entry& e)
{
    auto* n = new Node;
    overwrite(n, e, false);
    return n;
}

void CMessageSorting::overwrite(Node* n, const Entry& e, bool keepPeriod)
{
    // Key, time, position, period and the record; the link bytes are not part of the copy.
    std::memcpy(n->entry.data(), e.data(), 16);
    if (!keepPeriod)
        n->entry[16] = e[16];
    std::memcpy(n->entry.data() + 28, e.data() + 28, 100);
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

int CMessageSorting::Insert(const Entry& e, int byPeriod)
{
    const uint32_t key = rec::le32(e.data(), 0);
    const uint32_t time = rec::le32(e.data(), 4);
    const uint8_t period = e[16];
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
        if (time < n->time())
            overwrite(n, e, false);
        else if (time > second->time())
            overwrite(second, e, false);
        return 1;
    }
    return 1;
}
