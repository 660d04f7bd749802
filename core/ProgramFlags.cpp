#include "ProgramFlags.h"

#include "platform/Registry.h"

ProgramFlags& ProgramFlags::instance()
{
    static ProgramFlags f;
    return f;
}

void ProgramFlags::load()
{
    const QString settings = QStringLiteral("Settings");
    autoPopup = platform::GetProfileInt(settings, QStringLiteral("AUTOPOPUP"), 1);
    abaNum = platform::GetProfileInt(settings, QStringLiteral("ABA_NUM"), 0);
}
