// What the list shows outside its rows: the message pane's texts, the
// prompts, the frame's command states for the focus row, the group's columns
// and filter, and the frame's calls into the list.
#include <QApplication>
#include <QCursor>
#include <cstring>

#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/WindowServices.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "msglist/RowStatus.h"
#include "storage/CFio.h"
#include "storage/Md.h"
#include "storage/Mph.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CEmptyLst.h"
#include "ui/msglist/CFilters.h"
#include "ui/msglist/CHdSearch.h"
#include "ui/msglist/CHeadrCnt.h"
#include "ui/msglist/CRowListView.h"
#include "ui/msglist/ListReadingOwner.h"
#include "ui/reader/CMsgRView.h"

namespace rlv {
// Gives 0 for a value that is none of the listed commands; a new command needs its line here to
// reach the frame.
int FrameCommandId(ListCommand command)
{
    switch (command) {
    case ListCommand::ClearNewMarkers: return kCmdClearNewMarkers;
    case ListCommand::ViewInWindow: return kCmdViewInWindow;
    case ListCommand::GetAllParts: return kCmdGetAllParts;
    case ListCommand::LaunchAttachment: return kCmdLaunchAttachment;
    case ListCommand::SendToPlayer: return kCmdSendToPlayer;
    case ListCommand::PostReply: return kCmdReplyGroup;
    case ListCommand::ReplySender: return kCmdReplySender;
    case ListCommand::ReplyAll: return kCmdReplyAll;
    case ListCommand::NextMessage: return kCmdNextMessage;
    case ListCommand::NextThread: return kCmdNextThread;
    case ListCommand::GetAllNewsgroups: return kCmdGetAllNames;
    case ListCommand::GetNewNewsgroups: return kCmdGetNewNames;
    case ListCommand::Subscribe: return kCmdSubscribe;
    case ListCommand::DownloadTagged: return kCmdDownloadTagged;
    case ListCommand::Find: return kCmdFind;
    case ListCommand::FindNext: return kCmdFindNext;
    }
    return 0;
}
}  // namespace rlv

// ---- The frame's calls --------------------------------------------------------------

void CRowListView::OnTimer()
{
    if (g_Stopping.load() || m_core == nullptr)
        return;
    m_core->OnTimer();
}

// Without a core there is no work to wait for, so the view counts as idle.
bool CRowListView::IsIdle() const { return m_core == nullptr || m_core->IsIdle(); }

// Find needs rows to search as well as an idle core; find-next needs only the idle core. The
// frame's hooks are optional here as elsewhere, so each is tested before it is called.
void CRowListView::UpdateCommands()
{
    if (!m_active || m_core == nullptr)
        return;
    const bool idle = m_core->GetBusyCount() == 0;
    if (m_frame.setFindEnabled)
        m_frame.setFindEnabled(m_core->GetRowCount() > 0 && idle);
    if (m_frame.setFindNextEnabled)
        m_frame.setFindNextEnabled(idle);
}

void CRowListView::UpdateForCurrentRow()
{
    // Must come before UpdateCommands, which does nothing while m_active is false. It is set even
    // when the core is busy and the rest is skipped.
    m_active = true;
    if (m_core == nullptr || !m_core->IsIdle())
        return;
    UpdateCommands();
    UpdateButtons();
}

int CRowListView::SetIG(igclass* group, bool interactive, int32_t message)
{
    return m_core != nullptr ? m_core->SetIG(group, interactive, message) : 1;
}

