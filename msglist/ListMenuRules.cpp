/*
 * Decides which message list popup items are enabled, from facts the caller has already gathered;
 * nothing here keeps state between calls. A group kind is first mapped to a menu kind, and that
 * kind picks the table of item states to build. Some entries depend on the one context row, others
 * on whether at least one selected row passes a test. The combine submenu is worked out
 * separately, from file names and part counts.
 */
#include "msglist/ListMenuRules.h"

#include <cctype>

#include "core/FileNames.h"
#include "core/IgBase.h"
#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"

// An interest group is the one kind that needs the second argument; kinds not listed here fall
// through to the News menu.
ListMenuKind ListMenuKindFor(int groupKind, bool hasOwnOnlineContext)
{
    switch (groupKind) {
    case kIgOutbox: return ListMenuKind::Mail;
    case kIgInterest: return hasOwnOnlineContext ? ListMenuKind::News : ListMenuKind::Folder;
    case kIgEmail:
    case kIgFileFolder: return ListMenuKind::Folder;
    default: return ListMenuKind::News;
    }
}

namespace {

// Either bit is enough: an unavailable row counts as gone, and so does a queued one.
bool Gone(uint32_t status) { return (status & (kStatusUnavailable | kStatusQueued)) != 0; }
bool GoneOrHeader(uint32_t status) { return (status & (kStatusUnavailable | kStatusQueued | kStatusHeaderOnly)) != 0; }

// Whether a message can still be fetched: not queued, not on its way, and
// header only or not queued as part of a multipart post.
bool Downloadable(uint32_t status)
{
    // Header only outweighs the multipart mark: a row with both bits still qualifies, while a
    // queued or downloading row never does.
    return (status & (kStatusQueued | kStatusDownloading)) == 0 &&
           ((status & kStatusHeaderOnly) != 0 || (status & kStatusMultipartQueued) == 0);
}

template <typename Test>
bool AnySelected(const ListMenuFacts& facts, Test test)
{
    // Caps the work on large selections: a match in the 21st row is not seen. An empty selection
    // gives false.
    int seen = 0;
    for (const MenuRowFacts& row : facts.selected) {
        if (seen++ >= kMenuScanRows)
            break;
        if (test(row))
            return true;
    }
    return false;
}

}  // namespace

std::vector<MenuItemState> ListMenuEnabling(ListMenuKind kind, const ListMenuFacts& facts)
{
    using namespace listcmd;
    const MenuRowFacts& row = facts.row;
    const bool rowFiles = facts.hasRow && row.hasFiles;
    // True without a context row, so the items enabled by its negation turn off and the default
    // status 0 is not taken for a usable message.
    const bool rowGoneOrHeader = !facts.hasRow || GoneOrHeader(row.status);
    const bool selectedFiles = AnySelected(facts, [](const MenuRowFacts& r) { return r.hasFiles; });
    switch (kind) {
    case ListMenuKind::News: {
        const bool downloadable = AnySelected(facts, [](const MenuRowFacts& r) { return Downloadable(r.status); });
        // Tests just the header-only bit, so a queued or unavailable row whose body is present
        // still counts.
        const bool downloaded =
            AnySelected(facts, [](const MenuRowFacts& r) { return (r.status & kStatusHeaderOnly) == 0; });
        // A header-only row that is neither queued nor unavailable; it enables fetching the thread
        // or all parts even without a thread parent or a known multipart.
        const bool headerWaiting = facts.hasRow && (row.status & kStatusHeaderOnly) != 0 && !Gone(row.status);
        return {
            {kMenuAttachments, rowFiles},
            {kSaveAttachments, selectedFiles && facts.filesInOwnFolder},
            {kSaveAttachmentsAs, selectedFiles},
            {kMoveAttachmentsTo, selectedFiles},
            {kDownloadSelected, downloadable},
            {kDownloadThread, facts.hasRow && (row.threadChild || headerWaiting)},
            {kMarkThread, facts.threaded},
            {kGetAllParts, headerWaiting || (facts.hasRow && row.multipartPossible)},
            {kDownloadRar, facts.hasRow && row.namesRarOrPar},
            {kMenuMoveToFolder, downloaded},
            {kSaveText, downloaded},
            {kMenuReply, !rowGoneOrHeader},
            {kForward, !rowGoneOrHeader},
            {kCancelMessage, !rowGoneOrHeader},
        };
    }
    case ListMenuKind::Folder:
        return {
            {kMenuAttachments, rowFiles},
            {kSaveAttachmentsMail, selectedFiles && facts.groupKind != kIgFileFolder && facts.filesInOwnFolder},
            {kSaveAttachmentsAsMail, selectedFiles},
            {kMoveAttachmentsToMail, selectedFiles},
            {kViewInWindowMail, facts.hasRow && !Gone(row.status)},
            {kMenuMoveToFolder, !rowGoneOrHeader},
            {kMenuReply, !rowGoneOrHeader},
            {kForwardMail, !rowGoneOrHeader},
            {kCancelMessageMail, !rowGoneOrHeader},
            {kSaveTextMail, !rowGoneOrHeader},
        };
    // No item of this menu depends on the group or selection, so the list is empty.
    case ListMenuKind::Mail: break;
    }
    return {};
}

// ---- "Combine/Decompress..." ----------------------------------------------------------

bool IsSplitNumberedName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size())
        return false;
    // The cast matters because isdigit is undefined for negative values, which a plain char above
    // 127 can be. "x.avi.001" passes, "x.mp4" fails on the 'm', and "x." was rejected above.
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(name[i])) == 0)
            return false;
    return true;
}

bool IsRarOrParName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size())
        return false;
    const std::string ext = name.substr(dot + 1);
    // A volume number of 0 counts as a match; a negative one means the extension is no RAR volume.
    return RarVolumeNumber(ext.c_str()) >= 0 || IsParFileName(ext.c_str(), false);
}

CombineEnabling CombineMenuEnabling(const std::vector<CombineRowFacts>& selected, const CombineRowFacts* focus)
{
    bool splitSeen = false;
    bool tsSeen = false;
    bool filesSeen = false;
    int combinable = 0;
    int examined = 0;
    for (const CombineRowFacts& row : selected) {
        // Counts rows rather than matches, so at most the first 200 are looked at.
        if (examined++ >= kCombineScanRows)
            break;
        if (IsSplitNumberedName(row.fileName))
            splitSeen = true;
        if (!row.fileName.empty() && TsSectionNumber(row.fileName.c_str()) > 0)
            tsSeen = true;
        if (row.hasFiles)
            filesSeen = true;
        if (!row.unavailable)
            ++combinable;
        else if (row.multipart)
            combinable = row.partsPresent;
        // filesSeen serves this early stop alone and does not reach the result.
        if (combinable > 1 && filesSeen)
            break;
    }
    CombineEnabling result;
    // The RAR choice excludes the other three, and a split-numbered name among the examined rows
    // rules it out. It looks at the focus row, not the selection, and needs decoded files there.
    if (!splitSeen && focus != nullptr && focus->hasFiles && IsRarOrParName(focus->fileName)) {
        result.rar = true;
        return result;
    }
    // One combinable message is enough to offer manual combining.
    result.manual = combinable > 0;
    result.split = splitSeen;
    result.ts = tsSeen;
    return result;
}
