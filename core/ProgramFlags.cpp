#include "ProgramFlags.h"

#include "SettingsKeys.h"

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
