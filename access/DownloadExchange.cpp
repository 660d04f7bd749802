/*
 * Sends one frame to a controller and repeats it until a reply is accepted or the operator gives
 * up. The list of accepted codes becomes a predicate for a loop that makes one try at a time, and
 * each try is reduced to the reply code or -1. The display supplies the retry question and the
 * stop flag, so the loop has no limit of its own.
 */
#include "access/DownloadExchange.h"

#include "core/CJsonClient.h"
#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QThread>

#include <algorithm>

using namespace platform;

bool DownloadDisplay::retry(const QString& text)
{
    return MessageService::current().show(text, QString(), MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}

void DownloadDisplay::notice(const QString& text)
{
    MessageService::current().show(text, QString(), MB_OK | MB_ICONWARNING);
}

void DownloadDisplay::pause(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

namespace download {

QString failureText(int area, int node) { return res::str(10018) + QString::asprintf(" (%02d:%03d)", area, node); }

int Exchange::once(int area, const Frame& f, bool ext, std::vector<uint8_t>& reply)
{
    reply.assign(CJsonClient::kFrameBufferSize, 0);
    if (m_ui.stopped()) {
        reply.clear();
        return -1;
    }
    size_t len = 0;
    int rc;
    // A reply cut short of its length field fails and closes the link (its tail must never
    // pass for the next reply).
    if (ext) {
        rc = m_link.SendExtFrameWhole(uint8_t(area), uint16_t(f.size()), f.data(), reply.data(), reply.size(), 4, &len);
    } else {
        // The plain form carries its own length in front: a 5-byte frame goes out as 6 bytes, the
        // first being 5. The extended form passes the size separately.
        Frame buf{uint8_t(f.size())};
        buf.insert(buf.end(), f.begin(), f.end());
        rc = m_link.SendFrameWhole(uint8_t(area), uint8_t(f.size()), buf.data(), reply.data(), reply.size(), 3, &len);
    }
    reply.resize(len);
    if (rc != 1)
        return -1;
    return ext ? reply[3] : reply[2];
}

bool Exchange::send(int area, int node, const Frame& f, std::initializer_list<int> codes, std::vector<uint8_t>* out,
                    bool ext)
{
    const std::vector<int> accepted(codes);
    // The code sits one byte later in an extended reply. The size test below comes before the
    // index, so a short reply is simply not accepted.
    const size_t at = ext ? 3 : 2;
    return sendUntil(
        area, node, f,
        [&](const std::vector<uint8_t>& r) {
            return r.size() > at && std::find(accepted.begin(), accepted.end(), int(r[at])) != accepted.end();
        },
        out, ext);
}

bool Exchange::sendUntil(int area, int node, const Frame& f,
                         const std::function<bool(const std::vector<uint8_t>&)>& accept, std::vector<uint8_t>* out,
                         bool ext)
{
    std::vector<uint8_t> reply;
    for (;;) {
        if (once(area, f, ext, reply) >= 0 && accept(reply)) {
            if (out)
                *out = std::move(reply);
            return true;
        }
        // Asking stopped() first spares the operator a retry question after giving up.
        if (m_ui.stopped() || !m_ui.retry(failureText(area, node)))
            return false;
    }
}

}  // namespace download
