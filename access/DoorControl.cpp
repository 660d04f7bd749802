/*
 * Builds the byte frames that command and query door controllers and decodes their replies. The
 * model number from the node table selects a family, which decides the frame layout and the reply
 * bits that mean armed, released and open. Frames go out through exchange, which repeats one until
 * an acceptable reply arrives or the operation is given up. SendDoorCommand returns 0 for a
 * refusal and for a cancel alike, so AllOnline tells them apart by m_cancelled. The sub-type that
 * ReadControllerStatus stores in the node table later decides how SendDoorCommand and AllOnline
 * address a model 22 controller.
 */
#include "access/DoorControl.h"

#include "core/PassThrough.h"

#include "core/AreaNodeTable.h"

#include "platform/Bytes.h"
#include "platform/MessageService.h"
#include "res/Resources.h"

#include <algorithm>

namespace {

bool in(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }
const QString kNoV3 = QStringLiteral("No Support For this Controller !\n( Only for V3 Serial )");
// Compared with the node table's controller code. A match means that readers 1 to 16 are addressed
// one by one behind the controller.
constexpr uint8_t kBusSubType = 0xC5;

// For replies whose code byte carries no verdict here: the link result and the reply length alone
// decide.
bool anyCode(int) { return true; }
bool code3(int c) { return c == 3; }

}  // namespace

// Family None only means that SendDoorCommand refuses the model. Models 5 to 8 fall there, yet
// ReadControllerStatus still lists them and RunFreeDoor serves 5 and 7, so those two methods keep
// model lists of their own. A model added here may need adding there and in AllOnline too.
DoorControl::Group DoorControl::groupOf(int model)
{
    if (in(model, {0, 1, 2, 3, 4, 13}))
        return Group::A;
    if (in(model, {9, 10, 11, 16, 18, 20, 21}))
        return Group::B;
    if (in(model, {12, 15, 17, 19}))
        return Group::T;
    if (model == 22)
        return Group::M;
    return Group::None;
}

// The latch flag matters only for Open: 0x82 latched, 0x84 otherwise. Read and unknown actions
// give 0, which the status frames carry as their code. Family T and the WG ports of family A do
// not use this code.
uint8_t DoorControl::actionCode(int action, bool latch)
{
    switch (action) {
    case Arm: return 0x80;
    case Disarm: return 0x81;
    case Open: return latch ? 0x82 : 0x84;
    case Close: return 0x83;
    default: return 0;
    }
}

// The node table is held by reference, so it must outlive this object.
DoorControl::DoorControl(Send send, AreaNodeTable& nodes, DoorName doorName)
    : m_send(std::move(send)), m_nodes(nodes), m_doorName(std::move(doorName))
{}

bool DoorControl::exchange(int area, const std::vector<uint8_t>& frame, const std::function<bool(int)>& accept,
                           const QString& text, std::vector<uint8_t>& reply, size_t need)
{
    for (;;) {
        // Asked before each send, including a resend after Retry, so that no frame leaves once the
        // stop holds.
        if (m_stop && m_stop()) {
            m_cancelled = true;
            return false;
        }
        // Refilled for each try, so bytes of a failed reply cannot be read as part of the next
        // one.
        reply.assign(300, 0);
        size_t len = 0;
        // No frame size is passed, so the first byte of the frame must equal the number of bytes
        // after it: {3, n, 0x21, code} is four bytes long and starts with 3.
        const int rc = m_send(uint8_t(area), frame.data(), reply.data(), reply.size(), &len);
        // At least three bytes are required whatever the caller asks, because reply[2] is the code
        // being judged. Callers pass their highest index plus one as need, so a short reply is
        // retried rather than decoded as zeros.
        if (rc == 1 && len >= std::max<size_t>(3, need) && accept(reply[2])) {
            reply.resize(len);
            return true;
        }
        // The stop is asked again because it may have come during the send; the operator then gets
        // no Retry question for a command already given up.
        if ((m_stop && m_stop()) ||
            platform::AfxMessageBox(res::str(10018) + text, platform::MB_RETRYCANCEL) != platform::IDRETRY) {
            m_cancelled = true;
            return false;
        }
    }
}

