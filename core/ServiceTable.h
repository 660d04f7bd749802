#pragma once
// What one subsystem's dialogs need from another, looked up by interface type. A subsystem
// provides its implementations when the application object is built; the core provides
// in-memory ones first, so a dialog always finds one.
#include <typeindex>
#include <unordered_map>

class ServiceTable {
public:
    // The service stays owned by its provider, which outlives the application object's use.
    template <class T>
    void provide(T* service)
    {
        m_services[std::type_index(typeid(T))] = service;
    }
    template <class T>
    T* get() const
    {
        const auto it = m_services.find(std::type_index(typeid(T)));
        return it == m_services.end() ? nullptr : static_cast<T*>(it->second);
    }

private:
    std::unordered_map<std::type_index, void*> m_services;
};
