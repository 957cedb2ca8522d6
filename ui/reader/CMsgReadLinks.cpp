// What the reading window asks of the program's other parts.
#include "ui/reader/CMsgReadLinks.h"

#include <QMenu>
#include <cstring>

#include "core/Opener.h"
#include "core/memalloc.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "reader/AttachmentMarker.h"
#include "reader/AttachmentSaver.h"
#include "reader/FindOptions.h"
#include "storage/AfdList.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "ui/interest/CBlkSendr.h"
#include "ui/reader/CFind.h"
#include "ui/reader/MessagePrint.h"
#include "ui/reader/ReadingWindowOwner.h"
#include "ui/reader/SaveDialogs.h"

namespace reading {

// Without an owner, group, base, record or lock it returns silently and the flags stay as they
// were. The callers get no result, so marking is a best effort that does not undo the opening or
// saving before it.
void MarkRecord(ReadingWindowOwner* owner, int32_t record, uint32_t flags, const char* label)
{
    igclass* group = owner != nullptr ? owner->Group() : nullptr;
    MsgBase* base = owner != nullptr ? owner->Base() : nullptr;
    if (group == nullptr || base == nullptr || record <= 0)
        return;
    const MbHold hold(base, label, false, 6);
    if (!hold)
        return;
    if (base->ReadRecord(record)) {
        // Saving on old flags 0xC000 changes nothing, but 0xC001 is still unread and is written as
        // 0xC000. Opening looks at 0x8000 alone, so 0x8001 is left as it is.
        const uint32_t old = base->GetFlags();
        const bool unread = (old & 0x1) != 0;
        // Opening: only when not yet opened; saving: when not yet saved or
        // still unread.
        const bool change =
            (flags & kFlagFilesSaved) != 0 ? ((old & kFlagFilesSaved) == 0 || unread) : (old & kFlagOpened) == 0;
        if (change) {
            // The group's count of new messages drops only for an unread message without bit
            // 0x1000, and before the unread bit is cleared below.
            if (unread && (old & 0x1000) == 0)
                group->AddNewCount(-1);
            base->SetFlags((old | flags) & ~0x1u, true);
            // The notices follow SetFlags, so a window that rereads the record finds the new
            // flags.
            EventNotify(group, 4, record, 0, nullptr, 0, 0, 0);
            PgNotify(group, 4, record, 0, nullptr);
        }
    }
}

void OpenLink(QWidget* from, const std::string& link) { OpenUrl(link.c_str(), from); }

bool OpenFile(QWidget* from, const std::string& path, igclass* group)
{
    const bool stored = group != nullptr && group->FilesEncrypted();
    // Results above 32 mean success, the convention of the Windows call ShellExecute.
    return OpenAttachmentFile(path.c_str(), -1, from, from, -1, stored) > 32;
}

std::string MarkerPath(igclass* group, MsgBase* base, int32_t record, const std::string& markerText)
{
    // The empty marker must be ruled out here, since size() - 1 below would wrap to a huge number.
    // ReadRecord also makes this record the current one, whose file names are then fetched.
    if (base == nullptr || record <= 0 || markerText.empty() || !base->ReadRecord(record))
        return {};
    const std::string name = MarkerFileName(markerText.c_str(), 0, markerText.size() - 1);
    char* field = base->GetFileNamesOrEmpty(group);
    const std::vector<std::string> saved = SplitSavedFiles(field);
    // The split names are strings of their own, so the field can be freed before they are used.
    if (field != nullptr)
        memfree(field);
    return ResolveMarkerPath(name, saved);
}

bool RunFindDialog(QWidget* parent, QString* what, int* flags, bool* fromStart, bool* up)
{
    FindOptions& options = SharedFindOptions();
    // The :: reaches the global dialog function, as the plain name would find this one. Cancelling
    // leaves all four results untouched; with match case and whole word both on, flags becomes 6.
    if (!::RunFindDialog(parent, &options))
        return false;
    *what = QString::fromUtf8(options.findText);
    *flags = (options.matchCase ? 4 : 0) | (options.wholeWord ? 2 : 0);
    *fromStart = !options.findNext;
    *up = options.searchUp;
    return true;
}

QString FindText() { return QString::fromUtf8(SharedFindOptions().findText); }

bool PrintBody(QWidget* parent, const std::string& body, const std::string& subject)
{
    return PrintText(parent, subject.c_str(), body) != 0;
}

bool SaveFilesAs(QWidget* parent, igclass* group, const std::vector<std::string>& paths)
{
    // Each path becomes one list entry, in the order given, because the save dialog works on an
    // AfdList.
    AfdList list;
    for (const std::string& path : paths) {
        auto* entry = new AfdEntry;
        entry->SetName(path.c_str());
        list.Push(entry);
    }
    return SaveAttachmentFiles(parent, group, &list, false).AllChosenSaved();
}

// Without the :: this function would call itself without end.
void BlockSender(QWidget* parent, const char* address) { ::BlockSender(parent, address); }

}  // namespace reading
