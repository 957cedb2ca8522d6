// The reading window's commands that act on the shown message.
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Paths.h"
#include "core/Registry.h"
#include "core/SubjectMatch.h"
#include "core/SystemIntegration.h"
#include "core/TextConvert.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "reader/SaveTargets.h"
#include "shell/NotBuilt.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/compose/CAbEntry.h"
#include "ui/compose/CEditMsg.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/CMsgReadLinks.h"
#include "ui/reader/CMsgView.h"
#include "ui/reader/ReadingWindowOwner.h"

using namespace msgread;

namespace {

// The lock labels of saving and printing, by mode: review window; list; others.
const char* LabelFor(int mode, const char* review, const char* list, const char* other)
{
    // The review window is tested first, so it gets its own label whatever IsRowMode says about
    // that mode.
    if (mode == kReadReview)
        return review;
    return IsRowMode(mode) ? list : other;
}

// Both separators count, so "a/b\c.txt" gives "c.txt". A path without a separator comes back
// whole, and one that ends in a separator gives an empty name.
std::string NamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- Delete and move ----

void CMsgRead::ShowNextAfterRemoval(bool unreadOnly)
{
    // The row after the removed one has slid into m_position, so the search starts one row
    // earlier: with row 4 gone it looks after row 3 and can return row 4 again.
    const int row = m_owner->FindNextRow(m_position - 1, unreadOnly);
    if (row < 0 || !ShowAtPosition(row)) {
        // ShowAtPosition may return with the window already closing, and then it must not be
        // closed a second time.
        if (!m_closing)
            CloseDirectly();
    }
}

void CMsgRead::OnDelete()
{
    if (m_owner == nullptr)
        return;
    switch (m_mode) {
    case kReadGallery:
        ShowNotBuiltYet("CGallery::RemoveItem");
        CloseDirectly();
        break;
    case kReadSlideShow:
        ShowNotBuiltYet("CSlideShow::RemovePicture");
        CloseDirectly();
        break;
    case kReadStoredFiles:
        // A record mode has no list of rows to walk on to, so the window closes once its record is
        // removed.
        m_owner->RemoveRecord(m_record, true);
        CloseDirectly();
        break;
    case kReadReview:
        // True asks for the stored message to be deleted as well as the row. CMsgRevw answers by
        // queueing the whole message for deletion before it drops the row.
        m_owner->DeleteMessagePos(m_position, true);
        m_history.clear();
        ShowNextAfterRemoval(m_unreadOnly);
        break;
    default:
        m_owner->DeleteMessagePos(m_position, true);
        // The list may have closed or replaced this window meanwhile.
        if (m_closing || !m_owner->Holds(this))
            return;
        m_history.clear();
        // Saving, printing, replying and moving return at once on a record of 0, so none of them
        // can act on the deleted message before another one is shown.
        m_record = 0;
        ShowNextAfterRemoval(m_unreadOnly);
        break;
    }
}

// The message is moved first, and the opener's rows are touched only when that succeeded, so a
// failed move leaves the list and this window as they were.
void CMsgRead::MoveToGroup(igclass* target)
{
    if (m_owner == nullptr || target == nullptr || m_record <= 0)
        return;
    if (MoveMessage(m_owner->Group(), target, m_record) == 0)
        return;
    switch (m_mode) {
    case kReadGallery:
    case kReadSlideShow:
        ShowNotBuiltYet(m_mode == kReadGallery ? "CGallery::RemoveItem" : "CSlideShow::RemovePicture");
        CloseDirectly();
        break;
    case kReadStoredFiles:
        m_owner->RemoveRecord(m_record, false);
        CloseDirectly();
        break;
    default:
        // False drops the row but leaves the message alone, because it now belongs to the target
        // group.
        m_owner->DeleteMessagePos(m_position, false);
        if (m_closing || !m_owner->Holds(this))
            return;
        m_history.clear();
        m_record = 0;
        // The following row has moved up into m_position and is shown next, read or not. If the
        // moved row was the last, say row 4 of 5, RowCount is now 4, the test fails and the window
        // closes.
        if (m_position < m_owner->RowCount() && ShowAtPosition(m_position))
            return;
        CloseDirectly();
        break;
    }
}

// ---- Saving the text ----

namespace reading {

// The temporary file lies beside path, so the final rename stays within one file system and swaps
// the file in a single step. Until then an existing file at path is untouched. A size of 0 skips
// the write loop and yields an empty file.
bool WriteFileReplacing(const std::string& path, const char* data, size_t size, std::string* error)
{
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable buffer with a closing
    // NUL. Afterwards name holds the real file name, which the rename and the removal below use.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than offered. If 4096 of 10000 bytes went out, the next pass
    // continues at byte 4096. A call interrupted by a signal is simply repeated.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash soon after could leave a
    // short or empty file where the old one was.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    // mkstemp creates the file for its owner alone (0600), so the usual mode of a saved document
    // is set here.
    if (ok)
        ::fchmod(fd, 0644);
    // errno is turned into text before close, which could overwrite it.
    if (!ok)
        *error = std::strerror(errno);
    // close can still report a write error. The test of ok keeps an earlier error text from being
    // replaced.
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = std::strerror(errno);
    }
    if (ok && std::rename(name.data(), path.c_str()) != 0) {
        ok = false;
        *error = std::strerror(errno);
    }
    if (!ok)
        std::remove(name.data());
    return ok;
}

}  // namespace reading

