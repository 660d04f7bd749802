/*
 * Reads the names of users 0 to count - 1 in one pass, from the profile table in SQL mode and
 * otherwise from the users file. The list starts full of empty names and each row or record
 * overwrites its own position, so the index is the user's address and a user without data keeps an
 * empty name.
 */
#include "attendance/ui/UserNameList.h"

#include "users/UserRecord.h"
#include "users/UserStore.h"

#include "core/CClientApp.h"
#include "core/OdbcSession.h"

#include "platform/StoreFile.h"

#include <algorithm>

namespace attendance {

QStringList userNames(CClientApp& app, int count)
{
    UserStore store = UserStore::forApp(app);
    count = std::clamp(count, 0, store.capacity());
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names << QString();
    if (count == 0)
        return names;
    if (store.sqlMode()) {
        SqlStatement q(app.odbc(),
                       QStringLiteral("SELECT `ADDR_of_CTL`,`NAME_FIRST`,`NAME_LAST` FROM `Tbl_users_profile` "
                                      "WHERE `ADDR_of_CTL` < ?;"));
        q.bindInt(count);
        if (q.execute())
            while (q.next()) {
                const int64_t a = q.integer(0).value_or(-1);
                // A NULL address arrives as -1 and is dropped; the upper bound protects the index.
                if (a >= 0 && a < count)
                    names[int(a)] = q.text(1).value_or(QString()) + q.text(2).value_or(QString());
            }
        return names;
    }
    // The file as far as it goes: a user past its end has no name.
    const QString file = store.usersFile();
    const QByteArray all = platform::storefile::readAt(file, 0, int64_t(count) * int64_t(UserRecord::kSize));
    if (all.isEmpty()) {
        if (const int refused = platform::storefile::otherKind(file))
            platform::storefile::tellNotOpened(file, refused);
        return names;
    }
    constexpr qsizetype kRec = qsizetype(UserRecord::kSize);
    // Only whole records count: a file ending inside record 7 fills names 0 to 6.
    for (int a = 0; a < count && (qsizetype(a) + 1) * kRec <= all.size(); ++a) {
        const char* p = all.constData() + qsizetype(a) * kRec + UserRecord::Name;
        QString n;
        for (int i = 0; i < int(UserRecord::NameChars); ++i) {
            // UTF-16, low byte first. A name filling the field needs no terminator.
            const char16_t u = char16_t(uint8_t(p[2 * i]) | (uint8_t(p[2 * i + 1]) << 8));
            if (!u)
                break;
            n.append(QChar(u));
        }
        names[a] = n;
    }
    return names;
}

}  // namespace attendance
