#pragma once
// Files the editors write at the operator's request (copies of tables, text listings): the new
// bytes go to temporary files that replace the targets only once all of them are written, so a
// failure leaves every target as it was and a pair of files never ends half old, half new.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace attendance::files {

// False with a reason in *error when one of the files could not be written (none replaced).
bool replaceAll(const std::vector<std::pair<QString, QByteArray>>& files, QString* error = nullptr);
// Lines in codePage (0: the system's ANSI code page), each followed by "\r\n".
QByteArray ansiLines(const QStringList& lines, int codePage = 0);
bool writeTextFile(const QString& path, const QStringList& lines, QString* error = nullptr, int codePage = 0);

}  // namespace attendance::files