// Asks for the file name first, then copies the text out of the base under a short lock, and
// writes the file after the lock is gone. The chosen folder is remembered even when a later step
// fails.
void CMsgRead::OnSaveMessage()
{
    if (m_owner == nullptr || m_record <= 0)
        return;
    char folder[kPathSize] = "";
    GetRegString("msgdir", folder, sizeof folder);
    char path[kPathSize] = "";
    if (!ChooseSaveFileName("Specify where to store message", "Text files (*.txt)|*.txt|All files|*", "", folder, path,
                            sizeof path) ||
        path[0] == '\0')
        return;
    std::string chosen = path;
    // A name without an extension gets one: "notes" becomes "notes.txt", while "notes.log" stays
    // as typed.
    if (QFileInfo(QString::fromUtf8(path)).suffix().isEmpty())
        chosen += ".txt";
    const size_t slash = chosen.find_last_of('/');
    // The closing slash is kept, so "/docs/notes.txt" stores "/docs/".
    if (slash != std::string::npos)
        WriteRegString("msgdir", chosen.substr(0, slash + 1).c_str());
    MsgBase* base = m_owner->Base();
    if (base == nullptr)
        return;
    ReadingBaseHold hold(m_owner, LabelFor(m_mode, "MSGREAD5", "MSGREAD12", "MSGREAD6"));
    if (!hold)
        return;
    char* body = nullptr;
    bool ok = base->ReadRecord(m_record);
    bool haveBody = ok && base->GetBodyText(&body, 0);
    // The lock ends before a message box opens or the file is written, so other users of the base
    // do not wait for the user or the disk.
    hold.Release();
    if (!ok) {
        // The caller owns the body buffer, which can be set even on failure, so each way out of
        // this method frees it with memfree.
        if (body != nullptr)
            memfree(body);
        return;
    }
    if (!haveBody) {
        // The body file is missing: nothing is written, the reason is shown.
        const std::string why = body != nullptr ? body : "The message text could not be read.";
        if (body != nullptr)
            memfree(body);
        ShowBox(this, DisplayString(why.c_str()), QStringLiteral("Save Message"), MessageBoxIcon::Error,
                MessageBoxButtons::Ok, MessageBoxResult::Ok);
        return;
    }
    std::string error;
    // strlen measures the body, so the text is written up to its first NUL.
    const bool written = reading::WriteFileReplacing(chosen, body, std::strlen(body), &error);
    memfree(body);
    if (!written) {
        const std::string text = "Unable to write " + chosen + ": " + error;
        ShowBox(this, DisplayString(text.c_str()), QStringLiteral("Save Message"), MessageBoxIcon::Error,
                MessageBoxButtons::Ok, MessageBoxResult::Ok);
    }
}

