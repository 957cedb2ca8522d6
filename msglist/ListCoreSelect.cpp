// ListCore: what a chosen row shows, moving to the next message or thread,
// and tagging rows for download.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Dates.h"
#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/WindowServices.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

// Bounds the part numbers in ShowRowInfo: adding stops once fewer than 1450 characters of this
// size remain, that is, when the text is longer than 3550.
constexpr int kInfoTextSize = 5000;
// A row whose listFlags have any of these bits is not expanded by a click.
constexpr uint32_t kSetRootFlags = 0x40 | 0x500;

// The search is case-sensitive, and a descriptor without row text counts as not yEnc.
// AppendMessageInfo picks its bytes per line by the answer.
bool MentionsYenc(const Md* md) { return md->rowText != nullptr && std::strstr(md->rowText, "yEnc") != nullptr; }

}  // namespace

// Turns a chosen row into a pending show and makes its message the group's current one. Both early
// returns come before HoldInput, so each hold of the input meets its release at the end.
void ListCore::LeftClick(int row, bool expand, intptr_t data, int option)
{
    if (Stopped())
        return;
    if (m_base == nullptr)
        return;
    // A plain click (option 0) is the user's: the idle counter and the time
    // of the latest click follow it. A selection changed otherwise (option
    // 1: Shift, Ctrl or a removed row) leaves them to the control, which
    // reports the user's own keys and clicks as activity.
    if (option == 0) {
        ResetIdleTime();
        NoteUserInput();
    }
    HoldInput();
    {
        RowListViewHold hold("LeftClick");
        Md* md = GetRowMd(row);
        igclass* group = GetCurrentGroup();
        // A message on its way out must not become the current one or be queued for showing.
        if (md != nullptr && (md->listFlags & kMdGoingAway) == 0 && !CheckPendingDelete(group, md->record)) {
            const bool setRoot = (md->listFlags & kSetRootFlags) != 0;
            PrepareShow(row, expand && !setRoot, data, option);
            if (group != nullptr) {
                group->SetCurrentMessage(md->record, static_cast<int>(md->accNum));
                Marks(group).currentAccession = md->accNum;
            }
        }
    }
    // The focus is published after the list-view hold has ended with its block, but while input is
    // still held.
    PublishFocus();
    ReleaseInput();
}

// Normally only records in m_pendingShow what is to be shown, and leaves the pane alone. There is
// one such slot, so a newer choice replaces an older one. A message that is being fetched is the
// exception: its notice appears at once.
void ListCore::PrepareShow(int row, bool expand, intptr_t data, int option)
{
    (void)option;
    igclass* group = GetCurrentGroup();
    Md* md = GetRowMd(row);
    if (group == nullptr || md == nullptr || (md->listFlags & kMdGoingAway) != 0 ||
        CheckPendingDelete(group, md->record))
        return;
    if (expand && m_rows != nullptr && m_rows->GetItemLevel(row) == 0 && m_rows->GetItemExpandState(row) == 0 &&
        (md->listFlags & kSetRootFlags) == 0) {
        // A collapsed top row opens only if a reply below it is unread and has its body. The first
        // such reply settles it, so the search ends there.
        const int end = m_rows->GetSubtreeEnd(row);
        for (int r = row + 1; r < end; ++r) {
            Md* child = GetRowMd(r);
            // Comparing both bits with kStatusUnread alone requires the unread bit to be set and
            // the header-only bit to be clear.
            if (child != nullptr && (child->flags & (kStatusUnread | kStatusHeaderOnly)) == kStatusUnread &&
                (child->listFlags & 0x290) == 0) {
                m_rows->Expand(row);
                break;
            }
        }
    }
    bool available = true;
    const uint32_t status = RowStatus(md, &available);
    m_pendingShow = PendingShow{};
    // Set before the early return for running downloads. DeleteRowsOnePass compares this record to
    // drop a pending show whose message is being deleted.
    m_pendingShow.mdRecord = md->record;
    if ((status & (kStatusQueued | kStatusDownloading)) != 0) {
        ShowGettingMessage(md);
        return;
    }
    // The record field doubles as a code: -2 for a message no longer available, -1 for a header
    // without a body, otherwise the record to show.
    if ((status & kStatusUnavailable) != 0 && !available)
        m_pendingShow.record = -2;
    else if ((status & kStatusHeaderOnly) != 0)
        m_pendingShow.record = -1;
    else
        m_pendingShow.record = md->record;
    m_pendingShow.data = data;
    m_pendingShow.status = status;
    m_pendingShow.row = row;
    m_pendingShow.countdown = 2;
}

