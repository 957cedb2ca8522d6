// ListCore: building the rows of the shown group and emptying the list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/Dates.h"
#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "requests/RequestLock.h"
#include "storage/IgHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

// Deepest indent handed to the row store. AddRow and AddEntryTree both clamp to it, so a reply 200
// levels down is drawn at 127, while the walk goes on counting its children from 201.
constexpr int kMaxRowLevel = 127;

// Unread: 0x1 without header-only or unavailable.
bool IsUnreadRow(uint32_t flags) { return (flags & 0x1) != 0 && (flags & 0x12) == 0; }

// A new reply for the user: 0x200000 with 0x1 or 0x2, without 0x10.
bool IsNewReplyForUser(uint32_t flags)
{
    // For example 0x200001 counts as a new reply, while 0x200000 alone does not, and neither does
    // 0x200001 once kStatusUnavailable is added.
    return (flags & 0x200000) != 0 && (flags & 0x3) != 0 && (flags & kStatusUnavailable) == 0;
}

// Writes into the caller's buffer and returns it, so the call can stand inside an snprintf
// argument list. The buffer needs room for the limit of 15 passed below; RebuildList gives it 16
// bytes.
const char* Commas(int n, char* out)
{
    // A negative count becomes 0 before the cast, since -1 as uint32_t would print as
    // 4,294,967,295.
    FormatNumberCommas(static_cast<uint32_t>(n < 0 ? 0 : n), out, 1, 15);
    return out;
}

}  // namespace

// Inserts one row through the download records, unlike a full build, which appends straight to the
// row store. Returns false when the rows or records do not exist or md is not valid.
bool ListCore::AddRow(Md* md, int level, int afterRow)
{
    if (m_rows == nullptr || m_impl->records == nullptr || !Md::IsValid(md))
        return false;
    if (level > kMaxRowLevel)
        level = kMaxRowLevel;
    // The new row goes below afterRow: 4 gives position 5. A negative afterRow stays -1; adding
    // one to it would turn -1 into 0, the top of the list.
    return m_impl->records->AddEntry(md, level, afterRow < 0 ? -1 : afterRow + 1, 0, nullptr, 0);
}

