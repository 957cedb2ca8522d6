// Joins from the list: split-file sections concatenated into one file, RAR
// sets extracted, and the PAR2 check of a joined file.
//
// A join is all or nothing. The sections are copied into a temporary file
// created exclusively next to the result; the result is stored as a new
// message only when every section given was copied in full, the file closed
// without an error and the PAR2 check (when one runs) found it whole. Any
// other end deletes the temporary or joined file, stores nothing, keeps the
// sections and names what failed. Names from posts become one safe name
// inside the group's files folder, and no existing file is ever replaced.
//
// Extraction and PAR2 work run on a worker, since the lock they take may be
// held for minutes and is refused to the window thread; the window thread
// pumps its messages every 200 ms meanwhile.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "core/eioclass.h"
#include "core/memalloc.h"
#include "decoding/RAR3class.h"
#include "decoding/RenameUnique.h"
#include "download/Multipart.h"
#include "interest/IgEvents.h"
#include "interest/PictureServices.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "postproc/RdcJobs.h"
#include "postproc/RdcSet.h"
#include "storage/AfdList.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

constexpr const char* kConcatTitle = "Error concatenating files";
constexpr const char* kNoneDownloaded = "You must download the file sections before you can combine them.";
constexpr const char* kSomeMissing =
    "Some of the selected messages have not yet been downloaded.\n\nDo you want to try to process the available "
    "parts?";
constexpr const char* kNotDownloadedHeading = "The following file parts have not been downloaded: ";
// Sections are copied in blocks of this size.
constexpr int64_t kCopyBlock = 65536;
constexpr uint32_t kHeaderOnly = 0x2;
constexpr uint32_t kJoinedFlags = 0x12001;  // unread, has attached files, kept
constexpr int kSubjectFolderSize = 396;     // a set's folder name: at most 395 characters

using Box = ListCore::JoinWindow::BoxKind;

bool Downloaded(const Md* md) { return Md::IsValid(md) && (md->flags & kHeaderOnly) == 0; }

std::string SubjectOf(const Md* md)
{
    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    return subject;
}

std::string DiskName(const std::string& path, bool encrypted)
{
    if (!encrypted)
        return path;
    char stored[kPathSize] = {};
    EncryptPathName(path.c_str(), stored);
    return stored;
}

// The body text up to its file list, with one line per file appended.
std::string BodyWithFiles(char* body, const std::vector<std::pair<std::string, int64_t>>& files, const char* end)
{
    std::string text = body != nullptr ? body : "";
    if (const size_t marker = text.find("<< Attached file:"); marker != std::string::npos)
        text.resize(marker);
    for (const auto& [path, bytes] : files) {
        char size[32];
        FormatInt64Commas(bytes, size, 1, sizeof size);
        char line[kPathSize + 80];
        std::snprintf(line, sizeof line, "<< Attached file: %s  (%s bytes) >>%s", FileNameFromPath(path.c_str()), size,
                      end);
        text += line;
    }
    return text;
}

// The joined file's name from the first section's file name: trailing digits
// and one '.' before them go, only the last path component stays, and the
// result is one safe file name (defaultName when nothing usable is left).
std::string OutputName(const char* firstFile, const char* defaultName)
{
    std::string name = firstFile;
    while (!name.empty() && name.back() >= '0' && name.back() <= '9')
        name.pop_back();
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        name = defaultName != nullptr ? defaultName : "";
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    char safe[kPathSize];
    if (MakeSafeFileName(name.c_str(), safe, sizeof safe))
        return safe;
    if (defaultName != nullptr && MakeSafeFileName(defaultName, safe, sizeof safe))
        return safe;
    return "Temp";
}

