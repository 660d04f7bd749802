#pragma once
// One level's department names: 500 slots of 64 bytes, slot n the UTF-16 name of department
// n (at most 31 characters and a terminator).
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

class DepartmentNames {
public:
    static constexpr int kSlots = 500;
    static constexpr size_t kSlotBytes = 64;
    static constexpr size_t kSize = kSlots * kSlotBytes;
    static constexpr int kMaxChars = 31;
    static_assert(kSize == 32000);

    // The files' defaults: "Dep_%02d" (first level) or "Dep2nd_%02d" (second) of each slot.
    static DepartmentNames defaults(int level);

    QString name(int slot) const;
    // Cut to 31 characters; slots outside 0..499 are ignored.
    void setName(int slot, const QString& name);
    void clear() { m_b.fill(0); }

    uint8_t* data() { return m_b.data(); }
    const uint8_t* data() const { return m_b.data(); }
    bool operator==(const DepartmentNames& o) const { return m_b == o.m_b; }

private:
    std::array<uint8_t, kSize> m_b{};
};
