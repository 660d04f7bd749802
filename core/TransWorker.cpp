/*
 * Runs a background thread that turns a loop and, through runOnce, does what the current minute
 * calls for: the attendance text first, then the card file jobs. decideAttendancePass picks the
 * pass, and attendance reads events from the source, filters them by the sink's answers and writes
 * them to the sink. m_lastPassMinute, m_lastSecond and m_position carry progress from pass to pass
 * until they are cleared late in the evening. The semaphore is held for a whole turn's work, and
 * Stop takes it before asking the thread to end.
 */
#include "core/TransWorker.h"

#include "core/DataFolder.h"
#include "core/EventRecord.h"
#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/StoreFile.h"
#include "platform/TrustedFolder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <optional>

using namespace settings;

WorkerOptions WorkerOptions::fromProfile()
{
    WorkerOptions o;
    o.autoText = kAttChkAutoText.get() != 0;
    o.autoTextTime = kAttAutoTextTime.get();
    o.autoTextRep = kAttChkAutoTextRep.get() != 0;
    o.autoTextInterval = kAttAutoTextTimeRep.get();
    o.sortUser = kAttChkSortUser.get() != 0;
    o.zoneRange = kAttChkZoneRange.get() != 0;
    static_assert(kLunchStart.size() == std::tuple_size_v<decltype(o.lunchStart)>);
    for (size_t i = 0; i < kLunchStart.size(); ++i) {
        o.lunchStart[i] = kLunchStart[i].get();
        o.lunchStop[i] = kLunchStop[i].get();
    }
    return o;
}

// With t = 60 and rep = 30, minute 60 gives Full and minute 90 gives Incremental, as 30 % 30 is 0.
// If minute 90 was missed, minute 91 catches up, because 91 - 60 is more than 30. A lastPass
// before t means today's full pass has not been done, so a worker first started at minute 600
// (lastPass 0) gets Full at once.
AttendancePass decideAttendancePass(int m, int lastPass, const WorkerOptions& o)
{
    const int t = o.autoTextTime;
    const int rep = o.autoTextInterval;
    if (m == t)
        return AttendancePass::Full;
    if (o.autoTextRep && rep > 0 && m >= t + rep && ((m - t) % rep == 0 || (m - lastPass > rep && m > t)))
        return lastPass >= t ? AttendancePass::Incremental : AttendancePass::Full;
    return AttendancePass::None;
}

int lunchZone(int minuteOfDay, const WorkerOptions& o)
{
    // Bounds are minutes of the day; tested from zone 6 down so the lowest match wins.
    int zone = 0;
    for (int i = 5; i >= 0; --i)
        if (minuteOfDay >= o.lunchStart[i] && minuteOfDay <= o.lunchStop[i])
            zone = i + 1;
    return zone;
}

TransWorker::TransWorker(Hooks hooks, int sleepMs)
    : m_hooks(std::move(hooks)), m_sleepMs(sleepMs), m_sem(kSemaphoreName, 1, 1)
{
    LoadAutoExportTimes();
}

TransWorker::~TransWorker() { Stop(); }

// Clearing the last minutes lets a reloaded time run even in the minute just handled. 0 cannot
// clash with a real time, since cardJobs skips a time of 0.
void TransWorker::LoadAutoExportTimes()
{
    std::lock_guard l(m_timesMutex);
    static_assert(kCardAutoExportTimes.size() == std::tuple_size_v<decltype(m_exportTimes)>);
    for (size_t i = 0; i < kCardAutoExportTimes.size(); ++i) {
        m_exportTimes[i] = kCardAutoExportTimes[i].get();
        m_lastExport[i] = 0;
    }
}

