/*
 * Exports a range of days to text files while holding a named semaphore. run takes the semaphore,
 * makes the event source and hands it to exportRange, which walks the days and loads each record
 * into one shared buffer that both the filter and the exporter read. A day goes out either
 * directly in source order, or through a list that tags each record with its lunch zone before
 * writing.
 */
#include "attendance/AttendanceExportCommand.h"

#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"

#include <chrono>
#include <cstring>
#include <thread>

std::optional<bool> AttendanceExportCommand::updateState(int viewMode, int operatorLevel, int requiredLevel)
{
    if (operatorLevel < requiredLevel)
        return false;
    // The search list keeps the command as the live list does: both export what they show.
    return viewMode == 0 || viewMode == 5;
}

AttendanceExportCommand::Range AttendanceExportCommand::rangeFromProfile()
{
    using namespace settings;
    return {kYearStr.getOr(2019), kMonthStr.getOr(1), kDayStr.getOr(1),
            kYearEnd.getOr(2019), kMonthEnd.getOr(1), kDayEnd.getOr(5)};
}

// Both ends belong to a zone and the first match wins: with zones 720 to 780 and 780 to 840,
// minute 780 gives 1.
int AttendanceExportCommand::lunchZone(const AttendanceExportOptions& o, int minute)
{
    for (size_t i = 0; i < o.lunch.size(); ++i)
        if (o.lunch[i].start <= minute && o.lunch[i].stop >= minute)
            return int(i) + 1;
    return 0;
}

namespace {

// Converts to a day number and back: a day the month lacks, such as 30 February, does not come
// back as itself and is refused.
bool validDate(int y, int m, int d)
{
    if (m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    int y2, m2, d2;
    platform::civilFromDays(platform::daysFromCivil(y, m, d), y2, m2, d2);
    return y2 == y && m2 == m && d2 == d;
}

}  // namespace

int AttendanceExportCommand::exportRange(const Range& r, WorkerEventSource& source,
                                         std::function<AttendanceExportOptions()> options,
                                         AttendanceExportLookups lookups, NotInCodePage* lost)
{
    // x and ev both look at this buffer, so loading a record here is what presents it to them. It
    // must outlive both.
    std::array<uint8_t, EventRecord::kSize> record{};
    CTimeAttExport x(record.data(), std::move(options), std::move(lookups));
    // The whole run holds the semaphore: lines are written in blocks.
    x.setBuffered(true);
    int written = 0;
    if (!validDate(r.y1, r.m1, r.d1) || !validDate(r.y2, r.m2, r.d2))
        return written;
    // Day numbers carry the loop over month and year ends: 30 January to 2 February is four days.
    // When the end lies before the start, no day runs.
    const int64_t first = platform::daysFromCivil(r.y1, r.m1, r.d1);
    const int64_t last = platform::daysFromCivil(r.y2, r.m2, r.d2);
    // A single file for the whole range (its name has no date) starts afresh; a dated name is
    // never emptied here, so today's lines of the worker and the live list stay.
    if (!x.nameDependsOnDate()) {
        x.PrepareOutputFile(r.y1, r.m1, r.d1, false);
        x.Close();
    }

    const EventRecord ev(record);
    CMessageSorting list;
    for (int64_t day = first; day <= last; ++day) {
        int y, m, d;
        platform::civilFromDays(day, y, m, d);
        source.setDay(y, m, d);
        x.PrepareOutputFile(y, m, d, true);
        const AttendanceExportOptions& o = x.options();
        uint64_t pos = 0;
        // Judges whatever record the buffer holds at the moment of the call, so it must follow a
        // successful next.
        auto passes = [&] {
            return ev.isControllerEvent() && x.IsReaderSelected(ev.area(), ev.door()) &&
                   CTimeAttExport::IsAttendancePunch(ev.code());
        };
        if (!o.chkSortUser && !o.chkZoneRange) {
            // With neither sorting nor zones nothing has to be held back, and every line gets the
            // letter x.
            x.setZoneLetter(QLatin1Char('x'));
            while (source.next(record.data(), pos))
                if (passes())
                    written += x.ExportRecord(nullptr) ? 1 : 0;
            source.freeStatement();
        } else {
            list.RemoveAll();
            while (source.next(record.data(), pos)) {
                if (!passes())
                    continue;
                // A record with a date or hour out of range never enters the list, so it is
                // neither written nor counted.
                const int yb = record[EventRecord::kYear];
                if (yb < 1 || yb > 98 || ev.month() < 1 || ev.month() > 12 || ev.day() < 1 || ev.day() > 31 ||
                    ev.hour() > 23)
                    continue;
                list.Insert(CMessageSorting::makeEntry(record.data(), pos, uint8_t(lunchZone(o, ev.minuteOfDay()))),
                            o.chkZoneRange);
            }
            source.freeStatement();
            for (const CMessageSorting::Node* n = list.GetHead(); n; n = n->next) {
                // The reading loop left another record in the buffer, so the node's own record
                // must be put back before the exporter runs.
                std::memcpy(record.data(), n->record(), EventRecord::kSize);
                // Period 1 gives the letter A, 6 gives F, and 0 gives a blank.
                x.setZoneLetter(n->period() ? QChar(char16_t(u'A' + n->period() - 1)) : QChar(u' '));
                written += x.ExportRecord(n) ? 1 : 0;
            }
            list.RemoveAll();
        }
        x.DeleteEmptyFile();
    }
    // Read after the last day, when the counters cover the whole range. An invalid date returns
    // earlier and leaves lost untouched.
    if (lost)
        *lost = {x.linesNotInCodePage(), x.codePage(), x.filesNotInCodePage()};
    return written;
}

AttendanceExportCommand::Result AttendanceExportCommand::run(
    const Range& range, const std::function<std::unique_ptr<WorkerEventSource>()>& makeSource,
    std::function<AttendanceExportOptions()> options, AttendanceExportLookups lookups, int* written,
    NotInCodePage* lost)
{
    auto sem = platform::NamedSemaphore::openExisting(TransWorker::kSemaphoreName);
    if (!sem) {
        platform::AfxMessageBox(QStringLiteral("ClientTrans is busy, try restart system !"));
        return Result::NoWorker;
    }
    // Two short tries with a pause between them hold the calling thread for about 300 ms at most
    // before it gives up.
    if (!sem->wait(50)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!sem->wait(50)) {
            platform::AfxMessageBox(QStringLiteral("System is busy, try again later !"));
            return Result::Busy;
        }
    }
    // An empty makeSource, or one that returns null, exports nothing; the run then ends as Done
    // with 0 lines.
    std::unique_ptr<WorkerEventSource> source = makeSource ? makeSource() : nullptr;
    const int lines = source ? exportRange(range, *source, std::move(options), std::move(lookups), lost) : 0;
    if (written)
        *written = lines;
    // Gives back what the wait took, so the other writers can go on. The early returns above never
    // held it.
    sem->release();
    return Result::Done;
}
