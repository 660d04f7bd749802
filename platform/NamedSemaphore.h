#pragma once
// Timed counting semaphores, named or not. Every holder of the client's named semaphores is
// in this one process, so a name maps to one in-process object: nothing outlives the process,
// and a crashed run can never leave the next one locked.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class Semaphore {
public:
    Semaphore(int initial, int maximum);
    // Waits up to timeoutMs (negative = forever); true when a count was taken.
    bool wait(int timeoutMs);
    // Gives back `count`; false (nothing changed) if that would pass the maximum.
    bool release(int count = 1);
    int available() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
    int m_max;
};

// A semaphore shared by name within the process: the first open creates it with the given
// counts, later opens of the same name share it (their counts are ignored).
class NamedSemaphore {
public:
    NamedSemaphore(const std::string& name, int initial, int maximum);
    // The semaphore of that name when some holder has it open; empty when none does (nothing
    // is created).
    static std::optional<NamedSemaphore> openExisting(const std::string& name);
    bool wait(int timeoutMs) { return m_sem->wait(timeoutMs); }
    bool release(int count = 1) { return m_sem->release(count); }
    int available() const { return m_sem->available(); }
    const std::string& name() const { return m_name; }

private:
    NamedSemaphore(std::string name, std::shared_ptr<Semaphore> sem) : m_name(std::move(name)), m_sem(std::move(sem)) {}
    static std::mutex& registryMutex();
    static std::map<std::string, std::weak_ptr<Semaphore>>& registry();

    std::string m_name;
    std::shared_ptr<Semaphore> m_sem;
};

// Holds one count for a scope when the wait succeeded.
class SemaphoreHold {
public:
    SemaphoreHold(Semaphore& s, int timeoutMs) : m_s(&s), m_held(s.wait(timeoutMs)) {}
    SemaphoreHold(NamedSemaphore& s, int timeoutMs) : m_n(&s), m_held(s.wait(timeoutMs)) {}
    ~SemaphoreHold()
    {
        if (m_held) {
            if (m_s)
                m_s->release();
            else
                m_n->release();
        }
    }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;
    explicit operator bool() const { return m_held; }

private:
    Semaphore* m_s = nullptr;
    NamedSemaphore* m_n = nullptr;
    bool m_held;
};

}  // namespace platform
