#pragma once
// The transaction worker: a thread that handles each minute of the day once (up to 23:55):
// the automatic attendance text export and the timed import and export of the user-card
// text file. It never creates a window: what it would show goes to the log. A named
// semaphore keeps one pass apart from the event view's own exports and from the stop.
#include "core/CMessageSorting.h"
#include "core/SettingsKeys.h"

#include "platform/NamedSemaphore.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The event-log reader the passes read through.
class WorkerEventSource {
public:
    virtual ~WorkerEventSource() = default;
    virtual void setDay(int year, int month, int day) = 0;
    virtual void setTimeRange(int hour, int minute, int second) = 0;  // from, to 23:59:59
    virtual void setPosition(uint64_t position) = 0;
    // The next whole record; false at the end.
    virtual bool next(uint8_t record[EventRecord::kSize], uint64_t& position) = 0;
    virtual void freeStatement() = 0;
    // Whether the last next() ended because the records could not be read (the database was
    // away), not at their end.
    virtual bool failed() const { return false; }
};

// The attendance text exporter the passes write through.
class WorkerExportSink {
public:
    virtual ~WorkerExportSink() = default;
    virtual void prepare(int year, int month, int day, int mode) = 0;
    virtual bool isReaderSelected(uint8_t node, uint8_t reader) = 0;
    virtual bool isAttendancePunch(uint8_t code) = 0;
    virtual void setZoneLetter(char letter) = 0;
    virtual void exportEvent(const uint8_t record[EventRecord::kSize], const CMessageSorting::Entry* entry) = 0;
};

// The user-card text import and export (through the user-card window's logic).
class WorkerCardJobs {
public:
    virtual ~WorkerCardJobs() = default;
    // The card file's bytes, read once by the worker (path only names it); true when imported.
    virtual bool importFile(const QString& path, const QByteArray& bytes) = 0;
    virtual bool exportUsers(const QString& path) = 0;
};

struct WorkerOptions {
    bool autoText = false;
    int autoTextTime = settings::kAttAutoTextTime.def;
    bool autoTextRep = false;
    int autoTextInterval = settings::kAttAutoTextTimeRep.def;  // minutes between repeated passes
    bool sortUser = false;
    bool zoneRange = false;
    std::array<int, 6> lunchStart = settings::kLunchStart.defaults;
    std::array<int, 6> lunchStop = settings::kLunchStop.defaults;
    static WorkerOptions fromProfile();
};

enum class AttendancePass { None, Full, Incremental };

// The pass a minute calls for; a repetition interval of 0 or less means no repetition.
AttendancePass decideAttendancePass(int minute, int lastPassMinute, const WorkerOptions& o);
// The lowest-numbered lunch zone (1..6) holding the minute of the day, 0 for none.
int lunchZone(int minuteOfDay, const WorkerOptions& o);

class TransWorker {
public:
    static constexpr const char* kSemaphoreName = "KorvaneSemaphoreDorielClientTrans";

    struct Hooks {
        std::function<std::unique_ptr<WorkerEventSource>()> makeSource;
        std::function<std::unique_ptr<WorkerExportSink>()> makeSink;
        std::shared_ptr<WorkerCardJobs> cards;
        std::function<WorkerOptions()> options = &WorkerOptions::fromProfile;
        // Runs first on the worker thread (the frame marks the thread unattended there).
        std::function<void()> onThreadStart;
    };

    explicit TransWorker(Hooks hooks, int sleepMs = 1000);
    ~TransWorker();

    // StartTransThread: starts the thread and waits until it is ready.
    int Start();
    // StopTransThread: waits for a running pass, then ends the thread.
    void Stop();
    bool running() const { return m_ready.load(); }

    // One turn of the loop without the sleep (the thread calls it; tests call it on a worker
    // that is not started).
    void runOnce();

    // Reloads the six automatic card-export times and clears their last minutes.
    void LoadAutoExportTimes();

    // State, for tests and the log.
    int lastHandledMinute() const { return m_lastMinute; }
    int lastPassMinute() const { return m_lastPassMinute; }
    uint64_t position() const { return m_position; }
    int lastImportMinute() const { return m_lastImportMinute; }
    int passes() const { return m_passes.load(); }

private:
    void body(std::stop_token st);
    // The reader and exporter: built by the thread when it starts (or by the first pass).
    void makeObjects();
    // False when a full pass could not read yesterday's records (tried again later).
    bool attendance(AttendancePass pass, const WorkerOptions& o, int year, int month, int day);
    void cardJobs(int m);
    void importCards(const QString& path);

    Hooks m_hooks;
    int m_sleepMs;
    platform::NamedSemaphore m_sem;
    std::unique_ptr<std::jthread> m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<int> m_passes{0};
    std::mutex m_timesMutex;
    std::array<int, 6> m_exportTimes{};
    std::array<int, 6> m_lastExport{};
    int m_lastImportMinute = 1440;
    int m_lastMinute = -1;
    int m_lastPassMinute = 0;
    int m_lastSecond = 0;
    uint64_t m_position = 0;
    std::unique_ptr<WorkerEventSource> m_source;
    std::unique_ptr<WorkerExportSink> m_sink;
    CMessageSorting m_sorting;
};