// The new message's subject: the output name's ".digits" removed (found
// ignoring case), the counter cut twice, leading blanks, '*' and '-' skipped.
std::string JoinedSubject(const char* subject, const std::string& outName)
{
    std::string text = subject;
    std::string lower = text;
    std::string key = outName + ".";
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (const size_t at = lower.find(key); at != std::string::npos) {
        size_t end = at + key.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > at + key.size())
            text.erase(at + outName.size(), end - at - outName.size());
    }
    char buffer[kMsgSubjectSize];
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    CutPartCounter(buffer, false);
    CutPartCounter(buffer, false);
    const char* start = buffer;
    while (*start == ' ' || *start == '*' || *start == '-')
        ++start;
    return start;
}

// Copies one stored file to out; false when it cannot be opened or read in full.
bool CopyFile(eioclass& out, const std::string& path, bool encrypted, std::vector<char>& buffer, bool* writeFailed,
              int64_t* total)
{
    // Only a plain file is a section. Anything else in its place (a folder, a
    // device) is a section that cannot be read; the kernel copy would report
    // it as a failed write and blame the joined file.
    struct stat info;
    if (::stat(DiskName(path, encrypted).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    eioclass in;
    if (!in.Open(path.c_str(), "rb", encrypted, encrypted, false))
        return false;
    const int64_t length = in.GetLength();
    // Plain files are copied inside the kernel, as cat does.
    int64_t copied = out.AppendFrom(in, length);
    if (copied >= 0) {
        *total += copied;
        if (out.HasError()) {
            *writeFailed = true;
            return false;
        }
        in.Close();
        return copied == length;
    }
    copied = 0;
    for (;;) {
        const int64_t n = in.Read(buffer.data(), kCopyBlock);
        if (n <= 0)
            break;
        if (!out.Write(buffer.data(), n)) {
            *writeFailed = true;
            return false;
        }
        copied += n;
        *total += n;
    }
    in.Close();
    return copied == length;
}

// Shared between the window thread and a join's worker.
struct WorkerState
{
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    void (*work)(void*) = nullptr;
    void* data = nullptr;
};

// The extraction context of the list's RAR command: the job the RAR layer
// reports into, the window's progress, the set's name for the failure text,
// and the worker's result.
struct ListRarJob : RarJob
{
    ListCore::JoinWindow* ui = nullptr;
    std::string setName;
    std::string failureText;  // the box's text when the extraction failed
    int result = kRarFailed;
    std::atomic<bool> running{false};
};

ListRarJob& ListJob(void* user) { return static_cast<ListRarJob&>(*static_cast<RarJob*>(user)); }

constexpr size_t kRarTextKeep = 499;   // error and failure texts (500 with the end)
constexpr size_t kRarInputKeep = 399;  // the current input name

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool HasInfoExtension(const std::string& path)
{
    char ext[16];
    GetFileExtension(path.c_str(), ext, sizeof ext, false);
    return CompareNoCase(ext, "nfo") == 0 || CompareNoCase(ext, "sfv") == 0;
}

// The volume being opened: shown and kept; the progress counts the volumes
// opened before it.
void RarInputCallback(void* user, const char* volume)
{
    ListRarJob& j = ListJob(user);
    j.currentInput = std::string(FileNameFromPath(volume)).substr(0, kRarInputKeep);
    j.ui->SetProgressText(j.currentInput.c_str());
    j.ui->SetProgress(j.volumeCounter++);
}

// A file being written: shown and listed, ".nfo" and ".sfv" files at the end
// of the list, every other file in front.
void RarFileCallback(void* user, const char* path)
{
    ListRarJob& j = ListJob(user);
    while (*path != '\0' && IsBlankOrControl(*path))
        ++path;
    j.ui->SetProgressText(FileNameFromPath(path));
    RarJob::File file{path, 0};
    if (HasInfoExtension(file.path)) {
        j.files.push_back(file);
        j.lastFile = j.files.size() - 1;
    } else {
        j.files.insert(j.files.begin(), file);
        j.lastFile = 0;
    }
}

// Before a retry: what was extracted goes, and the list starts empty.
void RarResetCallback(void* user)
{
    ListRarJob& j = ListJob(user);
    for (const RarJob::File& file : j.files)
        EraseFile(DiskName(file.path, j.encrypted).c_str());
    j.files.clear();
    j.lastFile = 0;
    j.lastError.clear();
    j.ui->SetProgressText("");
    j.ui->SetProgress(0);
}

// The size of the file just written.
void RarFileValuesCallback(void* user, int64_t bytes)
{
    ListRarJob& j = ListJob(user);
    if (j.lastFile < j.files.size())
        j.files[j.lastFile].size = bytes;
}

void RarStatusCallback(void* user, const char* text) { ListJob(user).ui->SetProgressText(text); }

void RarErrorCallback(void* user, const char* text)
{
    ListRarJob& j = ListJob(user);
    j.ui->SetProgressText(text);
    j.lastError = std::string(text).substr(0, kRarTextKeep);
}

void RarProgressCallback(void* user, int percent) { ListJob(user).ui->SetProgress(percent); }

void AttachListRarJob(RAR3class& rar, ListRarJob& job)
{
    job.rar = &rar;
    rar.SetUserData(static_cast<RarJob*>(&job));
    rar.SetVolumeCallback(RarInputCallback);
    rar.SetFileCreatedCallback(RarFileCallback);
    rar.SetResetCallback(RarResetCallback);
    rar.SetFileDoneCallback(RarFileValuesCallback);
    rar.SetMessageCallback(RarStatusCallback);
    rar.SetErrorCallback(RarErrorCallback);
    rar.SetProgressCallback(RarProgressCallback);
}

// The text of a failed extraction: the layer's error with its trailing
// blanks and control characters cut, or the damaged-archive text, then the
// set it concerns.
std::string RarFailureText(std::string error, const std::string& setName)
{
    while (!error.empty() && IsBlankOrControl(error.back()))
        error.pop_back();
    if (error.empty())
        error = "This RAR archive cannot be decompressed because it is incomplete or damaged.";
    error += "\r\n\r\nThe problem was encountered while working on " + setName;
    return error.substr(0, kRarTextKeep);
}

// The extraction worker of the list's RAR command; a failure leaves the
// box's text.
void RarExtractThread(void* context)
{
    ListRarJob& j = *static_cast<ListRarJob*>(context);
    j.result = GetRdcArchiveTools().Extract(*j.rar, j, j.archivePath.c_str());
    if (j.result != 0)
        j.failureText = RarFailureText(j.lastError, j.setName);
    j.running.store(false, std::memory_order_release);
}

struct RepairWork
{
    RAR3class* rar;
    RarJob* job;
    std::string target;
    int result = 1;
};

}  // namespace

void ListCore::RunOnJoinWorker(void (*work)(void* data), void* data)
{
    auto state = std::make_shared<WorkerState>();
    state->work = work;
    state->data = data;
    auto run = [state] {
        state->work(state->data);
        std::lock_guard<std::mutex> hold(state->lock);
        state->done = true;
        state->ended.notify_all();
    };
    WorkerThread worker;
    if (!worker.Start("ListJoin", run))
        run();  // no thread to be had: the work runs here
    // The worker ends by itself once the program stops (the extraction and
    // the repair test the stop flag), so the wait always ends.
    std::unique_lock<std::mutex> hold(state->lock);
    while (!state->done) {
        if (!IsShuttingDown()) {
            hold.unlock();
            m_window->PumpWaitingMessages();
            hold.lock();
        }
        state->ended.wait_for(hold, std::chrono::milliseconds(200), [&] { return state->done; });
    }
    hold.unlock();
    worker.Join();
}

void ListCore::DeleteJoinedMembers(const int32_t* messages, int messageCount, const int32_t* rowsOnly, int rowCount,
                                   int32_t newRecord)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return;
    auto going = [&](int32_t record) {
        EventNotify(group, kIgnPartGoing, record, 0, nullptr, 0, 0, 0);
        group->ReplaceCurrentMessage(record, newRecord);
    };
    for (int i = 0; i < messageCount; ++i)
        going(messages[i]);
    for (int i = 0; i < rowCount; ++i)
        going(rowsOnly[i]);
    EventNotify(group, kIgnPartsGone, 0, 0, nullptr, 0, 0, 0);
    for (int i = 0; i < messageCount; ++i)
        group->MessageDelete(messages[i], true, true, true, false, false);
}

