/*
 * Reads the state of plan symbols and sends the operator's commands to their nodes. PollState
 * picks a status word in the shared table, asks the server for it when it is not loaded or a
 * refresh is due, and takes the symbol's state from it. With background polling one worker thread
 * makes the request, and a later poll on the calling side puts the answer into the table.
 * SendCommand builds a frame by symbol kind and controller model, then updates the table or the
 * symbol's own state when the reply is good. Interphone symbols bypass table and link and use a
 * counter file. The poll counter, the back-off and the worker are shared by all symbols.
 */
#include "monitor/plan/SymbolLink.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/LinkJson.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/StoreFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace plan {

namespace {

constexpr size_t kWords = AreaNodeTable::kPoints;
// A table word with this value makes PollState request it from the server.
constexpr uint32_t kNotLoaded = 0xFFFFFFFFu;

// The three model groups do not overlap, so the order in which they are tested does not matter.
// Models 14, 22, 23 and 24 are in none of them and are tested by number.
bool familyA(int m) { return (m >= 0 && m <= 4) || m == 13; }
bool familyB(int m) { return (m >= 5 && m <= 8) || m == 12 || m == 15 || m == 17 || m == 19; }
bool familyC(int m) { return (m >= 9 && m <= 11) || m == 16 || m == 20 || m == 21; }

// Outputs are numbered from 1, and an output symbol at point 0 stands for output 1. Inputs are
// numbered from 0; doors and reader I/O from 1, so at point 0 they have no state word.
uint32_t output1(const SymbolRecord& s) { return s.point == 0 ? 1 : s.point; }

uint32_t word(const SymbolContext& c, const SymbolRecord& s, size_t k) { return c.table->ioStatus(s.area, s.node, k); }
void setWord(SymbolContext& c, const SymbolRecord& s, size_t k, uint32_t v)
{
    c.table->setIoStatus(s.area, s.node, k, v);
}

struct Reply {
    int result = 0;
    size_t len = 0;
    uint8_t b[64] = {};
    uint8_t code() const { return b[2]; }
};

// The first byte of a frame counts the bytes after it: {4, node, 0x24, d0, d1} is five bytes long.
// It must be changed together with the list. Without a link the result is -1, which every caller
// treats as a failed command.
Reply send(SymbolContext& c, const SymbolRecord& s, std::initializer_list<uint8_t> frame)
{
    uint8_t f[32] = {};
    size_t i = 0;
    for (uint8_t v : frame)
        f[i++] = v;
    Reply r;
    r.result = c.link ? c.link->SendFrameWhole(s.area, f[0], f, r.b, sizeof r.b, 3, &r.len) : -1;
    return r;
}

// The reply code, and every byte the caller then reads (`need`) there.
bool good(const Reply& r, uint8_t code, size_t need = 3) { return r.result == 1 && r.len >= need && r.code() == code; }

// The counter word: 0 for a missing or short file.
bool readCounter(const QString& path, uint32_t& v, bool write, uint32_t clearBit)
{
    uint8_t b[4] = {};
    const int64_t got = platform::storefile::readUpTo(path, 0, b, 4);
    if (got < 0 && !write)
        return false;
    v = got == 4 ? rec::le32(b, 0) : 0;
    if (write) {
        // The word in place (made when missing), on the disk before the symbol shows it.
        v &= ~clearBit;
        // v already has the bit cleared here, so the caller gets the value that was stored, not
        // the one that was read.
        rec::putLe32(b, 0, v);
        if (!platform::storefile::writeAt(path, 0, b, 4, platform::storefile::Missing::Create))
            return false;
    }
    return true;
}

// The state word a poll reads, the range it asks for, and how the state is taken from it.
struct PollPlan {
    bool ok = false;
    size_t word = 0;
    uint16_t start = 0, end = 0;
    std::function<uint32_t(uint32_t)> take;
};

PollPlan pollPlan(const SymbolRecord& s, int model)
{
    PollPlan p;
    const uint32_t pt = s.point;
    // A word beyond the table is refused here, so a large point number cannot lead to a read
    // outside the node's words.
    auto at = [&](size_t w, uint16_t a, uint16_t b, std::function<uint32_t(uint32_t)> f) {
        if (w < kWords) {
            p = {true, w, a, b, std::move(f)};
        }
    };
    auto whole = [](uint32_t v) { return v; };
    switch (s.kind) {
    case DigitalIo:
        // One bit per point in word 19, inverted: a set bit gives state 0 and a clear bit gives 1.
        if (familyA(model))
            at(19, 0, 19, [pt](uint32_t v) { return (v >> (pt % 32)) & 1 ? 0u : 1u; });
        else if (model == 14 || model == 23 || model == 24)
            at(pt / 16, uint16_t(pt / 16), uint16_t(pt / 16), [pt](uint32_t v) { return (v >> (2 * (pt % 16))) & 3; });
        break;
    case Reader:
        if (familyB(model) || familyC(model))
            at(0, 0, 0, whole);
        else if (pt == 0)
            break;
        else if (familyA(model))
            at(pt - 1, 0, 19, whole);
        else if (model == 22)
            at(pt - 1, 0, 17, whole);
        break;
    case Mailbox: {
        if (pt == 0)
            break;
        // Four bits per mailbox, eight to a word, from word 32 on: point 10 is in word 33, shifted
        // down by 4.
        const size_t w = 32 + (pt - 1) / 8;
        at(w, uint16_t(w), uint16_t(w), [pt](uint32_t v) { return (v >> (4 * ((pt - 1) % 8))) & 0xF; });
        break;
    }
    case Elevator: {
        const uint32_t k = output1(s) - 1;
        // One bit per output from word 40 on: output 33 has k = 32, which is bit 0 of word 41.
        const size_t w = 40 + k / 32;
        at(w, uint16_t(w), uint16_t(w), [k](uint32_t v) { return (v >> (k % 32)) & 1; });
        break;
    }
    default: break;
    }
    return p;
}

}  // namespace

