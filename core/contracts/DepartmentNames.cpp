/*
 * Converts names between QString and fixed-width UTF-16 fields in one flat byte array.
 */
#include "core/contracts/DepartmentNames.h"

#include "platform/Bytes.h"

#include <string>

DepartmentNames DepartmentNames::defaults(int level)
{
    DepartmentNames d;
    // Any level but 1 takes the second form; the padding never cuts, so at level 1 slot 7 gives
    // Dep_07 and slot 123 Dep_123.
    for (int i = 0; i < kSlots; ++i)
        d.setName(i, QString::asprintf(level == 1 ? "Dep_%02d" : "Dep2nd_%02d", i));
    return d;
}

QString DepartmentNames::name(int slot) const
{
    if (slot < 0 || slot >= kSlots)
        return {};
    // The offset counts bytes, the length 16-bit units: slot 3 is 32 units from byte 192.
    const std::u16string s = rec::utf16Field(m_b.data(), size_t(slot) * kSlotBytes, kSlotBytes / 2);
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

void DepartmentNames::setName(int slot, const QString& name)
{
    // Without this check the write below could land outside the array.
    if (slot < 0 || slot >= kSlots)
        return;
    rec::putUtf16Field(m_b.data(), size_t(slot) * kSlotBytes, kSlotBytes / 2,
                       std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()), size_t(name.size())));
}
