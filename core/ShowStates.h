#pragma once
// The show states of floor-plan and event windows (1 normal, 3 maximised), kept for the
// whole run and stored in Settings/ShowCmd and Settings/ShowMsg. Each is written back only
// when it changed since it was read.
struct ShowStates {
    int floorPlan = 3;
    int events = 3;
    int storedFloorPlan = 3;
    int storedEvents = 3;

    static ShowStates& instance();
    void load();
    void save();
};