// Returns only after onThreadStart and makeObjects have run on the new thread, so those hooks must
// not wait for the calling thread.
int TransWorker::Start()
{
    if (m_thread)
        return 1;
    m_thread = std::make_unique<std::jthread>([this](std::stop_token st) { body(st); });
    while (!m_ready.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

// The hold ends before the join, so the semaphore is free while the thread finishes. A turn that
// had already passed its stop check may still run; the join waits for it too.
void TransWorker::Stop()
{
    if (!m_thread)
        return;
    {
        // Taken without limit: a pass under way ends first.
        platform::SemaphoreHold hold(m_sem, -1);
        m_thread->request_stop();
    }
    m_thread->join();
    m_thread.reset();
}

void TransWorker::body(std::stop_token st)
{
    // Idle priority: the worker's passes yield to the user-interface thread.
    ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 19);
    if (m_hooks.onThreadStart)
        m_hooks.onThreadStart();
    makeObjects();
    m_ready = true;
    std::mutex m;
    std::condition_variable_any cv;
    while (!st.stop_requested()) {
        runOnce();
        std::unique_lock l(m);
        // The predicate stays false, so the wait lasts the full interval unless a stop request
        // wakes it; a plain sleep would make Stop wait it out.
        cv.wait_for(l, st, std::chrono::milliseconds(m_sleepMs), [] { return false; });
    }
    // Released on the thread that used them, before m_ready falls.
    m_sorting.RemoveAll();
    m_sink.reset();
    m_source.reset();
    m_ready = false;
}

void TransWorker::runOnce()
{
    const platform::LocalTime now = platform::Clock::current().now();
    const int m = now.hour * 60 + now.minute;
    // 1435 is 23:55; from 23:56 (1436) to midnight the day's progress is cleared, so minute 0 is
    // handled as new and reading starts from the beginning of the new day.
    if (m > 1435) {
        m_lastMinute = -1;
        m_position = 0;
        m_lastSecond = 0;
        m_lastPassMinute = 0;
        return;
    }
    if (m == m_lastMinute)
        return;
    platform::SemaphoreHold hold(m_sem, 5);
    if (!hold)
        return;  // busy: tried again next second
    const WorkerOptions o = m_hooks.options ? m_hooks.options() : WorkerOptions{};
    if (o.autoText) {
        // Marked only with autoText on. With it off, every turn goes on to cardJobs, whose own
        // last-minute marks prevent a second run in the same minute.
        m_lastMinute = m;
        const AttendancePass pass = decideAttendancePass(m, m_lastPassMinute, o);
        if (pass != AttendancePass::None) {
            const int previous = m_lastPassMinute;
            m_lastPassMinute = m;
            // With the pass at 60 failed and lastPass back at 0, a repetition at 90 is decided as
            // Full again, not Incremental.
            if (!attendance(pass, o, now.year, now.month, now.day))
                m_lastPassMinute = previous;  // the full pass is due again
            ++m_passes;
        }
    }
    cardJobs(m);
}

// Can be called repeatedly: only what is absent is built, so a factory that gave null is asked
// again at the next pass.
void TransWorker::makeObjects()
{
    if (!m_source && m_hooks.makeSource)
        m_source = m_hooks.makeSource();
    if (!m_sink && m_hooks.makeSink)
        m_sink = m_hooks.makeSink();
}

bool TransWorker::attendance(AttendancePass pass, const WorkerOptions& o, int year, int month, int day)
{
    makeObjects();
    WorkerEventSource* src = m_source.get();
    WorkerExportSink* sink = m_sink.get();
    if (!src || !sink)
        return true;
    EventRecord::Bytes buf{};
    uint8_t* r = buf.data();
    // ev looks into buf, so it shows whichever record was last read or copied there through r.
    const EventRecord ev(buf);
    uint64_t pos = 0;
    auto passes = [&] {
        return ev.isControllerEvent() && sink->isReaderSelected(ev.node(), ev.door()) &&
               sink->isAttendancePunch(ev.code());
    };
    if (pass == AttendancePass::Full) {
        int y, mo, d;
        // Going through day numbers carries the step over month and year ends: 1 March 2024 gives
        // 29 February 2024.
        platform::civilFromDays(platform::daysFromCivil(year, month, day) - 1, y, mo, d);
        src->setDay(y, mo, d);
        // Yesterday's text is written anew only from a whole read: a read the database broke
        // off leaves the file as it was.
        std::vector<EventRecord::Bytes> punches;
        m_sorting.RemoveAll();
        while (src->next(r, pos)) {
            if (!passes())
                continue;
            if (!o.sortUser && !o.zoneRange)
                punches.push_back(buf);
            else
                m_sorting.Insert(CMessageSorting::makeEntry(r, pos, uint8_t(lunchZone(ev.minuteOfDay(), o))),
                                 o.zoneRange);
        }
        src->freeStatement();
        if (src->failed()) {
            m_sorting.RemoveAll();
            platform::logLine("worker",
                              QStringLiteral("yesterday's events could not be read; the full pass is due again"));
            return false;
        }
        sink->prepare(y, mo, d, 0);
        for (const EventRecord::Bytes& p : punches) {
            buf = p;
            sink->exportEvent(r, nullptr);
        }
        for (const CMessageSorting::Node* n = m_sorting.GetHead(); n; n = n->next) {
            std::memcpy(r, n->record(), EventRecord::kSize);
            // Zones 1 to 6 become the letters A to F (0x40 + 1 is 'A'); no zone gives a space.
            sink->setZoneLetter(n->period() ? char(0x40 + n->period()) : ' ');
            sink->exportEvent(r, &n->entry);
        }
        m_sorting.RemoveAll();
    }
    src->setDay(year, month, day);
    sink->prepare(year, month, day, 1);
    if (pass == AttendancePass::Incremental) {
        // Resumes at the last record's time: 34215 gives 9:30:15. The position goes along because
        // a second alone does not tell which of its records were already read.
        src->setTimeRange(m_lastSecond / 3600, m_lastSecond / 60 % 60, m_lastSecond % 60);
        src->setPosition(m_position);
    }
    int exported = 0;
    int lastSecond = 0;
    while (src->next(r, pos)) {
        lastSecond = ev.secondOfDay();
        if (passes()) {
            sink->exportEvent(r, nullptr);
            ++exported;
        }
    }
    src->freeStatement();
    // The mark is that of the last record read, selected or not. When nothing was exported it
    // stays put, and the next incremental pass reads the same stretch again without exporting
    // anything twice.
    if (exported > 0) {
        m_lastSecond = lastSecond;
        m_position = pos;
    }
    return true;
}

void TransWorker::importCards(const QString& path)
{
    namespace sf = platform::storefile;
    // Opened once, no link followed on the way (a link in the card folder could lead to any file
    // of the operator's, whose lines would become users in the shared files), and imported from
    // the bytes read through that open: a link swapped in afterwards reaches nothing.
    const int fd = sf::openRegular(path, O_RDONLY);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTSUP)
            platform::logLine("worker",
                              QStringLiteral("card import from %1 refused: %2").arg(path, sf::reasonText(errno)));
        else if (errno != ENOENT)
            platform::logLine("worker", QStringLiteral("card import from %1 failed; file kept").arg(path));
        return;
    }
    struct stat read {};
    // The inode and device are taken from the open file for the comparison before the delete. A
    // failed fstat counts as a failed read, so that comparison never meets an unfilled struct.
    const std::optional<QByteArray> bytes = ::fstat(fd, &read) == 0 ? sf::readOpened(fd) : std::nullopt;
    if (bytes && bytes->isEmpty()) {
        ::close(fd);
        return;
    }
    // The file goes only after a successful import, so a failed one can be retried.
    if (!bytes || !m_hooks.cards || !m_hooks.cards->importFile(path, *bytes)) {
        ::close(fd);
        platform::logLine("worker", QStringLiteral("card import from %1 failed; file kept").arg(path));
        return;
    }
    // Only the file imported goes: one put in its place meanwhile waits for the next import.
    // (Still open, the file imported keeps its inode number from a file made since.)
    const std::filesystem::path name = QFile::encodeName(path).toStdString();
    struct stat named {};
    if (platform::lstatBeneath(name, &named) == 0 && named.st_ino == read.st_ino && named.st_dev == read.st_dev)
        platform::unlinkBeneath(name);
    ::close(fd);
}

void TransWorker::cardJobs(int m)
{
    if (m != m_lastImportMinute && kCardAutoImport.get() == 1) {
        const int t1 = kCardAutoImportTime.get();
        const int t2 = kCardAutoImportTime2.get();
        if (m == t1 || m == t2) {
            // Set before the import, so a failed one is not repeated every turn of this minute.
            m_lastImportMinute = m;
            const QString path = kCardTextPath.get() + kCardTextFile.get();
            importCards(path);
        }
    }
    if (kCardAutoExport.get() == 1) {
        std::lock_guard l(m_timesMutex);
        for (int i = 0; i < 6; ++i) {
            if (m_exportTimes[i] == 0)
                continue;
            if (m_exportTimes[i] == m && m_lastExport[i] != m && m_hooks.cards)
                m_hooks.cards->exportUsers(DataFolder::join(kCardTextPath.get(), QStringLiteral("UserExport.txt")));
            // Moves on with every handled minute, not just after an export: a time of 600 runs
            // once at 600, the mark is 601 a minute later, and 600 is free to run the next day.
            m_lastExport[i] = m;
        }
    }
}
