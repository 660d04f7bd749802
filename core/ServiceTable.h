#pragma once
// What one subsystem's dialogs need from another, looked up by interface type. Each subsystem
// provides its implementations in its provideServices, when the application object is built.
// A service nobody provides is null, and every caller copes with that; the core fills in
// only the stores its own dialogs edit (core/contracts/SharedStores.h), and the link to the
// server and its area table at the start-up step that makes them (null until then).
#include <typeindex>
#include <unordered_map>
#include <vector>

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

    // Services of which several subsystems give one each (commands added to a view): every
    // contribution is kept, in the order given.
    template <class T>
    void contribute(T* service)
    {
        m_lists[std::type_index(typeid(T))].push_back(service);
    }
    template <class T>
    std::vector<T*> all() const
    {
        std::vector<T*> out;
        const auto it = m_lists.find(std::type_index(typeid(T)));
        if (it != m_lists.end())
            for (void* p : it->second)
                out.push_back(static_cast<T*>(p));
        return out;
    }

private:
    std::unordered_map<std::type_index, void*> m_services;
    std::unordered_map<std::type_index, std::vector<void*>> m_lists;
};