// The three flags are independent bits: 0x51 sets all of them, while 0x11 means armed and open but
// not released.
void DoorControl::statusFromReaderByte(uint8_t b)
{
    m_status.armed = b & 0x10;
    m_status.released = b & 0x40;
    m_status.doorOpen = b & 0x01;
}

int DoorControl::readerOfItem(int item, const QString& text)
{
    if (item == 0)
        return kWg1;
    if (item == 1)
        return kWg2;
    int n = 0, digits = 0;
    // Takes at most two digits, so "07:Lobby" gives 7. The limit of 128 is needed because isDigit
    // also accepts digits of other scripts, for which subtracting '0' would give a wrong number.
    // Text without a leading digit gives 0, which is no valid port.
    while (digits < 2 && digits < text.size() && text[digits].isDigit() && text[digits].unicode() < 128) {
        n = n * 10 + (text[digits].unicode() - '0');
        ++digits;
    }
    return n;
}

int DoorControl::SendDoorCommand(int action, int area, int node, int port, bool latch)
{
    // The family is looked up for the node given on each call, so one object can serve controllers
    // of different models in turn.
    const int model = m_nodes.netFamily(size_t(area), size_t(node));
    const uint8_t code = actionCode(action, latch);
    const uint8_t n = uint8_t(node);
    std::vector<uint8_t> r;
    const bool read = action == Read;
    switch (groupOf(model)) {
    case Group::A:
        if (port >= 1 && port <= 16) {
            // A read needs six bytes because the status is in byte 5; a command only needs the
            // code.
            if (!exchange(area, {6, n, 0x23, 0x03, uint8_t(port), 0x21, code}, anyCode,
                          QString::asprintf(" CTL(%03d):RDR(%02d)\n", node, port), r, read ? 6 : 3))
                return 0;
            if (read)
                statusFromReaderByte(at(r, 5));
        } else if (port == kWg1 || port == kWg2) {
            const QString text = QString::asprintf(port == kWg1 ? " CTL(%03d):WG-1\n" : " CTL(%03d):WG-2\n", node);
            std::vector<uint8_t> f;
            // The WG ports have a frame of their own with a bit mask for the port: 0x10 for port
            // 17 and 0x20 for port 18. Arm and Disarm have no form here and are refused without
            // setting m_cancelled. The latch flag has no effect on these ports.
            if (read)
                f = {2, n, 0x13};
            else if (action == Open || action == Close)
                f = {6, n, 0x21, uint8_t(action == Open ? 1 : 0), 0, 0, uint8_t(0x10 << (port - kWg1))};
            else {
                platform::AfxMessageBox(unsupportedText(), platform::MB_ICONERROR);
                return 0;
            }
            if (!exchange(
                    area, f, [](int c) { return c == 1 || c == 3; }, text, r, read ? 7 : 3))
                return 0;
            // This reply yields only the released flag; armed and doorOpen keep the values of the
            // previous read.
            if (read)
                m_status.released = at(r, 6) & (port == kWg1 ? 0x10 : 0x20);
        } else {
            platform::AfxMessageBox(unsupportedText(), platform::MB_ICONERROR);
            return 0;
        }
        break;
    case Group::B:
        // The port plays no part in this family: the frame addresses the controller as a whole.
        // Model 18 spreads its status over bytes 5, 6 and 10, hence the need of 11 instead of 6.
        if (!exchange(area, {3, n, 0x21, code}, code3, QString::asprintf("CTL: %03d", node), r,
                      read ? (model == 18 ? 11 : 6) : 3))
            return 0;
        if (read) {
            if (model == 18) {
                m_status.armed = at(r, 10) & 0x01;
                m_status.released = at(r, 6) & 0x01;
                m_status.doorOpen = at(r, 5) & 0x08;
            } else {
                statusFromReaderByte(at(r, 5));
            }
        }
        break;
    case Group::T: {
        std::vector<uint8_t> f;
        // The fourth byte chooses between arming (1) and door control (0), and the fifth gives the
        // value: for the door, 0 opens latched, 1 opens without latch and 2 closes.
        switch (action) {
        case Arm: f = {4, n, 0x24, 1, 1}; break;
        case Disarm: f = {4, n, 0x24, 1, 0}; break;
        case Open: f = {4, n, 0x24, 0, uint8_t(latch ? 0 : 1)}; break;
        // Close as the floor-plan door symbol closes these models.
        case Close: f = {4, n, 0x24, 0x00, 0x02}; break;
        default: f = {2, n, 0x3F}; break;
        }
        if (!exchange(area, f, anyCode, QString::asprintf("CTL: %03d", node), r, read ? 5 : 3))
            return 0;
        if (read) {
            m_status.armed = at(r, 4) & 0x10;
            m_status.released = at(r, 4) & 0x20;
            m_status.doorOpen = at(r, 4) & 0x01;
        }
        break;
    }
    case Group::M: {
        // The addressed controller's own sub-type and the reader given: the all-online loops
        // address controllers other than the one chosen in the dialog.
        const bool bus = m_nodes.ctlCode(size_t(area), size_t(node)) == kBusSubType;
        // Decodes the reply held in r, so it may be called only after a successful exchange. The
        // released bit is inverted here: a clear bit means released, unlike in the other families.
        // Port 18 uses its own bits of the same three bytes.
        auto status17or18 = [&](int reader) {
            if (reader == kWg2) {
                m_status.armed = at(r, 10) & 0x02;
                m_status.released = !(at(r, 6) & 0x10);
                m_status.doorOpen = at(r, 5) & 0x08;
            } else {
                m_status.armed = at(r, 10) & 0x01;
                m_status.released = !(at(r, 6) & 0x01);
                m_status.doorOpen = at(r, 5) & 0x02;
            }
        };
        if (bus) {
            if (port >= 1 && port <= 16) {
                // The reader command is wrapped for passing on by the controller. The wrapped
                // bytes lack the leading length byte that the link expects, so it is put in front
                // afterwards.
                const auto f = passthrough::wrap30(n, passthrough::busPort(port), passthrough::kReaderParam,
                                                   {uint8_t(port), 0x21, code});
                std::vector<uint8_t> frame{uint8_t(f.size())};
                frame.insert(frame.end(), f.begin(), f.end());
                if (!exchange(area, frame, anyCode, QString::asprintf(" CTL(%03d):RDR(%02d)\n", node, port), r,
                              read ? 6 : 3))
                    return 0;
                if (read)
                    statusFromReaderByte(at(r, 5));
            } else if (port >= kWg1) {
                // The last byte is the port counted from zero: 17 sends 0 and 18 sends 1.
                if (!exchange(area, {4, n, 0x21, code, uint8_t(port - kWg1)}, code3,
                              QString::asprintf(" CTL(%03d):RDR(%02d)\n", node, port), r, read ? 11 : 3))
                    return 0;
                if (read)
                    status17or18(port);
            } else {
                platform::AfxMessageBox(unsupportedText(), platform::MB_ICONERROR);
                return 0;
            }
        } else {
            // A command names its target by selector, with 3 for a port that is neither WG-1 nor
            // WG-2. A read sends no selector, as one reply holds the bits of both ports; the port
            // only chooses which bits are decoded, and ports other than 18 get those of WG-1.
            const uint8_t selector = port == kWg1 ? 0 : port == kWg2 ? 1 : 3;
            std::vector<uint8_t> f =
                read ? std::vector<uint8_t>{3, n, 0x21, code} : std::vector<uint8_t>{4, n, 0x21, code, selector};
            if (!exchange(area, f, anyCode, QString::asprintf("CTL: %03d", node), r, read ? 11 : 3))
                return 0;
            if (read)
                status17or18(port == kWg2 ? kWg2 : kWg1);
        }
        break;
    }
    case Group::None: platform::AfxMessageBox(unsupportedText(), platform::MB_ICONERROR); return 0;
    }
    return 1;
}

