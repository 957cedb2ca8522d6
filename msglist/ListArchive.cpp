// The list's archive records and marks, read and seen marks, moves to other
// groups, attachment saves and the removal of every message of the group.
#include "msglist/ListArchive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/Dates.h"
#include "core/Paths.h"
#include "core/eioclass.h"
#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ListCore.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "reader/SaveTargets.h"
#include "storage/AfdList.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

namespace {

constexpr int kHeaderRule = 24;
constexpr int kBreakAfter = 60;
// Two bits: MarkSeen takes a message as seen only when both are set, so compare against the whole
// mask instead of testing for nonzero.
constexpr uint32_t kStatusSeen = 0xC000;
constexpr int kWaitBoxFiles = 100;
constexpr int kFileCountLimit = 500;
constexpr int kEventFlagsChanged = 4;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// IsValid runs first because the other two tests read through md. The rest of the code uses this
// check to pass over messages that are going away or have no stored record.
bool Live(const Md* md) { return Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0 && md->record != 0; }

}  // namespace

void AppendArchiveHeader(double localNow, std::string* out)
{
    char date[128];
    FormatDate(date, "  Archived %Z  ", localNow);
    out->append("\r\n");
    out->append(kHeaderRule, '=');
    out->append(date);
    out->append(kHeaderRule, '=');
    out->append("\r\n");
}

// Each pass produces one output line: taken counts the bytes consumed from the text and shown the
// bytes written, so dropped blanks are consumed without being written. An empty line inside the
// text still yields its CR LF, and empty text yields just the closing CR LF.
void AppendArchiveBody(const char* text, std::string* out)
{
    size_t length = text != nullptr ? std::strlen(text) : 0;
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || IsBlank(text[length - 1])))
        --length;
    size_t at = 0;
    while (at < length) {
        size_t taken = 0;
        while (taken < static_cast<size_t>(kArchiveLineWidth) && at + taken < length && text[at + taken] != '\r' &&
               text[at + taken] != '\n')
            ++taken;
        size_t shown = taken;
        // Trimming comes before the width test, so a stretch of 80 bytes that ends in blanks
        // counts as shorter than 80 and is not cut back further.
        while (shown > 0 && IsBlank(text[at + shown - 1]))
            --shown;
        if (shown == static_cast<size_t>(kArchiveLineWidth)) {
            // A full line ends after its last blank or punctuation past column 60.
            for (size_t i = shown - 1; i > static_cast<size_t>(kBreakAfter); --i) {
                // As signed values, bytes from 0x80 up are negative, so they are break points too,
                // along with blanks and the punctuation below '0'. If the last such character
                // among the first 80 is at offset 70, shown and taken become 71 and the next line
                // starts at offset 71. If none lies at offsets 61 to 79, the line is cut at 80.
                if (static_cast<signed char>(text[at + i]) < '0') {
                    shown = i + 1;
                    taken = i + 1;
                    break;
                }
            }
        }
        out->append(text + at, shown);
        out->append("\r\n");
        at += taken;
        // Just one line end is skipped, so CR LF CR LF leaves a blank line in the record. A pass
        // that took nothing stands on a CR or LF, so this step is also what keeps the loop moving.
        if (at < length && text[at] == '\r')
            ++at;
        if (at < length && text[at] == '\n')
            ++at;
    }
    out->append("\r\n");
}

// successFormat never reaches a printf function: the first %d is replaced as text and other
// percent signs stay as they are. With 12 records written, "%d archived" becomes "12 archived".
std::string ArchiveRunText(const ArchiveRun& run, const char* successFormat, const char* action)
{
    if (!run.failed) {
        std::string text = successFormat;
        const size_t at = text.find("%d");
        if (at != std::string::npos)
            text.replace(at, 2, std::to_string(run.written));
        return text;
    }
    char text[300];
    // A long action or reason is cut to fit the buffer, and the text still ends with a null.
    std::snprintf(text, sizeof text, "%s failed after %d messages: %s", action, run.written,
                  run.error != 0 ? std::strerror(run.error) : "the file could not be written");
    return text;
}