int32_t ListCore::ConcatFiles(JoinWindow& ui, const char* defaultName, int slotCount, Md* const* given,
                              const std::string* parNames, int parCount, bool deleteSections, bool report)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_base == nullptr || slotCount <= 0)
        return 0;
    std::vector<Md*> sections(given, given + slotCount);
    int first = 0;
    while (first < slotCount && sections[static_cast<size_t>(first)] == nullptr)
        ++first;

    // Sections that are headers only: the user may go on without them.
    bool headerOnly = false;
    for (int i = first; i < slotCount; ++i) {
        const Md* md = sections[static_cast<size_t>(i)];
        if (Md::IsValid(md) && (md->flags & kHeaderOnly) != 0)
            headerOnly = true;
    }
    if (headerOnly) {
        if (!ui.AskMissingParts(1, kNotDownloadedHeading, sections.data(), slotCount - 1))
            return 0;
        for (Md*& md : sections)
            if (Md::IsValid(md) && (md->flags & kHeaderOnly) != 0)
                md = nullptr;
    }
    int downloaded = 0;
    int missing = 0;
    int firstDownloaded = -1;
    for (int i = first; i < slotCount; ++i) {
        if (Downloaded(sections[static_cast<size_t>(i)])) {
            ++downloaded;
            if (firstDownloaded < 0)
                firstDownloaded = i;
        } else if (sections[static_cast<size_t>(i)] != nullptr) {
            ++missing;  // an empty slot is a gap the caller already accepted
        }
    }
    if (downloaded == 0) {
        ui.Box(kNoneDownloaded, kConcatTitle, Box::Error, false);
        return 0;
    }
    if (missing > 0 && !ui.Box(kSomeMissing, kConcatTitle, Box::Warning, true))
        return 0;

    // The window redraws what the boxes covered before the copy starts. No
    // fixed pause: it would cost every join a tenth of a second.
    m_window->PumpWaitingMessages();
    std::this_thread::yield();
    m_window->PumpWaitingMessages();

    // The first downloaded section lends its text, subject, sender and date.
    const Md* head = sections[static_cast<size_t>(firstDownloaded)];
    const int32_t headRecord = head->record;
    const std::string headSubject = SubjectOf(head);
    char sender[kMdSubjectSize];
    head->GetFrom(sender, sizeof sender);
    const double headDate = head->date;
    BaseHold hold(*this, "concat1");
    if (!hold)
        return 0;
    Message* source = m_base->LoadMessage(headRecord, true);
    char firstFile[kPathSize] = {};
    if (source != nullptr && !m_base->GetFirstFileName(headRecord, firstFile, sizeof firstFile, false)) {
        int part = 0;
        int total = 0;
        char named[kFileNameSize] = {};
        if (SubjectFileName(source->Subject(), named, &part, &total))
            std::snprintf(firstFile, sizeof firstFile, "%s", named);
        else
            std::snprintf(firstFile, sizeof firstFile, "Temp");
    }
    char* body = source != nullptr ? source->GetText(0) : nullptr;
    hold.Release();
    if (source == nullptr)
        return 0;
    MessageRelease(source);
    const std::string outName = OutputName(FileNameFromPath(firstFile), defaultName);
    const std::string subject = JoinedSubject(headSubject.c_str(), outName);

    // The result and its temporary file, both directly in the files folder;
    // the temporary name is created exclusively, so no file is emptied.
    const bool encrypted = group->FilesEncrypted();
    char folder[kPathSize];
    char target[kPathSize];
    if (!group->MakeFilesFolder(folder, -1)) {
        memfree(body);
        return 0;
    }
    std::string parent = folder;
    if (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    std::string tmpName = outName;
    if (const size_t dot = tmpName.rfind('.'); dot != std::string::npos && dot > 0)
        tmpName.resize(dot);
    tmpName += ".tmp";
    char tmpWanted[kPathSize];
    char tmpPath[kEioPathSize] = {};
    eioclass out;
    if (!JoinSafePath(parent.c_str(), outName.c_str(), target, sizeof target) ||
        !JoinSafePath(parent.c_str(), tmpName.c_str(), tmpWanted, sizeof tmpWanted) ||
        !out.CreateNewFile(tmpWanted, tmpPath, nullptr, nullptr, encrypted, encrypted)) {
        memfree(body);
        std::string text = "The file ";
        text += outName + " could not be created in " + parent + ".";
        ui.Box(text.c_str(), kConcatTitle, Box::Error, false);
        return 0;
    }

    ui.BeginProgress(JoinWindow::Progress::Concat, slotCount - first, outName.c_str());
    m_window->SetBusyCursor(true);
    BeginBusy();
    BeginLongOperation();
    std::vector<char> buffer(static_cast<size_t>(kCopyBlock));
    std::vector<std::string> failed;  // the sections not copied in full
    bool writeFailed = false;
    int64_t total = 0;
    int step = 0;
    for (int i = first; i < slotCount && !writeFailed; ++i) {
        const Md* md = sections[static_cast<size_t>(i)];
        if (!Downloaded(md))
            continue;
        AfdList* files = nullptr;
        if (const BaseHold hold{*this, "rml4"})
            files = BuildAfdList(m_base, md->record, -1, nullptr, false);
        bool whole = files != nullptr && files->First() != nullptr;
        for (AfdEntry* e = files != nullptr ? files->First() : nullptr; e != nullptr && whole; e = e->Next()) {
            char path[kPathSize];
            whole = group->GetStoredFilePath(md->record, e->name, path, true) &&
                    CopyFile(out, path, encrypted, buffer, &writeFailed, &total);
            ui.SetProgress(++step);
            m_window->PumpWaitingMessages();
        }
        delete files;
        if (!whole && !writeFailed)
            failed.push_back(SubjectOf(md));
        if (IsShuttingDown())
            writeFailed = true;
    }
    const bool closed = out.Close();
    ui.EndProgress();
    m_window->SetBusyCursor(false);

    bool whole = failed.empty() && !writeFailed && closed && total > 0;
    std::string joined;
    if (whole) {
        std::snprintf(tmpWanted, sizeof tmpWanted, "%s", target);
        if (RenameUnique(tmpPath, tmpWanted, nullptr, encrypted) == 0)
            joined = tmpWanted;
        else
            whole = false;
    }
    if (!whole) {
        EraseFile(DiskName(tmpPath, encrypted).c_str());
        std::string text;
        if (writeFailed || !closed) {
            text = "Writing " + outName + " failed.\n\n";
        } else if (!failed.empty()) {
            text = "The following file sections could not be copied:\n";
            for (const std::string& name : failed)
                text += "\n" + name;
            text += "\n\n";
        } else {
            text = "Nothing could be joined.\n\n";
        }
        text += "Nothing was stored and the file sections were kept.";
        if (!IsShuttingDown())
            ui.Box(text.c_str(), kConcatTitle, Box::Error, false);
        memfree(body);
        EndLongOperation();
        EndBusy(true);
        return 0;
    }

    // A PAR2 check decides whether the joined file is kept.
    if (parCount > 0 && VerifyWithPar(ui, joined, parNames, parCount, report) == 0) {
        EraseFile(DiskName(joined, encrypted).c_str());
        memfree(body);
        EndLongOperation();
        EndBusy(true);
        return 0;
    }

    Message* message = MessageGet(group->number);
    message->SetFrom(sender);
    message->SetDate(headDate);
    message->SetSubject(subject.c_str());
    const std::string text = BodyWithFiles(body, {{joined, total}}, "\n");
    memfree(body);
    message->AddAttachedFile(joined.c_str(), static_cast<double>(total));
    message->SetBytes(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
    message->SetLines(static_cast<int32_t>(total / (MentionsYenc(subject.c_str()) ? 130 : 45)));
    message->SetFlags(message->GetFlags() | kJoinedFlags);
    message->AppendString(text.c_str());
    message->EndWrite();
    const int32_t record = group->AddMessage(message, true);
    MessageRelease(message);
    if (record == 0) {
        // The file stays: it is whole, only its message could not be stored.
        ui.Box("The joined file could not be stored as a message.", kConcatTitle, Box::Error, false);
        EndLongOperation();
        EndBusy(true);
        return 0;
    }
    EventNotify(group, kIgnCombinedAdded, record, headRecord, nullptr, 0, 0, 0);
    if (deleteSections) {
        std::vector<int32_t> records;
        for (int i = first; i < slotCount; ++i)
            if (Downloaded(sections[static_cast<size_t>(i)]))
                records.push_back(sections[static_cast<size_t>(i)]->record);
        DeleteJoinedMembers(records.data(), static_cast<int>(records.size()), nullptr, 0, record);
    }
    EventNotify(group, kIgnSelectRow, record, 2, nullptr, 0, 0, 0);
    EndLongOperation();
    EndBusy(true);
    return record;
}

int ListCore::VerifyWithPar(JoinWindow& ui, const std::string& joinedPath, const std::string* parNames, int parCount,
                            bool report)
{
    igclass* group = GetCurrentGroup();
    char folder[kPathSize];
    if (group == nullptr || joinedPath.empty() || !group->MakeFilesFolder(folder, -1))
        return 0;
    std::string parent = folder;
    if (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    RAR3class rar;
    ListRarJob job;
    job.ui = &ui;
    job.encrypted = group->FilesEncrypted();
    AttachListRarJob(rar, job);
    rar.SetOption(job.encrypted);
    rar.SetDestFolder(folder);
    // A stored path inside the files folder (a record's sub-folder) is taken
    // as it is; any other name is one file name directly in the folder.
    const std::string inside = parent + "/";
    for (int i = 0; i < parCount; ++i) {
        const std::string& name = parNames[i];
        char path[kPathSize];
        if (name.compare(0, inside.size(), inside) == 0 && name.find("/..") == std::string::npos)
            rar.AddParFile(name.c_str());
        else if (JoinSafePath(parent.c_str(), FileNameFromPath(name.c_str()), path, sizeof path))
            rar.AddParFile(path);
    }
    ui.BeginProgress(JoinWindow::Progress::ParCheck, 0, "Using PAR files to validate and repair files...");
    m_window->SetBusyCursor(true);
    RepairWork work{&rar, &job, joinedPath};
    RunOnJoinWorker(
        [](void* data) {
            auto& w = *static_cast<RepairWork*>(data);
            w.result = GetRdcArchiveTools().Repair(*w.rar, *w.job, w.target.c_str());
        },
        &work);
    m_window->SetBusyCursor(false);
    ui.EndProgress();
    // Files the repair made besides the joined file go.
    for (const std::string& made : rar.GetDeleteList())
        if (made != joinedPath)
            EraseFile(DiskName(made, job.encrypted).c_str());
    if (work.result != 0) {
        if (!IsShuttingDown())
            ui.Box("The PAR validation and recovery was unsuccessful.", "PAR recovery status", Box::Warning, false);
        return 0;
    }
    if (report)
        ui.Box("The PAR validation and recovery was successful.", "PAR recovery status", Box::Information, false);
    return 1;
}

int32_t ListCore::DecompressRar(JoinWindow& ui, int volumeCount, Md* const* volumes, int parCount, Md* const* parRows,
                                bool repair, bool usePar, bool deleteMembers)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_base == nullptr || volumeCount <= 0)
        return 0;
    int downloaded = 0;
    int missing = 0;
    int firstDownloaded = -1;
    int first = 0;
    while (first < volumeCount && volumes[first] == nullptr)
        ++first;
    for (int i = first; i < volumeCount; ++i) {
        if (Downloaded(volumes[i])) {
            ++downloaded;
            if (firstDownloaded < 0)
                firstDownloaded = i;
        } else {
            ++missing;
        }
    }
    if (downloaded == 0) {
        ui.Box(kNoneDownloaded, kConcatTitle, Box::Error, false);
        return 0;
    }
    if (missing > 0 && !ui.Box(kSomeMissing, kConcatTitle, Box::Warning, true))
        return 0;
    m_window->PumpWaitingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_window->PumpWaitingMessages();

    const Md* head = volumes[firstDownloaded];
    const int32_t headRecord = head->record;
    const std::string headSubject = SubjectOf(head);
    char sender[kMdSubjectSize];
    head->GetFrom(sender, sizeof sender);
    BaseHold hold(*this, "concat1");
    if (!hold)
        return 0;
    Message* source = m_base->LoadMessage(headRecord, true);
    char* body = source != nullptr ? source->GetText(0) : nullptr;
    std::string names;
    char subFolder[kPathSize] = {};
    if (m_base->ReadRecord(headRecord)) {
        char* list = m_base->GetFileNamesOrEmpty(group);
        names = list;
        memfree(list);
        if (!m_base->GetSubFolder(subFolder, sizeof subFolder))
            subFolder[0] = '\0';
    }
    hold.Release();
    const double headDate = source != nullptr ? source->GetDate() : head->date;
    if (source != nullptr)
        MessageRelease(source);
    // The archive: the first name of the first volume's file list.
    const char separator = !names.empty() && names[0] == '|' ? '|' : ',';
    size_t start = names.empty() || names[0] != '|' ? 0 : 1;
    const std::string archiveName = names.substr(start, names.find(separator, start) - start);
    char archivePath[kPathSize] = {};
    if (archiveName.empty() || !group->GetStoredFilePath(headRecord, archiveName.c_str(), archivePath, true)) {
        memfree(body);
        ui.Box(kRarDamagedText, "Error decoding RAR file", Box::Warning, false);
        return 0;
    }
    // The destination: the files folder, with the record's sub-folder and a
    // folder for the set when the folder options ask for separate folders;
    // every component from the post is made one safe name.
    char base[kPathSize];
    std::snprintf(base, sizeof base, "%s", FileNameFromPath(archivePath));
    char ext[64];
    FileSetExtension(base, ext, sizeof ext, false);
    if (ext[0] != '\0' && std::strlen(base) > std::strlen(ext) + 1)
        base[std::strlen(base) - std::strlen(ext) - 1] = '\0';
    // The set's own folder is named after the first volume's subject.
    std::string setFolder = subFolder;
    char named[kSubjectFolderSize];
    if (group->SubjectFolderName(headSubject.c_str(), true, named, sizeof named) ||
        group->SubjectFolderName(base, false, named, sizeof named))
        setFolder += std::string("/") + named;
    RdcSet place;
    place.group = IgRef::Hold(group);
    place.SetSubfolder(setFolder.c_str());
    std::string folder;
    std::string relative;
    if (!MakeSetFolder(place, nullptr, true, &folder, &relative) || !CreatePath(folder.c_str(), true)) {
        memfree(body);
        ui.Box("The destination folder could not be created.", "Error decoding RAR file", Box::Warning, false);
        return 0;
    }

    std::vector<int32_t> members;
    std::vector<int32_t> parRecords;
    for (int i = 0; i < volumeCount; ++i)
        if (Downloaded(volumes[i]))
            members.push_back(volumes[i]->record);
    for (int i = 0; i < parCount; ++i)
        if (Downloaded(parRows[i]))
            parRecords.push_back(parRows[i]->record);
    for (int32_t record : members)
        BeginCombine(group, record, true);
    for (int32_t record : parRecords)
        BeginCombine(group, record, true);

    ui.BeginProgress(JoinWindow::Progress::Rar, volumeCount, "Decompressing RAR files...");
    m_window->SetBusyCursor(true);
    RAR3class rar;
    ListRarJob job;
    job.ui = &ui;
    job.encrypted = group->FilesEncrypted();
    job.destFolder = folder;
    job.archivePath = archivePath;
    AttachListRarJob(rar, job);
    rar.SetOption(job.encrypted);
    rar.SetDestFolder(folder.c_str());
    if (usePar && (repair || missing > 0))
        for (int32_t record : parRecords) {
            char name[kPathSize];
            char path[kPathSize];
            if (m_base->GetFirstFileName(record, name, sizeof name, true) &&
                group->GetStoredFilePath(record, name, path, true))
                rar.AddParFile(path);
        }
    BeginBusy();
    BeginLongOperation();
    job.setName = FileNameFromPath(archivePath);
    job.running.store(true, std::memory_order_release);
    RunOnJoinWorker(RarExtractThread, &job);
    for (int32_t record : members)
        EndCombine(group, record, true);
    for (int32_t record : parRecords)
        EndCombine(group, record, true);
    m_window->SetBusyCursor(false);
    ui.EndProgress();

    int32_t record = 0;
    if (job.result == 0 && !job.files.empty()) {
        std::vector<std::pair<std::string, int64_t>> files;
        int64_t total = 0;
        for (const RarJob::File& f : job.files) {
            files.push_back({f.path, f.size});
            total += f.size;
        }
        // The subject names the first extracted file's kind in place of the set's.
        std::string subject = headSubject;
        char firstExt[16];
        GetFileExtension(job.files.front().path.c_str(), firstExt, 6, false);
        if (const size_t at = subject.find(std::string(".") + ext); ext[0] != '\0' && at != std::string::npos)
            subject.replace(at, std::strlen(ext) + 1, std::string(".") + firstExt);
        char cut[kMsgSubjectSize];
        std::snprintf(cut, sizeof cut, "%s", subject.c_str());
        CutPartCounter(cut, false);
        Message* message = MessageGet(group->number);
        message->SetFrom(sender);
        message->SetDate(headDate);
        message->SetSubject(cut);
        if (!relative.empty())
            message->SetSubFolder(relative.c_str());
        const std::string text = BodyWithFiles(body, files, "\r\n\r\n");
        for (const auto& [path, bytes] : files)
            message->AddAttachedFile(path.c_str(), static_cast<double>(bytes));
        message->SetBytes(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
        const bool yenc = MentionsYenc(cut) || MentionsYenc(sender);
        message->SetLines(static_cast<int32_t>(total / (yenc ? 130 : 45)));
        message->SetFlags(message->GetFlags() | kJoinedFlags);
        message->AppendString(text.c_str());
        message->EndWrite();
        record = group->AddMessage(message, true);
        if (record != 0) {
            EventNotify(group, kIgnCombinedAdded, record, headRecord, nullptr, 0, 0, 0);
            if (cfg.generateThumbnails != 0)
                MakeThumbnails(group, message, record);
        }
        MessageRelease(message);
        if (record != 0 && deleteMembers) {
            std::vector<int32_t> going = members;
            going.insert(going.end(), parRecords.begin(), parRecords.end());
            DeleteJoinedMembers(going.data(), static_cast<int>(going.size()), nullptr, 0, record);
        }
        if (record != 0)
            EventNotify(group, kIgnSelectRow, record, 2, nullptr, 0, 0, 0);
    } else if (!IsShuttingDown()) {
        // A run that extracted nothing fails as well.
        if (job.failureText.empty())
            job.failureText = RarFailureText(job.lastError, job.setName);
        ui.Box(job.failureText.c_str(), "Error decoding RAR file", Box::Warning, false);
    }
    for (const std::string& made : rar.GetDeleteList())
        EraseFile(DiskName(made, job.encrypted).c_str());
    memfree(body);
    EndLongOperation();
    EndBusy(true);
    return record;
}