// Adds the rows of one thread and returns how many were added. The counts behind unread and
// replies are increased, not reset, so the caller zeroes them once and passes them through a whole
// build. Siblings of root are not visited; RebuildList walks those itself.
int ListCore::AddEntryTree(Md* root, int level, int* unread, int* replies)
{
    // Depth first without recursion: a thread may be deep.
    struct Step
    {
        Md* md;
        int level;
    };
    // The rows of a build are appended in order under the list-view hold:
    // each looks as AddEntry makes it, and the scroll bars and the repaint
    // follow once, when the build ends.
    const bool groupsSets = m_impl->GroupsFileSets();
    // Adds one row at the end and reports whether it went in. After a failure the row is left out
    // of the counts, but the walk still goes on to the children.
    auto append = [&](Md* md, int rowLevel) {
        if (m_rows == nullptr || m_impl->records == nullptr)
            return false;
        uint32_t status = RowStatus(md, nullptr);
        // With 10 parts expected and 7 present the row gets the missing-parts look. An entry with
        // recordParts of 0 is passed over, so single messages keep their own status.
        if (md->recordParts > 0 && md->recordPartsPresent < md->recordParts)
            status |= kStatusMissingParts;
        const RowLook look = RowLookOf(status);
        const uint8_t style = SetRootStyleOf(status, md->listFlags, groupsSets);
        const int row = m_rows->InsertItem(-1, nullptr, reinterpret_cast<uintptr_t>(md), style, look.firstIcon,
                                           look.secondIcon, false, std::min(rowLevel, kMaxRowLevel), 0, false);
        if (row < 0)
            return false;
        m_rows->SetItemColor(row, look.colour, false);
        return true;
    };
    // One stack serves every tree of the window thread's builds: a view of
    // many single-row threads allocates nothing per thread.
    static thread_local std::vector<Step> stack;
    // The vector keeps its capacity between calls. As the thread's calls share it, nothing reached
    // from this loop may call AddEntryTree again: the nested call would wipe the outer walk.
    stack.clear();
    stack.push_back({root, level});
    int rows = 0;
    while (!stack.empty()) {
        // Copied, not referenced: the pop below ends the element's life and the later pushes may
        // move the vector's storage.
        const Step step = stack.back();
        stack.pop_back();
        Md* md = step.md;
        // Skipping here also leaves out everything below the duplicate, because its children are
        // not pushed. A placeholder that carries the flag is still walked for the sake of its
        // replies.
        if ((md->listFlags & kMdDuplicateId) != 0 && (md->listFlags & kMdPlaceholder) == 0)
            continue;
        // A placeholder for a missing parent adds no row: its replies stand
        // at its level, together.
        const bool placeholder = (md->listFlags & kMdPlaceholder) != 0;
        // A multipart head's row reads " (N parts)".
        if (md->mph != nullptr && md->mpRowText == nullptr && md->mph->partsExpected > 1) {
            // Done before the row is added, and just while mpRowText is null, so the text is not
            // formatted again on every rebuild. With 12 parts expected and 9 present, setParts is
            // 12 and setPartsPresent is 9.
            md->setParts = md->mph->partsExpected;
            md->setPartsPresent = md->mph->partsPresent;
            md->FormatMultipart();
        }
        // A placeholder short-circuits the test, so it neither adds a row nor touches the counts.
        if (!placeholder && append(md, step.level)) {
            ++rows;
            if (IsUnreadRow(md->flags))
                ++*unread;
            if (IsNewReplyForUser(md->flags))
                ++*replies;
        }
        // Children in order: pushed last to first.
        const size_t mark = stack.size();
        for (Md* child = md->firstChild; child != nullptr; child = child->viewNext)
            stack.push_back({child, placeholder ? step.level : step.level + 1});
        // Only the entries above mark are turned round. Children A, B, C are pushed in that order
        // and become C, B, A, so A is popped first and its whole subtree is done before B. Entries
        // below mark are waiting siblings of earlier levels and must keep their order.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
    return rows;
}

// Empties the view: pending show, reading window, pane, search text and rows. The descriptors in
// m_list are left alone. Without a group, or when the base hold is refused, it returns with the
// view unchanged.
void ListCore::ClearAllMessages()
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return;
    BaseHold hold(*this, "*ROWLSTVW03");
    if (!hold)
        return;
    m_pendingShow = PendingShow{};
    m_window->CloseReadingWindow();
    m_window->ClearPane();
    m_shownRecord = -1;
    m_impl->findText[0] = '\0';
    if (m_rows != nullptr)
        m_rows->DeleteAllItems(true);
    PublishFocus();
    // Released by hand so that the commands are updated without the base held; leaving the scope
    // would release it too late for that.
    hold.Release();
    UpdateCommands();
}

