#pragma once
// Grouping stored part headers under their multipart heads, as the
// background combiner does while the program runs.
#include "interest/igclass.h"
#include "postproc/BackMP.h"

namespace list_test {

// The background combiner's gates, all open: it groups the part headers.
class OpenGates : public BackMPSeam
{
public:
    bool BackgroundAllowed() override { return true; }
    bool Quiet(MsgBase*) override { return true; }
    bool HoldOff() override { return false; }
    bool IsShown(igclass*) override { return false; }
};

// One pass of the background combiner over the group with its gates open;
// false when the pass failed.
inline bool GroupParts(igclass* group)
{
    OpenGates gates;
    InstallBackMPSeam(&gates);
    group->listStale = 1;
    const bool grouped = BackMP(group);
    InstallBackMPSeam(nullptr);
    return grouped;
}

}  // namespace list_test