void CRowListView::Find()
{
    if (m_core == nullptr || !m_core->IsIdle())
        return;
    igclass* group = m_core->GetCurrentGroup();
    if (group == nullptr)
        return;
    // A reference to the core's own search state: the prompt's entries are read from it below and
    // are still there for later searches.
    HeaderSearchState& state = m_core->SearchState();
    const bool outbox = group->kind == kIgOutbox;
    bool ok = false;
    // A headerSearch hook, when set, answers in place of the dialog; its result counts like
    // Accepted.
    if (m_prompts.headerSearch) {
        ok = m_prompts.headerSearch(state, outbox);
    } else {
        CHdSearch dialog(state, this);
        dialog.SetOutbox(outbox);
        ok = RunModalDialog(&dialog, QDialog::Rejected) == QDialog::Accepted;
    }
    FocusList();
    // A filtered list first shows every message again; a find (not a
    // filter) then selects the next match.
    m_core->SetSearchFilter(ok && state.filter && state.findText[0] != '\0');
    // Filter and find exclude each other. A cancelled prompt or an empty text has just called
    // SetSearchFilter with false, so it also ends a filter that was in force, and no search
    // follows.
    if (ok && !state.filter && state.findText[0] != '\0')
        FindAfterDialog();
}

// Mail groups go to the frame's mail fetch, subscribed newsgroups ask for headers themselves, and
// any other kind is left alone.
void CRowListView::GetNewHeaders()
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr)
        return;
    if (group->kind == kIgEmail) {
        if (m_frame.fetchMail)
            m_frame.fetchMail();
        return;
    }
    if (group->kind != kIgSubscribed)
        return;
    // True from the hook means the frame has refused, and nothing is fetched.
    if (m_frame.refuseWhileGettingNewsgroups && m_frame.refuseWhileGettingNewsgroups())
        return;
    // A headerCountLimit of 0 means no limit, expressed as the largest 32-bit count; otherwise the
    // group's own headerCount is the limit.
    group->FetchHeaders(group->headerCountLimit != 0 ? group->headerCount : 2147483647, false);
    group->EnableAutoHeaders();
}

void CRowListView::NextMessage()
{
    if (m_core != nullptr)
        m_core->NextMessage();
}

void CRowListView::NextThread()
{
    if (m_core != nullptr)
        m_core->NextThread();
}

// ---- Message pane ----------------------------------------------------------------------

void CRowListView::ShowPaneText(const char* text, int32_t key, bool keepFocus)
{
    // Read before the pane changes, since showing a text may move the focus; keepFocus gives it
    // back to this widget afterwards.
    QWidget* hadFocus = QApplication::focusWidget();
    if (m_pane != nullptr) {
        // The list's notice about a message gone from the server shows in red.
        static constexpr char kGone[] = "This message is no longer available on the server";
        // Only the beginning is compared, so the notice may go on after these words; the - 1
        // leaves out the closing null, which would demand an exact match. A null text takes the
        // other branch, where a negative key is passed on as 0.
        if (text != nullptr && std::strncmp(text, kGone, sizeof kGone - 1) == 0)
            m_pane->ShowAlertText(text);
        else
            m_pane->ShowStatusText(text, key > 0 ? key : 0);
    }
    if (keepFocus && hadFocus != nullptr)
        hadFocus->setFocus();
}

void CRowListView::SetPanePendingMessage(int32_t record, const char* subject)
{
    if (m_pane != nullptr && m_core != nullptr && record > 0)
        m_pane->SetPendingMessage(m_core->GetCurrentGroup(), record, subject);
}

void CRowListView::ShowStoredMessage(int32_t record, const char* findText)
{
    if (m_pane == nullptr || m_core == nullptr)
        return;
    m_pane->ShowStoredMessage(m_core->GetCurrentGroup(), record, findText);
}

void CRowListView::ClearPane()
{
    // Whatever is shown goes: the pane empties and turns printing off.
    if (m_pane != nullptr)
        m_pane->ShowStatusText("", 0);
}

bool CRowListView::PaneShows(int32_t record)
{
    // Plain texts are shown with key 0, so the test for a record above 0 keeps a question about
    // record 0 from matching them.
    return m_pane != nullptr && record > 0 && m_pane->GetShownKey() == record;
}

