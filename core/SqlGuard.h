#pragma once
// A window's save of a whole table in SQL mode, guarded as a store file on a shared folder is
// (platform/StoreFileGuard.h): the window keeps the mark of the data it loaded; the save's
// transaction locks the table, loads it again and writes only when it still is what the window
// read. Another station's save since is not undone unasked: the operator is asked, in the words
// of the shared folder's question, whether to overwrite it, reload it or save nothing.
#include "platform/StoreFileGuard.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class OdbcSession;

namespace sqlguard {

using platform::storefile::ReadMark;
using platform::storefile::SaveChoice;

// The mark of what a window loaded (its data as bytes); untaken when the load failed.
inline ReadMark markOf(bool loaded, const QByteArray& bytes) { return loaded ? ReadMark::of(bytes) : ReadMark{}; }

// table: the table the save writes (locked first, named in the box). load: the data as the
// window's load gives it, read inside the transaction (nullopt when it cannot be read). write:
// the save's statements, run in the same transaction (none of their own). mark: what the window
// read; untaken, the save is not compared. On Saved, mark is of what the table holds then.
SaveChoice save(OdbcSession& session, const QString& table, const QByteArray& bytes, ReadMark& mark,
                const std::function<std::optional<QByteArray>()>& load, const std::function<bool()>& write);

}  // namespace sqlguard
