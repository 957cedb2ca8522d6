// ListCore: the delete commands' passes. Every pass marks its rows, deletes
// their messages one by one (downloads first, then the record with its stored
// files) and ends with one removal of all marked rows, so a pass over many
// rows costs one compaction of the row list instead of a shift per row.
#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <vector>

#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

namespace {

// Window messages are pumped after this many deleted messages of a pass.
constexpr int kPumpEvery = 64;
// The delete rules test these two bits directly in the descriptor's stored flags, not in the
// status that RowStatus works out.
constexpr uint32_t kFlagNew = 0x1;
constexpr uint32_t kFlagHeaderOnly = 0x2;

// Validity is tested first, so listFlags is not read through a bad pointer. Rows already marked by
// a pass are refused.
bool IsListed(const Md* md) { return Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0; }

}  // namespace

// Decides for one descriptor and changes nothing. The expire argument matters only for
// DeleteRule::Expire.
bool ListCore::MatchesDeleteRule(const Md* md, DeleteRule rule, const ExpireChoice& expire)
{
    const uint32_t flags = md->flags;
    switch (rule) {
    case DeleteRule::Old: return (flags & kFlagNew) == 0;
    // Either bit is enough, so a header without a body falls under this rule even when it is not
    // new.
    case DeleteRule::New: return (flags & (kFlagNew | kFlagHeaderOnly)) != 0;
    case DeleteRule::Undecoded: return md->savedFiles == 0;
    case DeleteRule::NoFileNames: {
        if (md->savedFiles != 0)
            return false;
        char subject[600];
        char name[600];
        int part = 0;
        int total = 0;
        md->GetSubject(subject, false);
        // Without saved files, the message still stays if its subject yields a file name.
        return !SubjectFileName(subject, name, &part, &total);
    }
    case DeleteRule::Expire:
        // The date must lie before the cutoff: with a cutoff of 1000, 999 goes and 1000 stays.
        // Saved files protect a message unless withFiles is set, and a new message with a body
        // goes only when unread is set.
        return md->date < expire.cutoff && (md->savedFiles == 0 || expire.withFiles) &&
               ((flags & kFlagHeaderOnly) != 0 || (flags & kFlagNew) == 0 || expire.unread);
    case DeleteRule::HeaderOnly: return (flags & kFlagHeaderOnly) != 0;
    }
    return false;
}

// Builds the text DeleteSender compares. If no address can be extracted, the whole sender text is
// the key. By site, everything up to and including the first @ is cut, and a key without one stays
// whole.
std::string ListCore::SenderKey(const char* from, bool bySite)
{
    char address[300];
    const char* found = ExtractEmailAddress(from, address, sizeof address);
    std::string key = found != nullptr && address[0] != '\0' ? std::string(address) : std::string(from);
    if (bySite) {
        const size_t at = key.find('@');
        if (at != std::string::npos)
            key.erase(0, at + 1);
    }
    return key;
}

// Works in three steps: mark the rows and note their records, delete message by message, then
// remove all marked rows. Row numbers stay valid until the last step. The result counts the
// messages handled, which is lower than the rows removed if a stop came.
int ListCore::DeleteRowsOnePass(const int* rows, size_t count, const DeletePass& pass)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_rows == nullptr || m_list == nullptr || count == 0)
        return 0;
    HoldInput();
    // Keeps what the second step needs, so that it does not touch rows or descriptors after the
    // list-view lock is gone.
    struct Victim
    {
        int32_t record;
        bool downloading;
    };
    std::vector<Victim> victims;
    victims.reserve(count);
    {
        RowListViewHold hold("DeleteRowsOnePass");
        for (size_t i = 0; i < count; ++i) {
            Md* md = GetRowMd(rows[i]);
            if (!IsListed(md))
                continue;
            m_rows->MarkForDelete(rows[i]);
            // Other methods skip a descriptor with this mark, which matters because window
            // messages are pumped during the deletes. It also makes a row number given twice count
            // once.
            md->listFlags |= kMdGoingAway;
            // Otherwise a show chosen earlier could still come up for a message that is being
            // deleted.
            if (m_pendingShow.mdRecord == md->record)
                m_pendingShow = PendingShow{};
            const uint32_t status = RowStatus(md, nullptr);
            victims.push_back({md->record, (status & (kStatusTagged | kStatusQueued | kStatusDownloading)) != 0});
        }
    }
    // Downloads stop before the record goes; neither runs inside the
    // list-view lock. A record that no request names has nothing to withdraw,
    // and the group's own delete withdraws what a worker queued meanwhile.
    const bool baseHeld = m_baseHold.load() > 0;
    int deleted = 0;
    for (const Victim& victim : victims) {
        if (Stopped())
            break;
        if (victim.downloading)
            DeleteDownload("CRowListView::DeleteMessage", group, m_online, victim.record, true, false, 1, !baseHeld,
                           false);
        // Without pass.storage the rows go but the records stay; the message is still counted.
        if (pass.storage)
            group->MessageDelete(victim.record, !baseHeld, pass.sendEvent, pass.countNew, false, false);
        // With 200 messages the pump runs after 64, 128 and 192.
        if (++deleted % kPumpEvery == 0)
            m_window->PumpWaitingMessages();
    }
    // The marked rows leave together with their descriptors (also those a
    // stop left undeleted in storage: they come back with the next load).
    DeleteMarked();
    ReleaseInput();
    return deleted;
}

