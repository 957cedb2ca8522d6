// "Manually combine parts": a selected multipart post is combined from the
// parts whose bodies are stored (after asking when parts are missing); other
// selected messages are joined in the order the user gives them in the
// part-ordering dialog.
#include "ui/msglist/ListCombineCommands.h"

#include <cstdio>
#include <vector>

#include "core/cfgclass.h"
#include "msglist/RowStatus.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/CForceCombine.h"
#include "ui/decoding/CManSort.h"
#include "ui/msglist/CRowListView.h"

namespace {

constexpr int kCmdManualCombine = 3880;

// A pointer can still be valid while its message is marked as going away, so both checks are
// needed before a message is used.
bool IsLive(const Md* md) { return Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0; }

}  // namespace

// Returns true for the command even when nothing was combined, for example after a cancelled
// dialog, because the command has still been handled.
bool HandleCombineCommand(CRowListView& view, int id, int code, intptr_t param)
{
    (void)code;
    (void)param;
    if (id != kCmdManualCombine)
        return false;
    view.OnManualCombine();
    return true;
}

void CRowListView::OnManualCombine()
{
    ListCore& core = Core();
    if (core.GetCurrentGroup() == nullptr)
        return;
    // The selection first: combining a post may change the rows.
    std::vector<int32_t> posts;
    std::vector<Md*> messages;
    int headerOnly = 0;
    // Input is held only while the selection is walked, and it is released before the combining
    // and before a box or dialog opens.
    core.HoldInput();
    for (int row = Rows().NextSelectedItem(-1); row >= 0; row = Rows().NextSelectedItem(row)) {
        Md* md = core.GetRowMd(row);
        if (!IsLive(md))
            continue;
        // A multipart post is kept by its record number, not its row or pointer. FindRow looks the
        // row up again just before each combine, and a post that no longer has a row is skipped.
        if (md->recordParts > 0) {
            posts.push_back(md->record);
            continue;
        }
        messages.push_back(md);
        if ((md->flags & kStatusHeaderOnly) != 0)
            ++headerOnly;
    }
    core.ReleaseInput();
    for (int32_t record : posts)
        if (const int row = core.FindRow(record); row >= 0)
            ForceCombine(row);
    if (messages.empty())
        return;
    // One header-only message refuses the whole join, but the multipart posts of the same
    // selection have already been handled above.
    if (headerOnly > 0) {
        ShowBox(this, "You must download the message bodies before you can combine them.",
                "Message bodies not downloaded", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    std::vector<ManSortEntry> entries;
    // The tag is the message's index in messages. It travels with the entry, so the order set in
    // the dialog can be mapped back: tags 2, 0, 1 give messages[2], messages[0], messages[1].
    for (size_t i = 0; i < messages.size(); ++i)
        entries.push_back({messages[i], static_cast<intptr_t>(i)});
    CManSort dialog(std::move(entries), this);
    if (RunModalDialog(&dialog, 2) != 1)
        return;
    std::vector<Md*> chosen;
    // A message may have started to go away while the dialog was open, so each one is tested again
    // and dropped if it is no longer live.
    for (const ManSortEntry& entry : dialog.Entries())
        if (Md* md = messages[static_cast<size_t>(entry.tag)]; IsLive(md))
            chosen.push_back(md);
    if (chosen.empty())
        return;
    MultipartRequest* request =
        core.MakeManualMultipartRequest(chosen.data(), static_cast<int>(chosen.size()), dialog.DeleteOriginals());
    core.QueueMultipartRequest(request);
}

// Combines one multipart post from its stored parts. The request made here is freed on each path
// that gives up and is otherwise handed to QueueStoredPartsCombine, so a new early return has to
// free it too.
void CRowListView::ForceCombine(int row)
{
    ListCore& core = Core();
    const Md* md = core.GetRowMd(row);
    if (!IsLive(md))
        return;
    char subject[kMdSubjectSize];
    md->GetSubject(subject, true);
    MultipartRequest* request = core.MakeForceCombineRequest(row);
    if (request == nullptr)
        return;
    const int total = request->GetLastIndex();
    const int missing = ListCore::PartsNotStored(*request);
    if (missing > 0) {
        // With no stored part there is nothing to ask about, so this case ends with an error
        // whatever the warning setting says.
        if (ListCore::StoredParts(*request) == 0) {
            ShowBox(this, "None of the parts of this message have been downloaded, so there is nothing to combine.",
                    "No parts downloaded", MessageBoxIcon::Error, MessageBoxButtons::Ok);
            MultipartRequest::Free(request);
            return;
        }
        // When the setting is 0, an incomplete post is combined without a question. Otherwise a
        // post of 10 parts with 3 missing asks with the numbers 10 and 3, and any result but 1
        // drops the request.
        if (cfg.warnIncompleteDownload != 0) {
            char count[200];
            std::snprintf(count, sizeof count,
                          "This is a multipart message with %d parts, but %d parts have not been downloaded.", total,
                          missing);
            CForceCombine dialog(subject, count, this);
            if (RunModalDialog(&dialog, 2) != 1) {
                MultipartRequest::Free(request);
                return;
            }
        }
    }
    core.QueueStoredPartsCombine(request);
}
