// The pop-up table's file: read by length, converted or reset, always written whole through a
// temporary file renamed into place.
#include "monitor/plan/PopupTable.h"

#include "core/DataFolder.h"

#include "platform/AtomicFile.h"
#include "platform/StoreFile.h"

#include <QFile>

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
