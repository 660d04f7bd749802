#include "users/CardSideFiles.h"

#include "platform/StoreFile.h"

#include <QByteArray>

#include <cstring>

void AntiPassbackMap::open(const QString& path)
{
    m_path = path;
    m_b.fill(0);
    const int64_t len = platform::storefile::size(path).value_or(-1);
    if (len == int64_t(kSize) && platform::storefile::readAt(path, 0, m_b.data(), kSize))
        return;
    m_b.fill(0);
    platform::storefile::reset(path, QByteArray(int(kSize), '\0'));
}

bool AntiPassbackMap::bit(int user) const
{
    if (user < 0 || size_t(user) >= kSize * 8)
        return false;
    return (m_b[size_t(user) / 8] >> (user % 8)) & 1;
}

void AntiPassbackMap::setBit(int user, bool on)
{
    if (user < 0 || size_t(user) >= kSize * 8)
        return;
    uint8_t& b = m_b[size_t(user) / 8];
    b = uint8_t(on ? b | (1u << (user % 8)) : b & ~(1u << (user % 8)));
    if (!m_path.isEmpty())
        platform::storefile::writeAt(m_path, user / 8, &b, 1, platform::storefile::Missing::Create);
}

bool AntiPassbackMap::flush() const
{
    return !m_path.isEmpty() &&
           platform::storefile::writeAt(m_path, 0, m_b.data(), kSize, platform::storefile::Missing::Create);
}

void SiteTable::load(const QString& path)
{
    m_b.fill(0);
    const auto b = platform::storefile::readMarked(path, m_mark);
    if (b && b->size() == qsizetype(kSize))
        std::memcpy(m_b.data(), b->constData(), kSize);
    m_read = m_b;
    m_path = path;
}

bool SiteTable::save(const QString& path)
{
    using namespace platform::storefile;
    const QByteArray bytes(reinterpret_cast<const char*>(m_b.data()), int(kSize));
    if (path != m_path || !m_mark.taken())
        return replace(path, bytes);
    if (m_b == m_read) {
        // Nothing of this table's own to keep: what was written since stays, unasked.
        int error = 0;
        switch (replaceIfUnchanged(path, bytes, m_mark, nullptr, &error)) {
        case Replaced::Saved: m_mark = ReadMark::of(bytes); return true;
        case Replaced::Changed: return true;
        case Replaced::Failed: tellSaveFailure(path, error); return false;
        }
    }
    const SaveChoice choice = replaceGuarded(path, bytes, m_mark);
    if (choice == SaveChoice::Reload)
        load(path);
    return choice == SaveChoice::Saved;
}
