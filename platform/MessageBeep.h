#pragma once
// The system's warning beep. Widgets ask for it here; what plays it is installed once at
// start-up (the sound service), and tests install a recorder. Without a handler it is silent.
#include <cstdint>
#include <functional>

namespace platform {

// The beep kinds callers pass; 0xFFFFFFFF is the simple beep.
constexpr uint32_t kBeepSimple = 0xFFFFFFFF;

using BeepHandler = std::function<void(uint32_t type)>;

// Installs the handler that plays beeps and returns the one it replaces (an empty handler
// makes beeps silent).
BeepHandler setMessageBeepHandler(BeepHandler handler);

// Plays a beep of the given kind through the installed handler.
void MessageBeep(uint32_t type = kBeepSimple);

}  // namespace platform
