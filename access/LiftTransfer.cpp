/*
 * Moves lift floor rights between the table and the lift controllers, directly or through a via
 * controller. For each target the layout is settled first, because it clamps the address range and
 * gives the base address and record width that the frames are built from. The frame for the model
 * is then sent until its reply is accepted or the operator cancels, and read data is copied back
 * into the table. Writes go to every filled lift slot in turn, while reads take the first slot
 * only. A completed range transfer also stores its final start and end in the settings.
 */
#include "access/LiftTransfer.h"

#include "core/PassThrough.h"

#include "core/SettingsKeys.h"

#include "platform/MessageService.h"
#include "platform/Sound.h"
#include "res/Resources.h"

#include <algorithm>

namespace lift {

namespace {

const QString kFirstNull = QStringLiteral("First Controller cannot be NULL !");
const QString kNotSupported = QStringLiteral("No supported for this Controller !");
const QString kOverRange = QStringLiteral("User Address Over Range for this Controller !");
const QString kRefusedText = QStringLiteral("Lift function on KX162E is no supported !");

bool in(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// User 10 at base 0x2500 gives 0x2528, sent as 25 28. The highest slot of the 0x6800 layout, user
// 3,071, lies at 0x97FC, so 16 bits are enough.
void putAddress16(Frame& f, uint32_t base, int user)
{
    // High byte of base + 4u, low byte of 4u + base: the 16-bit address of the user's slot.
    const uint32_t a = base + 4u * uint32_t(user);
    f.push_back(uint8_t((a >> 8) & 0xFF));
    f.push_back(uint8_t(a & 0xFF));
}

// High byte first: 0x00012345 goes out as 00 01 23 45.
void putBe32(Frame& f, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        f.push_back(uint8_t((v >> s) & 0xFF));
}

void beep() { platform::Beep(3000, 200); }

}  // namespace

// More users mean fewer floors each. 16,384 users with 64 floors and 32,768 users with 32 floors
// both take 1,048,576 bits; above that a user has 16 floors. Up to 16,384 the capacity is rounded
// up to that number, whatever was configured.
LiftMemoryLayout largeTable(int u)
{
    LiftMemoryLayout l;
    l.base = kLargeBase;
    l.usersPerFrame = 16;
    if (u > 32768) {
        l.capacity = u;
        l.floorsPerUser = 16;
    } else if (u < 16385) {
        l.capacity = 16384;
        l.floorsPerUser = 64;
    } else {
        l.capacity = u;
        l.floorsPerUser = 32;
    }
    return l;
}

// Only the refused model yields no layout; a model not listed gets the 1,024-user one. Base 0 goes
// with the models whose frames carry the user number (0x47 and 0x48) instead of a memory address.
std::optional<LiftMemoryLayout> layoutForModel(int model, int userCapacity)
{
    if (model == kRefusedModel)
        return std::nullopt;
    if (in(model, {18, 22}))
        return largeTable(userCapacity);
    LiftMemoryLayout l;
    if (in(model, {5, 15, 17, 19, 6}))
        l = {5000, 0, 32, 16};
    else if (in(model, {7, 12}))
        l = {15000, 0, 32, 16};
    else if (model == 9)
        l = {630, 0x1600, 32, 8};
    else if (model == 20)
        l = {3072, 0x6800, 32, 8};
    else
        l = {1024, 0x2500, 32, 8};
    return l;
}

// On a via route the layout follows the chosen capacity row, not the target's model. Row 1 and
// unknown rows share the default.
LiftMemoryLayout layoutForRow(int row, int viaModel, int userCapacity)
{
    switch (row) {
    case 0: return {630, 0x1600, 32, 8};
    case 2: return {3072, 0x6800, 32, 8};
    case 3: {
        LiftMemoryLayout l = largeTable(userCapacity);
        // A large table moves 16 users a frame only through the bus model; through other via
        // controllers the frame is halved to 8.
        l.usersPerFrame = viaModel == passthrough::kBusModel ? 16 : 8;
        return l;
    }
    default: return {1024, 0x2500, 32, 8};
    }
}

// The rows must stay in the order layoutForRow uses, or the capacity shown would not be the one
// applied.
QString capacityRowText(int row, int userCapacity)
{
    switch (row) {
    case 0: return QStringLiteral("  630 (KX150H)");
    case 1: return QStringLiteral(" 1024 (KX162Hv3)");
    case 2: return QStringLiteral(" 3072 (KX165H3K)");
    default: return QString::asprintf("%05d (EV5)", userCapacity);
    }
}

// The count is a single byte. The layouts sent this way carry 8 users of 4 bytes, so it reaches 32
// at most.
Frame write20(uint8_t node, uint32_t base, int user, const uint8_t* data, int n)
{
    Frame f{node, 0x20};
    putAddress16(f, base, user);
    f.push_back(uint8_t(n));
    f.insert(f.end(), data, data + n);
    return f;
}

Frame read12(uint8_t node, uint32_t base, int user, int n)
{
    Frame f{node, 0x12};
    putAddress16(f, base, user);
    f.push_back(uint8_t(n));
    return f;
}

// Large tables need the 32-bit address and a two-byte count, high byte first: 16 users of 8 bytes
// are 128 bytes, sent as 00 80.
Frame writeA5(uint8_t node, uint32_t address, const uint8_t* data, int n)
{
    Frame f{node, 0xA5};
    putBe32(f, address);
    f.push_back(uint8_t(n >> 8));
    f.push_back(uint8_t(n & 0xFF));
    f.insert(f.end(), data, data + n);
    return f;
}

Frame readA4(uint8_t node, uint32_t address, int n)
{
    Frame f{node, 0xA4};
    putBe32(f, address);
    f.push_back(uint8_t(n >> 8));
    f.push_back(uint8_t(n & 0xFF));
    return f;
}

// Carries the user number itself, high byte first: user 300 is 01 2C. A full frame of 16 users at
// 8 bytes gives a count of 128, which still fits its byte.
Frame write47(uint8_t node, int user, const uint8_t* data, int n)
{
    Frame f{node, 0x47, uint8_t(user >> 8), uint8_t(user & 0xFF), uint8_t(n)};
    f.insert(f.end(), data, data + n);
    return f;
}

Frame read48(uint8_t node, int user, int n)
{
    return {node, 0x48, uint8_t(user >> 8), uint8_t(user & 0xFF), uint8_t(n)};
}

LiftTransfer::LiftTransfer(Send send, ModelOf modelOf, int userCapacity)
    : m_send(std::move(send)), m_modelOf(std::move(modelOf)), m_userCapacity(userCapacity)
{}

// Narrows `start` and `end` in place, so the caller's loop must use the values as they are after
// this call. On a via route the model recorded is that of the via controller, which the wrapping
// of the frame needs later.
LiftTransfer::Check LiftTransfer::CheckLiftSupport(const Route& route, int slot, uint32_t& start, uint32_t& end) const
{
    Check c;
    const int target = int(route.lifts[size_t(slot)]);
    int d = 8;
    if (route.via) {
        const int viaModel = m_modelOf(route.area, route.viaNode);
        c.model = viaModel;
        c.layout = layoutForRow(route.capacityRow, viaModel, m_userCapacity);
        d = viaModel == passthrough::kBusModel && route.capacityRow >= 1 ? 16 : 8;
    } else {
        c.model = m_modelOf(route.area, target);
        const auto l = layoutForModel(c.model, m_userCapacity);
        if (!l) {
            platform::AfxMessageBox(kRefusedText);
            return c;
        }
        c.layout = *l;
        d = c.model == 9 ? 8 : 16;
    }
    c.supported = true;
    // The last address the controller and the table both hold.
    const uint32_t last = uint32_t(std::min(c.layout.capacity, FloorMaskTable::kUsers) - 1);
    // The end is clamped first and the start then against the clamped end, so the unsigned
    // difference below cannot wrap. With 1,024 users, 2000-5000 becomes 1023-1023, a single
    // address.
    if (end > last)
        end = last;
    if (start > end)
        start = end;
    c.progressMaximum = int((end - start + 1) / uint32_t(d));
    return c;
}

// For the refused model the operator has already seen its own message from CheckLiftSupport; this
// adds the general one.
bool LiftTransfer::refused(const Check& c) const
{
    if (c.supported)
        return false;
    platform::AfxMessageBox(kNotSupported);
    return true;
}

// Builds the write for `c` users from `u` on. An empty frame means that the model has no write
// command here, and callers must test for it before sending.
Frame LiftTransfer::writeFrame(const Route& route, const Check& check, int target, const FloorMaskTable& table, int u,
                               int c, bool one) const
{
    const int b = check.layout.bytesPerUser();
    std::vector<uint8_t> data;
    // Collects the first bytes of consecutive records, so 4 bytes carry floors 1-32. record()
    // gives null outside the table, so the callers must have bounded u + c - 1 beforehand.
    auto take = [&](int bytes) {
        data.clear();
        for (int i = 0; i < c; ++i) {
            const uint8_t* r = table.record(u + i);
            data.insert(data.end(), r, r + bytes);
        }
    };
    const uint8_t t = uint8_t(target);
    if (route.via) {
        Frame inner;
        // Row 3 addresses the large table by record width: with 4 bytes a user, user 100 lies at
        // base + 400. The other rows use the 16-bit form with its fixed step of 4.
        if (route.capacityRow == 3) {
            take(b);
            inner = writeA5(t, check.layout.base + uint32_t(b) * uint32_t(u), data.data(), int(data.size()));
        } else {
            take(4);
            inner = write20(t, check.layout.base, u, data.data(), int(data.size()));
        }
        return passthrough::wrapFor(uint8_t(route.viaNode), check.model, inner);
    }
    const int m = check.model;
    if (in(m, {5, 6, 7, 12, 15, 17, 19})) {
        // The layout's record width is not used here: a range sends 8 bytes a user, and a single
        // write sends 4 for models 5, 15, 17 and 19.
        take(one && in(m, {5, 15, 17, 19}) ? 4 : 8);
        return write47(t, u, data.data(), int(data.size()));
    }
    if (in(m, {9, 10, 11, 16, 20})) {
        take(4);
        return write20(t, check.layout.base, u, data.data(), int(data.size()));
    }
    if (in(m, {18, 22})) {
        take(b);
        return writeA5(t, check.layout.base + uint32_t(b) * uint32_t(u), data.data(), int(data.size()));
    }
    return {};
}

// `bytesPerUser` tells the caller how to cut up the reply and how long it must be, so it has to
// match the count asked for in each branch. Models without a branch of their own fall through to
// the 0x12 read, even where writeFrame has no form.
Frame LiftTransfer::readFrame(const Route& route, const Check& check, int target, int u, int c, bool one,
                              int& bytesPerUser) const
{
    const int b = check.layout.bytesPerUser();
    const uint8_t t = uint8_t(target);
    if (route.via) {
        Frame inner;
        if (route.capacityRow == 3) {
            bytesPerUser = b;
            // A single read asks for 8 bytes whatever the width. With 2-byte records these run
            // into the following users, and copyReply takes only the first 2.
            inner = readA4(t, check.layout.base + uint32_t(b) * uint32_t(u), one ? 8 : b * c);
        } else {
            bytesPerUser = 4;
            inner = read12(t, check.layout.base, u, 4 * c);
        }
        return passthrough::wrapFor(uint8_t(route.viaNode), check.model, inner);
    }
    const int m = check.model;
    if (in(m, {5, 15, 17, 19})) {
        bytesPerUser = 4;
        return read48(t, u, 4 * c);
    }
    if (in(m, {6, 7, 12})) {
        bytesPerUser = 8;
        return read48(t, u, 8 * c);
    }
    if (in(m, {18, 22})) {
        bytesPerUser = b;
        return readA4(t, check.layout.base + uint32_t(b) * uint32_t(u), b * c);
    }
    bytesPerUser = 4;
    return read12(t, check.layout.base, u, 4 * c);
}

// Repeats the same bytes until the reply is accepted or the operator cancels. A link error, a
// short reply and an unexpected code all lead to the same question.
bool LiftTransfer::exchange(const Route& route, int target, Op op, const Frame& frame, std::vector<uint8_t>& reply,
                            size_t minLength) const
{
    const bool read = op == Op::ReadRange || op == Op::ReadOne;
    std::vector<uint8_t> buf(1 + frame.size());
    buf[0] = uint8_t(frame.size());
    std::copy(frame.begin(), frame.end(), buf.begin() + 1);
    for (;;) {
        // Each try starts from a zeroed buffer of full size, so nothing of an earlier reply
        // remains in it.
        reply.assign(300, 0);
        size_t len = 0;
        const int rc = m_send(uint8_t(route.area), buf.data(), reply.data(), reply.size(), &len);
        // At least 3 bytes are required even when the caller asks for none, because the code is
        // read at index 2.
        if (rc == 1 && len >= std::max<size_t>(3, minLength)) {
            const int code = reply[2];
            // Reads accept codes 2 and 3, writes 1 and 4; a write on a via route also accepts 3.
            const bool ok = read ? (code == 2 || code == 3) : (code == 1 || code == 4 || (route.via && code == 3));
            if (ok) {
                reply.resize(len);
                return true;
            }
        }
        QString text = res::str(10018);
        if (route.via)
            text += QString::asprintf("Via(%03d) to %02d\n", route.viaNode, target);
        else if (op == Op::WriteRange)
            text += QString::asprintf(" Direct to %02d\n", target);
        else
            text += QString::asprintf("Direct to %02d\n", target);
        if (platform::AfxMessageBox(text, platform::MB_RETRYCANCEL) != platform::IDRETRY)
            return false;
    }
}

namespace {

// Copies a read reply's data (from byte 4) into records u .. u + c - 1; false when the reply
// is too short to hold them.
bool copyReply(const std::vector<uint8_t>& reply, FloorMaskTable& table, int u, int c, int bytesPerUser)
{
    // Eight users of 4 bytes need a reply of 36 bytes.
    if (reply.size() < size_t(4 + c * bytesPerUser))
        return false;
    // With 4 bytes a user only floors 1-32 are replaced, and the upper half of the record keeps
    // what it held.
    for (int i = 0; i < c; ++i)
        if (uint8_t* r = table.record(u + i))
            std::copy_n(reply.begin() + 4 + i * bytesPerUser, std::min(bytesPerUser, FloorMaskTable::kRecordSize), r);
    return true;
}

}  // namespace

// Stops at the first slot that is refused, has no write form or is cancelled; slots before it have
// already been written, and the settings are then not stored.
LiftTransfer::Result LiftTransfer::WriteRange(const Route& route, const FloorMaskTable& table, uint32_t& start,
                                              uint32_t& end)
{
    for (int slot = 0; slot < floorfiles::kLiftSlots; ++slot) {
        const int target = int(route.lifts[size_t(slot)]);
        if (target == 0)
            continue;
        const Check check = CheckLiftSupport(route, slot, start, end);
        if (refused(check))
            return Result::Refused;
        if (m_progress.reset)
            m_progress.reset(check.progressMaximum);
        // Addresses 0-19 at 16 a frame go out as 16 users and then 4. `end` is inclusive, hence
        // the + 1 in the count.
        for (uint32_t u = start; u <= end;) {
            const int c = int(std::min<uint32_t>(end - u + 1, uint32_t(check.layout.usersPerFrame)));
            const Frame f = writeFrame(route, check, target, table, int(u), c, false);
            if (f.empty())
                return Result::NoWriteForm;
            std::vector<uint8_t> reply;
            if (!exchange(route, target, Op::WriteRange, f, reply))
                return Result::Cancelled;
            if (m_progress.step)
                m_progress.step();
            u += uint32_t(c);
        }
    }
    if (m_progress.reset)
        m_progress.reset(0);
    settings::kCardLoopStart.set(int(start));
    settings::kCardLoopEnd.set(int(end));
    beep();
    return Result::Done;
}

// Chunks are copied into the table as they arrive, so a cancelled read leaves those already
// received in place.
LiftTransfer::Result LiftTransfer::ReadRange(const Route& route, FloorMaskTable& table, uint32_t& start, uint32_t& end)
{
    const int target = int(route.lifts[0]);
    if (target == 0) {
        platform::AfxMessageBox(kFirstNull);
        return Result::NoController;
    }
    const Check check = CheckLiftSupport(route, 0, start, end);
    if (refused(check))
        return Result::Refused;
    if (m_progress.reset)
        m_progress.reset(check.progressMaximum);
    for (uint32_t u = start; u <= end;) {
        const int c = int(std::min<uint32_t>(end - u + 1, uint32_t(check.layout.usersPerFrame)));
        int b = 4;
        const Frame f = readFrame(route, check, target, int(u), c, false, b);
        std::vector<uint8_t> reply;
        // A reply too short for the data asked counts as a failed exchange.
        if (!exchange(route, target, Op::ReadRange, f, reply, size_t(4 + c * b)))
            return Result::Cancelled;
        // The result needs no test: exchange has already insisted on 4 + c * b bytes.
        copyReply(reply, table, int(u), c, b);
        if (m_progress.step)
            m_progress.step();
        u += uint32_t(c);
    }
    if (m_progress.reset)
        m_progress.reset(0);
    beep();
    settings::kCardLoopStart.set(int(start));
    settings::kCardLoopEnd.set(int(end));
    return Result::Done;
}

LiftTransfer::Result LiftTransfer::ReadOne(const Route& route, FloorMaskTable& table, int& user)
{
    const int target = int(route.lifts[0]);
    if (target == 0) {
        platform::AfxMessageBox(kFirstNull);
        return Result::NoController;
    }
    // The range 0-0 is a dummy: only the layout is wanted, and the user is checked against it
    // below.
    uint32_t s = 0, e = 0;
    const Check check = CheckLiftSupport(route, 0, s, e);
    if (refused(check))
        return Result::Refused;
    if (user < 0 || user >= std::min(check.layout.capacity, FloorMaskTable::kUsers)) {
        platform::AfxMessageBox(kOverRange);
        // An address out of range does not end the read: it goes on with user 1, and the caller
        // sees the change through the reference.
        user = 1;
    }
    // Clearing first removes floors that a narrow reply would not cover. After a cancelled
    // exchange the record stays empty.
    table.clearRecord(user);
    int b = 4;
    const Frame f = readFrame(route, check, target, user, 1, true, b);
    std::vector<uint8_t> reply;
    if (!exchange(route, target, Op::ReadOne, f, reply, size_t(4 + b)))
        return Result::Cancelled;
    copyReply(reply, table, user, 1, b);
    beep();
    return Result::Done;
}

// The first slot must be filled although the loop itself passes over empty ones.
LiftTransfer::Result LiftTransfer::WriteOne(const Route& route, const FloorMaskTable& table, int user)
{
    if (route.lifts[0] == 0) {
        platform::AfxMessageBox(kFirstNull);
        return Result::NoController;
    }
    for (int slot = 0; slot < floorfiles::kLiftSlots; ++slot) {
        const int target = int(route.lifts[size_t(slot)]);
        if (target == 0)
            continue;
        // Each slot's own layout: one controller's base address means nothing to another model.
        uint32_t s = 0, e = 0;
        const Check check = CheckLiftSupport(route, slot, s, e);
        if (refused(check))
            return Result::Refused;
        // Checked slot by slot, so earlier slots may already be written when a smaller controller
        // stops the call: user 2,000 fits model 20 with 3,072 users but not model 9 with 630.
        if (user < 0 || user >= std::min(check.layout.capacity, FloorMaskTable::kUsers)) {
            platform::AfxMessageBox(kOverRange);
            return Result::OverRange;
        }
        const Frame f = writeFrame(route, check, target, table, user, 1, true);
        if (f.empty())
            return Result::NoWriteForm;
        std::vector<uint8_t> reply;
        if (!exchange(route, target, Op::WriteOne, f, reply))
            return Result::Cancelled;
    }
    beep();
    return Result::Done;
}

}  // namespace lift
