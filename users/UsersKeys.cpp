/*
 * Unpacks a key struct into the platform layer's profile calls; an integer key brings its own
 * default, a text key has none to pass on.
 */
#include "users/UsersKeys.h"

#include "platform/Registry.h"

namespace users::keys {

int read(const IntKey& k)
{
    return platform::GetProfileInt(QLatin1String(k.section), QLatin1String(k.name), k.defaultValue);
}

QString read(const TextKey& k) { return platform::GetProfileString(QLatin1String(k.section), QLatin1String(k.name)); }

void write(const TextKey& k, const QString& value)
{
    platform::WriteProfileString(QLatin1String(k.section), QLatin1String(k.name), value);
}

}  // namespace users::keys
