/*
 * Carries out the list's commands on messages: replying, forwarding, cancelling, attachment
 * folder, address book, reading window, player transfer, find and news links. HandleReplyCommand
 * sends menu ids to view methods that work on the context row, while other methods start from the
 * focus row, the selection or a row they are given. Stored message data is read under a BaseHold,
 * copied to local buffers, and the hold is released before a dialog, launch or download follows.
 * The find keeps its progress between calls in m_findKey and m_foundSubjects, which must change
 * together.
 */
#include "ui/msglist/ListReplyCommands.h"

#include <QPointer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compose/Identity.h"
#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/Opener.h"
#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "download/GroupDownloads.h"
#include "download/Oig.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "msglist/HeaderSearch.h"
#include "msglist/ListCommandIds.h"
#include "msglist/ListSearchHits.h"
#include "msglist/PlayerServices.h"
#include "msglist/RowStatus.h"
#include "newsgroups/NgTable.h"
#include "reader/FileListCompare.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "shell/NotBuilt.h"
#include "storage/AfdList.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CAbEntry.h"
#include "ui/compose/CEditMsg.h"
#include "ui/msglist/CRowListView.h"
#include "ui/msglist/ListReadingOwner.h"
#include "ui/reader/CMsgRView.h"
#include "ui/reader/ReadingWindowOwner.h"

namespace {

// Menu commands of the list's popup menus.
constexpr int kCmdReplyNewsgroup = 3402;
constexpr int kCmdReplyBoth = 3403;
constexpr int kCmdForward1 = 3111;
constexpr int kCmdForward2 = 3208;
constexpr int kCmdForward3 = 3304;
constexpr int kCmdCancelMessage = 3118;
constexpr int kCmdCancelMessage2 = 2209;
constexpr int kCmdAttachmentFolder = 3122;
constexpr int kCmdAttachmentFolder2 = 3212;

// Composer modes.
constexpr int kComposeForward = 1;
constexpr int kComposeReplyGroup = 2;
constexpr int kComposeReplyBoth = 3;
constexpr int kComposeReplySender = 4;

constexpr int kSenderSize = 150;
constexpr int kSenderNameSize = 80;
constexpr int kNewsgroupNameSize = 100;

// Runs of tabs, line ends and blanks become one blank, as the find compares
// message bodies.
std::string SqueezeBlanks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        const bool isBlank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        // Only the first blank of a run passes, and it is written as a space: "a\r\n\tb" becomes
        // "a b". A run at the start or end of the text also leaves one space.
        if (!isBlank || !blank)
            out += isBlank ? ' ' : c;
        blank = isBlank;
    }
    return out;
}

