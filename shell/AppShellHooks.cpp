#include "shell/AppShellHooks.h"

#include "compose/Identity.h"
#include "compose/Outbox.h"
#include "core/CoreHooks.h"
#include "core/StatusInfo.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "decoding/DecoderHooks.h"
#include "decoding/PartsDb.h"
#include "decoding/PendingFileSets.h"
#include "download/ArticleDownload.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/Oig.h"
#include "download/Smi.h"
#include "interest/GroupLists.h"
#include "interest/MessageProcessing.h"
#include "interest/igclass.h"
#include "msglist/ArticleRanges.h"
#include "newsgroups/NgTable.h"
#include "postproc/BackMP.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "scan/Gleanor.h"
#include "scan/GleanorSeam.h"
#include "scan/WebLocator.h"
#include "search/SearchSelections.h"
#include "shell/HelpOffer.h"
#include "storage/StorageHooks.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// Every group the program makes is a group model object; a plain group base
// (made only by lower layers' tests) has no events, queues or search items.
igclass* AsGroupModel(IgBase* group) { return dynamic_cast<igclass*>(group); }

class ShellCoreHooks final : public CoreHooks
{
public:
    IgBase* FirstGroup(bool wait) override { return igFirst(wait); }
    IgBase* NextGroup(IgBase* group) override { return igNext(AsGroupModel(group)); }
    void UnlockGroup(IgBase* group) override { igUnlock(AsGroupModel(group)); }
    char* GetCurrentMp3SearchServers() override { return ::GetCurrentMp3SearchServers(); }
    char* GetCurrentBinarySearchServers() override { return ::GetCurrentBinarySearchServers(); }
    void WakeDispatcher() override { DispatcherWake(); }
};

class ShellStorageHooks final : public StorageHooks
{
public:
    void DeleteCancelNotification(IgBase* group, int32_t record) override
    {
        if (igclass* model = AsGroupModel(group))
            ::DeleteCancelNotification(model, record);
    }
    bool CheckPendingDelete(IgBase* group, int32_t record) override
    {
        igclass* model = AsGroupModel(group);
        return model != nullptr && ::CheckPendingDelete(model, record);
    }
    void DeleteSmi(IgBase* group, int32_t record) override { ::DeleteSmi(group, record); }
    void ReadOutboxStatus(MsgBase* base, OutboxStatus* status) override { ::ReadOutboxStatus(base, status); }
    const char* GetOutboxEntryText(const OutboxEntry* entry) override { return ::GetOutboxEntryText(entry); }
    void RemovePendingDelivery(int32_t record) override { ::RemovePendingDelivery(record); }
    void EmptyPendingDeliveries() override { ::EmptyPendingDeliveries(); }
    const char* GetDefaultIdentityAddress() override
    {
        const Identity* identity = GetDefaultIdentity();
        return identity != nullptr ? identity->usenetAddress : "";
    }
    const char* GetSendingAccountAddress() override
    {
        const EmailAccount* account = GetSendingEmailAccount();
        return account != nullptr ? account->address : nullptr;
    }
    bool IsUserAddress(const char* address) override { return ::IsUserAddress(address); }
    bool RebuildSideDatabase(int kind) override
    {
        switch (kind) {
        case kSideDbDupFiles: return undup::Rebuild();
        case kSideDbDupMsg: return undupmsg::Rebuild();
        case kSideDbParts: return PartsDb::Rebuild() != 0;
        case kSideDbBlocked: return BlockDb::Rebuild();
        case kSideDbDupCrc: return undupcrc::Rebuild();
        default: return true;
        }
    }
    void ResetSideDatabase(int kind) override
    {
        switch (kind) {
        case kSideDbDupFiles: undup::Reset(); break;
        case kSideDbDupMsg: undupmsg::Reset(); break;
        case kSideDbParts: PartsDb::DeleteAll(); break;
        case kSideDbBlocked: BlockDb::Reset(); break;
        case kSideDbDupCrc: undupcrc::Reset(); break;
        default: break;
        }
    }
};