// Puts a notice in the pane while the message is on its way. It is registered under the message's
// record, so the pane counts as showing that record.
void ListCore::ShowGettingMessage(const Md* md)
{
    std::string text = "Getting message from the server...";
    const int parts = md->mph != nullptr ? md->mph->partsExpected : 1;
    AppendMessageInfo(&text, md, md->mph != nullptr ? md->totalLines : md->lines, parts);
    m_window->ShowPaneText(text.c_str(), md->record, true);
    char subject[kMdSubjectSize];
    md->GetSubject(subject, true);
    m_window->SetPanePendingMessage(md->record, subject);
    m_shownRecord = md->record;
}

// Selects the row and fills the pane at once, by the state of the message: a notice if it is gone,
// the header details if there is no body, else the stored text. Selection and focus move even when
// the row has no usable descriptor.
void ListCore::ShowRow(int row)
{
    Md* md = GetRowMd(row);
    if (m_rows != nullptr)
        m_rows->SelectOneItem(row, 2, false);
    PublishFocus();
    igclass* group = GetCurrentGroup();
    if (md == nullptr || group == nullptr || (md->listFlags & kMdGoingAway) != 0)
        return;
    bool available = true;
    const uint32_t status = RowStatus(md, &available);
    if ((status & kStatusUnavailable) != 0 && !available) {
        m_window->ShowPaneText("This message is no longer available on the server, but countless more are.", md->record,
                               true);
        m_shownRecord = md->record;
    } else if ((status & kStatusHeaderOnly) != 0) {
        ShowRowInfo(row);
    } else {
        if ((md->flags & kStatusUnread) != 0) {
            // Reading takes the same steps here as in MarkRowRead: descriptor, stored record, row
            // look, then the group's count of new messages. The count drops only here, where the
            // unread bit was set, so showing the row again does not lower it twice.
            md->flags &= ~kStatusUnread;
            WriteStoredFlags(md->record, 0, kStatusUnread);
            RefreshRowLook(row);
            if ((md->flags & (kStatusNotNew | kStatusHeaderOnly)) == 0)
                group->AddNewCount(-1);
        }
        if ((md->flags & kStatusNotice) == 0) {
            m_window->ShowStoredMessage(md->record, m_impl->findText);
            m_shownRecord = md->record;
        } else {
            m_window->ShowStoredMessage(md->record, nullptr);
            // A notice is shown without the find text and is not remembered as the shown record.
            m_shownRecord = -1;
        }
    }
    m_window->UpdateButtons();
}

// Adds an estimated size and the header lines to the text. The caller passes the line total and
// the number of parts, so one function serves single and multipart messages.
void ListCore::AppendMessageInfo(std::string* text, const Md* md, int lines, int parts) const
{
    if ((md->listFlags & kMdGoingAway) != 0)
        return;
    *text += "\n";
    char number[32];
    char line[1400];
    if (lines > 0) {
        // The size is estimated from the line count at 130 bytes per yEnc line and 45 for other
        // text: 1000 lines give 130,000 or 45,000. A count of zero or less prints no size.
        const double size = lines * (MentionsYenc(md) ? 130.0 : 45.0);
        FormatNumberCommas(static_cast<uint32_t>(size), number, 1, 20);
        std::snprintf(line, sizeof line,
                      parts <= 1 ? "This message is about %s bytes long." : "The total size is about %s bytes.",
                      number);
        *text += line;
        *text += "\n";
    }
    char subject[kMdSubjectSize];
    char sender[256];
    char date[64];
    md->GetSubject(subject, true);
    md->GetFrom(sender, sizeof sender);
    FormatDate(date, "%Z", md->date);
    char linesText[32];
    // A negative line count is shown as 0; converted to unsigned it would print as a number in the
    // billions.
    FormatNumberCommas(static_cast<uint32_t>(md->lines < 0 ? 0 : md->lines), linesText, 1, 20);
    std::snprintf(line, sizeof line, "\nSubject: %s\nSender: %s\nDate: %s\nLines: %s\nParts: %d\n", subject, sender,
                  date, linesText, parts);
    *text += line;
}

