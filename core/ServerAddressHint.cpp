#include "core/ServerAddressHint.h"

#include "core/CJsonClient.h"

#include "platform/Registry.h"

QString serverAddressHint(const QString& ip, const QString& port)
{
    // The registry key the numbered texts name is a settings file here: a new operator is told
    // which one, and what was tried, so that the address can be given before the next start.
    return QStringLiteral(
               "\n\nTried DorielServer at %1, port %2. The address is set in %3, section [DorielServer], "
               "values IP and Port (for example IP=s:192.168.1.10 and Port=s:1631).")
        .arg(ip)
        .arg(CJsonClient::clampPort(port))
        .arg(QString::fromStdString(platform::Registry::instance().path().string()));
}
