#include "core/ControllerPolling.h"

#include "core/CClientApp.h"
#include "core/SettingsKeys.h"

int clampServerPort(const QString& text)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 1023 || v > 65535)
        return settings::kDefaultServerPort;
    return int(v);
}

bool StartControllerPolling(CClientApp& app, const PollingLinkOps& ops)
{
    ops.disconnect();
    QString ip = app.serverIp;
    QString port = app.serverPort;
    if (!ops.askAddress(ip, port))
        return false;
    // A cancelled command keeps the address that worked before, not the one that failed.
    const QString oldIp = app.serverIp;
    const QString oldPort = app.serverPort;
    for (;;) {
        const int p = clampServerPort(port);
        if (ops.connect(ip, p)) {
            app.serverIp = ip;
            app.serverPort = QString::number(p);
            settings::kServerIp.set(ip);
            settings::kServerPort.set(app.serverPort);
            return ops.openServer();
        }
        if (!ops.askAddress(ip, port)) {
            app.serverIp = oldIp;
            app.serverPort = oldPort;
            return false;
        }
    }
}