// Explains a message whose body is not stored. For a multipart message it also says how many parts
// are there and lists the smaller of the two sets, present or missing.
void ListCore::ShowRowInfo(int row)
{
    Md* md = GetRowMd(row);
    if (md == nullptr) {
        m_window->ShowPaneText("Press Enter or double-click the message subject to fetch this message from the server.",
                               -1, false);
        m_shownRecord = -1;
        return;
    }
    std::string text;
    int parts = 1;
    int lines = md->lines;
    const Mph* mph = md->mph;
    if (mph != nullptr && mph->partsExpected > 1) {
        parts = mph->partsExpected;
        lines = md->totalLines;
        const int present = mph->partsPresent;
        char line[200];
        if (present >= parts) {
            std::snprintf(line, sizeof line,
                          "This is a multi-part message with %d parts.  All of the parts are available.\n", parts);
            text += line;
            text += "Press Enter or double-click the list entry to get all parts of this message and combine them.";
        } else {
            std::snprintf(line, sizeof line, "This is a multi-part message with %d parts.\n", parts);
            text += line;
            if (present <= 1)
                text += "However, only one of the parts is available now.\n";
            else {
                std::snprintf(line, sizeof line, "However, only %d of the parts are available now.\n", present);
                text += line;
            }
            // With 3 of 10 parts present, 3 < 7 and the available ones are listed. With 8 present,
            // 8 < 2 fails and the 2 missing ones are listed. An even split lists the missing ones.
            const bool listPresent = present < parts - present;
            text += listPresent ? "The following parts are available: " : "The following parts are missing: ";
            // Part 0 is named when it is present, but its absence is not reported as missing, so
            // the list of missing parts starts at 1.
            for (int n = listPresent ? 0 : 1; n <= parts && kInfoTextSize - static_cast<int>(text.size()) >= 1450;
                 ++n) {
                const bool has = mph->GetPartRecord(n) != 0;
                if (has == listPresent) {
                    std::snprintf(line, sizeof line, "%d, ", n);
                    text += line;
                }
            }
            // Drops the separator after the last number. If no number was added, the text ends in
            // a colon and a blank and stays whole.
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0)
                text.resize(text.size() - 2);
            text += "\nPress Enter or double-click the list entry to get this part.";
        }
    } else {
        text = "Press Enter or double-click the message subject to fetch this message from the server.";
    }
    if (!IsUnavailable(md, false))
        AppendMessageInfo(&text, md, lines, parts);
    m_window->ShowPaneText(text.c_str(), md->record, false);
    m_shownRecord = md->record;
}

// Moves one row down from the focus. On the last row, or without a focus, nothing happens.
void ListCore::NextMessage()
{
    int row = -1;
    {
        RowListViewHold hold("NextMessage");
        const int focus = GetFocusRow();
        if (focus >= 0 && focus + 1 < GetRowCount())
            row = focus + 1;
    }
    // The row is worked out under the list-view hold, and the move is made after it ends. The old
    // focus row is deselected first, while GetFocusRow still names it.
    if (row >= 0) {
        m_rows->SelectItem(GetFocusRow(), false, true);
        ShowRow(row);
    }
}

void ListCore::NextThread()
{
    int row = -1;
    {
        RowListViewHold hold("NextThread");
        const int focus = GetFocusRow();
        if (focus >= 0 && m_rows != nullptr) {
            int end = 0;
            if (UsesSubjectGroups()) {
                // Both ways give the row just past the current thread, which is the first row of
                // the next. For a thread in rows 4 to 8 with the focus on 6 the result is 9. If
                // that is past the last row, the selection stays.
                end = SubjectGroupEnd(focus);
            } else {
                const int root = m_rows->GetThreadRoot(focus);
                end = m_rows->GetSubtreeEnd(root >= 0 ? root : focus);
            }
            if (end < GetRowCount())
                row = end;
        }
    }
    if (row >= 0) {
        m_rows->SelectItem(GetFocusRow(), false, true);
        ShowRow(row);
    }
}

// Returns true only if the tag really changed, which tells ToggleRowTags whether to alter the
// icon. Setting needs a header without a body that is not yet tagged, queued or unavailable;
// removing needs a bit of 0xA4.
bool ListCore::SetTag(Md* md, bool on)
{
    igclass* group = GetCurrentGroup();
    if (md == nullptr || group == nullptr || (md->listFlags & kMdGoingAway) != 0)
        return false;
    if (on) {
        if ((md->flags & kStatusHeaderOnly) == 0 ||
            (md->flags & (kStatusTagged | kStatusQueued | kStatusUnavailable)) != 0)
            return false;
    } else if ((md->flags & 0xA4) == 0) {
        return false;
    }
    const BaseHold hold(*this, "ROWLSTVW06");
    // Nothing has been changed yet, so a failed hold leaves descriptor and record in agreement.
    if (!hold)
        return false;
    if (on) {
        md->flags |= kStatusTagged;
        WriteStoredFlags(md->record, kStatusTagged, 0);
        group->SetTaggedCount(1);
    } else {
        md->flags &= ~0x100A4u;
        WriteStoredFlags(md->record, 0, 0x100A4);
    }
    // Like an arriving message, a tag marks the group as loaded, so the next full load does not
    // run its first-load clean-up of queued messages.
    Marks(group).loadedOnce = true;
    return true;
}

