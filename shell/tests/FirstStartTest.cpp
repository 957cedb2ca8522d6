// The first-start chain as a table: each row scripts the server's state, the
// wizard's and the dialogs' answers and the list fetch, and expects the steps
// taken in order, the boxes shown and whether the program goes on.
#include <gtest/gtest.h>

#include <string>

#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/tests/QuietWindowServices.h"
#include "shell/AppFirstStart.h"
#include "shell/NotBuilt.h"

namespace {

struct ChainRow
{
    const char* name;
    bool stopping;
    bool serverNamed;  // before the wizard
    int wizardResult;  // kDialogOk or kDialogCancel
    bool wizardPlaceholder;
    bool wizardNamesServer;  // the wizard left a named server
    bool subscribed;
    bool defaultOffered;
    int initialListAnswer;  // kDialogOk: the full list
    bool fetchWorks;
    bool loaded;
    bool carried;  // after the chain's list steps
    bool expectGoOn;
    bool expectFirstStart;
    const char* expectSteps;  // in order, each followed by ';'
    const char* expectBoxes;  // captions in order, each followed by ';'
};

// The script of the row being run (the steps are plain functions).
const ChainRow* g_row = nullptr;
bool g_named = false;
std::string g_steps;
std::string g_boxes;

class RecordingBoxes final : public QuietWindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char*, const char* caption, MessageBoxIcon icon, MessageBoxButtons) override
    {
        // The failed fetch warns; a list without a carried newsgroup is an error.
        const bool warning = std::string(caption) == kFetchFailedCaption;
        g_boxes += std::string(caption) + ";";
        if (icon != (warning ? MessageBoxIcon::Warning : MessageBoxIcon::Error))
            g_boxes += "(wrong icon);";
        return MessageBoxResult::Ok;
    }
    bool AskQuestion(const char*, const char*) override { return true; }
};

FirstStartSteps ScriptedSteps()
{
    FirstStartSteps steps = {};
    steps.runWizard = [] {
        g_steps += "wizard;";
        if (g_row->wizardNamesServer)
            g_named = true;
        return g_row->wizardResult;
    };
    steps.wizardIsPlaceholder = g_row->wizardPlaceholder;
    steps.serverHasName = [] { return g_named; };
    steps.anySubscribed = [] { return g_row->subscribed; };
    steps.defaultListOffered = [] { return g_row->defaultOffered; };
    steps.askInitialList = [] {
        g_steps += "ask;";
        return g_row->initialListAnswer;
    };
    steps.setDefaultNewsgroups = [] { g_steps += "default;"; };
    steps.getNewsgroupList = [] {
        g_steps += "fetch;";
        return g_row->fetchWorks;
    };
    steps.listLoaded = [] { return g_row->loaded; };
    steps.anyCarried = [] { return g_row->carried; };
    steps.initialSubscription = [] { g_steps += "subscribe;"; };
    return steps;
}

constexpr int Ok = kDialogOk;
constexpr int Cancel = kDialogCancel;

// clang-format off
const ChainRow kRows[] = {
    // name                          stop   named  wizard  place  names  subs   deflt  ask     fetch  loaded carried goOn   first  steps                     boxes
    {"stopping",                     true,  false, Ok,     true,  false, false, true,  Ok,     true,  true,  true,   false, false, "",                       ""},
    {"no server, wizard cancelled",  false, false, Cancel, true,  false, false, true,  Ok,     true,  true,  true,   false, false, "wizard;",                ""},
    {"no server, placeholder Continue", false, false, Ok,  true,  false, false, true,  Ok,     true,  true,  false,  true,  false, "wizard;",                ""},
    {"wizard left no server name",   false, false, Ok,     false, false, false, true,  Ok,     true,  true,  true,   false, false, "wizard;",                ""},
    {"first start, list fetched",    false, false, Ok,     false, true,  false, true,  Ok,     true,  true,  true,   true,  true,  "wizard;ask;fetch;subscribe;", ""},
    {"subscribed already",           false, true,  Ok,     true,  false, true,  true,  Ok,     true,  true,  true,   true,  false, "",                       ""},
    {"default list declined",        false, true,  Ok,     true,  false, false, true,  Cancel, true,  true,  true,   true,  false, "ask;default;",           ""},
    {"no default list: fetched",     false, true,  Ok,     true,  false, false, false, Ok,     true,  true,  true,   true,  false, "fetch;",                 ""},
    {"fetch failed, default applied", false, true, Ok,     true,  false, false, true,  Ok,     false, true,  true,   true,  false, "ask;fetch;default;",
     "Unable to download newsgroup list;"},
    {"fetch failed, no default list", false, true, Ok,     true,  false, false, false, Ok,     false, true,  true,   true,  false, "fetch;",
     "Unable to download newsgroup list;"},
    {"nothing carried",              false, true,  Ok,     true,  false, false, true,  Cancel, true,  true,  false,  true,  false, "ask;default;",
     "Unable to get newsgroup list;"},
    {"fetch failed, nothing carried", false, true, Ok,     true,  false, false, true,  Ok,     false, true,  false,  true,  false, "ask;fetch;default;",
     "Unable to download newsgroup list;Unable to get newsgroup list;"},
    {"list not loaded: no check",    false, true,  Ok,     true,  false, false, true,  Cancel, true,  false, false,  true,  false, "ask;default;",           ""},
    {"first start, nothing carried", false, false, Ok,     false, true,  false, false, Ok,     true,  true,  false,  true,  true,  "wizard;fetch;",
     "Unable to get newsgroup list;"},
};
// clang-format on

}  // namespace

TEST(FirstStartChain, StepsAndBoxesByTheScriptedAnswers)
{
    RecordingBoxes boxes;
    InstallWindowServices(&boxes);
    for (const ChainRow& row : kRows) {
        g_row = &row;
        g_named = row.serverNamed;
        g_steps.clear();
        g_boxes.clear();
        g_Stopping.store(row.stopping);
        bool first = !row.expectFirstStart;
        const bool goOn = RunFirstStartChain(ScriptedSteps(), &first);
        g_Stopping.store(false);
        EXPECT_EQ(goOn, row.expectGoOn) << row.name;
        EXPECT_EQ(first, row.expectFirstStart) << row.name;
        EXPECT_EQ(g_steps, row.expectSteps) << row.name;
        EXPECT_EQ(g_boxes, row.expectBoxes) << row.name;
    }
    InstallWindowServices(nullptr);
}
