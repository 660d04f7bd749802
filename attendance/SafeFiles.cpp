/*
 * Writes a set of files in two passes: the bytes of each go into a QSaveFile first, and committing
 * starts only when the whole list has been written. writeTextFile sends a single listing down the
 * same path after ansiLines has encoded it.
 */
#include "attendance/SafeFiles.h"

#include "platform/CodePage.h"

#include <QSaveFile>

#include <memory>

namespace attendance::files {

bool replaceAll(const std::vector<std::pair<QString, QByteArray>>& list, QString* error)
{
    std::vector<std::unique_ptr<QSaveFile>> open;
    for (const auto& [path, bytes] : list) {
        auto f = std::make_unique<QSaveFile>(path);
        // A short write counts as a failure just like a failed open.
        if (!f->open(QIODevice::WriteOnly) || f->write(bytes) != bytes.size()) {
            if (error)
                *error = path + QStringLiteral(": ") + f->errorString();
            f->cancelWriting();
            return false;  // every temporary file is dropped, no target touched
        }
        // Keeps the written file uncommitted until the second pass. A QSaveFile destroyed without
        // a commit discards its temporary file, which is how the early return above drops the
        // earlier ones.
        open.push_back(std::move(f));
    }
    for (size_t i = 0; i < open.size(); ++i)
        if (!open[i]->commit()) {
            // Each list entry pushed one file, so index i names the same file in both.
            if (error)
                *error = list[i].first + QStringLiteral(": ") + open[i]->errorString();
            return false;
        }
    return true;
}

QByteArray ansiLines(const QStringList& lines, int codePage)
{
    QByteArray out;
    for (const QString& l : lines) {
        std::string bytes;
        platform::fromUtf16(codePage, std::u16string_view(reinterpret_cast<const char16_t*>(l.utf16()), size_t(l.size())),
                            bytes);
        out.append(bytes.data(), qsizetype(bytes.size()));
        out.append("\r\n");
    }
    return out;
}

bool writeTextFile(const QString& path, const QStringList& lines, QString* error, int codePage)
{
    return replaceAll({{path, ansiLines(lines, codePage)}}, error);
}

}  // namespace attendance::files
