// The pop-up table's file: read by length, converted or reset, always written whole through a
// temporary file renamed into place.
#include "monitor/plan/PopupTable.h"

#include "core/DataFolder.h"

#include "platform/AtomicFile.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace plan {

bool CPopGraRec::Load(const std::filesystem::path& folder)
{
    m_path = folder / DataFolder::popupTableFile().toStdString();
    const QString path = QFile::decodeName(QByteArray::fromStdString(m_path.string()));
    // The folder is made when missing; neither it nor the file is reached through a link.
    std::optional<QByteArray> read;
    int error = 0;
    if (!platform::storefile::makeFolder(QFile::decodeName(QByteArray::fromStdString(folder.string()))))
        error = errno;
    else if (!(read = platform::storefile::readAll(path)))
        error = errno;
    if (!read && error != ENOENT) {
        // A file we cannot read whole is left alone rather than replaced by an empty table.
        clear();
        if (error == ELOOP || error == ENOTSUP)
            platform::storefile::tellNotOpened(path, error);
        return false;
    }
    const bool exists = read.has_value();
    std::vector<uint8_t> bytes;
    if (read)
        bytes.assign(read->begin(), read->end());
    const Form form = decode(bytes);
    m_changed = false;
    if (form == Form::Current)
        return true;
    // A file of a length we do not know is not ours to lose: it is kept aside first.
    if (form == Form::Unknown && exists && !bytes.empty())
        platform::keepAside(m_path, "unknown", platform::KeepAside::Copy);
    return Save();
}

bool CPopGraRec::Reload()
{
    const std::optional<QByteArray> read =
        m_path.empty() ? std::nullopt
                       : platform::storefile::readAll(QFile::decodeName(QByteArray::fromStdString(m_path.string())));
    CPopGraRec fresh;
    if (!read || fresh.decode(std::span(reinterpret_cast<const uint8_t*>(read->constData()), size_t(read->size()))) !=
                     Form::Current)
        return false;
    m_rows = std::move(fresh.m_rows);
    m_count = fresh.m_count;
    m_changed = false;
    return true;
}

bool CPopGraRec::SaveChanges(const std::vector<PopUpEntry>& read, const std::vector<PopUpEntry>& edited)
{
    if (read == edited)
        return true;
    if (m_path.empty())
        return false;
    CPopGraRec merged;
    const auto merge = [&](const std::optional<QByteArray>& held) {
        CPopGraRec now;
        if (!held || now.decode(std::span(reinterpret_cast<const uint8_t*>(held->constData()), size_t(held->size()))) ==
                         Form::Unknown) {
            now.m_rows = m_rows;  // nothing readable stored: this station's table under the changes
            now.m_count = m_count;
        }
        const std::vector<PopUpEntry> stored = now.rows();
        // The first row of a point pops up, so the order counts: the rows stand as the window
        // shows them, and what another station did since the window read the table is put over
        // that: rows it removed (that this window kept) go, rows it added go in after the row
        // they follow in the table as stored.
        std::vector<PopUpEntry> otherAdded = stored, otherRemoved = read;
        for (const PopUpEntry& e : read)
            if (auto it = std::find(otherAdded.begin(), otherAdded.end(), e); it != otherAdded.end())
                otherAdded.erase(it);
        for (const PopUpEntry& e : stored)
            if (auto it = std::find(otherRemoved.begin(), otherRemoved.end(), e); it != otherRemoved.end())
                otherRemoved.erase(it);
        std::vector<PopUpEntry> out = edited;
        for (const PopUpEntry& e : otherRemoved)
            if (auto it = std::find(out.begin(), out.end(), e); it != out.end())
                out.erase(it);
        size_t after = 0;  // where the next added row goes: past the last stored row placed
        for (const PopUpEntry& e : stored) {
            const auto added = std::find(otherAdded.begin(), otherAdded.end(), e);
            const auto placed = std::find(out.begin(), out.end(), e);
            if (added != otherAdded.end()) {
                otherAdded.erase(added);
                if (placed != out.end()) {  // the same row added here too
                    after = size_t(placed - out.begin()) + 1;
                    continue;
                }
                out.insert(out.begin() + std::ptrdiff_t(std::min(after, out.size())), e);
                ++after;
            } else if (placed != out.end()) {
                after = size_t(placed - out.begin()) + 1;
            }
        }
        merged = CPopGraRec{};
        for (const PopUpEntry& e : out)
            if (!merged.AddRow(merged.m_count, e))  // refused when the table is full
                break;
        const std::vector<uint8_t> bytes = merged.encode();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    };
    if (!platform::storefile::updateMerged(QFile::decodeName(QByteArray::fromStdString(m_path.string())), merge))
        return false;
    m_rows = std::move(merged.m_rows);
    m_count = merged.m_count;
    m_changed = false;
    return true;
}

bool CPopGraRec::Save()
{
    if (m_path.empty())
        return false;
    const std::vector<uint8_t> bytes = encode();
    if (!platform::storefile::replace(QFile::decodeName(QByteArray::fromStdString(m_path.string())),
                                      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))))
        return false;
    m_changed = false;
    return true;
}

}  // namespace plan
