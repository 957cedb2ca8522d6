// The server records' section of "Vantle.cfg": the configuration reads,
// writes and resets the list of servers through it.
#include <string>

#include "core/CfgServerSection.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"

namespace {

// Two passes, so that an address match anywhere in the list beats a nickname match earlier in it.
// Within a pass the first server in list order wins, and nullptr means that neither pass found the
// name.
sib* FindServerNamed(const std::string& name)
{
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        if (CompareNoCase(s->address, name.c_str()) == 0)
            return s;
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        if (CompareNoCase(s->nickname, name.c_str()) == 0)
            return s;
    return nullptr;
}

// One search role: the pending server, else the first server when none has the role.
void InitSearchRole(CfgTextBase& pending, int32_t sib::*priority)
{
    const std::string name = pending.Get();
    if (!name.empty()) {
        sib* server = FindServerNamed(name);
        // A priority that is already set is kept; only a server without the role gets 10.
        if (server != nullptr && server->*priority == 0)
            server->*priority = 10;
        // The name is spent even when no server matches it. The return then leaves the roles as
        // they are, so the first server can get an unfilled one only on a later call.
        pending.Set("");
        cfg.saveNeeded = 1;
        return;
    }
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        if (s->*priority != 0)
            return;
    sib* first = GetSibList();
    if (first != nullptr) {
        first->*priority = 10;
        cfg.saveNeeded = 1;
    }
}

class ServerRecordsSection final : public CfgServerSection
{
public:
    void Free() override { FreeSibList(); }
    int Read(const unsigned char* list, int listSize) override { return ReadSibRecords(list, listSize); }
    void ResetByteCounts() override { ResetSibByteCounts(); }
    void AddFirstServer() override
    {
        auto* server = new sib();
        // With no pending names, InitSearchRole then finds a holder for both roles and changes
        // nothing.
        server->mp3Priority = 10;
        server->searchPriority = 10;
        server->Append();
        SetCurrentSib(server);
    }
    bool AnyHasAddress() override { return AnySibHasAddress(); }
    bool FirstHasAddress() override
    {
        const sib* first = GetSibList();
        // An empty list gives the same answer as a first server with a blank address.
        return first != nullptr && first->address[0] != '\0';
    }
    unsigned char* Write(int* length, int* currentId, int* count) override
    {
        return WriteSibRecords(length, currentId, count);
    }
    void InitSearchRoles() override
    {
        InitSearchRole(cfg.mp3PendingServer, &sib::mp3Priority);
        InitSearchRole(cfg.binaryPendingServer, &sib::searchPriority);
    }
};

ServerRecordsSection g_section;

}  // namespace

void RegisterServerRecordsSection() { RegisterCfgServerSection(&g_section); }
