/*
 * Keeps each user's anti-passback state in two bit maps and talks to one controller to write, read
 * and reset those states and to read its configuration. Frames are built per model, with a first
 * byte that counts the bytes after it. They all go through exchange, which accepts a reply only
 * with the expected code and enough bytes, so callers can index into it up to the length they
 * asked for. area, node, model and lot must be set before a call, since the frames are built from
 * them.
 */
#include "access/AntiPassMap.h"

#include "platform/Bytes.h"
#include "platform/MessageService.h"
#include "res/Resources.h"

#include <algorithm>

AntiPassMap::State AntiPassMap::state(int u) const
{
    if (u < 0 || u >= kUsers)
        return Unknown;
    // User 13 is bit 5 (0x20) of byte 1 in both maps.
    const uint8_t bit = uint8_t(1u << (u % 8));
    // The unknown bit is tested first and outweighs the inside bit, which is why a fresh map with
    // both maps full of ones reads as Unknown.
    if (unknown[size_t(u / 8)] & bit)
        return Unknown;
    return inside[size_t(u / 8)] & bit ? Inside : Outside;
}

void AntiPassMap::setState(int u, State s)
{
    if (u < 0 || u >= kUsers)
        return;
    const uint8_t bit = uint8_t(1u << (u % 8));
    uint8_t& in = inside[size_t(u / 8)];
    uint8_t& un = unknown[size_t(u / 8)];
    in = s == Inside ? uint8_t(in | bit) : uint8_t(in & ~bit);
    // Both bits are rewritten on each call, so no trace of the former state remains: Unknown
    // clears the inside bit, and Inside or Outside clears the unknown bit.
    un = s == Unknown ? uint8_t(un | bit) : uint8_t(un & ~bit);
}

// wait may be empty and is tested before use; send is called without a test and so must be set.
AntiPassLink::AntiPassLink(Send send, Wait wait) : m_send(std::move(send)), m_wait(std::move(wait)) {}

void AntiPassLink::error() { platform::MessageBox(res::str(10027), QString(), platform::MB_OK); }

bool AntiPassLink::exchange(const std::vector<uint8_t>& frame, int code, std::vector<uint8_t>& reply, size_t minLength)
{
    reply.assign(512, 0);
    size_t len = 0;
    const int rc = m_send(uint8_t(area), frame.data(), reply.data(), reply.size(), &len);
    // At least three bytes are required whatever the caller asks for, because the code is read
    // from reply[2].
    if (rc != 1 || len < std::max<size_t>(3, minLength) || reply[2] != code)
        return false;
    reply.resize(len);
    return true;
}

// Multi-byte numbers go high byte first: user 14999 (0x3A97) is sent as 0x3A, 0x97, with a leading
// 0 for model 22. An empty frame tells the caller that the model has none.
std::vector<uint8_t> AntiPassLink::writeFrame(int u, AntiPassMap::State s) const
{
    if (model == 13)
        return {6, uint8_t(node), 0x2E, uint8_t(u >> 8), uint8_t(u), uint8_t(s), uint8_t(lot)};
    if (model == 22)
        return {7, uint8_t(node), 0x8A, 0x01, uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u), uint8_t(s)};
    return {};
}

std::vector<uint8_t> AntiPassLink::readFrame(int b, int count, int flag) const
{
    if (model == 22)
        return {9,          uint8_t(node),       0x8A,           0x00,         uint8_t(b >> 16), uint8_t(b >> 8),
                uint8_t(b), uint8_t(count >> 8), uint8_t(count), uint8_t(flag)};
    if (model == 13)
        return {7, uint8_t(node), 0x1A, uint8_t(b >> 8), uint8_t(b), uint8_t(count), uint8_t(flag), uint8_t(lot)};
    return {};
}

int AntiPassLink::SetUserAntiState(int user, AntiPassMap::State state)
{
    const auto f = writeFrame(user, state);
    if (f.empty())
        return 1;
    std::vector<uint8_t> reply;
    // The two models confirm a write with different reply codes, 1 for model 13 and 4 for model
    // 22.
    if (!exchange(f, model == 13 ? 1 : 4, reply)) {
        error();
        return 0;
    }
    return 1;
}

