// The order in which a pass takes the servers, and which servers may scan
// beside each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/tests/GleanorFixture.h"

namespace gleanor_test {
namespace {

struct ServerRow
{
    int priority;
    int type;              // connection type: 0 manual dial-up, 1 automatic dial-up, 2 LAN
    const char* entry;     // dial-up entry name
    bool backoff = false;  // a back-off runs
};

class ScanOrderTest : public GleanorFixture
{
protected:
    // Replaces the server list by rows (ids 0, 1, ...; the first is current).
    std::vector<sib*> MakeServers(const std::vector<ServerRow>& rows)
    {
        FreeSibList();
        std::vector<sib*> servers;
        for (size_t i = 0; i < rows.size(); ++i) {
            sib* s = AddServer(static_cast<int>(i));
            std::snprintf(s->address, kSibTextSize, "news%zu.example.com", i);
            s->scanPriority = rows[i].priority;
            s->connectionType = rows[i].type;
            std::snprintf(s->dialUpEntry, kSibTextSize, "%s", rows[i].entry);
            if (rows[i].backoff)
                s->backoffEnd.store(g_now.load() + 600);
            servers.push_back(s);
        }
        return servers;
    }

    // The ids Next hands out, in order.
    static std::string Walk(ScanOrder& order)
    {
        std::string ids;
        for (sib* s = order.Next(); s != nullptr; s = order.Next())
            ids += std::to_string(s->id);
        return ids;
    }
};

TEST_F(ScanOrderTest, HighestPriorityFirstKeepingDialUpEntriesTogether)
{
    const struct
    {
        const char* name;
        std::vector<ServerRow> servers;
        const char* order;
    } cases[] = {
        {"by priority", {{50, 2, ""}, {80, 2, ""}, {10, 2, ""}}, "102"},
        {"equal priorities in list order", {{40, 2, ""}, {40, 2, ""}}, "01"},
        {"priority 0 is not scanned", {{0, 2, ""}, {30, 2, ""}}, "1"},
        {"a LAN server follows a LAN server", {{50, 2, ""}, {50, 1, "Home"}, {50, 2, ""}}, "021"},
        {"a dial-up server follows one of its entry", {{50, 1, "Work"}, {50, 2, ""}, {50, 1, "work"}}, "021"},
        {"manual dial-up counts as automatic", {{50, 0, "A"}, {50, 2, ""}, {50, 1, "A"}}, "021"},
        {"a backed-off server counts as priority 1", {{90, 2, "", true}, {20, 2, ""}}, "10"},
        {"priority 1 stays 1 under back-off", {{1, 2, "", true}, {1, 2, ""}}, "01"},
    };
    cfg.multiServerScan = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeServers(c.servers);
        ScanOrder order;
        order.Build();
        EXPECT_EQ(Walk(order), c.order);
        // The walk ends on the server that was current when it began.
        EXPECT_EQ(GetCurrentSibId(), 0);
    }
}

TEST_F(ScanOrderTest, SingleServerHandsOutTheCurrentServerOnce)
{
    const std::vector<sib*> servers = MakeServers({{50, 2, ""}, {80, 2, ""}});
    SetCurrentSib(servers[1]);
    for (int multi : {0, 1}) {
        SCOPED_TRACE(multi);
        cfg.multiServerScan = multi;
        if (multi == 1) {
            servers[0]->scanPriority = 0;
            servers[1]->scanPriority = 0;
        }
        ScanOrder order;
        order.Build();
        EXPECT_EQ(Walk(order), "1");
    }
}

// A server's priority drops to 0 while the order is being built: the walk
// ends below priority 1 with the servers found instead of searching for ever.
sib* g_dropping = nullptr;
double DroppingClock()
{
    if (g_dropping != nullptr) {
        g_dropping->scanPriority = 0;
        g_dropping = nullptr;
    }
    return g_now.load();
}

TEST_F(ScanOrderTest, APriorityDroppedToZeroMidBuildEndsTheWalk)
{
    cfg.multiServerScan = 1;
    // Server 0 is backed off, so the build reads the clock for it; the clock
    // takes server 1's priority away on that first reading.
    const std::vector<sib*> servers = MakeServers({{60, 2, "", true}, {40, 2, ""}});
    g_dropping = servers[1];
    SetUtcClockSource(&DroppingClock);
    ScanOrder order;
    order.Build();
    SetUtcClockSource(&ManualClock);
    EXPECT_EQ(servers[1]->scanPriority, 0);
    EXPECT_EQ(order.Count(), 1);
    EXPECT_EQ(Walk(order), "0");
}

TEST_F(ScanOrderTest, HostRuleBetweenConnectionTypes)
{
    const struct
    {
        const char* name;
        ServerRow self;
        ServerRow running;
        bool free;
    } cases[] = {
        {"LAN beside LAN", {50, 2, ""}, {50, 2, ""}, true},
        {"LAN beside dial-up", {50, 2, ""}, {50, 1, "Home"}, false},
        {"LAN beside manual dial-up", {50, 2, ""}, {50, 0, "Home"}, false},
        {"dial-up beside LAN", {50, 1, "Home"}, {50, 2, ""}, false},
        {"dial-up beside the same entry", {50, 1, "Home"}, {50, 1, "Home"}, true},
        {"dial-up beside another entry", {50, 1, "Home"}, {50, 1, "Work"}, false},
        {"entries compare exactly", {50, 1, "Home"}, {50, 1, "home"}, false},
        {"dial-up beside manual dial-up", {50, 1, "Home"}, {50, 0, "Work"}, true},
        {"manual dial-up beside LAN", {50, 0, ""}, {50, 2, ""}, false},
        {"other types are not restricted", {50, 3, ""}, {50, 2, ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<sib*> servers = MakeServers({c.self, c.running});
        EXPECT_TRUE(IsServerHostFree(servers[0]));  // nothing scans yet
        servers[1]->BeginScan();
        EXPECT_EQ(IsServerHostFree(servers[0]), c.free);
        servers[1]->ClearScanState();
    }
}

}  // namespace
}  // namespace gleanor_test
