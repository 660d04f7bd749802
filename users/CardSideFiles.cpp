#include "users/CardSideFiles.h"

#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QByteArray>

#include <cerrno>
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

bool AntiPassbackMap::setBit(int user, bool on)
{
    if (user < 0 || size_t(user) >= kSize * 8)
        return false;
    const size_t at = size_t(user) / 8;
    const uint8_t mask = uint8_t(1u << (user % 8));
    const auto with = [&](uint8_t held) { return uint8_t(on ? held | mask : held & ~mask); };
    m_b[at] = with(m_b[at]);
    if (m_path.isEmpty())
        return true;
    // The byte is shared with seven other users, whom another station may have ticked since this
    // map was read: only this user's bit of the byte as stored now is changed, and the byte is
    // written only while it still holds what was read (under the file's lock), else read again.
    using namespace platform::storefile;
    for (int round = 0; round < 100; ++round) {
        uint8_t held = 0;
        if (!readAt(m_path, int64_t(at), &held, 1)) {
            if (exists(m_path))
                break;
            // Gone: made again, only while no other station has made it meanwhile (a failure told).
            if (!makeIfMissing(m_path, QByteArray(int(kSize), '\0')))
                return false;
            continue;
        }
        bool declined = false;
        int error = 0;
        const QByteArray patch(1, char(with(held)));
        if (writeAtIf(
                m_path, int64_t(at), patch,
                [held](const QByteArray& now) { return now.size() == 1 && uint8_t(now[0]) == held; }, &declined,
                &error)) {
            m_b[at] = with(held);
            return true;
        }
        if (!declined) {
            tellSaveFailure(m_path, error);
            return false;
        }
    }
    tellSaveFailure(m_path, EIO);
    return false;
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
