#pragma once
// Moving user floor masks between the floor table and the lift controllers: a range or one
// user written to every controller of the 36 lift slots, or read back from lift slot 1's,
// directly or passed on by a via controller. The controller's model code (direct) or the
// capacity row (via) gives the memory layout; every range stays inside the controller's
// capacity and inside the floor table.
#include "access/FloorFiles.h"
#include "access/FloorMaskTable.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lift {

using Frame = std::vector<uint8_t>;

constexpr uint32_t kLargeBase = 0x50000;
constexpr int kRefusedModel = 21;

struct LiftMemoryLayout {
    int capacity = 0;
    uint32_t base = 0;
    int floorsPerUser = 32;
    int usersPerFrame = 8;
    int bytesPerUser() const { return floorsPerUser / 8; }
};

// The large-table rule for a system user capacity U.
LiftMemoryLayout largeTable(int userCapacity);
// Direct mode, by the target's model code; nothing for a refused model.
std::optional<LiftMemoryLayout> layoutForModel(int model, int userCapacity);
// Via mode, by the capacity row 0-3 and the via node's model code.
LiftMemoryLayout layoutForRow(int row, int viaModel, int userCapacity);
// The capacity list's rows.
QString capacityRowText(int row, int userCapacity);

// Frames from the node byte on (multi-byte numbers high byte first).
Frame write20(uint8_t node, uint32_t base, int user, const uint8_t* data, int n);
Frame read12(uint8_t node, uint32_t base, int user, int n);
Frame writeA5(uint8_t node, uint32_t address, const uint8_t* data, int n);
Frame readA4(uint8_t node, uint32_t address, int n);
Frame write47(uint8_t node, int user, const uint8_t* data, int n);
Frame read48(uint8_t node, int user, int n);

class LiftTransfer {
public:
    // Sends one frame (pointer at its length byte) to an area: the link's result, the reply
    // (length byte first, code at 2) and its length.
    using Send =
        std::function<int(uint8_t area, const uint8_t* frame, uint8_t* reply, size_t capacity, size_t* length)>;
    using ModelOf = std::function<uint8_t(int area, int node)>;
    struct Progress {
        std::function<void(int maximum)> reset;  // range 0 .. maximum, position 0
        std::function<void()> step;
    };
    struct Route {
        int area = 0;
        bool via = false;
        int viaNode = 1;
        int capacityRow = 1;
        floorfiles::LiftSelection lifts{};
    };
    struct Check {
        bool supported = false;
        int model = 0;
        LiftMemoryLayout layout;
        int progressMaximum = 0;
    };
    enum class Result { Done, Cancelled, Refused, NoController, OverRange, NoWriteForm };

    LiftTransfer(Send send, ModelOf modelOf, int userCapacity);
    void setProgress(Progress p) { m_progress = std::move(p); }

    // The support check of lift slot `slot` (0-35): the layout, and the range clamped to the
    // controller's capacity and the table (end at or above the capacity becomes capacity - 1;
    // a start above the end becomes the end). A refused model shows its message.
    Check CheckLiftSupport(const Route& route, int slot, uint32_t& start, uint32_t& end) const;

    Result WriteRange(const Route& route, const FloorMaskTable& table, uint32_t& start, uint32_t& end);
    Result ReadRange(const Route& route, FloorMaskTable& table, uint32_t& start, uint32_t& end);
    // Read One may move `user` to 1 when it lies beyond the controller's capacity.
    Result ReadOne(const Route& route, FloorMaskTable& table, int& user);
    Result WriteOne(const Route& route, const FloorMaskTable& table, int user);

private:
    enum class Op { WriteRange, ReadRange, ReadOne, WriteOne };
    // The frame for users u .. u + c - 1 of one slot; empty when the model has no form.
    Frame writeFrame(const Route& route, const Check& check, int target, const FloorMaskTable& table, int u, int c,
                     bool one) const;
    Frame readFrame(const Route& route, const Check& check, int target, int u, int c, bool one,
                    int& bytesPerUser) const;
    // Sends until accepted (true) or cancelled (false); `reply` then holds the reply.
    bool exchange(const Route& route, int target, Op op, const Frame& frame, std::vector<uint8_t>& reply,
                  size_t minLength = 0) const;
    bool refused(const Check& c) const;

    Send m_send;
    ModelOf m_modelOf;
    int m_userCapacity;
    Progress m_progress;
};

}  // namespace lift
