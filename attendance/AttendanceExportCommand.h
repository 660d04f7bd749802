#pragma once
// The event view's "Time Attendance Export Format" command after its parameters dialog: the
// whole date range, day by day, into the attendance text files, under the transaction
// semaphore the worker and the live list share.
#include "attendance/CTimeAttExport.h"

#include "core/TransWorker.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AttendanceExportCommand {
public:
    static constexpr uint32_t kCommand = 33058;
    static constexpr int kLevelRow = 7, kLevelColumn = 1;

    enum class Result { Done, NoWorker, Busy };

    // The command's state: disabled below the required level; enabled in the live daily list
    // (mode 0) and the search list (mode 5); disabled elsewhere.
    static std::optional<bool> updateState(int viewMode, int operatorLevel, int requiredLevel);

    // The range of section Settings, with the command's own defaults (2019-01-01 to 2019-01-05).
    struct Range {
        int y1, m1, d1, y2, m2, d2;
    };
    static Range rangeFromProfile();

    // The lines that held a character the code page lacks (written as '?'), the code page and
    // the files they went to.
    struct NotInCodePage {
        uint64_t lines = 0;
        int codePage = 0;
        QStringList files;
    };

    // Takes the semaphore (50 ms, then 200 ms later 50 ms again) and exports the range. The
    // message of a missing or busy semaphore is shown here; nothing is written then.
    // written, when given, receives the number of lines written; lost, those of them the code
    // page could not hold.
    static Result run(const Range& range, const std::function<std::unique_ptr<WorkerEventSource>()>& makeSource,
                      std::function<AttendanceExportOptions()> options, AttendanceExportLookups lookups,
                      int* written = nullptr, NotInCodePage* lost = nullptr);

    // The export itself, the semaphore held. Days whose file stays empty leave no file.
    // Returns the number of lines written.
    static int exportRange(const Range& range, WorkerEventSource& source,
                           std::function<AttendanceExportOptions()> options, AttendanceExportLookups lookups,
                           NotInCodePage* lost = nullptr);

    // The lowest lunch zone (1..6) holding the minute of the day, 0 for none.
    static int lunchZone(const AttendanceExportOptions& o, int minuteOfDay);
};
