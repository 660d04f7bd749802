/*
 * Implements a counting semaphore with a mutex and a condition variable, and shares instances by
 * name through a registry of weak pointers. The semaphore goes when its last holder does; its
 * expired map entry stays until a constructor refills it.
 */
#include "platform/NamedSemaphore.h"

#include <map>

namespace platform {

Semaphore::Semaphore(int initial, int maximum) : m_count(initial), m_max(maximum) {}

bool Semaphore::wait(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_count > 0; };
    if (timeoutMs < 0)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    --m_count;
    return true;
}

bool Semaphore::release(int count)
{
    {
        std::lock_guard lock(m_mutex);
        // All or nothing: with a count of 2 and a maximum of 3, release(2) would reach 4, so it
        // changes nothing.
        if (count <= 0 || m_count + count > m_max)
            return false;
        m_count += count;
    }
    // Several counts can satisfy several waiters; those that find none left go back to waiting.
    if (count == 1)
        m_cv.notify_one();
    else
        m_cv.notify_all();
    return true;
}

int Semaphore::available() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

std::mutex& NamedSemaphore::registryMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, std::weak_ptr<Semaphore>>& NamedSemaphore::registry()
{
    static std::map<std::string, std::weak_ptr<Semaphore>> r;
    return r;
}

std::optional<NamedSemaphore> NamedSemaphore::openExisting(const std::string& name)
{
    std::lock_guard lock(registryMutex());
    const auto it = registry().find(name);
    if (it == registry().end())
        return std::nullopt;
    auto sem = it->second.lock();
    if (!sem)
        return std::nullopt;
    return NamedSemaphore(name, std::move(sem));
}

NamedSemaphore::NamedSemaphore(const std::string& name, int initial, int maximum) : m_name(name)
{
    std::lock_guard lock(registryMutex());
    auto& slot = registry()[name];
    // Lookup and creation share one registry lock, so two threads opening a new name get the same
    // semaphore.
    m_sem = slot.lock();
    if (!m_sem) {
        m_sem = std::make_shared<Semaphore>(initial, maximum);
        slot = m_sem;
    }
}

}  // namespace platform
