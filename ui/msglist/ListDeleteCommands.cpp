// The list's delete commands: the selection, threads, the rule commands,
// displayed and all messages, unavailable entries and the sender commands.
// The passes themselves are ListCore's; here are the questions, the dialog
// and the selection.
#include "ui/msglist/ListDeleteCommands.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/cfgclass.h"
#include "interest/BlockDb.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "msglist/RowStatus.h"
#include "requests/Mrb.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CDelOld.h"
#include "ui/msglist/CRowListView.h"

namespace {

// Command ids of the delete and sender commands.
constexpr int kCmdDeleteSelected = 3107;
constexpr int kCmdDeleteSelectedMail = 3207;
constexpr int kCmdDeleteSelectedOutbox = 3303;
constexpr int kCmdDeleteThread = 3117;
constexpr int kCmdBlockSender = 3501;
constexpr int kCmdBlockSite = 3502;
constexpr int kCmdDeleteFromSender = 3504;
constexpr int kCmdDeleteAll = 3600;
constexpr int kCmdDeleteUnavailable = 3601;
constexpr int kCmdDeleteOld = 3602;
constexpr int kCmdDeleteNew = 3603;
constexpr int kCmdDeleteUndecoded = 3604;
constexpr int kCmdExpireOld = 3605;
constexpr int kCmdDeleteDisplayed = 3606;
constexpr int kCmdDeleteNoFileNames = 3607;

constexpr double kSecondsPerDay = 86400.0;

// Any result other than Ok, such as closing the box, counts as a refusal.
bool AskOkCancel(QWidget* parent, const char* text, const char* caption)
{
    return ShowBox(parent, QString::fromUtf8(text), QString::fromUtf8(caption), MessageBoxIcon::Question,
                   MessageBoxButtons::OkCancel) == MessageBoxResult::Ok;
}

}  // namespace

bool HandleDeleteCommand(CRowListView& view, int id, int code, intptr_t param)
{
    (void)param;
    // These ids belong to the view's own controls and internal messages and are turned down before
    // the menu ids are looked at.
    if (id == rlv::kIdInternal || id == rlv::kIdRowList || id == rlv::kIdFilterBar || id == rlv::kIdListWork)
        return false;
    (void)code;
    switch (id) {
    // Three menus have their own id for the same command, and all of them act on the selection.
    case kCmdDeleteSelected:
    case kCmdDeleteSelectedMail:
    case kCmdDeleteSelectedOutbox: view.OnDeleteSelected(); return true;
    case kCmdDeleteThread: view.OnDeleteThread(); return true;
    case kCmdBlockSender: view.OnBlockSender(); return true;
    case kCmdBlockSite: view.OnBlockSite(); return true;
    case kCmdDeleteFromSender: view.OnDeleteFromSender(); return true;
    case kCmdDeleteAll: view.OnDeleteAll(); return true;
    case kCmdDeleteUnavailable: view.OnDeleteUnavailable(); return true;
    case kCmdDeleteOld: view.OnDeleteOld(); return true;
    case kCmdDeleteNew: view.OnDeleteNew(); return true;
    case kCmdDeleteUndecoded: view.OnDeleteUndecoded(); return true;
    case kCmdExpireOld: view.OnExpireOld(); return true;
    case kCmdDeleteDisplayed: view.OnDeleteDisplayed(); return true;
    case kCmdDeleteNoFileNames: view.OnDeleteNoFileNames(); return true;
    default: return false;
    }
}

// ---- The selection and threads -----------------------------------------------------

void CRowListView::OnDeleteSelected() { DeleteSelection(false); }

void CRowListView::OnDeleteThread() { DeleteSelection(true); }