// The file name of a listed stored file (after its last '/').
const char* LastNamePart(const char* path)
{
    // The result points into path and lives only as long as it does. "x/y/a.jpg" gives "a.jpg"; a
    // name without '/' comes back whole.
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// The result tells whether the id belongs here, not whether anything was done: a reply on a row
// without a record still returns true.
bool HandleReplyCommand(CRowListView& view, int id, int code, intptr_t param)
{
    (void)code;
    (void)param;
    switch (id) {
    case kCmdReplyNewsgroup: view.ComposeForRow(view.ContextRow(), kComposeReplyGroup); return true;
    case kCmdReplyBoth: view.ComposeForRow(view.ContextRow(), kComposeReplyBoth); return true;
    case kCmdForward1:
    case kCmdForward2:
    case kCmdForward3: view.ComposeForRow(view.ContextRow(), kComposeForward); return true;
    case kCmdCancelMessage:
    case kCmdCancelMessage2: view.OnCancelMessage(); return true;
    case kCmdAttachmentFolder:
    case kCmdAttachmentFolder2: view.OnOpenAttachmentFolder(); return true;
    case listcmd::kAddToAddressBook: view.OnAddToAddressBook(); return true;
    default: return false;
    }
}

// Forwarding and replying hand the record to StartComposer in different places: a forward gives it
// as the third argument with the stored files attached, a reply as the fourth with no attachments.
// The quote flag has an effect for replies only.
void CRowListView::ComposeForRow(int row, int mode, bool quote)
{
    igclass* group = m_core->GetCurrentGroup();
    const int32_t record = m_core->GetRowRecord(row);
    if (group == nullptr || record <= 0)
        return;
    // The composer disables the list while it is open and gives it back.
    if (mode == kComposeForward) {
        AttachmentList attachments;
        MbFileNode* files = MakeFileList(group, record);
        for (const MbFileNode* node = files; node != nullptr; node = node->next)
            AddAttachment(&attachments, node->path, node->encrypted);
        // The chain is given back once its entries have been added, so no node may be used after
        // this line.
        FreeFileList(files);
        StartComposer(this, group, record, 0, nullptr, nullptr, &attachments, kComposeEmail);
        return;
    }
    // Mode 4 gives e-mail, mode 2 gives news, and any other mode that gets here, such as 3, gives
    // both bits.
    const int kind = mode == kComposeReplySender  ? kComposeEmail
                     : mode == kComposeReplyGroup ? kComposeNews
                                                  : kComposeEmail | kComposeNews;
    StartComposer(this, group, 0, record, nullptr, nullptr, nullptr, kind, nullptr, quote);
}

void CRowListView::ReplyToCurrent(int mode, bool whole)
{
    // The pane showing the message copies its selection (or its body) to be quoted.
    const int row = m_core->GetFocusRow();
    bool quote = false;
    // Quoting needs the pane to show exactly the message being answered, otherwise text of another
    // message would be quoted. The test for a record above zero keeps an empty pane from matching
    // a row that has no record either.
    if (m_pane != nullptr && m_core->GetCurrentGroup() != nullptr &&
        m_pane->ShownGroup() == m_core->GetCurrentGroup() && m_pane->ShownRecord() > 0 &&
        m_pane->ShownRecord() == m_core->GetRowRecord(row))
        quote = (whole ? m_pane->CopyBody() : m_pane->CopySelection()) != 0;
    ComposeForRow(row, mode, quote);
}

// These kinds are not the composer modes: 1 becomes mode 4, 2 stays mode 2, and every other value
// becomes mode 3.
void CRowListView::Reply(int kind)
{
    switch (kind) {
    case 1: ReplyToCurrent(kComposeReplySender, false); break;
    case 2: ReplyToCurrent(kComposeReplyGroup, false); break;
    default: ReplyToCurrent(kComposeReplyBoth, false); break;
    }
}

void CRowListView::OnCancelMessage()
{
    const int row = ContextRow();
    if (m_core->GetCurrentGroup() == nullptr || m_core->GetRowRecord(row) <= 0)
        return;
    char sender[kSenderSize + 1] = {};
    m_core->GetRowSender(row, sender, sizeof sender);
    char address[kSenderSize + 1] = {};
    ExtractEmailAddress(sender, address, sizeof address);
    // The test needs the bare address, so it is first extracted from the sender text, which may
    // also hold a name.
    if (!IsUserAddress(address)) {
        ShowBox(this, "You cannot cancel this message because you did not post it.", "Invalid cancel",
                MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    ShowNotBuiltYet("CCanclMsg");
    FocusList();
}

void CRowListView::OnOpenAttachmentFolder()
{
    igclass* group = m_core->GetCurrentGroup();
    if (group == nullptr)
        return;
    char folder[kPathSize] = {};
    const int32_t record = m_core->GetRowRecord(ContextRow());
    // Without a record the hold stays empty, the block below is skipped, and the group's own files
    // folder is opened instead.
    ListCore::BaseHold hold = record > 0 ? ListCore::BaseHold(*m_core, "ROWLSTVW35") : ListCore::BaseHold();
    if (hold) {
        // The folder of the message's first stored file, as the file layer
        // places it inside the group's files folder.
        std::unique_ptr<AfdList> files(BuildAfdList(m_core->GetCurrentBase(), record, -1, nullptr, false));
        if (files != nullptr && files->First() != nullptr)
            StoredFilePath(group, record, LastNamePart(files->First()->name), folder, false);
        if (files != nullptr)
            files->FreeAll();
        hold.Release();
        // Cuts the file name but keeps the slash: "/pics/set/a.jpg" becomes "/pics/set/". If there
        // is no slash, because no stored file was found for instance, the buffer is emptied so
        // that the fallback below runs.
        if (char* slash = std::strrchr(folder, '/'))
            slash[1] = '\0';
        else
            folder[0] = '\0';
    }
    // Falls back to the group's files folder. A failed call empties the buffer again, so text it
    // may have left there is not launched.
    if (folder[0] == '\0' && !group->GetFilesFolder(folder, group->newsgroupIndex))
        folder[0] = '\0';
    if (folder[0] == '\0')
        return;
    GetOpener()->LaunchFile(folder, folder);
}

void CRowListView::OnAddToAddressBook()
{
    const int32_t record = m_core->GetRowRecord(ContextRow());
    MsgBase* base = m_core->GetCurrentBase();
    if (m_core->GetCurrentGroup() == nullptr || record <= 0 || base == nullptr)
        return;
    ListCore::BaseHold hold(*m_core, "ROWLSTVW11");
    if (!hold)
        return;
    char from[kSenderSize + 1] = {};
    char subject[kMbSubjectSize] = {};
    int32_t newsgroup = 0;
    const bool read = base->ReadRecord(record);
    if (read) {
        base->GetFrom(from, sizeof from);
        base->GetSubject(subject, sizeof subject);
        newsgroup = base->GetGroupNumber();
    }
    // The fields are in local buffers by now, so the base is not kept locked while the address
    // book entry is on screen.
    hold.Release();
    if (!read)
        return;
    char address[kSenderSize + 1] = {};
    ExtractEmailAddress(from, address, sizeof address);
    char name[kSenderNameSize] = {};
    ExtractSenderName(from, name, sizeof name);
    char organization[kNewsgroupNameSize] = {};
    // The newsgroup's name serves as the organization of the entry; without a positive group
    // number that field stays empty.
    if (newsgroup > 0)
        NgGetName(newsgroup, organization, sizeof organization);
    if (!AddAddressBookEntry(this, name, address, organization, StripRe(subject, nullptr)))
        ShowBox(this, kDuplicateEntryText, kDuplicateEntryCaption, MessageBoxIcon::None, MessageBoxButtons::Ok);
}

// "Launch attachment": the most interesting stored file of the focus row,
// opened as what arrived is (OpenMainFile).
void CRowListView::LaunchAttachment() { OpenMainFile(m_core->GetRowRecord(m_core->GetFocusRow())); }

void CRowListView::ViewInWindow() { m_core->ViewCurrentSeparate(); }

void CRowListView::OpenReadingWindow(int row, bool keepSelection)
{
    if (row < 0 || row >= m_core->GetRowCount())
        return;
    ListReadingOwner* owner = ListReadingOwner::For(this);
    // Open would close the old window too, but only after the selection below had moved. Closing
    // it here means the old window never sees the row change.
    owner->CloseWindow();
    if (!keepSelection)
        m_rows->SelectOneItem(row, 2, false);
    // keepSelection decides the mode as well: a row opened without touching the selection is shown
    // in read-once mode.
    owner->Open(row, keepSelection ? kReadOnce : kReadList);
    UpdateCommands();
}

void CRowListView::SendToPlayer() { TransferToPlayer(); }

// Sends the stored files of the selected messages to a media player, message by message, and marks
// each message as seen after its last file. The first file that fails ends the whole transfer;
// messages finished before it keep their marks.
void CRowListView::TransferToPlayer()
{
    igclass* group = m_core->GetCurrentGroup();
    if (group == nullptr)
        return;
    PlayerServices* players = GetPlayerServices();
    if (players == nullptr) {
        // No player layer on this system: no player type can be chosen.
        ShowNotBuiltYet("SelectPmpDevice");
        return;
    }
    if (!players->SelectPmpDevice(true))
        return;
    // The buffer has two uses: it receives the folder when GetPmpFolder succeeds and the text for
    // the error box when it fails. SendFileToPmp reuses it for its own error text.
    char text[500] = "";
    if (!players->GetPmpFolder(text, sizeof text)) {
        ShowBox(this, text, "Error connecting to media server", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    // Records are collected instead of rows because the loop below pumps messages, and row numbers
    // could change meanwhile.
    std::vector<int32_t> records;
    for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row))
        records.push_back(m_core->GetRowRecord(row));
    if (records.empty())
        return;
    AfdList list;
    m_core->CollectSelectedFiles(&list, "rml1");
    // Input is held for the whole transfer. Both ways out of the loop must call EndProgress and
    // ReleaseInput, or the list would stay blocked.
    m_core->HoldInput();
    // Progress counts messages, not files: three messages with ten files make three steps.
    players->BeginProgress(static_cast<int>(records.size()));
    int done = 0;
    for (const int32_t record : records) {
        // The list holds the files of all selected messages, so it is scanned once per record and
        // entries of other records are passed over. IsValid has to come before entry->row is read.
        for (AfdEntry* entry = list.First(); entry != nullptr; entry = entry->Next()) {
            if (!Md::IsValid(entry->row) || entry->row->record != record)
                continue;
            text[0] = '\0';
            if (!players->SendFileToPmp(1, group, entry->name, text, sizeof text)) {
                players->EndProgress();
                m_core->ReleaseInput();
                ShowBox(this, text, "Error transfering file", MessageBoxIcon::Error, MessageBoxButtons::Ok);
                UpdateCommands();
                return;
            }
        }
        // The row is looked up again from the record, since the one seen while collecting may be
        // out of date.
        const int row = m_core->FindRow(record);
        m_core->ClearNew(row);
        m_core->MarkSeen(row);
        players->SetProgress(++done);
        PumpWaitingMessages();
    }
    players->EndProgress();
    m_core->ReleaseInput();
    UpdateCommands();
}

// Builds the text that tells one find from another: "abc" in field 2 with matching case, searching
// upwards, gives "abc", a tab and "2cu". Changing the direction therefore counts as a new find.
std::string CRowListView::FindKey() const
{
    const HeaderSearchState& state = m_core->SearchState();
    return std::string(state.findText) + '\t' + std::to_string(state.field) + (state.matchCase ? "c" : "") +
           (state.wholeWord ? "w" : "") + (state.searchUp ? "u" : "");
}

// Tests one row against the find and sets kind to 3 for a sender search and to 0 otherwise. A true
// result also remembers the row's subject, so asking twice about the same row can give different
// answers.
bool CRowListView::FindMatchRow(int row, int* kind)
{
    const HeaderSearchState& state = m_core->SearchState();
    *kind = 0;
    char text[kMbSubjectSize] = {};
    bool match = false;
    switch (state.field) {
    case kFindSender:
        *kind = 3;
        m_core->GetRowSender(row, text, kSenderSize);
        match = FindTextMatch(text, state);
        break;
    default:
        m_core->GetRowSubject(row, text, sizeof text, false);
        match = FindTextMatch(text, state);
        // Message bodies: a downloaded message's body is searched when its
        // subject does not match; a header-only message has none to search.
        if (!match && state.field == kFindBodies) {
            std::string body;
            // The blanks are squeezed so that a phrase broken across two lines of the body can
            // still match.
            if (m_core->ReadRowBody(row, &body))
                match = FindTextMatch(SqueezeBlanks(body).c_str(), state);
        }
        break;
    }
    if (!match)
        return false;
    char subject[kMbSubjectSize] = {};
    m_core->GetRowSubject(row, subject, sizeof subject, true);
    const bool found = std::find(m_foundSubjects.begin(), m_foundSubjects.end(), subject) != m_foundSubjects.end();
    // A subject found earlier counts again only with stopAtFound. Without it, five matching
    // messages with the same subject give a single stop.
    if (found)
        return state.stopAtFound;
    m_foundSubjects.emplace_back(subject);
    return true;
}

// Returns the next matching row after start in the search direction, or -1. A changed key forgets
// the subjects found so far, because they belong to another find.
int CRowListView::FindNextMatch(int start)
{
    const HeaderSearchState& state = m_core->SearchState();
    if (state.findText[0] == '\0')
        return -1;
    const std::string key = FindKey();
    if (key != m_findKey) {
        m_findKey = key;
        m_foundSubjects.clear();
    }
    SetBusyCursor(true);
    const int count = m_core->GetRowCount();
    const int step = state.searchUp ? -1 : 1;
    int found = -1;
    // The start row itself is not tested. With ten rows, a downward search from -1 begins at row 0
    // and an upward search from 10 begins at row 9.
    for (int row = start + step; row >= 0 && row < count; row += step) {
        int kind = 0;
        if (FindMatchRow(row, &kind)) {
            found = row;
            // Leaves the loop rather than the method, so the busy cursor is reset below.
            break;
        }
    }
    SetBusyCursor(false);
    return found;
}

void CRowListView::ShowFindResult(int row)
{
    if (row < 0) {
        ShowBox(this, "There are no more matching items", "Search failure", MessageBoxIcon::Information,
                MessageBoxButtons::Ok);
        return;
    }
    m_core->SetListFindText(m_core->SearchState().findText);
    m_rows->SelectOneItem(row, 2, false);
    m_core->LeftClick(row, false, 0, 1);
}

void CRowListView::FindAfterDialog()
{
    HeaderSearchState& state = m_core->SearchState();
    int start = -1;
    // The find goes on from the selected row only while the key is unchanged; other text, field or
    // options start over from the end of the list that suits the direction.
    if (state.findNext && FindKey() == m_findKey) {
        start = m_rows->NextSelectedItem(-1);
    } else {
        // A new find: the subjects found so far are forgotten.
        m_findKey = FindKey();
        m_foundSubjects.clear();
        start = state.searchUp ? m_core->GetRowCount() : -1;
    }
    ShowFindResult(FindNextMatch(start));
}

void CRowListView::FindNext()
{
    if (m_core == nullptr || !m_core->IsIdle() || m_core->GetCurrentGroup() == nullptr ||
        m_core->SearchState().findText[0] == '\0')
        return;
    // With nothing selected this is -1, which suits a downward search. An upward one would step to
    // -2 and end at once, so it starts from the row count instead.
    int start = m_rows->NextSelectedItem(-1);
    if (start < 0 && m_core->SearchState().searchUp)
        start = m_core->GetRowCount();
    ShowFindResult(FindNextMatch(start));
}

// Turns a news link into a search hit and gives it to the current group. Bad form and an overlong
// server name are reported to the user; a bad message id or a missing server ends the call without
// a box.
void CRowListView::QueueNewsLink(const char* link, const char* sender, double date)
{
    igclass* group = m_core->GetCurrentGroup();
    if (group == nullptr)
        return;
    SearchHitPtr hit;
    switch (MakeNewsLinkHit(link, sender, date, &hit)) {
    case NewsLinkError::None: break;
    case NewsLinkError::NoForm:
        ShowBox(this, kNewsLinkFormText, kNewsLinkCaption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    case NewsLinkError::ServerTooLong:
        ShowBox(this, kNewsLinkServerText, kNewsLinkCaption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    case NewsLinkError::BadMessageId:
    case NewsLinkError::NoServer: return;
    }
    // The shown group takes it as a search result of its own; a group left
    // meanwhile stores it.
    if (m_core->GetCurrentGroup() == group) {
        // Ownership moves from hit into the shared chain for the notification. If HitsNotify
        // declines, Take brings the hit back so that AddMp3Message can store it; if it accepts,
        // hit stays empty and nothing more is done.
        const auto hits = std::make_shared<SearchHitChain>(hit.release());
        if (HitsNotify(group, kIgnFileResults, hits))
            return;
        hit.reset(hits->Take());
    }
    AddMp3Message(group, hit.get(), true, true);
}

// Starts the download of a message that is to be read on arrival. A multipart head is passed to
// StrtMsgDl, while any other message is marked as queued in the base and gets a request of its
// own.
void CRowListView::FetchForReading(int row)
{
    igclass* group = m_core->GetCurrentGroup();
    const int32_t record = m_core->GetRowRecord(row);
    MsgBase* base = m_core->GetCurrentBase();
    if (group == nullptr || record <= 0 || base == nullptr)
        return;
    ListCore::BaseHold hold(*m_core, "ROWLSTVW40");
    // ReadRecord must succeed first, as the getters and SetFlags below work on the record it has
    // read.
    if (!hold || !base->ReadRecord(record))
        return;
    const uint32_t flags = base->GetFlags();
    if ((flags & kMsgMultipartHead) != 0) {
        // Released before the download starts, so StrtMsgDl does not run under this hold.
        hold.Release();
        StrtMsgDl(group, record, nullptr, true);
        return;
    }
    char subject[kMbSubjectSize] = {};
    base->GetSubject(subject, sizeof subject);
    const double date = base->GetDate();
    const int32_t lines = base->GetLines();
    // An earlier failure mark is removed and the queued mark set, with the other flags kept. The
    // same value goes into the base and into the request, so the two agree.
    const uint32_t queued = (flags & ~kMsgFailed) | kMsgQueued;
    base->SetFlags(queued, true);
    hold.Release();
    // Fetch option 1: the row opens in the reading window when it arrives.
    QueueMessageMrb(m_core->GetOnline(), group, group->serverId, nullptr, record, subject, queued, date, lines, nullptr,
                    2, 1, 0, 0);
}
