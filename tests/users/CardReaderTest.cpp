// The desk reader thread against the test reader library: reports in, cards and tones out.
#include "tests/users/FakeReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint16_t, uint16_t>> cards;
    std::vector<std::pair<int, int>> tones;
    CardReader::CardFn card()
    {
        return [this](uint16_t s, uint16_t c) {
            std::lock_guard l(m);
            cards.emplace_back(s, c);
            cv.notify_all();
        };
    }
    CardReader::ToneFn tone()
    {
        return [this](int hz, int ms) {
            std::lock_guard l(m);
            tones.emplace_back(hz, ms);
        };
    }
    // Waits for n cards (the thread may take its time under the sanitizers).
    bool waitCards(size_t n)
    {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return cards.size() >= n; });
    }
};

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(CardReader, ReportsBecomeCardsWithATone)
{
    FakeReader lib;
    ASSERT_TRUE(lib.h) << ::dlerror();
    Sink sink;
    CardReader reader;
    ASSERT_TRUE(reader.start(lib.points, sink.card(), sink.tone()));
    unsigned char feature[16] = {};
    ASSERT_EQ(lib.feature(feature, sizeof feature), 9);
    EXPECT_EQ(std::vector<uint8_t>(feature, feature + 9), (std::vector<uint8_t>{0x01, 0x80, 0x25, 0, 0, 0, 0, 0x08, 0}));

    using T = FakeReader;
    // One report; a text over two reports; a text cut at a non-hex character; a text with
    // no hex digit, which stores nothing; a count byte beyond the report.
    ASSERT_TRUE(lib.send(cat(cat({0x02}, T::text("0001E240")), {0x03})));
    ASSERT_TRUE(lib.send(cat({0x02}, T::text("00"))));
    ASSERT_TRUE(lib.send(cat(T::text("01E240"), {0x03})));
    ASSERT_TRUE(lib.send(cat(cat({0x02}, T::text("12G4")), {0x03})));
    ASSERT_TRUE(lib.send(cat(cat({0x02}, T::text("G12")), {0x03})));
    ASSERT_TRUE(lib.send(cat(cat({0x02}, T::text("00020003")), {0x03}), 250));
    ASSERT_TRUE(sink.waitCards(4));
    reader.stop();
    EXPECT_EQ(sink.cards, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 0xE240}, {1, 0xE240}, {0, 0x12}, {2, 3}}));
    EXPECT_EQ(sink.tones, (std::vector<std::pair<int, int>>(4, {2500, 100})));
    EXPECT_EQ(lib.openCount(), 0);
}

TEST(CardReader, CollectorKeepsThirtyOneCharacters)
{
    CardTextCollector c;
    std::vector<std::pair<uint16_t, uint16_t>> cards;
    auto on = [&](uint16_t s, uint16_t k) { cards.emplace_back(s, k); };
    std::vector<uint8_t> r(33, 0);
    r[1] = 21;
    r[2] = 0x02;
    for (int i = 0; i < 20; ++i)
        r[3 + i] = uint8_t("0123456789ABCDEF"[i % 16]);
    c.feed(r.data(), r.size(), on);
    c.feed(r.data() + 0, 2, on);  // a report of only a header
    r[2] = '7';
    r[1] = 20;
    c.feed(r.data(), r.size(), on);
    EXPECT_EQ(c.pending().size(), 31u);
    EXPECT_EQ(c.pending().substr(0, 21), "0123456789ABCDEF01237");
    uint64_t v = 0;
    ASSERT_TRUE(CardTextCollector::parse(c.pending(), v));
    EXPECT_EQ(v, 0x0123456789ABCDEFull);
    EXPECT_TRUE(cards.empty());
}

TEST(CardReader, AVanishedDeviceEndsTheThreadAndStopJoins)
{
    FakeReader lib;
    ASSERT_TRUE(lib.h);
    Sink sink;
    CardReader reader;
    ASSERT_TRUE(reader.start(lib.points, sink.card(), sink.tone()));
    lib.vanish();
    reader.stop();  // returns: the thread ended or was asked to
    EXPECT_FALSE(reader.running());
    EXPECT_EQ(lib.openCount(), 0);
    // Stopped while waiting for a report: it returns within one poll.
    ASSERT_TRUE(reader.start(lib.points, sink.card(), sink.tone()));
    reader.stop();
    EXPECT_FALSE(reader.running());
    EXPECT_TRUE(sink.cards.empty());
}

TEST(CardReader, NoLibraryOrNoDeviceStartsNothing)
{
    Sink sink;
    CardReader reader;
    EXPECT_FALSE(reader.start(ReaderEntryPoints{}, sink.card(), sink.tone()));
    for (int fail : {0, 1}) {
        FakeReader lib(fail);
        ASSERT_TRUE(lib.h);
        EXPECT_FALSE(reader.start(lib.points, sink.card(), sink.tone())) << fail;
        EXPECT_FALSE(reader.running());
        EXPECT_EQ(lib.openCount(), 0) << "the handle that opened is closed again";
    }
}