// Returns 1 when the record was written and marked, 0 when the message was skipped (not live, base
// not held, body not read) and -1 when the write failed. WriteArchive stops on -1 alone, and error
// can be nonzero only then.
int ListCore::WriteArchiveRecord(eioclass& file, Md* md, bool header, int* error)
{
    if (error != nullptr)
        *error = 0;
    if (!Live(md) || m_base == nullptr)
        return 0;
    // Held until the method returns, so it covers reading the body as well as storing the archived
    // mark after the file write.
    const BaseHold hold(*this, "ROWLSTVWARCH");
    if (!hold)
        return 0;
    char* body = nullptr;
    if (!m_base->ReadRecord(md->record) || !m_base->GetBodyText(&body, 0)) {
        memfree(body);
        return 0;
    }
    std::string record;
    if (header)
        AppendArchiveHeader(GetLocalNow(), &record);
    AppendArchiveBody(body, &record);
    memfree(body);
    // Header and body go out in a single call, and the marks follow only if it succeeds. An
    // unarchived message whose write fails therefore stays eligible for a later kArchiveUnarchived
    // run.
    if (!file.Write(record.data(), static_cast<int64_t>(record.size()))) {
        if (error != nullptr)
            *error = file.ErrorNumber();
        return -1;
    }
    md->flags |= kStatusArchived;
    WriteStoredFlags(md->record, kStatusArchived, 0);
    return 1;
}

// A selection may include messages that are already archived; the list walk drops those for
// kArchiveUnarchived and also leaves out placeholders. Header-only messages are left out in every
// case. The result holds plain pointers and owns nothing, so WriteArchiveRecord checks each one
// with Live again when its turn comes.
void ListCore::CollectArchiveMessages(int choice, ArchiveMessages* out)
{
    out->messages.clear();
    if (choice == kArchiveSelected) {
        if (m_rows == nullptr)
            return;
        HoldInput();
        for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row)) {
            Md* md = GetRowMd(row);
            if (Live(md) && (md->flags & kStatusHeaderOnly) == 0)
                out->messages.push_back(md);
        }
        ReleaseInput();
        return;
    }
    if (m_list == nullptr)
        return;
    for (Md* md = m_list->GetAllFirst(); md != nullptr; md = md->allNext) {
        if (!Live(md) || (md->listFlags & kMdPlaceholder) != 0 || (md->flags & kStatusHeaderOnly) != 0)
            continue;
        if (choice == kArchiveUnarchived && (md->flags & kStatusArchived) != 0)
            continue;
        out->messages.push_back(md);
    }
}

// Writes in the collected order until the end, a stop or a failed write. A stop leaves failed
// false, so ArchiveRunText then gives the count reached with the success text. The file is closed
// here on each of these ways out, so the caller must not write to it afterwards.
ArchiveRun ListCore::WriteArchive(eioclass& file, const ArchiveMessages& messages, bool firstHeader)
{
    ArchiveRun run;
    // Stays true until a record is really written, so skipped messages do not use up firstHeader.
    // If the first of three is skipped and the second is written, the second follows firstHeader
    // and the third gets a header.
    bool first = true;
    for (Md* md : messages.messages) {
        if (Stopped())
            break;
        int error = 0;
        const int result = WriteArchiveRecord(file, md, first ? firstHeader : true, &error);
        if (result < 0) {
            run.failed = true;
            run.error = error;
            break;
        }
        if (result > 0) {
            ++run.written;
            first = false;
        }
        m_window->PumpWaitingMessages();
    }
    // Close stands first in the condition so that it also runs after a failed write. Its own error
    // is recorded only when there is no earlier one to keep.
    if (!file.Close() && !run.failed) {
        run.failed = true;
        run.error = file.ErrorNumber();
    }
    // Requested after a stop or a failure as well, since the records written before it have
    // already changed their stored marks.
    if (m_base != nullptr)
        MsgBase::RequestFlush(m_base);
    return run;
}

// Setting the marks skips header-only messages, while clearing them does not, so a mark on such a
// message can still be removed. The result counts real changes: with 10 live messages that have
// bodies, 4 of them marked, switching on returns 6 and switching off instead returns 4.
int ListCore::MarkAllArchived(bool on)
{
    if (m_list == nullptr || m_base == nullptr)
        return 0;
    m_window->SetBusyCursor(true);
    int changed = 0;
    if (BaseHold hold{*this, on ? "Archivemarkon" : "Archivemarkoff"}) {
        for (Md* md = m_list->GetAllFirst(); md != nullptr; md = md->allNext) {
            if (!Live(md) || (md->listFlags & kMdPlaceholder) != 0)
                continue;
            if (on && ((md->flags & kStatusHeaderOnly) != 0 || (md->flags & kStatusArchived) != 0))
                continue;
            if (!on && (md->flags & kStatusArchived) == 0)
                continue;
            if (on)
                md->flags |= kStatusArchived;
            else
                md->flags &= ~kStatusArchived;
            WriteStoredFlags(md->record, on ? kStatusArchived : 0, on ? 0 : kStatusArchived);
            ++changed;
        }
        hold.Release();
        MsgBase::RequestFlush(m_base);
    }
    m_window->SetBusyCursor(false);
    return changed;
}

