#pragma once
// The worker's attendance text in the layout tests/monitor/attendance_text.py recomputes: the
// date, the time, the duty text, the node and the event code, separated by commas; the day's full
// pass at 00:01 and a pass every repeatMinutes during the day. Settings of the current registry.
#include "core/SettingsKeys.h"

#include <cstddef>

namespace testsupport {

inline void useRecomputedAttendanceText(int repeatMinutes)
{
    settings::kAttChkAutoText.set(1);
    settings::kAttAutoTextTime.set(1);
    settings::kAttChkAutoTextRep.set(1);
    settings::kAttAutoTextTimeRep.set(repeatMinutes);
    settings::kYymmdd.set(0);
    settings::kHhmm.set(1);
    settings::kAttItemSpace.set(1);
    const int order[10] = {0, 1, 2, 26, 19, 6, 6, 6, 6, 6};
    for (size_t i = 0; i < 10; ++i)
        settings::kAttRecOrder[i].set(order[i]);
}

}  // namespace testsupport
