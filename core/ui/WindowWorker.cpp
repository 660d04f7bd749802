/*
 * Runs a job on a second thread while the calling thread spins a local event loop, which the job's
 * last queued call ends. Calls from the job reach the window thread through the guard object.
 * Cancelling sets a flag, wakes a paused job and repeats the stopper by timer until the run is
 * over.
 */
#include "core/ui/WindowWorker.h"

#include "core/ui/CDorielServerIP.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <chrono>
#include <thread>

WindowWorker::WindowWorker() : m_guard(std::make_unique<QObject>())
{
    m_repeat.setInterval(20);
    QObject::connect(&m_repeat, &QTimer::timeout, m_guard.get(), [this] {
        if (m_running && m_stopper)
            m_stopper();
    });
}

WindowWorker::~WindowWorker() = default;

void WindowWorker::run(const std::function<void()>& job)
{
    m_running = true;
    QEventLoop loop;
    std::thread worker([&] {
        // The window thread waits in the loop below, so the address dialog may be shown there.
        DorielServerIPPrompt::WorkerOfWindow asks;
        job();
        // Queued, so a job that ends before exec() starts still stops the loop.
        QMetaObject::invokeMethod(
            m_guard.get(), [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    m_running = false;
    m_repeat.stop();
}

void WindowWorker::post(std::function<void()> f)
{
    QMetaObject::invokeMethod(m_guard.get(), std::move(f), Qt::QueuedConnection);
}

void WindowWorker::call(const std::function<void()>& f)
{
    if (QThread::currentThread() == m_guard->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(m_guard.get(), f, Qt::BlockingQueuedConnection);
}

void WindowWorker::cancel()
{
    {
        // Without the mutex the flag could change between pause()'s test and its wait, and the
        // wake-up would be lost.
        std::lock_guard l(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
    if (QThread::currentThread() != m_guard->thread() || !m_running)
        return;
    if (m_stopper)
        m_stopper();
    m_repeat.start();
}

bool WindowWorker::pause(int ms)
{
    std::unique_lock l(m_mutex);
    return !m_wake.wait_for(l, std::chrono::milliseconds(std::max(ms, 0)), [this] { return m_cancelled.load(); });
}