uint8_t command::actionCode(uint32_t id)
{
    switch (id) {
    case OffDoorRelay: return 0x83;
    case PulseOn: return 0x84;
    case LatchOn: return 0x82;
    case Arming: return 0x80;
    case Disarm: return 0x81;
    default: return 0;
    }
}

// Rearranges a status byte from a reply into the bit positions of a reader's state word. Bits 0x04
// and 0x80 have no counterpart and are dropped. For example 0x41 becomes 0x20 | 0x04 = 0x24.
uint32_t doorFlags(uint8_t st)
{
    uint32_t f = 0;
    if (st & 0x01)
        f |= 0x20;
    if (st & 0x02)
        f |= 0x100;
    if (st & 0x08)
        f |= 0x80;
    if (st & 0x10)
        f |= 0x08;
    if (st & 0x20)
        f |= 0x10;
    if (st & 0x40)
        f |= 0x04;
    return f;
}

// Node 3 and point 42 give "03S0000042.kca".
QString counterFile(const QString& folder, uint8_t node, uint32_t point)
{
    return DataFolder::join(folder, QString::asprintf("%02dS%07u.kca", node, unsigned(point)));
}

// One count for all symbols, so the forced refresh in PollState moves around the plan instead of
// running per symbol.
int& pollCounter()
{
    static int counter = 0;
    return counter;
}

PollBackoff& pollBackoff()
{
    static PollBackoff backoff;
    return backoff;
}

QString serverSilentText() { return QStringLiteral("DorielServer does not answer !"); }

