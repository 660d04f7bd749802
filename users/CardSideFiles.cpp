#include "users/CardSideFiles.h"

#include "platform/StoreFile.h"

#include <QByteArray>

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
    if (platform::storefile::size(path) != int64_t(kSize) || !platform::storefile::readAt(path, 0, m_b.data(), kSize))
        m_b.fill(0);
}

bool SiteTable::save(const QString& path) const
{
    return platform::storefile::replace(path, QByteArray(reinterpret_cast<const char*>(m_b.data()), int(kSize)));
}