bool CRowListView::ShowPaneStatus(const char* text)
{
    // The frame can refuse the text by returning false, and the caller learns of it by the false
    // here. Without the hook the text goes through, and the answer is true even when there is no
    // pane.
    if (m_frame.holdPaneForText && !m_frame.holdPaneForText())
        return false;
    QWidget* hadFocus = QApplication::focusWidget();
    if (m_pane != nullptr)
        m_pane->ShowAlertText(text);
    if (hadFocus != nullptr)
        hadFocus->setFocus();
    return true;
}

// ---- Prompts -------------------------------------------------------------------------------

int CRowListView::AskEmptyNewsgroup(igclass* group, bool* newestFirst)
{
    *newestFirst = false;
    // The hook, when set, answers in place of the dialog. newestFirst already has a value by then,
    // so the caller can read it even if the hook does not write it.
    if (m_prompts.emptyNewsgroup)
        return m_prompts.emptyNewsgroup(group, newestFirst);
    char title[120] = {};
    group->GetShortName(title, sizeof title, false);
    CEmptyLst prompt(group, QString::fromUtf8(title), group->headerCount, this);
    const int answer = RunModalDialog(&prompt, kEmptyPromptOpen);
    *newestFirst = prompt.MostRecent();
    return answer;
}

bool CRowListView::AskDeleteUnavailable(int count)
{
    char text[300];
    std::snprintf(text, sizeof text,
                  "This newsgroup has %d entries that are no longer available on your news server.\nWould you like "
                  "to delete the entries that are no longer available?",
                  count);
    // Any answer but Yes, closing the box included, leaves the entries in place.
    return ShowBox(this, text, "Vantle", MessageBoxIcon::Question, MessageBoxButtons::YesNo) == MessageBoxResult::Yes;
}

int CRowListView::AskHeaderCount(const char* title, int offer, bool* newestFirst)
{
    *newestFirst = false;
    if (m_prompts.headerCount)
        return m_prompts.headerCount(title, offer, newestFirst);
    CHeadrCnt prompt(QString::fromUtf8(title), offer, this);
    const int answer = RunModalDialog(&prompt, 0);
    *newestFirst = prompt.MostRecent();
    return answer;
}

// ---- Frame commands ----------------------------------------------------------------------------

void CRowListView::EnableCommand(ListCommand command, bool on)
{
    // Find and find-next have hooks of their own in the frame; the other commands share one hook
    // and are told apart by their id.
    if (command == ListCommand::Find) {
        if (m_frame.setFindEnabled)
            m_frame.setFindEnabled(on);
        return;
    }
    if (command == ListCommand::FindNext) {
        if (m_frame.setFindNextEnabled)
            m_frame.setFindNextEnabled(on);
        return;
    }
    if (m_frame.setCommandEnabled)
        m_frame.setCommandEnabled(rlv::FrameCommandId(command), on);
}

void CRowListView::ResetMessageCommands()
{
    if (m_frame.resetSelectionCommands)
        m_frame.resetSelectionCommands();
}

void CRowListView::UpdateButtons()
{
    if (m_core == nullptr)
        return;
    const int focus = m_core->GetFocusRow();
    SetButtonsMsg(focus);
}

