#pragma once
// The USB desk card reader: two handles of the one device (configuration and reading), a
// feature report once after opening, then a thread that turns input reports into cards.
// Each card goes to the card callback (the editor queues it to its own thread) and sounds
// a 2,500 Hz tone of 100 ms.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

struct ReaderEntryPoints {
    void* openFirst = nullptr;
    void* openNext = nullptr;
    void* close = nullptr;
    void* setFeature = nullptr;
    void* getFeature = nullptr;
    void* exists = nullptr;
};

// The card text of the reports: 0x02 starts a text, 0x03 ends it, other bytes are its
// characters (at most 31 kept). The text is read as up to 16 hexadecimal digits.
class CardTextCollector {
public:
    static constexpr size_t kMaxChars = 31;
    using CardFn = std::function<void(uint16_t site, uint16_t card)>;

    // One input report: byte 0 the report number, byte 1 the count, then the data.
    void feed(const uint8_t* report, size_t length, const CardFn& onCard);
    // The card of a text; false when it starts with no hex digit.
    static bool parse(const std::string& text, uint64_t& value);
    const std::string& pending() const { return m_text; }

private:
    std::string m_text;
};

class CardReader {
public:
    static constexpr unsigned kVendorId = 0x04D9;
    static constexpr unsigned kProductId = 0xB564;
    static constexpr size_t kReportSize = 33;
    static constexpr int kPollMs = 100;

    using CardFn = CardTextCollector::CardFn;
    using ToneFn = std::function<void(int hz, int ms)>;

    CardReader() = default;
    ~CardReader() { stop(); }
    CardReader(const CardReader&) = delete;
    CardReader& operator=(const CardReader&) = delete;

    // Opens both handles and starts the thread; false (and nothing started) without the
    // library or the device.
    bool start(const ReaderEntryPoints& lib, CardFn onCard, ToneFn tone);
    // Ends the thread (within one poll) and closes both handles.
    void stop();
    bool running() const { return m_thread.joinable(); }

    // The feature report sent after opening: 9,600 baud, 8 data bits.
    static const uint8_t* featureReport();
    static constexpr int kFeatureLength = 9;

private:
    void run(std::stop_token st);

    ReaderEntryPoints m_lib;
    int m_config = -1, m_read = -1;
    CardFn m_onCard;
    ToneFn m_tone;
    CardTextCollector m_collector;
    std::jthread m_thread;
};
