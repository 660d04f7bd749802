/*
 * Only a successful connection writes the address to the core state and the settings. The link is
 * dropped before the first question, so a cancel there returns false without reconnecting.
 */
#include "core/ControllerPolling.h"
#include "core/CoreState.h"

#include "core/CClientApp.h"
#include "core/SettingsKeys.h"

int clampServerPort(const QString& text)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    // Both bounds are accepted: 1023 stays, 1022 becomes the default, as does empty text.
    if (!ok || v < 1023 || v > 65535)
        return settings::kDefaultServerPort;
    return int(v);
}

bool StartControllerPolling(CClientApp& app, const PollingLinkOps& ops)
{
    ops.disconnect();
    ClientCoreState& core = coreState(app);
    QString ip = core.serverIp;
    QString port = core.serverPort;
    if (!ops.askAddress(ip, port))
        return false;
    // A cancelled command keeps the address that worked before, not the one that failed.
    const QString oldIp = core.serverIp;
    const QString oldPort = core.serverPort;
    for (;;) {
        const int p = clampServerPort(port);
        if (ops.connect(ip, p)) {
            core.serverIp = ip;
            // Stores the port actually used, which may differ from the text entered.
            core.serverPort = QString::number(p);
            settings::kServerIp.set(ip);
            settings::kServerPort.set(core.serverPort);
            // The address stays saved even when this returns false.
            return ops.openServer();
        }
        if (!ops.askAddress(ip, port)) {
            core.serverIp = oldIp;
            core.serverPort = oldPort;
            return false;
        }
    }
}
