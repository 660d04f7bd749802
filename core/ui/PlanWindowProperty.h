#pragma once
// The property of a floor plan's child window in the main frame that names its plan file
// (empty for a new plan). The plan keeps it current when it is saved under another name.
constexpr const char* kFloorPlanPathProperty = "dorielPlan";
