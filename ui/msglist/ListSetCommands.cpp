// The list's file-set commands: RAR, split and transport-stream sets offered
// through their dialogs and then queued, tagged or deleted as one set (the
// engine's side is ListCore's, msglist/ListFileSets.cpp).
#include "ui/msglist/ListSetCommands.h"

#include <QString>
#include <algorithm>
#include <cstdio>

#include "msglist/ListFileSets.h"
#include "msglist/RowStore.h"
#include "storage/Md.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/CRARcheck.h"
#include "ui/decoding/CRARstart.h"
#include "ui/decoding/CSplitFileStart.h"
#include "ui/decoding/CTsFileStartDlg.h"
#include "ui/decoding/FileSetDialogCodes.h"
#include "ui/decoding/RarSetSummary.h"
#include "ui/msglist/CRowListView.h"

namespace {

constexpr int kCmdDownloadRarSet = 3119;
constexpr int kCmdCombineTsFiles = 3883;

// The set's figures as the RAR offers show them.
RarSetSummary Summarize(const FileSetCollection& set, const ListSetCounts& counts)
{
    // The slot list runs from 0 to the highest main slot, capped at kSetSlotLast so that set.main
    // is not read past that slot. With highestMain 4 it holds five flags; with -1 the size becomes
    // 0 and the loop does not run.
    RarSetSummary summary;
    summary.partNaming = set.numberedFrom1;
    const int highest = std::min(set.highestMain, kSetSlotLast);
    summary.present.assign(static_cast<size_t>(std::max(highest + 1, 0)), false);
    for (int i = 0; i <= highest; ++i)
        summary.present[static_cast<size_t>(i)] = set.main[static_cast<size_t>(i)] != nullptr;
    summary.parCount = counts.parEntries;
    summary.parAvailable = counts.recoveryEntries;
    // A PAR2 set with at least one recovery entry is enough here; the number of missing parts is
    // not compared with it.
    summary.parMaySuffice = set.par2Present && counts.recoveryEntries > 0;
    summary.messages = counts.memberMessages;
    summary.totalBytes = static_cast<int64_t>(counts.memberSize);
    summary.parBytes = static_cast<int64_t>(counts.parSize);
    summary.downloadPossible = counts.somethingToFetch;
    return summary;
}

// Turns the set's counts into one result mask and hands it to ApplyRarSetResult. The mask comes
// from one of two dialogs, or from RarSetDefaultResult when interactive is false, in which case no
// box or dialog appears.
void DownloadRarSet(CRowListView& view, const FileSetCollection& set, bool interactive)
{
    ListCore& core = view.Core();
    const ListSetCounts counts = core.CountRarSet(set);
    // The order of the tests matters: ShowBox runs only for an interactive call on a set without
    // main parts. An answer other than Yes leaves before a result is applied.
    if (set.highestMain < 0 && interactive &&
        ShowBox(&view, "There are no RAR files, just PAR sections.\n\nDo you want to download the PAR sections?",
                "RAR parts check", MessageBoxIcon::Question, MessageBoxButtons::YesNo) != MessageBoxResult::Yes)
        return;
    uint32_t result = 0;
    // A set of PAR sections alone takes this dialog even if its missing count is 0, so CRARstart
    // is shown just for sets that have main parts and miss none.
    if (interactive && (counts.missing > 0 || set.highestMain < 0)) {
        CRARcheck dialog(Summarize(set, counts), &view);
        result = static_cast<uint32_t>(RunModalDialog(&dialog, kSetRarCancel));
        view.FocusList();
    } else if (interactive) {
        CRARstart dialog(Summarize(set, counts), &view);
        result = static_cast<uint32_t>(RunModalDialog(&dialog, kSetRarCancel));
    } else {
        result = core.RarSetDefaultResult(set, counts);
    }
    // There is no early return for a cancelled dialog: its code reaches the core like every other
    // result, so ApplyRarSetResult has to recognise it.
    core.ApplyRarSetResult(set, counts, result);
}

// Split and transport-stream sets.
void DownloadSectionSet(CRowListView& view, FileSetCollection& set, bool ask, bool split)
{
    // The same split value must go to the counting, the default result and the apply step, since
    // it tells the core which of the two kinds of set it is handling.
    ListCore& core = view.Core();
    const ListSetCounts counts = core.CountSectionSet(set, split);
    uint32_t result = 0;
    if (ask) {
        // Sections are counted from the set's first index: firstIndex 1 and highestMain 12 give
        // 12. With firstIndex 1 and no main section (highestMain -1) the sum is -1, which is
        // raised to 0.
        const int sections = std::max(set.highestMain - counts.firstIndex + 1, 0);
        const auto size1 = static_cast<int64_t>(counts.memberSize);
        const auto size2 = static_cast<int64_t>(counts.parSize);
        if (split) {
            CSplitFileStart dialog(sections, counts.missing, counts.memberMessages, counts.parEntries, size1, size2,
                                   !counts.hasSection0, counts.section0IsData, &view);
            result = static_cast<uint32_t>(RunModalDialog(&dialog, kSetCancel));
        } else {
            CTsFileStartDlg dialog(sections, counts.missing, counts.memberMessages, counts.parEntries, size1, size2,
                                   &view);
            result = static_cast<uint32_t>(RunModalDialog(&dialog, kSetCancel));
        }
        // Choosing the PAR files in the dialog while sections are missing also sets kSetAlwaysPar.
        // Default results from the core skip this step and are applied as they come.
        if (counts.parEntries > 0 && (result & kSetIncludePar) != 0 && counts.missing > 0)
            result |= kSetAlwaysPar;
    } else {
        result = core.SectionSetDefaultResult(counts, split);
    }
    core.ApplySectionSetResult(set, result, split);
}

// Puts a yes/no question ahead of the set dialog when sections are missing and the set has no PAR
// files. It then always asks through the dialog too, and DownloadSectionSet does its own count of
// the set.
void ConfirmThreadSet(CRowListView& view, int row, bool split)
{
    ListCore& core = view.Core();
    FileSetCollection set;
    const int32_t record = core.GetRowRecord(row);
    if (!(split ? core.CollectSplitSet(record, &set) : core.CollectTsSet(record, &set)))
        return;
    const ListSetCounts counts = core.CountSectionSet(set, split);
    // Once the set has a PAR file this question is skipped, and the dialog that follows shows the
    // missing and PAR counts instead.
    if (set.parCount == 0 && counts.missing > 0) {
        const int total = std::max(set.highestMain - counts.firstIndex + 1, 0);
        char text[300];
        // Both texts take the missing count first and the total second, so a changed wording must
        // keep that order. With firstIndex 1, highestMain 10 and 3 missing, it reads 3 out of a
        // total of 10.
        std::snprintf(text, sizeof text,
                      split ? "This split-file archive has %d missing section(s) out of a total of %d.\n\nDo you want "
                              "to download it?"
                            : "This transport stream archive has %d missing section(s) out of a total of %d.\n\nDo "
                              "you want to download it?",
                      counts.missing, total);
        if (ShowBox(&view, text, "Confirm download", MessageBoxIcon::Question, MessageBoxButtons::YesNo) !=
            MessageBoxResult::Yes)
            return;
    }
    DownloadSectionSet(view, set, true, split);
}

}  // namespace

