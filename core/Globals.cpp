// The order in which the program-wide objects come into being. Each row is one
// step; later subsystems add their rows at their place in the order. Locks
// named in a row are statics of their owners, at namespace scope (built before
// main) or function-local (built at their first use): either way they exist
// before any object of a later row can use them, and outlive every user.
#include "core/Globals.h"

#include <atomic>
#include <mutex>

#include "core/StatusInfo.h"
#include "core/WorkFile.h"
#include "core/cfgclass.h"
#include "core/i4id.h"

namespace {

struct GlobalStep
{
    int order;
    const char* name;
    void (*build)();
    void (*teardown)();
};

void Nothing() {}

// The configuration starts with the values of a new installation. Its
// tear-down releases the owned texts and the compiled exclusion and never
// saves: a save at this point could overwrite a good file with half-torn-down state.
void BuildConfiguration() { cfg.SetNewInstallationValues(); }
void TeardownConfiguration()
{
    cfg.loaded = 0;  // no save can run from here on
    cfg.SetExclusionText(nullptr);
    cfg.SetNewInstallationValues();
}

void BuildStatusInfo()
{
    g_StatusInfo.ResetScanCounters();
    ResetStatistics();
}

// The work-file thread is the only thread that runs while the rest is built.
void BuildWorkFiles() { StartWorkFiles(); }
void TeardownWorkFiles() { StopWorkFiles(); }

constexpr GlobalStep kSteps[] = {
    {5, "DstSection, EioBufCS, EioNameCS, AsyncCS", Nothing, Nothing},
    {6, "eventcs", Nothing, Nothing},
    {10, "IoControl:IOcs, IoControl:IOsyncCS", Nothing, Nothing},
    {11, "i4id", Nothing, Nothing},
    {12, "cfgclass", BuildConfiguration, TeardownConfiguration},
    {38, "StatusInfo", BuildStatusInfo, Nothing},
    {41, "cmdcs", Nothing, Nothing},
    {42, "DirectoryCacheList", Nothing, Nothing},
    {43, "WorkFileCS, work-file thread", BuildWorkFiles, TeardownWorkFiles},
};

std::mutex g_globalsLock;
bool g_built = false;
std::atomic<GlobalsObserver> g_observer{nullptr};

void Notify(const GlobalStep& step, bool built)
{
    if (GlobalsObserver observer = g_observer.load())
        observer(step.order, step.name, built);
}

}  // namespace

void InitProgramGlobals()
{
    std::lock_guard<std::mutex> hold(g_globalsLock);
    if (g_built)
        return;
    for (const GlobalStep& step : kSteps) {
        step.build();
        Notify(step, true);
    }
    g_built = true;
}

void TeardownProgramGlobals()
{
    std::lock_guard<std::mutex> hold(g_globalsLock);
    if (!g_built)
        return;
    for (auto step = std::rbegin(kSteps); step != std::rend(kSteps); ++step) {
        step->teardown();
        Notify(*step, false);
    }
    g_built = false;
}

bool AreProgramGlobalsBuilt()
{
    std::lock_guard<std::mutex> hold(g_globalsLock);
    return g_built;
}

void SetGlobalsObserver(GlobalsObserver observer) { g_observer.store(observer); }
