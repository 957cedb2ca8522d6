/*
 * Keeps the registered server section in one seam shared by the whole program.
 */
#include "core/CfgServerSection.h"

#include "core/Seam.h"

namespace {
Seam<CfgServerSection> g_seam;
}  // namespace

void RegisterCfgServerSection(CfgServerSection* section) { g_seam.Install(section); }
CfgServerSection& GetCfgServerSection() { return g_seam.Get(); }