int ListCore::MarkRead(int row, bool read)
{
    Md* md = GetRowMd(row);
    igclass* group = GetCurrentGroup();
    if (!Live(md) || group == nullptr || m_base == nullptr)
        return 0;
    const bool isNew = (md->flags & kStatusUnread) != 0;
    // Marking read needs an unread message, and marking unread needs a read one. Any other call
    // returns 0 here, which keeps one message from moving the new count twice.
    if (isNew != read)
        return 0;
    BaseHold hold(*this, "MARKREAD");
    if (!hold || !m_base->ReadRecord(md->record))
        return 0;
    // The descriptor decides whether there is work to do, but the new value is built from the
    // stored flags, so the record's other bits are kept even where the descriptor differs.
    const uint32_t stored = m_base->GetFlags();
    const uint32_t flags = read ? (stored & ~kStatusUnread) : (stored | kStatusUnread);
    if (flags != stored)
        m_base->SetFlags(flags, true);
    if (read)
        md->flags &= ~kStatusUnread;
    else
        md->flags |= kStatusUnread;
    // Header-only messages and those with kStatusNotNew are not part of the new count, so
    // switching them must leave it alone.
    if ((stored & (kStatusHeaderOnly | kStatusNotNew)) == 0)
        group->AddNewCount(read ? -1 : 1);
    hold.Release();
    RefreshRowLook(row);
    UpdateCommands();
    return 1;
}

// The recount and any rebuild wait until the loop is over, because rebuilding inside it could
// renumber rows that are still to be visited.
int ListCore::MarkRows(bool read, bool allRows)
{
    if (m_rows == nullptr || GetCurrentGroup() == nullptr)
        return 0;
    int changed = 0;
    HoldInput();
    // For all rows, one hold spans the loop and the hold in each MarkRead call nests inside it.
    // For a selection this one is empty, and each call takes its own.
    BaseHold hold = allRows ? BaseHold(*this, read ? "MarkAllOld" : "MarkAllNew") : BaseHold();
    if (allRows) {
        const int count = GetRowCount();
        for (int row = 0; row < count; ++row)
            changed += MarkRead(row, read);
    } else {
        for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row))
            changed += MarkRead(row, read);
    }
    hold.Release();
    ReleaseInput();
    if (changed > 0) {
        RecountNewMessages();
        if (m_base != nullptr)
            MsgBase::RequestFlush(m_base);
        // Under a filter on new or old messages, the rows just changed may no longer belong in the
        // view.
        if (m_filter != nullptr && m_filter->isNew != kFilterEither)
            RebuildList(false, false, false, true);
    }
    return changed;
}

// Replaces the group's new count with one taken from the list, instead of stepping it as
// AddNewCount does, and then posts the group's counts.
void ListCore::RecountNewMessages()
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_list == nullptr)
        return;
    HoldInput();
    group->SetNewCount(m_list->CountFlagged());
    group->PostGroupCounts();
    ReleaseInput();
}

// Does nothing for a message that is already read, so repeated calls cannot lower the new count
// twice. Unlike MarkSeen, it sends no change events.
void ListCore::ClearNew(int row)
{
    Md* md = GetRowMd(row);
    igclass* group = GetCurrentGroup();
    if (!Live(md) || group == nullptr || (md->flags & kStatusUnread) == 0)
        return;
    md->flags &= ~kStatusUnread;
    if (const BaseHold hold{*this, "ROWLSTVW05"})
        WriteStoredFlags(md->record, 0, kStatusUnread);
    if ((md->flags & (kStatusNotNew | kStatusHeaderOnly)) == 0)
        group->AddNewCount(-1);
    RefreshRowLook(row);
}