void ListCore::ReportDeleted(int deleted)
{
    char text[100];
    std::snprintf(text, sizeof text, "Deleted %d message entries", deleted);
    m_window->SetStatusText(text, 3);
}

// Collects the matching rows first and deletes them in one pass, so the row numbers do not shift
// during the search. If the base cannot be held, nothing is deleted or reported, but the busy
// state is still undone.
int ListCore::DeleteByRule(DeleteRule rule, const char* label, const ExpireChoice& expire)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_rows == nullptr)
        return 0;
    BeginBusy();
    BeginLongOperation();
    m_window->SetBusyCursor(true);
    m_window->SetStatusText("Deleting messages", 1);
    int deleted = 0;
    if (BaseHold hold{*this, label}) {
        std::vector<int> rows;
        const int total = GetRowCount();
        for (int row = 0; row < total; ++row) {
            const Md* md = GetRowMd(row);
            if (IsListed(md) && MatchesDeleteRule(md, rule, expire))
                rows.push_back(row);
        }
        DeletePass pass;
        // Expiring is housekeeping: no message-deleted event for the observers.
        pass.sendEvent = rule != DeleteRule::Expire;
        deleted = DeleteRowsOnePass(rows.data(), rows.size(), pass);
        // The list is rebuilt only after a real change, and its position is saved first because
        // the rebuild replaces the rows.
        if (deleted > 0 && !Stopped()) {
            SaveListPosition(group);
            RebuildList(false, true, true, true);
        }
        hold.Release();
        if (m_base != nullptr)
            MsgBase::RequestFlush(m_base);
        ReportDeleted(deleted);
    }
    m_window->SetBusyCursor(false);
    EndLongOperation();
    EndBusy(true);
    return deleted;
}

// Deletes the rows whose sender key equals the text, ignoring case. The text must be a key of the
// same kind, a whole address or a site, as bySite says.
int ListCore::DeleteSender(const char* text, bool bySite)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_rows == nullptr || text == nullptr || *text == '\0')
        return 0;
    const BaseHold hold(*this, "DeleteSender");
    if (!hold)
        return 0;
    HoldInput();
    // Pairs with the calls near the end, which undo both settings in reverse order. The returns
    // above come earlier, so none of them leaves the base in this state.
    if (m_base != nullptr) {
        m_base->AllowDeletes(false);
        m_base->HoldFrees(true);
    }
    // The focus is kept as a row mark and read back after the pass, when rows have been removed.
    m_rows->SetRowMark(1, GetFocusRow());
    std::vector<int> rows;
    const int total = GetRowCount();
    char from[300];
    for (int row = 0; row < total; ++row) {
        const Md* md = GetRowMd(row);
        if (!IsListed(md))
            continue;
        md->GetFrom(from, sizeof from);
        if (strcasecmp(SenderKey(from, bySite).c_str(), text) == 0)
            rows.push_back(row);
    }
    const int deleted = DeleteRowsOnePass(rows.data(), rows.size(), DeletePass{});
    if (m_base != nullptr)
        MsgBase::RequestFlush(m_base);
    const int count = GetRowCount();
    // Limited to the last row that is left; an empty list gives -1 and nothing is shown.
    const int focus = std::min(m_rows->GetRowMark(1), count - 1);
    if (focus >= 0)
        ShowRow(focus);
    UpdateCommands();
    if (m_base != nullptr) {
        m_base->HoldFrees(false);
        m_base->AllowDeletes(true);
    }
    ReleaseInput();
    return deleted;
}

// Deletes every row on display. Messages the filter hides have no row and are not touched.
int ListCore::DeleteDisplayed()
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_rows == nullptr || m_list == nullptr)
        return 0;
    BeginBusy();
    BeginLongOperation();
    if (m_base != nullptr) {
        m_base->AllowDeletes(false);
        m_base->HoldFrees(true);
    }
    const int total = GetRowCount();
    char text[100];
    std::snprintf(text, sizeof text, "Deleting %d messages", total);
    m_window->SetStatusText(text, 1);
    m_window->ShowPaneText("Deleting messages", -1, true);
    int deleted = 0;
    if (BaseHold hold{*this, "ROWLSTVW14"}) {
        std::vector<int> rows(static_cast<size_t>(total));
        for (int row = 0; row < total; ++row)
            rows[static_cast<size_t>(row)] = row;
        deleted = DeleteRowsOnePass(rows.data(), rows.size(), DeletePass{});
        hold.Release();
        if (m_base != nullptr)
            MsgBase::RequestFlush(m_base);
    }
    // Done even when the hold failed, because the pane still shows the notice put there above.
    m_window->ClearPane();
    m_shownRecord = -1;
    m_window->ResetMessageCommands();
    // Counted afresh from the list, since descriptors without a row remain in it and may still be
    // new.
    group->SetNewCount(m_list->CountFlagged());
    group->SetTaggedCount(0);
    ReportDeleted(deleted);
    if (m_base != nullptr) {
        m_base->HoldFrees(false);
        m_base->AllowDeletes(true);
    }
    EndLongOperation();
    EndBusy(true);
    return deleted;
}