bool AntiPassLink::ReadAntiStates(int first, int last, AntiPassMap& map)
{
    if (!served(model))
        return true;
    const int b = first / 8;
    const int count = (last / 8 - first / 8) * 8 + 1;
    // The map bytes start one byte later in the replies of model 13 than in those of model 22.
    const size_t dataAt = model == 22 ? 3 : 4;
    for (int done = 0; done < count; done += 200) {
        // A piece of at most 200 fits the single count byte of model 13's frame and, with the
        // bytes before the data, the 512-byte reply buffer.
        const int piece = std::min(200, count - done);
        // Each piece is read twice, flag 0 for the inside map and flag 1 for the unknown map.
        // After a failure the pieces already copied stay in the map, so it can then hold a mix of
        // old and new bytes.
        for (int flag = 0; flag < 2; ++flag) {
            std::vector<uint8_t> reply;
            if (!exchange(readFrame(b + done, piece, flag), 3, reply, dataAt + size_t(piece))) {
                error();
                return false;
            }
            auto& dst = flag == 0 ? map.inside : map.unknown;
            // Bytes beyond the map's end are dropped.
            const int at = b + done;
            // At byte 1800, a piece of 200 has only 1875 - 1800 = 75 bytes copied.
            const int n = std::clamp(AntiPassMap::kBytes - at, 0, piece);
            std::copy_n(reply.begin() + long(dataAt), n, dst.begin() + at);
            if (m_wait)
                m_wait(model == 22 && flag == 1 ? 10 : 300);
        }
    }
    return true;
}

bool AntiPassLink::Reset(int first, int last)
{
    std::vector<uint8_t> reply;
    // Stays true for a model without a reset frame, so nothing is sent and the call counts as
    // done.
    bool ok = true;
    if (model == 13)
        ok = exchange({2, uint8_t(node), 0x27}, 1, reply);
    else if (model == 22)
        ok = exchange({8, uint8_t(node), 0x86, 0x01, uint8_t(first >> 8), uint8_t(first), uint8_t(last >> 8),
                       uint8_t(last), 0x01},
                      4, reply);
    if (!ok)
        error();
    return ok;
}

bool AntiPassLink::ReadConfig(Config& out)
{
    // Filled only from replies that hold every byte read; a failed read leaves the defaults.
    out = Config{};
    Config c;
    std::vector<uint8_t> reply;
    if (model == 13) {
        // 28 bytes are needed because the kind is read from reply[27]; the 16 door bytes are 8 to
        // 23.
        if (!exchange({2, uint8_t(node), 0x12}, 3, reply, 28) || reply[4] != 3) {
            error();
            return false;
        }
        std::copy_n(reply.begin() + 8, 16, c.doors.begin());
        c.kind = reply[27];
        // A car-park controller's reply also holds the 16 lots' counts (up to byte 73).
        if (!exchange({2, uint8_t(node), 0x14}, 3, reply, c.carPark() ? 74 : 8)) {
            error();
            return false;
        }
        c.space = rec::be16(reply.data(), 4);
        c.inside = rec::be16(reply.data(), 6);
        if (c.carPark())
            for (int k = 0; k < 16; ++k) {
                c.lotSpace[size_t(k)] = rec::be16(reply.data(), size_t(10 + 2 * k));
                c.lotInside[size_t(k)] = rec::be16(reply.data(), size_t(42 + 2 * k));
            }
        out = c;
        return true;
    }
    if (model == 22) {
        if (!exchange({2, uint8_t(node), 0x24}, 3, reply, 16)) {
            error();
            return false;
        }
        c.subType = reply[15];
        c.kind = reply[14];
        // Only this sub-type is asked for its door bytes; for the others doors stays all zero. A
        // failure here shows the firmware text in place of the general error box.
        if (c.subType == 0xC5) {
            if (!exchange({3, uint8_t(node), 0x12, 0x05}, 3, reply, 20)) {
                platform::MessageBox(QStringLiteral("Update F/W to Version 3.7 build 161027 or later, Please !"),
                                     QString(), platform::MB_OK);
                return false;
            }
            std::copy_n(reply.begin() + 4, 16, c.doors.begin());
        }
        out = c;
        return true;
    }
    return true;
}
