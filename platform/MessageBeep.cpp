/*
 * Passes each beep to the installed handler, which is copied under the lock and called after its
 * release, so it may install another.
 */
#include "platform/MessageBeep.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
BeepHandler g_handler;
}  // namespace

BeepHandler setMessageBeepHandler(BeepHandler handler)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_handler, handler);
    return handler;
}

void MessageBeep(uint32_t type)
{
    BeepHandler h;
    {
        std::lock_guard lock(g_mutex);
        h = g_handler;
    }
    if (h)
        h(type);
}

}  // namespace platform
