// ListCore: the tag command of the list. Every selected row toggles its
// download tag as a click on its tag icon would, with the progress in the
// task status.
//
// A large selection is tagged in one pass: the base is held once around the
// walk and the dispatcher waits, the stored flags are gathered and written in
// file order at the end, the percent text changes only when the whole percent
// does, and window messages are pumped at most every 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/RowStore.h"
#include "msglist/StoredFlagBatch.h"
#include "requests/Mrb.h"
#include "storage/CFio.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "storage/StorageHooks.h"

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(100);

class TagDispatchPause
{
public:
    TagDispatchPause() { GetRequestDispatch().SetDispatchPause(true); }
    ~TagDispatchPause()
    {
        GetRequestDispatch().SetDispatchPause(false);
        GetRequestDispatch().WakeDispatcher();
    }
    TagDispatchPause(const TagDispatchPause&) = delete;
    TagDispatchPause& operator=(const TagDispatchPause&) = delete;
};

}  // namespace

void ListCore::WriteFlagBatch(const StoredFlagBatch& batch)
{
    MsgBase* base = m_base;
    if (batch.entries.empty())
        return;
    const MbHold hold(base, "ListFlags", false, kMbPriority);
    if (!hold)
        return;
    // As WriteStoredFlags, one change at a time: the record the base has
    // loaded (and the outbox's) keeps its copy; the others change only their
    // header, all in one pass over the file.
    CFio* fio = base->GetFio();
    std::vector<CFio::FlagChange> changes;
    changes.reserve(batch.entries.size());
    for (const StoredFlagBatch::Entry& entry : batch.entries) {
        if (fio != nullptr && base->GetCurrentAddress() != entry.record && base->GetKind() != kMbKindOutbox) {
            if (!GetStorageHooks().CheckPendingDelete(GetCurrentGroup(), entry.record))
                changes.push_back({entry.record, entry.set, entry.clear});
        } else if (base->ReadRecord(entry.record)) {
            const uint32_t flags = base->GetFlags();
            const uint32_t changed = (flags | entry.set) & ~entry.clear;
            if (changed != flags)
                base->SetFlags(changed, true);
        }
    }
    if (!changes.empty())
        fio->ChangeFlagsMany(changes.data(), static_cast<int>(changes.size()), nullptr);
}

int ListCore::TagSelected()
{
    if (m_rows == nullptr || GetCurrentGroup() == nullptr)
        return 0;
    BeginBusy();
    BeginLongOperation();
    const int selected = m_rows->GetSelectedCount();
    char text[160];
    std::snprintf(text, sizeof text, "Tagging messages for download (%.0lf%%)", 0.0);
    m_window->SetStatusText(text, kTaskActive);
    int done = 0;
    int shownPercent = 0;
    auto lastPump = std::chrono::steady_clock::now();
    {
        TagDispatchPause pause;
        // SetTag takes the base again for each row; held here, that is a count.
        BaseHold hold(*this, "ROWLSTVW06");
        StoredFlagBatch batch;
        if (hold)
            m_flagBatch = &batch;
        for (int row = m_rows->NextSelectedItem(-1); row >= 0 && !IsShuttingDown();
             row = m_rows->NextSelectedItem(row)) {
            const Md* md = GetRowMd(row);
            bool untag = false;
            if (md != nullptr && RowQualifies(md, &untag))
                ToggleRowTags(row, !untag);
            ++done;
            const int percent =
                selected > 0 ? static_cast<int>(std::min<int64_t>(100, int64_t{done} * 100 / selected)) : 100;
            if (percent != shownPercent) {
                shownPercent = percent;
                std::snprintf(text, sizeof text, "Tagging messages for download (%.0lf%%)",
                              static_cast<double>(percent));
                m_window->SetStatusText(text, kTaskActive);
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPump >= kPumpInterval) {
                lastPump = now;
                m_window->PumpWaitingMessages();
            }
        }
        if (hold) {
            m_flagBatch = nullptr;
            WriteFlagBatch(batch);
            hold.Release();
            MsgBase::RequestFlush(GetCurrentBase());
        }
    }
    if (shownPercent != 100) {
        std::snprintf(text, sizeof text, "Tagging messages for download (%.0lf%%)", 100.0);
        m_window->SetStatusText(text, kTaskActive);
    }
    std::snprintf(text, sizeof text, "Tagged %d messages for download", selected);
    m_window->SetStatusText(text, kTaskCompleted);
    EndLongOperation();
    EndBusy(true);
    UpdateCommands();
    return selected;
}
