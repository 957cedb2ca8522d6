#include "core/CfgServerSection.h"

#include <atomic>

namespace {

CfgServerSection g_default;
std::atomic<CfgServerSection*> g_registered{nullptr};

}  // namespace

void RegisterCfgServerSection(CfgServerSection* section) { g_registered.store(section, std::memory_order_release); }

CfgServerSection& GetCfgServerSection()
{
    CfgServerSection* section = g_registered.load(std::memory_order_acquire);
    return section != nullptr ? *section : g_default;
}
