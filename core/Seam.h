#pragma once
// The installed implementation of one seam: an interface a lower library
// declares and a higher one implements. Until something is installed, and
// after Install(nullptr), Get() answers with the interface's own neutral
// defaults. The installed object must outlive its installation and every call
// that may still run through it; installing is safe from any thread.
#include <atomic>

template <class Interface>
class Seam
{
public:
    void Install(Interface* implementation) { m_installed.store(implementation, std::memory_order_release); }
    Interface& Get()
    {
        Interface* installed = m_installed.load(std::memory_order_acquire);
        return installed != nullptr ? *installed : m_defaults;
    }

private:
    Interface m_defaults;
    std::atomic<Interface*> m_installed{nullptr};
};
