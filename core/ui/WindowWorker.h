#pragma once
// Work the operator waits for, run off the window thread: the job runs on a worker while the
// window thread waits in an event loop, so the windows keep painting and the timers (the
// clock, the live list) keep running. The job never touches a widget: what it shows goes
// through post() and call(), queued to a guard object that lives until the worker has been
// joined, so a window closed meanwhile is never reached from the worker. Boxes the job asks
// for through the message service, and the address dialog, are shown on the window thread.
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

class WindowWorker {
public:
    WindowWorker();
    ~WindowWorker();
    WindowWorker(const WindowWorker&) = delete;
    WindowWorker& operator=(const WindowWorker&) = delete;

    // What cancel() repeats while the job runs, for what the job waits on that a flag does not
    // reach (a reply under way). Set before run().
    void setStopper(std::function<void()> stopper) { m_stopper = std::move(stopper); }
    // Runs the job on a worker and returns when it has ended; the window thread's events go on
    // meanwhile. Not re-entrant.
    void run(const std::function<void()>& job);
    bool running() const { return m_running; }

    // From the job: f on the window thread, not waited for, or waited for.
    void post(std::function<void()> f);
    void call(const std::function<void()>& f);

    // Any thread: the job is told to stop (cancelled() holds, pause() returns at once); from
    // the window thread the stopper also runs now and every 20 ms until the job has ended.
    void cancel();
    bool cancelled() const { return m_cancelled; }
    // From the job: waits ms unless cancelled; false when cancelled.
    bool pause(int ms);

private:
    std::unique_ptr<QObject> m_guard;
    std::function<void()> m_stopper;
    QTimer m_repeat;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_running{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};