// Collects by name from the focus row, while DownloadThreadRarSet starts from the row's record.
// Nothing happens if no set is found.
void CRowListView::OnDownloadRarSet()
{
    FileSetCollection set;
    if (!m_core->CollectRarSetByName(m_core->GetFocusRow(), &set))
        return;
    DownloadRarSet(*this, set, true);
}

void CRowListView::DownloadThreadRarSet(int row, bool interactive)
{
    FileSetCollection set;
    if (m_core->CollectRarSet(m_core->GetRowRecord(row), &set))
        DownloadRarSet(*this, set, interactive);
}

// With ask false the core's default result is used. Even with ask true there is no separate
// question about missing sections; ConfirmThreadSplitSet adds that.
void CRowListView::DownloadThreadSplitSet(int row, bool ask)
{
    FileSetCollection set;
    if (m_core->CollectSplitSet(m_core->GetRowRecord(row), &set))
        DownloadSectionSet(*this, set, ask, true);
}

void CRowListView::DownloadThreadTsSet(int row, bool ask)
{
    FileSetCollection set;
    if (m_core->CollectTsSet(m_core->GetRowRecord(row), &set))
        DownloadSectionSet(*this, set, ask, false);
}

void CRowListView::ConfirmThreadSplitSet(int row) { ConfirmThreadSet(*this, row, true); }