// Runs the numbered steps from wait text to ready list for the current group. It returns 0 in one
// case, a negative answer to the empty-newsgroup question, and 1 otherwise, even when it gave up
// early. After BeginBusy every way out must set m_listReady and call EndBusy, or the list stays
// busy. With reload false an existing m_list is kept and just filtered and sorted again.
int ListCore::RebuildList(bool interactive, bool askUnavailable, bool reload, bool holdBase)
{
    igclass* group = GetCurrentGroup();
    if (Stopped() || group == nullptr)
        return 1;
    GroupListMarks& marks = Marks(group);
    char text[512];

    // 1-3: the wait texts, busy, the remembered position, the pending show.
    m_window->ShowPaneText("Setting up list of messages...", -1, true);
    m_window->SetStatusText("Setting up list of messages...", 1);
    m_selectFirstRow = false;
    BeginBusy();
    if (group->currentMessage.load() == 0)
        SaveListPosition(group);
    m_pendingShow = PendingShow{};
    ClearMrbFlags(kMrbReserveRowAnimation);
    m_listReady = false;

    // 4: entries no longer on the server, counted before the rows go.
    const int policy = cfg.unavailableHeaders;
    int unavailableCount = 0;
    if (askUnavailable && policy == 2 && group->kind == kIgSubscribed)
        unavailableCount = CountUnavailableRows();

    // 5
    if (m_rows != nullptr) {
        m_rows->DeleteAllItems(true);
        m_rows->SetTreeMode(ThreadedOf(group));
    }

    // 6: delete unavailable entries while loading?
    bool deleteUnavailable = policy == 1;
    // Remembers that the user has answered, so step 21 does not ask a second time in the same
    // rebuild.
    bool asked = false;
    if (policy == 2 && askUnavailable && unavailableCount >= 1) {
        deleteUnavailable = m_window->AskDeleteUnavailable(unavailableCount);
        asked = true;
        m_window->FocusList();
    }

    // 7: the group's age limit.
    if (m_cutoffDate == 0 && group->expiryOn != 0 && group->expiryDays > 0) {
        // A limit of 30 days puts the cutoff 30 * 86400 = 2,592,000 seconds before local now. A
        // cutoff that is already set wins over the group's own expiry settings.
        m_cutoffDate = GetLocalNow() - group->expiryDays * 86400.0;
        m_cutoffUnread = group->deleteDownloaded != 0;
        m_cutoffWithFiles = group->expireWithAttachments != 0;
    }

    // 8
    ClearAllMessages();
    // Without holdBase this is an empty hold, which is why the test below looks at holdBase as
    // well: an empty hold is a failure only if one was wanted.
    BaseHold baseHold = holdBase ? BaseHold(*this, "ROWLSTVW04") : BaseHold();
    if (holdBase && !baseHold) {
        m_listReady = true;
        EndBusy(true);
        return 1;
    }
    // The way out once the loop has begun. It undoes what the top of each pass sets, namely
    // blocked deletes, held frees and stopped background work, then lets go of the base and ends
    // the busy state.
    auto endEarly = [&]() {
        if (m_base != nullptr) {
            m_base->AllowDeletes(true);
            m_base->HoldFrees(false);
        }
        SetBackgroundAllowed(true);
        baseHold.Release();
        m_listReady = true;
        EndBusy(true);
        return 1;
    };
    // Pumping messages can let the program stop or another group be opened. Test this after each
    // pump or load before going on with group or m_list.
    auto gone = [&]() { return Stopped() || GetCurrentGroup() != group; };

    LoadCounts counts;
    int rows = 0;
    int unread = 0;
    int replies = 0;
    int hidden = 0;
    // Runs once, or twice when the user agrees at step 21 to delete unavailable entries. The
    // second pass cannot ask again, because asked is set by then.
    for (;;) {
        // 9-10
        if (m_base != nullptr) {
            m_base->AllowDeletes(false);
            m_base->HoldFrees(true);
        }
        SetBackgroundAllowed(false);
        if (m_rows != nullptr)
            m_rows->EnableTotals(false);
        if (reload)
            FreeList();

        // 11: row options from the display filter.
        if (m_rows != nullptr) {
            uint32_t options = 0;
            if (m_filter && m_filter->removeNoiseWords != 0)
                options |= kRowSkipRe;
            if (m_filter && m_filter->underscoresToBlanks != 0)
                options |= kRowUnderscoreBlanks;
            m_rows->SetOptions(options, kRowSkipRe | kRowUnderscoreBlanks);
        }

        // 12: the descriptors.
        if (m_list == nullptr) {
            // Only a fresh load fills counts, runs the part analysis and uses deleteUnavailable.
            // The other branch just refreshes the view settings on the descriptors already in
            // memory.
            m_list = new MdList(group);
            CopyViewSettings(m_list);
            counts = LoadCounts{};
            if (!LoadMessageList(m_list, deleteUnavailable, &counts) || gone())
                return endEarly();
            m_list->AnalyzeAmbiguousParts(nullptr);
            if (marks.duplicateCheckPending) {
                // Cleared before the check runs, so the pending check is done once and not on each
                // later load.
                marks.duplicateCheckPending = false;
                group->changed = true;
                m_window->SetStatusText("Checking for duplicate messages", 1);
                m_list->CheckDuplicates();
            }
        } else {
            CopyViewSettings(m_list);
        }

        // 13: filtering.
        char number[16];
        std::snprintf(text, sizeof text, "Filtering %s messages", Commas(m_list->GetAllCount(), number));
        m_window->SetStatusText(text, 1);
        m_window->PumpWaitingMessages();
        if (gone())
            return endEarly();
        m_list->FilterMessages();

        // 14: sorting and threading.
        const bool threaded = ThreadedOf(group);
        std::snprintf(text, sizeof text, threaded ? "Sorting and threading %s messages" : "Sorting %s messages",
                      Commas(m_list->GetCount(), number));
        m_window->SetStatusText(text, 1);
        m_window->PumpWaitingMessages();
        if (gone())
            return endEarly();
        // The sort must come before BuildViewTrees, which is called just for threaded views. Step
        // 15 then filters the result.
        m_list->Sort(SortOrderOf(group), AscendingOf(group), 0, threaded);
        if (threaded)
            m_list->BuildViewTrees();

        // 15: messages posted by the user and replies to them.
        if (m_filter && m_filter->postedOrReplies == kFilterYes)
            m_list->FilterOwnThreads(1);
        else if (m_filter && m_filter->postedOrReplies == kFilterNo)
            m_list->FilterOwnThreads(2);

        // 16-17: the rows.
        std::snprintf(text, sizeof text, "Displaying %d messages", m_list->GetCount());
        m_window->SetStatusText(text, 1);
        // Sized before the rows go in, with 500 to spare: 12,000 filtered messages ask for 12,500.
        if (m_rows != nullptr)
            m_rows->SetListSize(m_list->GetCount() + 500, 2000);
        // Reset on each pass; otherwise a second pass would add its rows to the first one's
        // totals.
        rows = unread = replies = hidden = 0;
        {
            // Paired with the IgRelease at the end of this block. Nothing between them may return
            // early, or the group would stay held.
            IgHold("AddEntryTree", group);
            RowListViewHold hold("AddEntryTree");
            // The rows' lock is taken once for the whole build rather than
            // twice a row.
            std::optional<RowStore::ItemLock> items;
            // Optional because there may be no row store. It is declared after the list-view hold
            // and so is released before it.
            if (m_rows != nullptr)
                items.emplace(*m_rows, "AddEntryTree");
            // A runner some rows ahead asks for the descriptors before the
            // rows are built from them: the view's descriptors lie anywhere
            // in memory.
            constexpr int kAhead = 6;
            // Starts six entries in. A view of four leaves it null from the outset and the loop
            // simply runs without prefetching. Prefetching a null firstChild does not fault.
            Md* ahead = m_list->GetViewFirst();
            for (int i = 0; i < kAhead && ahead != nullptr; ++i)
                ahead = ahead->viewNext;
            for (Md* md = m_list->GetViewFirst(); md != nullptr; md = md->viewNext) {
                if (ahead != nullptr) {
                    __builtin_prefetch(&ahead->listFlags);
                    __builtin_prefetch(ahead->firstChild);
                    ahead = ahead->viewNext;
                }
                // The same test as in AddEntryTree, made here so that top-level duplicates are
                // counted. A count above zero starts PurgeHiddenEntries once the rows stand.
                if ((md->listFlags & kMdDuplicateId) != 0 && (md->listFlags & kMdPlaceholder) == 0) {
                    ++hidden;
                    continue;
                }
                rows += AddEntryTree(md, 0, &unread, &replies);
            }
            IgRelease("AddEntryTree", group);
        }

        // 18: totals, layout, tagged mark.
        if (m_rows != nullptr) {
            m_rows->EnableTotals(true);
            m_rows->UpdateScrollInfo();
            m_rows->Refresh();
        }
        if (counts.hasTagged)
            group->SetTaggedCount(1);

        // 19: the focus.
        if (rows > 0 && m_rows != nullptr) {
            // -1 selects the top row and posts the first-new-message command, 0 means no message
            // is remembered, and any other value is a record number to find again.
            const int32_t current = group->currentMessage.load();
            if (current == -1) {
                m_rows->SelectOneItem(0, 2, false);
                LeftClick(0, false, 0, 0);
                m_window->PostCommand(kListCmdSwitchGroup, kListFirstNewMessage);
            } else if (current == 0) {
                group->SetCurrentMessage(0, 0);
            } else {
                int row = FindRow(current);
                // A remembered record that has no row now, perhaps because it was filtered out,
                // falls back to row 0 with the smaller margin.
                const int margin = row >= 0 ? 3 : 2;
                if (row < 0)
                    row = 0;
                m_rows->SelectOneItem(row, margin, true);
                LeftClick(row, false, 0, 0);
            }
            PublishFocus();
        }

        // 20: hidden duplicates go; the age limit is used up.
        if (hidden > 0)
            PurgeHiddenEntries();
        // Back to 0 so that the next rebuild works out the limit afresh at step 7, which leaves a
        // non-zero cutoff alone.
        m_cutoffDate = 0;
        m_cutoffUnread = true;
        m_cutoffWithFiles = false;

        // 21: the question not asked before the load.
        if (policy == 2 && askUnavailable && !asked && counts.markedUnavailable > 0) {
            // Set before the question, so a refusal counts as an answer too.
            asked = true;
            if (m_window->AskDeleteUnavailable(counts.markedUnavailable)) {
                // Asks for no refresh, because this loop clears the rows and builds them again
                // itself.
                DeleteUnavailable(counts.markedUnavailable, false, false);
                if (m_rows != nullptr)
                    m_rows->DeleteAllItems(true);
                continue;
            }
        }
        break;
    }

    // 22: counts and marks; the base goes back.
    group->SetMessageCount(rows);
    group->SetNewCount(unread);
    m_rebuildCountdown = 0;
    marks.rebuildPending = false;
    marks.listTime = GetUtcNow();
    m_impl->rule.NoteRebuilt();
    if (m_base != nullptr) {
        m_base->AllowDeletes(true);
        m_base->HoldFrees(false);
    }
    SetBackgroundAllowed(true);
    baseHold.Release();
    m_window->ClearPane();
    m_shownRecord = -1;

    // 23: the summary.
    if (!m_filter || m_filter->type == kFilterAllMessages)
        std::snprintf(text, sizeof text, "%d messages,  %d new replies for you", rows, replies);
    else
        std::snprintf(text, sizeof text, "%d total messages,  %d after filtering,  %d new replies for you",
                      m_list->GetAllCount(), rows, replies);
    m_window->SetStatusText(text, 3);

    // 24: empty results.
    if (rows == 0) {
        const bool downloading = m_online != nullptr && m_online->headerRequestPending.load() != 0;
        // Counts the descriptors before filtering. That tells a group whose messages were all
        // filtered out from one with nothing stored.
        const int stored = m_list->GetAllCount();
        if (downloading) {
            m_window->ShowPaneText("Vantle is downloading the list of available messages for this newsgroup.", -1,
                                   true);
            m_window->PumpWaitingMessages();
            if (interactive)
                m_window->FocusList();
            if (gone()) {
                m_listReady = true;
                EndBusy(true);
                return 1;
            }
        } else if (stored == 1) {
            m_window->ShowPaneText(
                "There is one stored message for this newsgroup, but your currently selected filter filtered it out.",
                -1, true);
        } else if (stored > 1) {
            std::snprintf(text, sizeof text,
                          "There are %d stored messages for this newsgroup, but your currently selected display "
                          "filter filtered out all of them.",
                          stored);
            m_window->ShowPaneText(text, -1, true);
        } else if (interactive && group->kind == kIgSubscribed) {
            // A positive answer is passed on as the header request, 0 leaves the list empty with a
            // note, and a negative one ends the rebuild with result 0. Automatic headers are
            // switched on whatever the answer.
            bool newestFirst = false;
            const int answer = m_window->AskEmptyNewsgroup(group, &newestFirst);
            group->EnableAutoHeaders();
            if (answer > 0) {
                if (m_online != nullptr) {
                    m_online->SetHeaderOptions(answer, false, false, newestFirst, false);
                    m_online->QueueHeaderDownload(answer, false, false, newestFirst, false);
                }
            } else if (answer == 0) {
                m_window->ShowPaneText("Vantle does not have any stored messages for this newsgroup.", -1, true);
                m_selectFirstRow = true;
            } else {
                m_listReady = true;
                EndBusy(false);
                return 0;
            }
        } else if (interactive) {
            m_window->ShowPaneText("Vantle does not have any stored messages for this group.", -1, true);
        }
    }

    // 26: ready.
    m_listReady = true;
    UpdateCommands();
    EndBusy(true);
    MsgBase::RequestFlush(m_base);
    m_window->ListReady();
    return 1;
}