DoorControl::Readers DoorControl::ReadControllerStatus(int area, int node)
{
    Readers out;
    // An off-line controller is reported without sending anything, which spares the operator a
    // Retry question.
    if (m_nodes.online(size_t(area), size_t(node)) != AreaNodeTable::kOnline) {
        out.offline = true;
        return out;
    }
    const int model = m_nodes.netFamily(size_t(area), size_t(node));
    const uint8_t n = uint8_t(node);
    const QString fail;
    std::vector<uint8_t> r;
    auto name = [&](int door) { return m_doorName ? m_doorName(area, door) : QString(); };
    auto readerItem = [](int k, const QString& name, bool online) {
        return QString::asprintf("%02d:", k) + name.leftJustified(32) + (online ? "(On  Line)" : "(Off Line)");
    };
    if (groupOf(model) == Group::A) {
        out.enabled = true;
        int wg1 = 0, wg2 = 0;
        if (exchange(area, {2, n, 0x5A}, code3, fail, r, 6)) {
            wg1 = at(r, 4);
            wg2 = at(r, 5);
        }
        // The two WG items must come first, since readerOfItem maps items 0 and 1 to ports 17 and
        // 18 by position. They are added even when the exchange failed, then with the name for
        // door 0.
        out.items.push_back(QStringLiteral("WG-1:") + name(wg1));
        out.items.push_back(QStringLiteral("WG-2:") + name(wg2));
        uint16_t present = 0;
        // A zero means on line, so the list starts as all off line.
        std::vector<uint8_t> online(16, 1);
        if (exchange(area, {2, n, 0x15}, code3, fail, r, 22)) {
            // A 16-bit map, high byte first, with bit k-1 for reader k: bytes 0x01 and 0x05 give
            // 0x0105, which is readers 1, 3 and 9. If the exchange fails the map stays 0 and no
            // reader is listed.
            present = uint16_t(at(r, 4) << 8 | at(r, 5));
            for (int k = 0; k < 16; ++k)
                online[size_t(k)] = at(r, size_t(6 + k));
        }
        // The exchange must stay on the left of the &&, because byte 4 is tested in the reply it
        // has just fetched. Without the door numbers the readers are still listed, with blank
        // names.
        const bool doors = exchange(
                               area, {2, n, 0x12}, [](int c) { return c == 3; }, fail, r, 24) &&
                           at(r, 4) == 3;
        for (int k = 1; k <= 16; ++k)
            if (present & (1u << (k - 1)))
                out.items.push_back(
                    readerItem(k, doors ? name(at(r, size_t(8 + k - 1))) : QString(), online[size_t(k - 1)] == 0));
    } else if (groupOf(model) == Group::M) {
        out.enabled = true;
        if (!exchange(area, {2, n, 0x24}, code3, QString::asprintf("(%03d)", node), r, 16))
            return out;
        const uint8_t sub = at(r, 15);
        // Stored for later commands: SendDoorCommand and AllOnline choose their frames for this
        // node by this code.
        m_nodes.setCtlCode(size_t(area), size_t(node), sub);
        if (!exchange(area, {3, n, 0x12, 0x81}, code3, QString::asprintf("(%03d)", node), r, 22))
            return out;
        const uint16_t present = uint16_t(at(r, 4) << 8 | at(r, 5));
        // Copied out because the next exchange overwrites r.
        std::vector<uint8_t> online(16);
        for (int k = 0; k < 16; ++k)
            online[size_t(k)] = at(r, size_t(6 + k));
        // The bus sub-type needs 20 bytes, since reader 16's door number is in byte 19; the others
        // need only the two WG doors in bytes 4 and 5.
        if (exchange(area, {3, n, 0x12, 0x05}, code3, fail, r, sub == kBusSubType ? 20 : 6)) {
            out.items.push_back(QStringLiteral("WG1:") + name(at(r, 4)));
            out.items.push_back(QStringLiteral("WG2:") + name(at(r, 5)));
            if (sub == kBusSubType)
                for (int k = 1; k <= 16; ++k)
                    if (present & (1u << (k - 1)))
                        out.items.push_back(readerItem(k, name(at(r, size_t(4 + k - 1))), online[size_t(k - 1)] == 0));
        } else {
            // Stand-by list of all 18 ports. Its reader items begin with their two-digit number,
            // so readerOfItem still resolves them.
            out.items.push_back(QStringLiteral("Main   /WG-1"));
            out.items.push_back(QStringLiteral("WG Port/WG-2"));
            for (int k = 1; k <= 16; ++k)
                out.items.push_back(QString::asprintf("%02d", k));
        }
    } else if (in(model, {9, 10, 11, 16, 20, 21})) {
        out.enabled = true;
        // The node number serves as door number unless the reply supplies one, so a cancelled or
        // short reply still yields an item.
        int d1 = node, d2 = node;
        // Only three bytes are demanded of the exchange; the reply's first byte is tested instead
        // before the door bytes up to 15 are used.
        if (exchange(area, {2, n, 0x24}, code3, fail, r) && at(r, 0) >= 15) {
            if (model == 21) {
                d1 = at(r, 12);
                d2 = at(r, 13);
            } else if (at(r, 11) >= 0x66) {
                // This byte tells where the door number is: for 0x27 it is taken from byte 13, for
                // 0x86 or 0x20 from byte 12, and otherwise from byte 13.
                const uint8_t kind = at(r, 15);
                if (kind == 0x27) {
                    d1 = at(r, 13);
                    d2 = at(r, 14);
                } else if (kind == 0x86 || kind == 0x20) {
                    d1 = at(r, 12);
                    d2 = at(r, 13);
                } else {
                    d1 = d2 = at(r, 13);
                }
            }
        }
        (void)d2;
        out.items.push_back(name(d1));
    } else if (in(model, {5, 6, 7, 8, 12, 15, 17, 18, 19})) {
        out.enabled = true;
        out.items.push_back(name(node));
    }
    return out;
}

