#pragma once
// The composition root: the program's subsystems, in the order start-up calls them.
#include "core/Subsystem.h"

namespace app {

SubsystemList subsystems();

}  // namespace app