namespace {

// The background polls' worker: one thread for the whole run (the link keeps a reply per
// thread), one request at a time.
class PollWorker {
public:
    struct Job {
        CJsonClient* link;
        QString login;
        int area;
        uint8_t node;
        uint16_t start, end;
    };
    ~PollWorker() { finish(); }
    bool busy()
    {
        std::lock_guard l(m_mutex);
        return m_job.has_value() || m_running;
    }
    // The thread starts with the first job, and starts again after finish has joined it. A job
    // still waiting would be replaced, so pollRequest asks busy first.
    void post(Job job)
    {
        std::lock_guard l(m_mutex);
        if (!m_thread.joinable()) {
            m_stop = false;
            m_thread = std::thread([this] { loop(); });
        }
        m_job = std::move(job);
        m_wake.notify_one();
    }
    // The answer of a finished request: false while none is waiting.
    bool take(bool& ok, Json::Value& reply)
    {
        std::lock_guard l(m_mutex);
        if (!m_finished)
            return false;
        m_finished = false;
        ok = m_ok;
        reply.swap(m_reply);
        return true;
    }
    // Makes way for an operator's command by ending the request under way. m_brokenOff tells loop
    // to throw the answer away, so a cancelled request is not counted as a silent server. If
    // giveUp ends the wait early, the flag stays set and the late answer is still dropped.
    void breakOff(const std::function<bool()>& giveUp)
    {
        std::unique_lock l(m_mutex);
        if (!m_running)
            return;
        m_brokenOff = true;
        while (m_running && !(giveUp && giveUp())) {
            CJsonClient* link = m_link;
            // The mutex is released around the cancel because the worker needs it to clear
            // m_running.
            l.unlock();
            link->cancelExchange();
            l.lock();
            m_done.wait_for(l, std::chrono::milliseconds(20), [this] { return !m_running; });
        }
    }
    void finish()
    {
        std::unique_lock l(m_mutex);
        m_stop = true;
        m_job.reset();
        m_wake.notify_one();
        // A request waiting on a silent server is broken off, not waited for: closing a plan
        // never holds the window for the link's time-out. The cancel is repeated until it
        // lands, since the worker may be between its send and its read.
        while (m_running) {
            CJsonClient* link = m_link;
            l.unlock();
            link->cancelExchange();
            l.lock();
            m_done.wait_for(l, std::chrono::milliseconds(20), [this] { return !m_running; });
        }
        // The worker has to take the mutex to leave loop, so joining with it held would never
        // return.
        l.unlock();
        if (m_thread.joinable())
            m_thread.join();
        l.lock();
        // What a broken-off request answered says nothing of the server.
        m_finished = false;
        m_reply = Json::Value();
    }

private:
    void loop()
    {
        // Lives as long as the thread, so no background request brings up the address dialog.
        CJsonClient::NoPrompt quiet;
        std::unique_lock l(m_mutex);
        for (;;) {
            m_wake.wait(l, [this] { return m_stop || m_job.has_value(); });
            if (m_stop)
                return;
            const Job job = std::move(*m_job);
            m_job.reset();
            m_running = true;
            m_link = job.link;
            // The exchange runs without the mutex; busy, take and breakOff therefore never wait
            // for the network.
            l.unlock();
            const bool ok = job.link->GetPointRange(job.login, job.area, job.node, job.start, job.end);
            // The reply must be fetched on this thread, because the link keeps one per thread. It
            // is handed over through m_reply.
            Json::Value reply = ok ? job.link->reply() : Json::Value();
            l.lock();
            m_running = false;
            if (m_brokenOff) {
                // Broken off for the operator's command: nothing learnt of the server.
                m_brokenOff = false;
                m_done.notify_all();
                continue;
            }
            m_finished = true;
            m_ok = ok;
            m_reply.swap(reply);
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    CJsonClient* m_link = nullptr;  // the link of the request under way
    std::thread m_thread;
    std::optional<Job> m_job;
    bool m_running = false, m_finished = false, m_ok = false, m_stop = false, m_brokenOff = false;
    Json::Value m_reply;
};

PollWorker& pollWorker()
{
    static PollWorker worker;
    return worker;
}

// Keeps the back-off: the first failure sets kFirstMs, each further one doubles the delay up to
// kLongestMs, and one answer resets it to 0. The log gets a line only when the server falls silent
// or comes back, not for each failed poll.
void noteAnswer(bool ok)
{
    PollBackoff& b = pollBackoff();
    if (ok) {
        if (b.silent())
            platform::logLine("plans", QStringLiteral("the server answers the polls again"));
        b.delayMs = 0;
        return;
    }
    if (!b.silent())
        platform::logLine("plans", QStringLiteral("the server does not answer the polls; they wait"));
    b.delayMs = b.silent() ? std::min(b.delayMs * 2, PollBackoff::kLongestMs) : PollBackoff::kFirstMs;
    b.retryAt = platform::Clock::current().tickMs() + b.delayMs;
}

// One poll's request for a node's status words, unless the back-off holds it. A poll never
// raises the address dialog: the operator did not ask for anything.
void pollRequest(const SymbolContext& ctx, const SymbolRecord& s, uint16_t start, uint16_t end)
{
    PollWorker& worker = pollWorker();
    bool ok = false;
    Json::Value reply;
    // An answer is collected before anything else, by whichever symbol polls next, so it may
    // belong to another node. It also has to come before the back-off test, which depends on how
    // that request ended.
    if (worker.take(ok, reply)) {
        if (ok && ctx.table)
            linkjson::ParseTablesInto(reply, *ctx.table);
        noteAnswer(ok);
    }
    if (worker.busy())
        return;
    PollBackoff& b = pollBackoff();
    if (b.silent() && platform::Clock::current().tickMs() < b.retryAt)
        return;
    // In the background the words arrive with a later poll, and the current one goes on with what
    // the table holds. Otherwise the request is made here and blocks until it is answered or
    // fails.
    if (ctx.background) {
        worker.post({ctx.link, ctx.login, s.area, s.node, start, end});
        return;
    }
    {
        CJsonClient::NoPrompt quiet;
        ok = ctx.link->GetPointRange(ctx.login, s.area, s.node, start, end);
    }
    if (ok)
        ctx.link->ParseTables();
    noteAnswer(ok);
}

}  // namespace

void finishBackgroundPolls() { pollWorker().finish(); }

void breakOffBackgroundPoll(const std::function<bool()>& giveUp) { pollWorker().breakOff(giveUp); }

void goodBeep(const SymbolContext& ctx)
{
    if (ctx.beep)
        ctx.beep(3000, 20);
}

// Two tones with half a second between them. Without a pause callback the calling thread sleeps
// for that time.
void errorTune(const SymbolContext& ctx)
{
    if (ctx.beep)
        ctx.beep(1500, 1200);
    if (ctx.pause)
        ctx.pause(500);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (ctx.beep)
        ctx.beep(1000, 500);
}

// Returns the symbol's state and always uses up rt.forced, so a refresh is asked for once and not
// on every following poll.
uint32_t PollState(const SymbolRecord& s, SymbolRuntime& rt, SymbolContext& ctx)
{
    const bool wasForced = rt.lastForced;
    rt.lastForced = false;
    // Every fifth poll is forced and asks the server even though the word is loaded; without this
    // a loaded word would not be requested again by polling. If the fifth falls on the symbol that
    // was forced last time, the turn passes to the next one, so a plan whose symbol count fits the
    // cycle does not keep refreshing the same symbol.
    if (++pollCounter() >= 5) {
        if (wasForced) {
            pollCounter() = 4;  // the next symbol's poll is the fifth
        } else {
            pollCounter() = 0;
            rt.forced = true;
            rt.lastForced = true;
        }
    }
    if (s.kind == Interphone) {
        uint32_t v = 0;
        if (readCounter(counterFile(ctx.serverFolder, s.node, s.point), v, false, 0))
            rt.state = v;
        else
            rt.state = 0;
        // The counter file is read on every poll, so a forced refresh has nothing to add here.
        rt.forced = false;
        return rt.state;
    }
    if (!ctx.table || s.area >= AreaNodeTable::kAreas) {
        rt.forced = false;
        return rt.state;
    }
    const PollPlan p = pollPlan(s, ctx.table->netFamily(s.area, s.node));
    if (p.ok) {
        if ((word(ctx, s, p.word) == kNotLoaded || rt.forced) && ctx.link)
            pollRequest(ctx, s, p.start, p.end);
        rt.state = p.take(word(ctx, s, p.word));
    }
    rt.forced = false;
    return rt.state;
}

// Runs one command and returns the state the symbol should show afterwards. Failures are reported
// by the error tune, not by the return value. For kinds or models without a command the state
// comes back unchanged.
uint32_t SendCommand(const SymbolRecord& s, SymbolRuntime& rt, SymbolContext& ctx, bool write, uint32_t id)
{
    const uint8_t node = s.node;
    const uint8_t action = command::actionCode(id);
    if (s.kind == Interphone) {
        // Sub-kinds past 21 would shift past the word: nothing is cleared then.
        const uint32_t bit = s.watch <= 21 ? 1u << (s.watch + 10) : 0;
        uint32_t v = 0;
        if (readCounter(counterFile(ctx.serverFolder, s.node, s.point), v, write, bit))
            rt.state = v;
        return rt.state;
    }
    if (!ctx.table || s.area >= AreaNodeTable::kAreas)
        return rt.state;
    const int model = ctx.table->netFamily(s.area, node);

    switch (s.kind) {
    case DigitalIo: {
        if (model != 23 && model != 24)
            break;
        if (s.point < 512) {
            errorTune(ctx);
            break;
        }
        // The command is a toggle: 2 is sent when the state is non-zero and 1 when it is zero.
        // Only the low byte of the point goes out, so point 517 is sent as 5. On success rt.state
        // is flipped here and no table word is changed.
        const Reply r = send(ctx, s, {4, node, 0x17, uint8_t(rt.state ? 2 : 1), uint8_t(s.point)});
        if (r.result == 1 && (r.code() & 0xF0) == 0x80) {
            rt.state = rt.state ? 0 : 1;
            goodBeep(ctx);
        } else {
            errorTune(ctx);
        }
        break;
    }
    case Reader: {
        size_t readBack = s.point - size_t(1);  // none at point 0
        if (familyA(model) && s.point >= 1 && s.point <= 16) {
            const Reply r = send(ctx, s, {6, node, 0x23, 0x03, uint8_t(s.point), 0x21, action});
            // Byte 5 holds the status, so at least 6 bytes must have arrived before it is used.
            // The same holds for the other replies that go through doorFlags.
            if (good(r, 3, 6)) {
                setWord(ctx, s, s.point - 1, doorFlags(r.b[5]));
                goodBeep(ctx);
            } else {
                errorTune(ctx);
            }
        } else if (familyA(model) && (s.point == 17 || s.point == 18)) {
            if (id != command::OffDoorRelay && id != command::LatchOn) {
                if (ctx.notice)
                    ctx.notice(QStringLiteral("No Support !"));
                return rt.state;
            }
            // Point 17 gives 0x10 and point 18 gives 0x20.
            const uint8_t port = uint8_t(0x10 << (s.point - 17));
            const Reply r = send(ctx, s, {6, node, 0x21, uint8_t(id == command::LatchOn ? 1 : 0), 0, 0, port});
            if (good(r, 1)) {
                // The code confirms the command; the port states are taken only when the reply
                // holds them.
                if (r.len >= 8) {
                    const uint32_t w = word(ctx, s, 19);
                    // Replaces bits 0 to 7 with byte 7 and bits 16 to 23 with the high half of
                    // byte 6, placed at bits 20 to 23. The rest of word 19 is kept. With byte 6 =
                    // 0x30, bits 20 and 21 are set.
                    setWord(ctx, s, 19, (w & ~0x00FF00FFu) | r.b[7] | (uint32_t(r.b[6] >> 4) << 20));
                }
                goodBeep(ctx);
            } else {
                errorTune(ctx);
            }
        } else if (familyB(model)) {
            static const std::pair<uint8_t, uint8_t> kData[] = {{0, 2}, {0, 1}, {0, 0}, {1, 1}, {1, 0}};
            if (id < command::OffDoorRelay || id > command::Disarm)
                return rt.state;
            // The pairs are found by the distance from OffDoorRelay, so the ids up to Disarm must
            // stay consecutive and in the order of kData.
            const auto [d0, d1] = kData[id - command::OffDoorRelay];
            const Reply r = send(ctx, s, {4, node, 0x24, d0, d1});
            if (good(r, 1, 6)) {
                setWord(ctx, s, 0, doorFlags(r.b[5]));
                goodBeep(ctx);
            } else {
                errorTune(ctx);
            }
            // These models keep their state in word 0 whatever the point number, as in pollPlan,
            // so the state is read back from there.
            readBack = 0;
        } else if (familyC(model)) {
            const Reply r = send(ctx, s, {3, node, 0x21, action});
            if (good(r, 3, 6)) {
                setWord(ctx, s, 0, doorFlags(r.b[5]));
                goodBeep(ctx);
            } else {
                errorTune(ctx);
            }
            readBack = 0;
        } else if (model == 22 && ctx.table->ctlCode(s.area, node) == 0xC5 && s.point >= 1 && s.point <= 16) {
            const Reply r = send(ctx, s,
                                 {10, node, 0x30, uint8_t(s.point <= 8 ? 1 : 2), 0x01, 0x00, 0x00, 0x03,
                                  uint8_t(s.point), 0x21, action});
            if (good(r, 3, 6)) {
                setWord(ctx, s, s.point - 1, doorFlags(r.b[5]));
                goodBeep(ctx);
            } else {
                errorTune(ctx);
            }
        } else if (model == 22 && s.point >= 17 && s.point - 1 < kWords) {
            const Reply r = send(ctx, s, {4, node, 0x21, action, uint8_t(s.point - 17)});
            if (good(r, 3, 11)) {
                // One reply describes both word 16 and word 17, so both are rebuilt whichever
                // point was commanded. Bits 0 and 1 of a belong to word 16, bits 2 and 3 to word
                // 17. The tests on t are inverted, and its 0x80 bit counts for both words. For
                // example a = 0x01, t = 0x80, u = 0x02 gives w16 = 0x104 and w17 = 0x0C.
                const uint8_t a = r.b[5], t = r.b[6], u = r.b[10];
                uint32_t w16 = 0, w17 = 0;
                w16 |= (a & 1) ? 0x100 : 0;
                w16 |= (a & 2) ? 0x20 : 0;
                w16 |= (t & 1) ? 0 : 4;
                w16 |= (t & 0x80) ? 0 : 0x80;
                w16 |= (u & 1) ? 8 : 0;
                w17 |= (a & 4) ? 0x100 : 0;
                w17 |= (a & 8) ? 0x20 : 0;
                w17 |= (t & 0x10) ? 0 : 4;
                w17 |= (t & 0x80) ? 0 : 0x80;
                w17 |= (u & 2) ? 8 : 0;
                setWord(ctx, s, 16, w16);
                setWord(ctx, s, 17, w17);
                // A longer reply also carries a status byte for each of the words 0 to 15, in
                // bytes 12 to 27, which is why 28 bytes must be there.
                if (r.b[0] >= 29 && r.len >= 28)
                    for (size_t i = 0; i < 16; ++i)
                        setWord(ctx, s, i, doorFlags(r.b[12 + i]));
                goodBeep(ctx);
            } else {
                errorTune(ctx);
            }
        } else {
            return rt.state;
        }
        // Also reached after a failed command. The table was not changed then, so the symbol shows
        // the last state known there.
        if (readBack < kWords)
            rt.state = word(ctx, s, readBack);
        break;
    }
    case Mailbox: {
        // No state is changed here; a mailbox shows the effect once a poll has read its word
        // again.
        const Reply r = send(ctx, s, {4, node, 0x21, 0x90, uint8_t(s.point)});
        if (good(r, 3))
            goodBeep(ctx);
        else
            errorTune(ctx);
        break;
    }
    case Elevator: {
        const uint32_t pt = output1(s), k = pt - 1;
        const size_t w = 40 + k / 32;
        if (w >= kWords)
            break;
        const uint32_t bit = 1u << (k % 32);
        // The command is chosen from the table's bit and not from rt.state, so it follows the last
        // word loaded for the node.
        const bool on = word(ctx, s, w) & bit;
        Reply r;
        if (familyA(model)) {
            if (pt > 16) {
                errorTune(ctx);
                break;
            }
            r = send(ctx, s, {6, node, 0x23, 0x03, uint8_t(pt), 0x21, action});
        } else if (familyB(model)) {
            errorTune(ctx);
            break;
        } else if (familyC(model) || model == 22) {
            if (k >= 64)
                break;  // past the eight mask bytes
            uint8_t mask[8] = {};
            // Switching on sends the output's bit: output 10 has k = 9, which is mask[1] = 0x02.
            // To switch off, family C gets an all-zero mask, while model 22 gets the same bit with
            // 0x02 as the last byte.
            if (model == 22 || !on)
                mask[k / 8] = uint8_t(1u << (k % 8));
            const uint8_t last = model == 22 && on ? 0x02 : 0x00;
            r = send(ctx, s,
                     {13, node, 0x21, 0x91, mask[0], mask[1], mask[2], mask[3], mask[4], mask[5], mask[6], mask[7],
                      0x00, last});
        } else {
            break;
        }
        if (good(r, 3)) {
            // The bit is flipped in the table at once so the symbol changes without waiting for a
            // poll; the server is then asked for the same word.
            const uint32_t v = word(ctx, s, w) ^ bit;
            setWord(ctx, s, w, v);
            rt.state = (v & bit) ? 1 : 0;
            if (ctx.link)
                ctx.link->GetIoStatus(ctx.login, s.area, node, uint16_t(w), uint16_t(w));
            goodBeep(ctx);
        } else {
            errorTune(ctx);
        }
        break;
    }
    default: break;
    }
    return rt.state;
}

}  // namespace plan
