#pragma once
// The start-up exchange with the server: its information, then every area's tables, names
// and status words, into the area/node table. The logic is apart from the wait window so it
// runs the same with a window, with a recorder in tests, or unattended.
#include <QString>

class CJsonClient;
class AreaNodeTable;
struct ServerInfo;

// The login text every request of the client carries.
QString ServerLogin();

// The wait window: created before the exchange, told its texts, destroyed after it.
class OpenServerProgress {
public:
    virtual ~OpenServerProgress() = default;
    virtual void setText(const QString& text) = 0;
};

struct OpenServerResult {
    bool ok = false;
    QString message;  // the reason when not ok
};

// Runs the exchange; `progress` may be null. Shows nothing itself.
OpenServerResult RunOpenServer(CJsonClient& link, AreaNodeTable& table, ServerInfo& info, const QString& ip,
                               const QString& port, OpenServerProgress* progress);
