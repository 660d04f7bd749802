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
    // What the window removed and added, each row counted as often as it stands.
    std::vector<PopUpEntry> removed = read, added;
    for (const PopUpEntry& e : edited)
        if (auto it = std::find(removed.begin(), removed.end(), e); it != removed.end())
            removed.erase(it);
        else
            added.push_back(e);
    CPopGraRec merged;
    const auto merge = [&](const std::optional<QByteArray>& held) {
        merged = CPopGraRec{};
        if (!held || merged.decode(std::span(reinterpret_cast<const uint8_t*>(held->constData()),
                                             size_t(held->size()))) == Form::Unknown) {
            merged.m_rows = m_rows;  // nothing readable stored: this station's table under the changes
            merged.m_count = m_count;
        }
        const auto at = [&](const PopUpEntry& e) {
            for (size_t i = 0; i < merged.m_count; ++i)
                if (merged.m_rows[i] == e)
                    return std::optional<size_t>(i);
            return std::optional<size_t>();
        };
        for (size_t k = 0; k < std::max(removed.size(), added.size()); ++k) {
            const std::optional<size_t> old = k < removed.size() ? at(removed[k]) : std::nullopt;
            if (k < added.size() && at(added[k]))
                continue;  // already stored (the same row saved by another station)
            if (k < added.size() && old)
                merged.SetRow(*old, added[k]);
            else if (k < added.size())
                merged.AddRow(merged.m_count, added[k]);  // refused when the table is full
            else if (old)
                merged.DeleteRow(*old);
        }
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