void ListCore::MarkSeen(int row)
{
    Md* md = GetRowMd(row);
    igclass* group = GetCurrentGroup();
    if (!Live(md) || group == nullptr)
        return;
    if ((md->flags & kStatusSeen) == kStatusSeen && (md->flags & kStatusUnread) == 0)
        return;
    // Has to come before the unread bit is cleared in any other way: ClearNew returns early for a
    // read message, and the new count would then stay one too high.
    ClearNew(row);
    md->flags |= kStatusSeen;
    if (const BaseHold hold{*this, "ROWLSTVW05"})
        WriteStoredFlags(md->record, kStatusSeen, kStatusUnread);
    EventNotify(group, kEventFlagsChanged, md->record, 0, nullptr, 0, 0, 0);
    PgNotify(group, kEventFlagsChanged, md->record, 0, nullptr);
    RefreshRowLook(row);
}

// The view and the descriptors are emptied first, then the group's stored messages, then its
// counters. Progress receives only Begin and End, never Step, so the removal cannot be cancelled
// through it.
void ListCore::DeleteAllMessages(ListProgress* progress)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return;
    BeginBusy();
    BeginLongOperation();
    // The freeze is set and the pending show dropped before the pumps, so window work run by them
    // already finds the list in that state.
    m_freeze = true;
    m_pendingShow = PendingShow{};
    m_window->PumpWaitingMessages();
    m_window->PumpWaitingMessages();

    int withFiles = 0;
    {
        RowListViewHold hold("DeleteMessageID");
        if (m_list != nullptr)
            for (Md* md = m_list->GetAllFirst(); md != nullptr && withFiles < kFileCountLimit; md = md->allNext)
                if (Live(md) && (md->flags & kStatusHeaderOnly) == 0 && md->savedFiles > 0)
                    ++withFiles;
    }
    // Counting stops at kFileCountLimit: with 730 messages that have saved files, Begin receives
    // 500, and with 99 no box appears.
    const bool waitBox = withFiles >= kWaitBoxFiles && progress != nullptr;
    if (waitBox)
        progress->Begin(withFiles);

    m_window->SetBusyCursor(true);
    ClearAllMessages();
    if (m_list != nullptr) {
        // This lock covers just the clearing of the descriptors and is released before the group
        // deletes its messages.
        MdLockHold mdHold("mdldmdl");
        m_list->Clear();
    }
    group->DeleteAllMessages();
    group->SetCurrentMessage(0, 0);
    HoldInput();
    group->SetMessageCount(0);
    group->SetNewCount(0);
    group->SetTaggedCount(0);
    group->PostGroupCounts();
    ReleaseInput();
    m_window->UpdateButtons();
    UpdateCommands();
    m_window->SetBusyCursor(false);

    if (waitBox)
        progress->End();
    m_window->PumpWaitingMessages();
    m_window->PumpWaitingMessages();
    m_freeze = false;
    EndLongOperation();
    EndBusy(true);
}

// done counts rows tried and moved counts rows that went, so the progress also advances over
// messages that stay. Messages moved before a stop remain moved and are included in the result.
int ListCore::MoveSelectedToFolder(igclass* target, ListProgress* progress)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || target == nullptr || target == group || m_rows == nullptr)
        return 0;
    const int selected = m_rows->GetSelectedCount();
    if (progress != nullptr)
        progress->Begin(selected);
    m_window->SetBusyCursor(true);
    HoldInput();
    int moved = 0;
    int done = 0;
    for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row)) {
        Md* md = GetRowMd(row);
        ++done;
        // The row is removed only after MoveMessage has reported success. A message that cannot be
        // moved keeps its row, and since row is not stepped back for it, the search goes on past
        // it.
        if (Live(md) && (md->flags & kStatusHeaderOnly) == 0 && MoveMessage(group, target, md->record) != 0) {
            DeleteMsgMddl(md, true);
            ++moved;
            // After row 5 is removed the search resumes from 4 and can find 5 again; after row 0
            // it resumes from -1, the value that starts at the top.
            --row;  // the next selected row moved up into this place
        }
        if (progress != nullptr && !progress->Step(done))
            break;
        if (Stopped())
            break;
    }
    ReleaseInput();
    m_window->SetBusyCursor(false);
    if (progress != nullptr)
        progress->End();
    UpdateCommands();
    return moved;
}