// Gathers the facts about one row and leaves the decision to the free function of the same name,
// which needs the :: because this member hides it. The core must exist, as UpdateButtons makes
// sure. A negative row, or one without a record, sends the facts with their defaults.
void CRowListView::SetButtonsMsg(int row)
{
    FocusRowFacts facts;
    Md* md = row >= 0 ? m_core->GetRowMd(row) : nullptr;
    const igclass* group = m_core->GetCurrentGroup();
    facts.hasRecord = md != nullptr;
    if (md != nullptr) {
        // The validity test comes first, so the flags of an invalid record are not read. A record
        // that is invalid or going away reports only that it exists; its other facts keep their
        // defaults.
        facts.usable = Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0;
        if (facts.usable) {
            bool available = true;
            facts.status = RowStatus(md, &available);
            facts.available = available;
            facts.outbox = group != nullptr && group->kind == kIgOutbox;
            facts.emailGroup = group != nullptr && group->kind == kIgEmail;
            const int count = m_core->GetRowCount();
            facts.hasFollowingRecord = row + 1 < count;
            // A following message is simply the next row, but a following thread needs a later row
            // at level 0. With levels 0, 1, 1, 0 and row 1 in focus, row 2 is the next message and
            // row 3 the next thread. In the last thread the loop runs to the end of the list and
            // finds none.
            for (int next = row + 1; next < count; ++next) {
                if (m_rows->GetItemLevel(next) == 0) {
                    facts.hasFollowingThread = true;
                    break;
                }
            }
            facts.partTotal = md->recordParts;
            facts.partsPresent = md->setPartsPresent;
            char subject[600] = {};
            md->GetSubject(subject, false);
            char name[600] = {};
            int part = 0;
            int total = 0;
            // Yields two facts at once: whether the subject names a file, and the part count it
            // states, which stays 0 if none is written to total.
            facts.subjectNamesFile = SubjectFileName(subject, name, &part, &total);
            facts.subjectPartCount = total;
            facts.multipartRequestPossible = md->mph != nullptr;
        }
    }
    const MessageCommandStates states = ::SetButtonsMsg(facts);
    const std::pair<int, CommandState> changes[] = {
        {rlv::kCmdSendToPlayer, states.sendToPlayer}, {rlv::kCmdReplyGroup, states.postReply},
        {rlv::kCmdReplyAll, states.replyAll},         {rlv::kCmdViewInWindow, states.viewInWindow},
        {rlv::kCmdReplySender, states.replyToSender}, {rlv::kCmdFileAttachments, states.fileAttachments},
        {rlv::kCmdNextMessage, states.nextMessage},   {rlv::kCmdNextThread, states.nextThread},
        {rlv::kCmdGetAllParts, states.getAllParts},   {rlv::kCmdLaunchAttachment, states.launchAttachment},
    };
    if (!m_frame.setCommandEnabled)
        return;
    // Unchanged commands are skipped, so the frame keeps the state they had; only On and Off are
    // sent.
    for (const auto& [id, state] : changes)
        if (state != CommandState::Unchanged)
            m_frame.setCommandEnabled(id, state == CommandState::On);
}

void CRowListView::SetStatusText(const char* text, int state)
{
    m_statusText = text != nullptr ? text : "";
    // A completed text is final and must not reach the lines below, which would make the task
    // active again.
    if (state == kTaskCompleted) {
        m_task.SetFinal(m_statusText.c_str(), kTaskCompleted);
        return;
    }
    m_task.SetText(m_statusText.c_str());
    // Only a task that is not yet active is started, with the current group; later texts just
    // replace the wording.
    if (m_task.GetState() != kTaskActive)
        m_task.SetActive(kTaskLevelList, m_core != nullptr ? m_core->GetCurrentGroup() : nullptr);
}

// The :: picks the free function; without it the member would call itself without end.
void CRowListView::PumpWaitingMessages() { ::PumpWaitingMessages(); }

// Qt stacks override cursors, so each one set here needs one restore. The count makes a surplus
// "off" do nothing instead of taking away a cursor set by other code.
void CRowListView::SetBusyCursor(bool on)
{
    if (on) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        ++m_busyCursors;
    } else if (m_busyCursors > 0) {
        QApplication::restoreOverrideCursor();
        --m_busyCursors;
    }
}

void CRowListView::SetFilterBarEnabled(bool on)
{
    if (m_filterBar != nullptr)
        m_filterBar->setEnabled(on);
}