// ---- Printing ----

void CMsgRead::OnPrint()
{
    if (m_owner == nullptr || m_record <= 0)
        return;
    MsgBase* base = m_owner->Base();
    if (base == nullptr)
        return;
    // Subject and body are copied out under the lock, which is released before printing starts so
    // that a long print job does not hold the base.
    ReadingBaseHold hold(m_owner, LabelFor(m_mode, "MSGREAD7", "MSGREAD13", "MSGREAD8"));
    if (!hold)
        return;
    char* body = nullptr;
    char subject[kMbSubjectSize] = "";
    bool ok = base->ReadRecord(m_record);
    if (ok) {
        base->GetSubject(subject, sizeof subject);
        ok = base->GetBodyText(&body, 0);
    }
    hold.Release();
    // GetBodyText can fail and still hand back a text, the reason of the failure. Testing ok as
    // well keeps that text from being printed as the message.
    if (ok && body != nullptr)
        reading::PrintBody(this, body, subject);
    if (body != nullptr)
        memfree(body);
}

// ---- Attached files ----

void CMsgRead::OnSaveFiles()
{
    igclass* group = m_owner != nullptr ? m_owner->Group() : nullptr;
    if (group == nullptr || m_attached.empty())
        return;
    char folder[kPathSize] = "";
    // The folder is joined to the file name without a separator below, so it has to come back
    // ending in one.
    if (!PrepareGroupSaveFolder(group, folder))
        return;
    const std::string dir = folder;
    bool all = true;
    {
        WaitCursor wait;
        // The first file that fails ends the loop. Files copied before it stay in the folder, but
        // the record is not marked.
        for (const Attached& entry : m_attached) {
            const std::string target = dir + NamePart(entry.path);
            // A target that would not fit a kPathSize buffer with its closing NUL counts as a
            // failure and is not passed on.
            if (target.size() >= kPathSize ||
                !TransferFile(entry.path.c_str(), target.c_str(), cfg.existingFileAction.Get(), true,
                              group->FilesEncrypted(), false)) {
                all = false;
                break;
            }
        }
    }
    // The title and the saved flag only when every file was copied.
    if (all) {
        // Saving counts as opening too, so both flags are passed; MarkRecord also clears the
        // unread bit.
        reading::MarkRecord(m_owner, m_record, reading::kFlagFilesSaved | reading::kFlagOpened, "msgview3");
        // The title is built from the subject and not from the current title, so saving twice does
        // not add the suffix twice. It is cut to 511 characters.
        SetTitle((m_subject + "  (files saved)").substr(0, 511));
    }
}

void CMsgRead::OnSaveFilesAs()
{
    igclass* group = m_owner != nullptr ? m_owner->Group() : nullptr;
    if (group == nullptr || m_attached.empty())
        return;
    std::vector<std::string> paths;
    for (const Attached& a : m_attached)
        paths.push_back(a.path);
    // Flags and title change only when SaveFilesAs reports that every chosen file was saved; a
    // cancelled or partly failed run must not mark the message.
    if (reading::SaveFilesAs(this, group, paths)) {
        reading::MarkRecord(m_owner, m_record, reading::kFlagFilesSaved | reading::kFlagOpened, "msgview3");
        SetTitle((m_subject + "  (files saved)").substr(0, 511));
    }
}