// Turns a menu command into a sort. Commands outside the range are ignored, which also keeps the
// table index in bounds.
void ListCore::OnSortOrder(int command)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || command < kSortCommandFirst || command > kSortCommandLast)
        return;
    struct Choice
    {
        int order;
        bool ascending;
        bool threaded;
    };
    // Indexed by distance from kSortCommandFirst, so the entries must stay in command order: the
    // first command plus 4 gives order 5, ascending, threaded.
    static const Choice kChoices[] = {
        {0, true, true},  {0, false, true}, {1, true, true},  {1, false, true}, {5, true, true},
        {6, false, true}, {4, true, false}, {3, true, false}, {2, true, false},
    };
    const Choice& c = kChoices[command - kSortCommandFirst];
    ApplySortOrder(c.order, c.ascending, c.threaded);
}

// Columns 1 to 3 give the flat orders 2 to 4, and column 4 gives order 5 with threads. Any other
// column gives order 1 with threads.
void ListCore::SortByColumn(int column)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return;
    ResetIdleTime();
    int order = 1;
    bool threaded = true;
    switch (column) {
    case 1:
        order = 2;
        threaded = false;
        break;
    case 2:
        order = 3;
        threaded = false;
        break;
    case 3:
        order = 4;
        threaded = false;
        break;
    case 4: order = 5; break;
    default: break;
    }
    // A click on the column already sorted upwards turns it downwards, and the next click turns it
    // back. Changing to another column starts ascending.
    const bool ascending = !(order == SortOrderOf(group) && AscendingOf(group));
    ApplySortOrder(order, ascending, threaded);
}

// Stores the choice in the group, commits it and rebuilds without reloading. The group is used
// unchecked, so a caller must make sure there is one, as the two methods above do.
void ListCore::ApplySortOrder(int order, bool ascending, bool threaded)
{
    igclass* group = GetCurrentGroup();
    // Despite their names, these three fields carry the sort order, its direction and threading
    // here.
    group->displayFilterKind = order;
    group->displayFilterOption13 = ascending ? 1 : 0;
    group->displayFilterOption16 = threaded ? 1 : 0;
    group->changed = true;
    // Saved while the old rows still stand. RebuildList saves the position itself just when
    // currentMessage is 0, and it then clears the rows.
    SaveListPosition(group);
    igCommit(group);
    RebuildList(false, true, false, true);
}