// Collects the rows to delete, widens them to whole threads if asked, deletes them in one pass and
// then puts the focus on a nearby row. Busy cursor, input hold and dispatch pause are set in front
// of the selection test and taken back after it, so an empty selection leaves them balanced.
void CRowListView::DeleteSelection(bool threads)
{
    ListCore& core = Core();
    MsgBase* base = core.GetCurrentBase();
    if (base == nullptr || core.GetCurrentGroup() == nullptr)
        return;
    SetBusyCursor(true);
    core.HoldInput();
    RequestDispatch& dispatch = GetRequestDispatch();
    dispatch.SetDispatchPause(true);
    CRowList& rows = Rows();
    if (rows.GetSelectedCount() > 0) {
        // These two switches bracket the whole pass and are taken back in the opposite order
        // below. A return added in between would leave the base with deletes refused and frees
        // held.
        base->AllowDeletes(false);
        base->HoldFrees(true);
        // Row mark 1 keeps the focus position across the deletion; it is read back when the new
        // focus is chosen.
        rows.SetRowMark(1, core.GetFocusRow());
        // Must come before the rows are collected, so that replies hidden under a selected row are
        // deleted with it.
        rows.SelectHiddenReplies();
        // The rows are copied out first, so the later steps work on a fixed list and not on a
        // selection that deleting could change.
        std::vector<int> chosen;
        for (int row = rows.NextSelectedItem(-1); row >= 0; row = rows.NextSelectedItem(row))
            chosen.push_back(row);
        if (threads) {
            // Every row of each selected row's thread; a row without a
            // thread alone.
            std::set<int32_t> seen;
            std::vector<int> all;
            const int count = core.GetRowCount();
            for (int row : chosen) {
                // Thread number 0 stands for no thread. Such rows must not be grouped, or every
                // row without a thread would count as one big thread.
                const int32_t thread = core.GetRowThread(row);
                if (thread == 0) {
                    all.push_back(row);
                    continue;
                }
                // The thread was already added whole by an earlier selected row.
                if (!seen.insert(thread).second)
                    continue;
                // Relies on the rows of a thread being adjacent. With threads 7, 7, 7, 9 and row 1
                // selected, the walk goes back to row 0 and the next loop adds rows 0, 1 and 2,
                // stopping at the 9.
                int first = row;
                while (first > 0 && core.GetRowThread(first - 1) == thread)
                    --first;
                for (int r = first; r < count && core.GetRowThread(r) == thread; ++r)
                    all.push_back(r);
            }
            // The pass is given the rows in ascending order and each row once.
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
            chosen.swap(all);
        }
        // One queued or downloading message is enough to show the cancel notice during the pass,
        // so the search stops at the first.
        bool downloading = false;
        for (int row : chosen) {
            const Md* md = core.GetRowMd(row);
            if (md != nullptr && (RowStatus(md, nullptr) & (kStatusQueued | kStatusDownloading)) != 0) {
                downloading = true;
                break;
            }
        }
        if (downloading)
            ShowCancelNotice(true);
        // The hold is tested as the condition: if the base can't be held, nothing is deleted, yet
        // the clean-up below still runs.
        if (const ListCore::BaseHold hold{core, threads ? "DeleteThread" : "DeleteSelected"})
            core.DeleteRowsOnePass(chosen.data(), chosen.size(), ListCore::DeletePass{});
        if (downloading)
            ShowCancelNotice(false);
        rows.viewport()->update();
        // The flush is requested while frees are still held; only then are frees and deletes let
        // go again.
        MsgBase::RequestFlush(base);
        base->HoldFrees(false);
        base->AllowDeletes(true);
        // The marked row may now lie past the end, so it is limited to the last row: mark 9 with 5
        // rows left gives row 4. An emptied list gives -1, and no row is selected.
        const int focus = std::min(rows.GetRowMark(1), core.GetRowCount() - 1);
        if (focus >= 0) {
            rows.SelectOneItem(focus, 2);
            core.LeftClick(focus, false, 0, 0);
        }
        core.UpdateCommands();
    }
    dispatch.SetDispatchPause(false);
    core.ReleaseInput();
    SetBusyCursor(false);
}

void CRowListView::DeleteMessagePos(int row, bool storage) { Core().DeleteMessagePos(row, storage, true, true, true); }

// ---- Rule commands -------------------------------------------------------------------

bool CRowListView::ConfirmDelete(const char* question)
{
    // The box takes the keyboard focus, so it is given back to the list whatever the answer was.
    const bool ok = AskOkCancel(this, question, "Confirm deletion");
    FocusList();
    return ok;
}

// Shared by the rules that need only a yes or no. The group is tested first so that no question
// appears without one. The default ExpireChoice is passed because only OnExpireOld has values to
// fill in.
void CRowListView::RunDeleteRule(ListCore::DeleteRule rule, const char* question, const char* label)
{
    if (Core().GetCurrentGroup() == nullptr || !ConfirmDelete(question))
        return;
    Core().DeleteByRule(rule, label, ListCore::ExpireChoice{});
}

void CRowListView::OnDeleteOld() { RunDeleteRule(ListCore::DeleteRule::Old, "Delete all old messages?", "ROWLSTVW17"); }

void CRowListView::OnDeleteNew() { RunDeleteRule(ListCore::DeleteRule::New, "Delete all new messages?", "ROWLSTVW18"); }

void CRowListView::OnDeleteUndecoded()
{
    RunDeleteRule(ListCore::DeleteRule::Undecoded, "Delete all messages that don't have file attachments?",
                  "ROWLSTVW16");
}

void CRowListView::OnDeleteNoFileNames()
{
    RunDeleteRule(ListCore::DeleteRule::NoFileNames,
                  "Delete all messages that don't have file names in their subjects?", "ROWLSTVW16");
}

void CRowListView::OnExpireOld()
{
    if (Core().GetCurrentGroup() == nullptr)
        return;
    // The configured age and attachments choice are the defaults of new
    // groups' expiry; the unread choice is asked each time.
    int days = cfg.newGroupExpireDays;
    bool withFiles = cfg.newGroupExpireAttachments != 0;
    bool unread = false;
    CDelOld dialog(&days, &withFiles, &unread, this);
    const int result = RunModalDialog(&dialog, QDialog::Rejected);
    FocusList();
    if (result != QDialog::Accepted)
        return;
    dialog.StoreChoices();
    // The configuration is saved only when the age or the attachments choice differs from what it
    // holds. The unread choice is not compared, as it isn't kept.
    if (days != cfg.newGroupExpireDays || withFiles != (cfg.newGroupExpireAttachments != 0)) {
        cfg.newGroupExpireDays = days;
        cfg.newGroupExpireAttachments = withFiles ? 1 : 0;
        cfg.MarkChanged();
        cfg.SaveConfig();
    }
    ListCore::ExpireChoice expire;
    // The cutoff is a moment in local time, counted in seconds: 30 days puts it 30 * 86400 =
    // 2592000 seconds before now.
    expire.cutoff = GetLocalNow() - days * kSecondsPerDay;
    expire.withFiles = withFiles;
    expire.unread = unread;
    Core().DeleteByRule(ListCore::DeleteRule::Expire, "ROWLSTVW18", expire);
}