class ShellTransferHooks final : public TransferHooks
{
public:
    int CountServerPending(const sib* server) override { return CountServerPendingFor(server); }
    bool IsOnlineContext(const Oig* context) override { return IsLiveContext(context); }
    int GetContextNewsgroup(const Oig* context) override { return GetContextNewsgroupId(context); }
    int GetHighestNewsgroupId() override
    {
        return g_NgTable.IsLoaded() ? static_cast<int>(g_NgTable.HighestIndex()) : -1;
    }
    bool GetNewsgroupName(int newsgroupId, char* out, int size) override
    {
        NgEntry* entry = g_NgTable.GetEntry(newsgroupId);
        if (!entry || !entry->name)
            return false;
        CopyString(out, entry->name, size);
        return true;
    }
    uint32_t GetNewsgroupFlags(int newsgroupId) override
    {
        NgEntry* entry = g_NgTable.GetEntry(newsgroupId);
        return entry ? entry->Flags() : 0;
    }
    void RemoveServerFromNewsgroups(int serverId) override { g_NgTable.RemoveServer(serverId); }
    bool ScanServerMayContinue(const sib* server) override
    {
        sib* scanned = const_cast<sib*>(server);
        return MayScanContinue(scanned, GetScanningNewsgroup(server), nullptr);
    }
    IgBase* FindSubscribedGroup(int serverId, int newsgroupId) override
    {
        return ::FindSubscribedGroup(serverId, newsgroupId, true);
    }
    IgBase* GetSubscribedGroup(int serverId, int newsgroupId) override
    {
        return ::GetSubscribedGroup(serverId, newsgroupId);
    }
    const char* GetGroupDisplayName(const IgBase* group) override
    {
        return group != nullptr && group->displayName[0] != '\0' ? group->displayName : nullptr;
    }
    void DeleteSubscribedGroup(int serverId, int newsgroupId) override
    {
        if (igclass* group = ::FindSubscribedGroup(serverId, newsgroupId, true)) {
            igRemove(group);
            ::WriteGroupList(true);
        }
    }
    void RemoveServerFromGroups(int serverId) override { ClearServerFromGroups(serverId); }
    void WriteGroupList() override
    {
        ::WriteGroupList(false);
        ::WriteGroupList(true);
    }
    void BeginNewsgroupList() override { g_NgTable.BeginFullList(); }
    void LockNewsgroupNames() override { g_NgTable.LockNameIndex(); }
    int AddServerNewsgroup(const sib* server, const char* name, uint32_t count, bool markNew) override
    {
        return g_NgTable.AddFromServer(server, name, count, markNew, false);
    }
    void EndNewsgroupNames(const sib* server, bool complete) override
    {
        g_NgTable.Flush();
        if (complete) {
            g_NgTable.EndFullList(server);
            g_NgTable.Flush();
            return;
        }
        // An early end keeps every name and takes no server's bit off; the
        // groups' and servers' newsgroup bits grow to the new names.
        g_NgTable.UnlockNameIndex();
        const int bits = g_NgTable.HighestIndex() + 1;
        igExpandbv(bits);
        GrowSibGroupBits(bits);
    }
    void OfferHelp(int topic, const char* text) override { OfferHelpText(topic, text); }
};

// The decoder's duplicate checks go to the duplicate databases; the rest of
// its table keeps the decoder's own defaults.
DecoderHooks ShellDecoderHooks()
{
    DecoderHooks hooks = DefaultDecoderHooks();
    hooks.undupCheck = undup::Check;
    hooks.undupAdd = undup::Add;
    hooks.undupcrcCheck = undupcrc::Check;
    hooks.undupcrcAdd = undupcrc::Add;
    hooks.undupmsgCheck = undupmsg::Check;
    return hooks;
}

// A change of the scanner's mode resets the automatic-refresh marks of the
// group the message list shows, so that the list weighs its refresh anew.
void ResetShownGroupRefresh()
{
    IgRef shown = QueryShownGroup();
    if (!shown)
        return;
    shown->refreshPending = false;
    shown->refreshTime = 0;
}

ShellCoreHooks g_coreHooks;
ShellStorageHooks g_storageHooks;
ShellTransferHooks g_transferHooks;

}  // namespace

void InstallShellHooks()
{
    InstallCoreHooks(&g_coreHooks);
    RegisterServerRecordsSection();
    InstallStorageHooks(&g_storageHooks);
    InstallTransferHooks(&g_transferHooks);
    const DecoderHooks decoder = ShellDecoderHooks();
    InstallDecoderHooks(&decoder);
    SetStatusTextSink(ShowProgramStatusText);
    // The download engine: the dispatcher behind the list's requests, the
    // groups' online contexts, and the groups' download removal and combines.
    InstallDispatcher();
    InstallOnlineContexts(true);
    InstallGroupDownloads();
    // Post-processing: the pending file sets answer the group code, and a
    // group's stale list wakes the background combiner.
    InstallFileSetPostProcessing(QueryShownGroup, SignalBackMP);
    // The article ranges servers report: the scanner records them, the
    // combiner and expiry test interest groups' records against them.
    InstallArticleRangeList(true);
    // Messages found by a text search come from their page on the web archive.
    InstallLocatorFetch(GetMsgLocMsg);
    // The scanner's mode changes reach the message list; compaction asks the
    // outbox whether it is sending.
    InstallShownGroupRefreshReset(ResetShownGroupRefresh);
    InstallPendingSendsTest(IsSending);
}

void RemoveShellHooks()
{
    InstallPendingSendsTest(nullptr);
    InstallShownGroupRefreshReset(nullptr);
    InstallLocatorFetch(nullptr);
    InstallArticleRangeList(false);
    InstallPendingFileSets(nullptr);
    InstallOnlineContexts(false);
    InstallRequestDispatch(nullptr);
    SetStatusTextSink(nullptr);
    InstallDecoderHooks(nullptr);
    InstallTransferHooks(nullptr);
    InstallStorageHooks(nullptr);
    InstallCoreHooks(nullptr);
}
