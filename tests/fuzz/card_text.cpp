// A card text line of any bytes, read under each separator and card form, then as a door-set
// line; what was read must stay in the ranges the import relies on.
#include "users/CardTextFormat.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    cardtext::Format f = cardtext::Format::defaults();
    // Every kind in some slot, in an order chosen by the input's length.
    for (size_t i = 0; i < f.columns.size(); ++i)
        f.columns[i] = int((i + size) % cardtext::kKinds);
    for (int sep = 0; sep < 4; ++sep) {
        f.separator = cardtext::separatorFor(sep);
        f.abaNum = sep & 1;
        const cardtext::Line L = f.parseLine(line);
        if ((L.doorGroup && (*L.doorGroup < 0 || *L.doorGroup > 255)) || (L.zone && (*L.zone < 0 || *L.zone > 63)) ||
            (L.level && (*L.level < 0 || *L.level > 63)) || (L.pin && *L.pin > 99'999'999u) ||
            (L.siteCode.has_value() != L.cardCode.has_value()) || (L.address && *L.address < 0))
            std::abort();
        if (L.name && L.name->size() > 198)
            std::abort();
    }
    UserDoorGroupSet set;
    cardtext::Format::parseDoorSetLine(QStringLiteral("#") + line, set);
    return 0;
}
