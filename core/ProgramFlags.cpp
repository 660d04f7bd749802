/*
 * Keeps one shared set of flags, whose values change when load rereads the settings.
 */
#include "core/ProgramFlags.h"

#include "core/SettingsKeys.h"

ProgramFlags& ProgramFlags::instance()
{
    static ProgramFlags f;
    return f;
}

void ProgramFlags::load()
{
    autoPopup = settings::kAutoPopup.get();
    abaNum = settings::kAbaNum.get();
}
