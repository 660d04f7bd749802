#pragma once
// "Start Controller Polling": drop the link, confirm the server address with the operator,
// reconnect to it (asking again after a failed connection) and reload the server's
// information and tables. The link's own operations are passed in, so the command goes
// through the link's methods and lock and never touches its socket directly.
#include <QString>

#include <functional>

class CClientApp;

struct PollingLinkOps {
    std::function<void()> disconnect;
    // Shows the server-address dialog with ip/port; false when the operator cancels.
    std::function<bool(QString& ip, QString& port)> askAddress;
    // Connects the link to ip:port (5 s), then sets its time-out to 22 s; false on failure.
    std::function<bool(const QString& ip, int port)> connect;
    // The server's information and tables, with the wait cursor.
    std::function<bool()> openServer;
};

// A port outside 1023..65535 (or not a number) becomes the default port.
int clampServerPort(const QString& text);

// Returns true when the link is connected again and the tables were asked for.
bool StartControllerPolling(CClientApp& app, const PollingLinkOps& ops);
