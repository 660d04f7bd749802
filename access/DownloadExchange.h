#pragma once
// What the download engines share: the display they report to (current line, progress bar,
// questions, pauses) and the exchange of one frame until the controller accepts it.
// Engines never touch widgets: the dialog implements DownloadDisplay on its own thread.
#include "access/DownloadTables.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

class CJsonClient;

class DownloadDisplay {
public:
    virtual ~DownloadDisplay() = default;
    // The current line and the progress bar inside one controller.
    virtual void setLine(const QString&) {}
    virtual void setRange(int /*low*/, int /*high*/) {}
    virtual void setPos(int) {}
    virtual void step() {}
    // Retry/Cancel: true for Retry. The default asks through the message service.
    virtual bool retry(const QString& text);
    // A box with OK only.
    virtual void notice(const QString& text);
    // Paces the controller; the default sleeps.
    virtual void pause(int ms);
    // One line of "DownloadLog.txt" (nothing by default).
    virtual void log(int /*area*/, int /*node*/, const QString&) {}
    // True once the operator has given the download up: no frame goes out any more.
    virtual bool stopped() const { return false; }
};

namespace download {

using Frame = std::vector<uint8_t>;

// "Communication error while download" with the controller's area and node.
QString failureText(int area, int node);

class Exchange {
public:
    Exchange(CJsonClient& link, DownloadDisplay& ui) : m_link(link), m_ui(ui) {}

    // One try: the reply code, or -1 when nothing usable came back. A reply shorter than its
    // own length byte is cut: the link is closed so its tail never passes for the next reply.
    // `reply` holds the reply as the link hands it back (plain: length byte first, code at 2;
    // extended: two header bytes first, code at 3).
    int once(int area, const Frame& f, bool ext, std::vector<uint8_t>& reply);
    // Sends the same bytes until a reply carries one of `codes`; false when the operator
    // cancels.
    bool send(int area, int node, const Frame& f, std::initializer_list<int> codes,
              std::vector<uint8_t>* reply = nullptr, bool ext = false);

    // The same, until `accept` takes the reply.
    bool sendUntil(int area, int node, const Frame& f, const std::function<bool(const std::vector<uint8_t>&)>& accept,
                   std::vector<uint8_t>* reply = nullptr, bool ext = false);

    CJsonClient& link() { return m_link; }
    DownloadDisplay& ui() { return m_ui; }

private:
    CJsonClient& m_link;
    DownloadDisplay& m_ui;
};

}  // namespace download
