/*
 * One shared object carries both window states between load and save, each beside a copy that save
 * compares and then brings up to date.
 */
#include "core/ShowStates.h"

#include "core/SettingsKeys.h"

ShowStates& ShowStates::instance()
{
    static ShowStates s;
    return s;
}

void ShowStates::load()
{
    floorPlan = storedFloorPlan = settings::kShowFloorPlan.get();
    events = storedEvents = settings::kShowEvents.getOr(events);
}

void ShowStates::save()
{
    if (floorPlan != storedFloorPlan)
        settings::kShowFloorPlan.set(floorPlan);
    storedFloorPlan = floorPlan;
    if (events != storedEvents)
        settings::kShowEvents.set(events);
    storedEvents = events;
}