// One hold spans the whole selection, and list is left as it was when that hold cannot be taken.
void ListCore::CollectSelectedFiles(AfdList* list, const char* label)
{
    if (list == nullptr || m_rows == nullptr || m_base == nullptr)
        return;
    const BaseHold hold(*this, label);
    if (!hold)
        return;
    for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row)) {
        Md* md = GetRowMd(row);
        if (Live(md))
            list->Build(m_base, md->record, row, md, false);
    }
}

// Works in two passes: the first gathers the file lists under the message base hold, the second
// saves the files with that hold released. Progress thus knows its total before the first save.
// Input stays held through both, because the remembered row numbers are used again when a message
// is marked.
AttachmentSaveRun ListCore::SaveSelectedAttachments(const char* folder, ListProgress* progress)
{
    AttachmentSaveRun run;
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_rows == nullptr || m_base == nullptr)
        return run;
    struct Message
    {
        int row;
        Md* md;
        AfdList files;
    };
    // Holding each Message by pointer keeps its AfdList at a fixed address while the vector grows.
    std::vector<std::unique_ptr<Message>> messages;
    int total = 0;
    HoldInput();
    if (BaseHold hold{*this, "rml1"}) {
        for (int row = m_rows->NextSelectedItem(-1); row >= 0; row = m_rows->NextSelectedItem(row)) {
            Md* md = GetRowMd(row);
            if (!Live(md))
                continue;
            auto message = std::make_unique<Message>();
            message->row = row;
            message->md = md;
            message->files.Build(m_base, md->record, row, md, false);
            total += message->files.Count();
            if (message->files.First() != nullptr)
                messages.push_back(std::move(message));
        }
    }
    if (progress != nullptr)
        progress->Begin(total);
    int done = 0;
    for (const auto& message : messages) {
        int failed = 0;
        for (AfdEntry* entry = message->files.First(); entry != nullptr && !run.stopped; entry = entry->Next()) {
            const char* name = FileNameFromPath(entry->name);
            char source[kPathSize] = {};
            char target[kPathSize] = {};
            int error = 0;
            m_window->SetBusyCursor(true);
            // The steps run in order and the first failure skips the rest. Whichever one fails,
            // the file is listed by name in failed and the run goes on with the next.
            const bool saved = group->GetStoredFilePath(message->md->record, entry->name, source, true) &&
                               JoinSafePath(folder, name, target, sizeof target) &&
                               SaveStoredFile(group, source, target, false, true, &error);
            m_window->SetBusyCursor(false);
            if (saved) {
                ++run.saved;
            } else {
                ++failed;
                run.failed.push_back(name);
            }
            ++done;
            // done includes files that failed, so it reaches the announced total when nothing
            // stops the run.
            if ((progress != nullptr && !progress->Step(done)) || Stopped())
                run.stopped = true;
        }
        // A message is marked only when all its files were saved and no stop came, not even one
        // reported after its last file. With two of three files saved, it keeps its marks although
        // run.saved has grown by 2.
        if (failed == 0 && !run.stopped) {
            ClearNew(message->row);
            MarkSeen(message->row);
            ++run.messages;
        }
        if (run.stopped)
            break;
    }
    ReleaseInput();
    return run;
}

void ListCore::AttachmentsMoved(AfdList& list)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return;
    std::set<int32_t> done;
    for (AfdEntry* entry = list.First(); entry != nullptr; entry = entry->Next()) {
        Md* md = entry->row;
        // The insert stands last so that an unmarked entry does not register its message. For one
        // record with entries unmarked, marked, marked, the second does the work and the third is
        // skipped.
        if (entry->marked == 0 || !Live(md) || !done.insert(md->record).second)
            continue;
        group->DeleteMessageAttachments(md->record, true, false);
        // Tested before the flags change below. Unread must be set and the other two bits clear,
        // the one combination that is part of the new count.
        if ((md->flags & (kStatusUnread | kStatusNotNew | kStatusHeaderOnly)) == kStatusUnread)
            group->AddNewCount(-1);
        md->flags = (md->flags | kStatusSeen) & ~(kStatusHasFiles | kStatusUnread);
        WriteStoredFlags(md->record, kStatusSeen, kStatusHasFiles | kStatusUnread);
        EventNotify(group, kEventFlagsChanged, md->record, 0, nullptr, 0, 0, 0);
    }
}
