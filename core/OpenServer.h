#pragma once
// The start-up exchange with the server: its information, then every area's tables, names
// and status words, into the area/node table. The logic is apart from the wait window so it
// runs the same with a window, with a recorder in tests, or unattended.
#include <QString>

#include <functional>

class CJsonClient;
class AreaNodeTable;
struct ServerInfo;

// The login text every request of the client carries.
QString ServerLogin();

struct OpenServerResult {
    bool ok = false;
    QString message;         // the reason when not ok
    bool cancelled = false;  // the operator stopped it (nothing to show)
};

// The wait window: created before the exchange, told its texts, destroyed after it.
class OpenServerProgress {
public:
    virtual ~OpenServerProgress() = default;
    // May be called from the thread that run() puts the exchange on.
    virtual void setText(const QString& text) = 0;
    // True once the operator asked to stop; the exchange stops before its next request, and a
    // request that fails after it was cancelled, not failed.
    virtual bool cancelled() const { return false; }
    // Runs the exchange and returns its result; a window may run it on a worker thread and
    // keep its own thread (and the operator's other windows) going meanwhile. `stop` breaks off
    // the request under way when the operator cancels.
    virtual OpenServerResult run(const std::function<OpenServerResult()>& exchange, std::function<void()> stop)
    {
        (void)stop;
        return exchange();
    }
};

// Runs the exchange; `progress` may be null. Shows nothing itself.
OpenServerResult RunOpenServer(CJsonClient& link, AreaNodeTable& table, ServerInfo& info, const QString& ip,
                               const QString& port, OpenServerProgress* progress);