// Handles the one file under the right click. It marks the record like the commands for all files,
// but leaves the title as it is.
void CMsgRead::SaveRightClickedFile(bool asDialog)
{
    igclass* group = m_owner != nullptr ? m_owner->Group() : nullptr;
    const std::string path = m_view->RightClickedFile();
    if (group == nullptr || path.empty())
        return;
    bool saved = false;
    if (asDialog) {
        saved = reading::SaveFilesAs(this, group, {path});
    } else {
        char folder[kPathSize] = "";
        if (!PrepareGroupSaveFolder(group, folder))
            return;
        const std::string target = std::string(folder) + NamePart(path);
        WaitCursor wait;
        // The length is checked first, so an overlong target never reaches TransferFile and simply
        // counts as not saved.
        saved = target.size() < kPathSize && TransferFile(path.c_str(), target.c_str(), cfg.existingFileAction.Get(),
                                                          true, group->FilesEncrypted(), false);
    }
    if (saved)
        reading::MarkRecord(m_owner, m_record, reading::kFlagFilesSaved | reading::kFlagOpened, "msgview3");
    // The focus returns to the text whether or not the file was saved, so the keyboard works there
    // again after a dialog.
    m_view->setFocus();
}

void CMsgRead::OnLaunchFile()
{
    if (!m_attached.empty())
        OnOpenAttachment(m_attached.front().index);
}

// index is the number stored in the entry, not its place in m_attached. A number that matches no
// entry does nothing.
void CMsgRead::OnOpenAttachment(int index)
{
    for (const Attached& a : m_attached) {
        if (a.index != index)
            continue;
        igclass* group = m_owner != nullptr ? m_owner->Group() : nullptr;
        // Only the opened flag is passed, so a record that already carries it is not written
        // again.
        if (reading::OpenFile(this, a.path, group))
            reading::MarkRecord(m_owner, m_record, reading::kFlagOpened, "msgview2");
        activateWindow();
        return;
    }
}

// ---- Replies, sender ----

void CMsgRead::OnReply(int kind)
{
    igclass* group = m_owner != nullptr ? m_owner->Group() : nullptr;
    if (group == nullptr || m_record <= 0)
        return;
    // Bits of kind other than email and news are dropped. The replied message goes in the fourth
    // argument, whereas OnForward passes its record in the third.
    StartComposer(this, group, 0, m_record, nullptr, nullptr, nullptr, kind & (kComposeEmail | kComposeNews));
}

void CMsgRead::OnForward()
{
    igclass* group = m_owner != nullptr ? m_owner->Group() : nullptr;
    if (group == nullptr || m_record <= 0)
        return;
    StartComposer(this, group, m_record, 0, nullptr, nullptr, nullptr, kComposeEmail);
}

void CMsgRead::OnBlockSender()
{
    char address[kMbFromSize] = "";
    // When no address can be picked out, the whole sender text is used instead, cut to fit the
    // buffer.
    if (ExtractEmailAddress(m_sender.c_str(), address, sizeof address) == nullptr)
        std::snprintf(address, sizeof address, "%s", m_sender.c_str());
    reading::BlockSender(this, address);
}

void CMsgRead::OnAddToAddressBook()
{
    char address[kMbFromSize] = "";
    char name[80] = "";
    ExtractEmailAddress(m_sender.c_str(), address, sizeof address);
    ExtractSenderName(m_sender.c_str(), name, sizeof name);
    // The newsgroup is the contact's organization and the subject, without
    // its "Re:" prefixes, its note.
    char newsgroup[100] = "";
    // Without a newsgroup the buffer stays empty, and the contact gets an empty organization.
    if (m_newsgroup > 0)
        NgGetName(m_newsgroup, newsgroup, sizeof newsgroup);
    std::string note = m_subject;
    // The prefixes are removed within note's own buffer, which leaves the old length in place.
    // "Re: Re: Maps" becomes "Maps" and a NUL inside 12 characters, and the resize then cuts it to
    // 4.
    SkipAllRe(note.c_str(), note.data());
    note.resize(std::strlen(note.c_str()));
    if (!AddAddressBookEntry(this, name, address, newsgroup, note.c_str()))
        ShowBox(this, kDuplicateEntryText, kDuplicateEntryCaption, MessageBoxIcon::None, MessageBoxButtons::Ok);
}