// Runs in two passes: the first notes the controllers due, the second commands them and moves each
// to done or skipped. Whatever remains in notDone at a cancel was not finished, though some of its
// doors may already have been commanded.
bool DoorControl::AllOnline(bool open, bool latch, int currentPort, const Hooks& hooks, Outcome* outcome)
{
    const int action = open ? Open : Close;
    const bool flag = open && latch;
    m_cancelled = false;
    // Replaces a stop given through setStop, and both ways out clear it, so a caller must set its
    // own again afterwards.
    m_stop = hooks.stop;
    Outcome local;
    Outcome& out = outcome ? *outcome : local;
    out = {};
    for (int area = 0; area < 16; ++area)
        for (int node = 1; node <= 254; ++node)
            if (m_nodes.pollNode(size_t(area), size_t(node)) &&
                m_nodes.online(size_t(area), size_t(node)) == AreaNodeTable::kOnline)
                out.notDone.push_back(area << 8 | node);
    // A cancelled command or read ends the whole operation: what is not done yet stays so.
    const auto ended = [&] {
        m_stop = nullptr;
        return false;
    };
    std::vector<uint8_t> r;
    for (int area = 0; area < 16; ++area) {
        for (int node = 1; node <= 254; ++node) {
            if (!m_nodes.pollNode(size_t(area), size_t(node)))
                continue;
            if (m_stop && m_stop())
                return ended();
            // Asked afresh, since the state may have changed after the first pass. A controller
            // that has dropped out meanwhile stays in notDone.
            if (m_nodes.online(size_t(area), size_t(node)) != AreaNodeTable::kOnline) {
                platform::MessageBox(offlineText(node), skipCaption());
                continue;
            }
            if (hooks.caption)
                hooks.caption(QString::asprintf("%03d", node));
            if (hooks.wait)
                hooks.wait(100);
            const int model = m_nodes.netFamily(size_t(area), size_t(node));
            const uint8_t n = uint8_t(node);
            const bool bus = m_nodes.ctlCode(size_t(area), size_t(node)) == kBusSubType;
            if (groupOf(model) == Group::A) {
                SendDoorCommand(action, area, node, kWg1, flag);
                if (m_cancelled)
                    return ended();
                SendDoorCommand(action, area, node, kWg2, flag);
                // Here exchange returns false only for a cancel or a stop, so no further test of
                // m_cancelled is needed.
                if (m_cancelled || !exchange(area, {2, n, 0x15}, code3, QString::asprintf("CTL: %03d", node), r, 22))
                    return ended();
                const uint16_t present = uint16_t(at(r, 4) << 8 | at(r, 5));
                const std::vector<uint8_t> readers = r;
                for (int k = 1; k <= 16; ++k) {
                    if (!(present & (1u << (k - 1))))
                        continue;
                    if (open && at(readers, size_t(6 + k - 1)) != 0)
                        continue;  // the open skips readers that are off line; the close does not
                    if (hooks.caption)
                        hooks.caption(
                            open ? QString::asprintf(k <= 8 ? "%02d:%03d-%02d:Open" : "%02d:%03d-%02d", area, node, k)
                            : k <= 8 ? QString::asprintf("%02d:%03d-%02d", area, node, k)
                                     : QString::asprintf("%03d-%02d", node, k));
                    SendDoorCommand(action, area, node, k, flag);
                    if (m_cancelled)
                        return ended();
                }
            } else if (in(model, {9, 10, 11, 16, 18, 20, 21, 22}) && bus) {
                if (!SendDoorCommand(action, area, node, kWg1, flag) ||
                    !SendDoorCommand(action, area, node, kWg2, flag))
                    return ended();
                if (!exchange(area, {3, n, 0x12, 0x81}, code3, QString::asprintf("CTL: %03d", node), r, 22))
                    return ended();
                const std::vector<uint8_t> readers = r;
                const uint16_t present = uint16_t(at(readers, 4) << 8 | at(readers, 5));
                // Readers 1 and 2 get no command of their own in this loop. Readers off line are
                // passed over for closing as well as opening, unlike in the branch above.
                for (int k = 3; k <= 16; ++k) {
                    if (!(present & (1u << (k - 1))) || at(readers, size_t(6 + k - 1)) != 0)
                        continue;
                    if (hooks.caption)
                        hooks.caption(open ? QString::asprintf("To:%03d-%02d", node, k)
                                           : QString::asprintf("To:%02d:%03d-%02d", area, node, k));
                    // Each round sends the command and reads the reader back, until its released
                    // flag matches the wanted state. The limit of ten keeps one reader that never
                    // reports it from holding up the rest.
                    for (int tries = 0; tries < 10; ++tries) {
                        if (!SendDoorCommand(action, area, node, k, flag) ||
                            !SendDoorCommand(Read, area, node, k, false))
                            return ended();
                        if (m_status.released == open)
                            break;
                    }
                }
            } else if (in(model, {9, 10, 11, 16, 18, 20, 21, 22}) || groupOf(model) == Group::T) {
                // One command per controller. The current port matters only to model 22, where it
                // sets the selector; the other models reaching this line ignore it.
                SendDoorCommand(action, area, node, currentPort, flag);
                if (m_cancelled)
                    return ended();
            } else {
                // Nothing goes to a model without door commands: it is skipped, not done.
                std::erase(out.notDone, area << 8 | node);
                out.skipped.push_back(area << 8 | node);
                continue;
            }
            std::erase(out.notDone, area << 8 | node);
            out.done.push_back(area << 8 | node);
        }
    }
    m_stop = nullptr;
    return true;
}