void CRowListView::OnDeleteAll()
{
    if (Core().GetCurrentGroup() == nullptr || !ConfirmDelete("Delete all messages?"))
        return;
    DeleteAllMessages();
}

void CRowListView::OnDeleteDisplayed()
{
    ListCore& core = Core();
    if (core.GetCurrentGroup() == nullptr)
        return;
    const std::shared_ptr<DisplayFilter>& filter = core.GetDisplayFilter();
    // Having no filter object is treated the same as the filter that shows all messages.
    const bool allMessages = filter == nullptr || filter->type == kFilterAllMessages;
    // If neither a filter nor a search narrows the list, displayed means everything. OnDeleteAll
    // then asks its own question, and returning here avoids a second one.
    if (allMessages && !core.IsSearchFiltering()) {
        OnDeleteAll();
        return;
    }
    if (!ConfirmDelete("Delete all messages that are currently displayed?"))
        return;
    core.DeleteDisplayed();
}

void CRowListView::OnDeleteUnavailable()
{
    if (Core().GetCurrentGroup() == nullptr || !ConfirmDelete("Delete all messages that are unavailable?"))
        return;
    Core().DeleteUnavailable(-1, true, true);
}

// ---- Senders ---------------------------------------------------------------------------

void CRowListView::OnBlockSender() { DeleteSenders(true, false); }

void CRowListView::OnBlockSite() { DeleteSenders(true, true); }

void CRowListView::OnDeleteFromSender() { DeleteSenders(false, false); }

// Collects the sender keys of the selection, asks where needed, and then blocks and deletes key by
// key. All paths after BeginLongOperation run down to EndLongOperation, so a return in between
// would leave the operation open.
void CRowListView::DeleteSenders(bool block, bool bySite)
{
    ListCore& core = Core();
    if (core.GetCurrentGroup() == nullptr)
        return;
    core.BeginLongOperation();
    // A sender counts once per run of consecutive rows with the same From.
    std::vector<std::string> keys;
    std::string lastFrom;
    char from[300];
    CRowList& rows = Rows();
    for (int row = rows.NextSelectedItem(-1); row >= 0; row = rows.NextSelectedItem(row)) {
        const Md* md = core.GetRowMd(row);
        if (md == nullptr || (md->listFlags & kMdGoingAway) != 0)
            continue;
        md->GetFrom(from, sizeof from);
        // The test for an empty list lets a first row with an empty From through, which would
        // otherwise equal the still empty lastFrom. Rows from A, A, B, A give the keys A, B, A.
        if (!keys.empty() && lastFrom == from)
            continue;
        lastFrom = from;
        // The key, not the raw From text, is what the question shows and what blocking and
        // deleting use; bySite picks which kind of key is made.
        keys.push_back(ListCore::SenderKey(from, bySite));
    }
    char text[400];
    bool go = !keys.empty();
    // A single sender is asked about only when blocking. Plain deletion from one sender starts at
    // once, and a single empty key cancels the command.
    if (keys.size() == 1) {
        if (keys[0].empty())
            go = false;
        else if (block) {
            std::snprintf(text, sizeof text,
                          bySite ? "Block and delete all messages posted from %s"
                                 : "Block and delete all messages from %s",
                          keys[0].c_str());
            go = AskOkCancel(this, text, "Confirm blocking");
        }
    } else if (keys.size() > 1) {
        // With several keys the question gives their number instead of names, and here plain
        // deletion is confirmed as well.
        if (block) {
            std::snprintf(text, sizeof text,
                          bySite ? "Block and delete all messages from %d sites?"
                                 : "Block and delete all messages from %d senders?",
                          static_cast<int>(keys.size()));
            go = AskOkCancel(this, text, "Confirm blocking");
        } else {
            std::snprintf(text, sizeof text, "Delete all messages from %d senders?", static_cast<int>(keys.size()));
            go = AskOkCancel(this, text, "Confirm deletion");
        }
    }
    if (go) {
        // The last collected first.
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            // Empty keys were counted in the question, but they name no sender, so they are
            // neither blocked nor deleted.
            if (key->empty())
                continue;
            // The block is entered before the sender's messages are deleted. The temporary setting
            // is read anew for each key.
            if (block)
                BlockDb::AddSender(key->c_str(), BlockDb::temporaryBlock.load());
            core.DeleteSender(key->c_str(), bySite);
        }
    }
    core.EndLongOperation();
}
