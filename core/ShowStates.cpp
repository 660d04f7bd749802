#include "ShowStates.h"

#include "platform/Registry.h"

ShowStates& ShowStates::instance()
{
    static ShowStates s;
    return s;
}

void ShowStates::load()
{
    floorPlan = storedFloorPlan = platform::GetProfileInt(QStringLiteral("Settings"), QStringLiteral("ShowCmd"), 3);
    events = storedEvents = platform::GetProfileInt(QStringLiteral("Settings"), QStringLiteral("ShowMsg"), events);
}

void ShowStates::save()
{
    if (floorPlan != storedFloorPlan)
        platform::WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("ShowCmd"), floorPlan);
    storedFloorPlan = floorPlan;
    if (events != storedEvents)
        platform::WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("ShowMsg"), events);
    storedEvents = events;
}
