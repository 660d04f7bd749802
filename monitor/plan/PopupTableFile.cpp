// The pop-up table's file: read by length, converted or reset, always written whole through a
// temporary file renamed into place.
#include "monitor/plan/PopupTable.h"

#include "core/DataFolder.h"

#include "platform/AtomicFile.h"
#include "platform/StoreFile.h"

#include <QFile>

#include <fstream>
#include <system_error>

namespace plan {

bool CPopGraRec::Load(const std::filesystem::path& folder)
{
    m_path = folder / DataFolder::popupTableFile().toStdString();
    std::vector<uint8_t> bytes;
    std::error_code ec;
    const bool exists = std::filesystem::exists(m_path, ec);
    if (exists) {
        // A file we cannot read whole is left alone rather than replaced by an empty table.
        const auto size = std::filesystem::is_regular_file(m_path, ec) ? std::filesystem::file_size(m_path, ec) : 0;
        std::ifstream in(m_path, std::ios::binary);
        bytes.resize(ec ? 0 : size_t(size));
        if (ec || !std::filesystem::is_regular_file(m_path, ec) || !in ||
            !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
            clear();
            return false;
        }
    } else {
        std::filesystem::create_directories(folder, ec);
    }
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
