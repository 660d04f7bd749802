#pragma once
// A name list whose slot numbers other records point at (department and duty names): several
// stations add names to it at once. A new name's slot is chosen from the list as stored at that
// moment and written alone, only while it still holds what was read there, so no station writes
// another's name over, and a name another station stored meanwhile is found and reused.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class OdbcSession;

namespace nameslots {

// Whether a slot holding a name (empty when none) may take a new one.
using IsFree = std::function<bool(int slot, const QString& held)>;

// The answer of a claim: the slot, or kNoFreeSlot; nullopt when the list could not be read or
// the slot not written (told to the operator, or logged on a worker).
constexpr int kNoFreeSlot = -1;

// A file of count fixed-size records, slot n at n * slotBytes. decode gives the file's names;
// encode one name's record.
struct File {
    QString path;
    int count = 0;
    int slotBytes = 0;
    std::function<QStringList(const QByteArray& file)> decode;
    std::function<QByteArray(const QString& name)> encode;
};
std::optional<int> claim(const File& file, const QString& name, const IsFree& free, QStringList& stored);

// A table of (`fid`, `Name`) rows, fid the slot (a slot may have no row yet).
struct Table {
    OdbcSession* session = nullptr;
    QString table;
    int count = 0;
    int columnChars = 0;  // the Name column's width; names are cut to it
};
std::optional<int> claim(const Table& table, const QString& name, const IsFree& free, QStringList& stored);

}  // namespace nameslots