// Returns the width column 1 had on entry, whatever it then stood for.
int CRowListView::SetGroupColumns(int kind, int column1Width)
{
    (void)column1Width;
    // Column 1 keeps two widths: one while it shows "Size", one while it
    // shows "Newsgroup".
    // The width the column had is kept for its meaning once a group set it
    // (before that it is the stored column width, not a group's).
    const int before = ColumnWidth(1);
    // m_column1Newsgroup still describes the previous group here. If Size was widened to 70 and a
    // text results group follows, 70 goes to m_sizeColumnWidth and comes back with the next group
    // that shows Size.
    if (m_groupColumnsSet && m_column1Newsgroup)
        m_newsgroupColumnWidth = before;
    else if (m_groupColumnsSet)
        m_sizeColumnWidth = before;
    m_groupColumnsSet = true;
    // Changed only after the old width is stored; set earlier, it would file that width under the
    // wrong meaning.
    m_column1Newsgroup = kind == kIgTextResults;
    if (m_column1Newsgroup)
        m_rows->SetColumn(1, "Newsgroup", m_newsgroupColumnWidth, kAlignLeft);
    else
        m_rows->SetColumn(1, "Size", m_sizeColumnWidth, kAlignRight);
    m_rows->SetColumn(3, kind == kIgOutbox ? "Recipient" : "Sender", 0, -1);
    return before;
}

void CRowListView::SelectGroupFilter(igclass* group)
{
    DisplayFilterPtr filter;
    // A group's filter type, when not 0, decides over its filter name; without a group type 1 is
    // selected.
    if (m_filterBar != nullptr && group != nullptr)
        filter = group->displayFilterType != 0 ? m_filterBar->SelectByType(group->displayFilterType)
                                               : m_filterBar->SelectByName(group->displayFilterName);
    else if (m_filterBar != nullptr)
        filter = m_filterBar->SelectByType(1);
    // Catches both a missing filter bar and a choice the bar could not find, so type 1 is the last
    // resort in each case.
    if (filter == nullptr)
        filter = FindDisplayFilterByType(1);
    // The core gets the filter only for a group, while the current display filter is set even when
    // there is none.
    if (m_core != nullptr && group != nullptr)
        m_core->SetDisplayFilter(filter);
    SetCurrentDisplayFilter(filter);
}

void CRowListView::FiltersLoaded()
{
    if (m_filterBar == nullptr)
        return;
    // The bar is filled first because the selection is then made from its entries.
    m_filterBar->Fill();
    SelectGroupFilter(m_core != nullptr ? m_core->GetCurrentGroup() : nullptr);
}

void CRowListView::FocusList()
{
    if (m_rows != nullptr)
        m_rows->setFocus();
}

void CRowListView::GroupLeft(igclass*) {}

void CRowListView::OpenReadingWindow(int row)
{
    // A message fetched for reading: read once unless its row is selected.
    const int mode = row == m_core->GetFocusRow() ? kReadList : kReadOnce;
    ListReadingOwner::For(this)->Open(row, mode);
}

void CRowListView::CloseReadingWindow()
{
    // Looks for an owner that already exists among the direct children; if there is none, there is
    // nothing to close.
    if (auto* owner = findChild<ListReadingOwner*>(QString(), Qt::FindDirectChildrenOnly))
        owner->CloseWindow();
}

// OpenMainFile: ListDownloadCommands.cpp.

void CRowListView::RefocusSearch() {}

void CRowListView::ListReady()
{
    // A base of the old layout was opened: the frame offers the upgrade of
    // the databases once the list is built (it asks at most once a run).
    if (g_OldFormatOpened.load())
        PostFrameCommand(kCmfDbConvert, nullptr);
    if (m_frame.listReady)
        m_frame.listReady();
}

// The notice is created at the first showing and kept after it closes, so later showings use the
// same object. Hiding it before it was ever shown does nothing.
void CRowListView::ShowCancelNotice(bool shown)
{
    if (shown) {
        if (!m_cancelNotice)
            m_cancelNotice = std::make_unique<CancelDownloadsNotice>(this);
        m_cancelNotice->Show();
    } else if (m_cancelNotice) {
        m_cancelNotice->Close();
    }
}