// Tells whether a tag command applies to the row, and through untag which way it would go. The
// answer true with untag false means that the row can be tagged.
bool ListCore::RowQualifies(const Md* md, bool* untag) const
{
    // A multipart head the list read without its parts (a base with side
    // files lists heads only) reads them now: its parts decide the tag.
    if (md->recordParts != 0 && (md->mph == nullptr || !md->mph->HasParts()))
        if (DownloadRecords* records = GetRecords(); records != nullptr)
            records->LoadMph(const_cast<Md*>(md), false);
    const Mph* mph = md->mph;
    if (mph != nullptr && mph->partsExpected > 1) {
        if ((md->flags & kStatusQueued) != 0) {
            *untag = true;
            return (md->flags & 0xA4) != 0;
        }
        bool headerOnlyAvailable = false;
        bool allTagged = true;
        mph->ForEachEntry([&](int n, const Mpe& entry) {
            if (n == 0 && (entry.status & kStatusUnavailable) != 0)
                return;
            // Only parts that have a record and are available count; one of them without its body
            // is enough to make the message worth tagging.
            if (entry.record == 0 || (entry.status & kStatusUnavailable) != 0)
                return;
            if ((entry.status & kStatusHeaderOnly) != 0)
                headerOnlyAvailable = true;
        });
        // The tag on the head alone decides the direction; the tags of the parts are not asked.
        allTagged = (md->flags & kStatusTagged) != 0;
        *untag = allTagged;
        return headerOnlyAvailable || allTagged;
    }
    *untag = (md->flags & kStatusTagged) != 0;
    if (*untag)
        return true;
    return (md->flags & kStatusHeaderOnly) != 0 && (md->flags & (kStatusUnavailable | kStatusQueued)) == 0;
}

void ListCore::TagRow(int row)
{
    Md* md = GetRowMd(row);
    if (md == nullptr || m_rows == nullptr)
        return;
    bool untag = false;
    if (!RowQualifies(md, &untag))
        return;
    BeginBusy();
    BeginLongOperation();
    // The chosen row sets the direction for every row of the command, so a collapsed thread ends
    // up uniformly tagged or untagged and not flipped row by row.
    ToggleRowTags(row, !untag);
    EndLongOperation();
    EndBusy(true);
    UpdateCommands();
}

void ListCore::ToggleRowTags(int row, bool on)
{
    // An expanded row toggles alone, a collapsed one with its hidden replies.
    int end = row + 1;
    if (m_rows->GetItemExpandState(row) == 0)
        end = m_rows->GetSubtreeEnd(row);
    for (int r = row; r < end; ++r) {
        Md* target = GetRowMd(r);
        if (target == nullptr)
            continue;
        bool unused = false;
        // The chosen row was already tested by TagRow. For the replies only the result counts, not
        // their own direction; SetTag turns down those already in the wanted state.
        if (r != row && !RowQualifies(target, &unused))
            continue;
        if (SetTag(target, on))
            m_rows->SetItemState(r, 0, on ? 1 : 0, true);
    }
}

// Gives all rows of a thread the same number, and 0 for no thread. Rows 3 to 5 of one subject
// group all end at row 6 and get 7. Otherwise the number is the root row plus one, so that a
// thread starting at row 0 differs from none. The numbers hold only until rows move.
int32_t ListCore::GetRowThread(int row) const
{
    if (m_rows == nullptr || row < 0 || row >= GetRowCount())
        return 0;
    if (UsesSubjectGroups())
        return SubjectGroupEnd(row) + 1;
    const int root = m_rows->GetThreadRoot(row);
    return root >= 0 ? root + 1 : 0;
}

// Marks a message read without showing it. A header without a body is left alone, since it has not
// been read.
void ListCore::MarkRowRead(int row)
{
    Md* md = GetRowMd(row);
    igclass* group = GetCurrentGroup();
    if (md == nullptr || group == nullptr || (md->listFlags & kMdGoingAway) != 0 || (md->flags & kStatusUnread) == 0 ||
        (md->flags & kStatusHeaderOnly) != 0)
        return;
    md->flags &= ~kStatusUnread;
    WriteStoredFlags(md->record, 0, kStatusUnread);
    RefreshRowLook(row);
    if ((md->flags & kStatusNotNew) == 0)
        group->AddNewCount(-1);
}
