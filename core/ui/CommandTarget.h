#pragma once
// A child window that answers the main frame's commands while it is the current one (the
// event list's font, day stepping, printing, ...): it may enable or disable a command and
// may handle it before the frame does.
#include <cstdint>
#include <optional>

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // nullopt: the frame's own rule decides.
    virtual std::optional<bool> commandEnabled(uint32_t id) = 0;
    // true: handled, the frame does nothing more.
    virtual bool handleCommand(uint32_t id) = 0;
    // The stores its document reads from changed (a duty editor saved): show them again.
    virtual void updateDocument() {}
};