// Nodes are set one after another, so a false return leaves the earlier ones with the new window.
// On-line state is not checked: a silent controller leads to the Retry question.
bool DoorControl::RunFreeDoor(int area, int fromNode, int toNode, int start, int end)
{
    std::vector<uint8_t> r;
    for (int node = fromNode; node <= toNode; ++node) {
        if (!m_nodes.pollNode(size_t(area), size_t(node)))
            continue;
        const int model = m_nodes.netFamily(size_t(area), size_t(node));
        const uint8_t n = uint8_t(node);
        std::vector<uint8_t> f;
        // Both frames carry the times as minutes, high byte first: 08:00 is 480, or 0x01E0, sent
        // as 0x01 and 0xE0.
        if (in(model, {5, 7, 12, 15, 17, 19}))
            f = {7, n, 0x5C, 0x00, uint8_t(start >> 8), uint8_t(start), uint8_t(end >> 8), uint8_t(end)};
        else if (in(model, {10, 11, 16, 20, 21}))
            f = {15, n, 0x20, 0x00, 0x26, 0x0A, uint8_t(start >> 8), uint8_t(start), uint8_t(end >> 8), uint8_t(end),
                 0,  0, 0,    0,    0xFE, 0x00};
        else if (model == 9) {
            platform::AfxMessageBox(kNoV3);
            return false;
        } else {
            // Any other model ends the run without a message, so the caller has only the return
            // value to go by.
            return false;
        }
        if (!exchange(
                area, f, [](int c) { return c == 1 || c == 4; }, QString::asprintf("CTL: %03d", node), r))
            return false;
    }
    return true;
}
