/*
 * Reads card numbers from a HID card reader and hands them to a callback. Starting opens the
 * device twice through the supplied library, once for settings and once for reading, sends the
 * feature report and begins a thread that polls, reads and feeds reports to the collector. The
 * collector joins text across reports and calls back at its end mark, so callbacks run on the
 * reader's thread. Stopping ends that thread before the handles are closed.
 */
#include "users/CardReader.h"

#include "users/HidApiFunctions.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lower-case letters are refused like any other character.
    return -1;
}

}  // namespace

// Takes up to 16 leading hex digits, as many as fit 64 bits, and ignores what follows them. Text
// that starts with no digit gives false and 0.
bool CardTextCollector::parse(const std::string& text, uint64_t& value)
{
    value = 0;
    size_t i = 0;
    for (; i < text.size() && i < 16; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            break;
        value = (value << 4) | uint64_t(d);
    }
    return i > 0;
}

void CardTextCollector::feed(const uint8_t* report, size_t length, const CardFn& onCard)
{
    if (length < 2)
        return;
    // The count byte is bounded by the report's size and by what was read.
    size_t n = report[1];
    // A count byte of 200 in a read of 10 bytes gives at most 10 - 2 = 8. The subtraction relies
    // on the length check above.
    n = std::min<size_t>({n, CardReader::kReportSize - 2, length - 2});
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = report[2 + i];
        if (b == 0x02) {
            m_text.clear();
        } else if (b == 0x03) {
            uint64_t v = 0;
            // The text 12AB0034 gives 0x12AB and 0x0034; digits above these eight are dropped.
            if (parse(m_text, v) && onCard)
                onCard(uint16_t(v >> 16), uint16_t(v));
            m_text.clear();
        } else if (m_text.size() < kMaxChars) {
            m_text.push_back(char(b));
        }
    }
}

const uint8_t* CardReader::featureReport()
{
    static const uint8_t report[kFeatureLength] = {0x01, 0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
    return report;
}

bool CardReader::start(const ReaderEntryPoints& lib, CardFn onCard, ToneFn tone)
{
    stop();
    if (!lib.openFirst || !lib.close || !lib.setFeature)
        return false;
    auto open = reinterpret_cast<OpenHIDDeviceFn>(lib.openFirst);
    auto close = reinterpret_cast<CloseHIDDeviceFn>(lib.close);
    const int config = open(kVendorId, kProductId, 0, 0, 0);
    const int read = open(kVendorId, kProductId, 0, 0, 1);
    if (config < 0 || read < 0) {
        if (config >= 0)
            close(config);
        if (read >= 0)
            close(read);
        return false;
    }
    // Set before the thread starts, since run uses these members without a lock.
    m_lib = lib;
    m_config = config;
    m_read = read;
    m_onCard = std::move(onCard);
    m_tone = std::move(tone);
    uint8_t report[kFeatureLength];
    std::copy(featureReport(), featureReport() + kFeatureLength, report);
    reinterpret_cast<FeatureFn>(lib.setFeature)(m_config, report, kFeatureLength);
    m_thread = std::jthread([this](std::stop_token st) { run(st); });
    return true;
}

// The join comes before the closing, so that run cannot be polling a closed handle. It must not be
// called from the card callback, which runs on the thread being joined.
void CardReader::stop()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    if (m_lib.close) {
        auto close = reinterpret_cast<CloseHIDDeviceFn>(m_lib.close);
        if (m_config >= 0)
            close(m_config);
        if (m_read >= 0)
            close(m_read);
    }
    m_config = m_read = -1;
    m_lib = {};
}

void CardReader::run(std::stop_token st)
{
    uint8_t report[kReportSize];
    const CardFn deliver = [this](uint16_t site, uint16_t card) {
        m_onCard(site, card);
        if (m_tone)
            m_tone(2500, 100);
    };
    while (!st.stop_requested()) {
        pollfd p{m_read, POLLIN, 0};
        // The time-out bounds how long a stop request waits to be seen.
        const int r = ::poll(&p, 1, kPollMs);
        if (r == 0 || (r < 0 && errno == EINTR))
            continue;
        // A hang-up with data still waiting does not end the loop yet, so the last reports are
        // read.
        if (r < 0 || (p.revents & (POLLNVAL | POLLERR)) || ((p.revents & POLLHUP) && !(p.revents & POLLIN)))
            return;  // the device is gone
        const ssize_t n = ::read(m_read, report, sizeof report);
        if (n == 0)
            return;  // end of the device
        if (n < 0) {
            // These errors end the thread. Others are retried, after a pause unless the read was
            // interrupted or had nothing to give.
            if (errno == ENODEV || errno == EBADF || errno == EIO)
                return;
            if (errno != EINTR && errno != EAGAIN)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        m_collector.feed(report, size_t(n), deliver);
    }
}