void CRowListView::ConfirmThreadTsSet(int row) { ConfirmThreadSet(*this, row, false); }

void CRowListView::OnCombineTsFiles()
{
    const int focus = m_core->GetFocusRow();
    if (focus < 0)
        return;
    // The transport-stream head of the focus row's thread, else the focus row.
    const int32_t thread = m_core->GetRowThread(focus);
    int row = focus;
    // The whole list is searched, not just the rows below the focus, and the first head in row
    // order wins.
    for (int r = 0; r < m_core->GetRowCount(); ++r) {
        const Md* md = m_core->GetRowMd(r);
        if (md != nullptr && m_core->GetRowThread(r) == thread && (md->listFlags & kMdTsHead) != 0) {
            row = r;
            break;
        }
    }
    // The row may have moved to the head, so its Md is read again. The row finally chosen must
    // carry kMdTsMember, a head included; otherwise the command does nothing.
    const Md* md = m_core->GetRowMd(row);
    if (md != nullptr && (md->listFlags & kMdTsMember) != 0)
        ConfirmThreadTsSet(row);
}

// Mode 2 collects a RAR set by name from any row and is interactive. The other modes need a row
// flagged as a set head: 3 adds the missing-section question for split and transport-stream sets,
// 1 shows the dialogs, and other values use the default results. True means that the row was taken
// as a set, not that something was queued, since the user may still cancel.
bool CRowListView::DownloadFileSetOfRow(int row, int mode)
{
    if (mode == 2) {
        FileSetCollection set;
        if (!m_core->CollectRarSetByName(row, &set))
            return false;
        DownloadRarSet(*this, set, true);
        return true;
    }
    const Md* md = m_core->GetRowMd(row);
    if (md == nullptr)
        return false;
    if (mode == 3) {
        // The flags are tested in a fixed order, so a row with several head flags is handled as
        // RAR first, then split, then transport stream. The chain for the other modes below keeps
        // the same order.
        if ((md->listFlags & kMdSetHead) != 0)
            DownloadThreadRarSet(row, true);
        else if ((md->listFlags & kMdNumberedHead) != 0)
            ConfirmThreadSplitSet(row);
        else if ((md->listFlags & kMdTsHead) != 0)
            ConfirmThreadTsSet(row);
        else
            return false;
        return true;
    }
    const bool ask = mode == 1;
    if ((md->listFlags & kMdSetHead) != 0)
        DownloadThreadRarSet(row, ask);
    else if ((md->listFlags & kMdNumberedHead) != 0)
        DownloadThreadSplitSet(row, ask);
    else if ((md->listFlags & kMdTsHead) != 0)
        DownloadThreadTsSet(row, ask);
    else
        return false;
    return true;
}

bool HandleSetCommand(CRowListView& view, int id, int code, intptr_t param)
{
    (void)param;
    // A nonzero code is refused even with one of the two ids, so the caller can offer it to
    // another handler.
    if (code != 0)
        return false;
    switch (id) {
    case kCmdDownloadRarSet: view.OnDownloadRarSet(); return true;
    case kCmdCombineTsFiles: view.OnCombineTsFiles(); return true;
    default: return false;
    }
}
