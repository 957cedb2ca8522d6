// One complete set on the decompression worker: the RAR extraction with its
// result message, the member deletion, the output folders and the job record
// RAR3class reports into.
#include "postproc/RdcJobs.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "download/Multipart.h"
#include "interest/IgEvents.h"
#include "interest/PictureServices.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// Folder options (tag 520).
constexpr int kSeparateRarFolders = 0x1;
constexpr int kSeparateExternalFolders = 0x10;
// The longest name of an archive's own folder, with its terminator.
constexpr int kArchiveFolderSize = 396;

RdcArchiveTools g_programTools;
std::atomic<RdcArchiveTools*> g_tools{nullptr};

RarJob& Job(void* user) { return *static_cast<RarJob*>(user); }

bool IsInfoFile(const std::string& path)
{
    const char* dot = std::strrchr(path.c_str(), '.');
    return dot != nullptr && (strcasecmp(dot, ".nfo") == 0 || strcasecmp(dot, ".sfv") == 0);
}

// The stored name of a plain path: its enciphered name in encrypted storage.
std::string DiskName(const std::string& path, bool encrypted)
{
    if (!encrypted)
        return path;
    char stored[kPathSize] = {};
    EncryptPathName(path.c_str(), stored);
    return stored;
}

}  // namespace

int RdcArchiveTools::Extract(RAR3class& rar, RarJob&, const char* archivePath) { return rar.Extract(archivePath); }

int RdcArchiveTools::Repair(RAR3class& rar, RarJob&, const char* archivePath)
{
    return rar.DoPARprocessing(archivePath);
}

void SetRdcArchiveTools(RdcArchiveTools* tools) { g_tools.store(tools, std::memory_order_release); }

RdcArchiveTools& GetRdcArchiveTools()
{
    RdcArchiveTools* tools = g_tools.load(std::memory_order_acquire);
    return tools != nullptr ? *tools : g_programTools;
}

TaskStatus& RdcStatus()
{
    static TaskStatus* status = new TaskStatus;
    return *status;
}

// ---- The job's callbacks --------------------------------------------------------------

void AttachRarJob(RAR3class& rar, RarJob& job)
{
    job.rar = &rar;
    rar.SetUserData(&job);
    rar.SetVolumeCallback([](void* user, const char* volume) {
        RarJob& j = Job(user);
        j.currentInput = FileNameFromPath(volume);
        RdcStatus().SetDone(j.volumeCounter++);
    });
    rar.SetFileCreatedCallback([](void* user, const char* path) {
        RarJob& j = Job(user);
        while (*path != '\0' && static_cast<unsigned char>(*path) <= ' ')
            ++path;
        RarJob::File file{path, 0};
        if (!j.files.empty() && IsInfoFile(j.files.front().path)) {
            j.files.insert(j.files.begin(), file);
            j.lastFile = 0;
        } else {
            j.files.push_back(file);
            j.lastFile = j.files.size() - 1;
        }
    });
    rar.SetFileDoneCallback([](void* user, int64_t bytes) {
        RarJob& j = Job(user);
        if (j.lastFile < j.files.size())
            j.files[j.lastFile].size = bytes;
    });
    rar.SetMessageCallback([](void*, const char* text) { RdcStatus().SetText(text); });
    rar.SetErrorCallback([](void* user, const char* text) {
        RdcStatus().SetText(text);
        Job(user).lastError = std::string(text).substr(0, 499);
    });
    rar.SetResetCallback([](void* user) {
        RarJob& j = Job(user);
        for (const RarJob::File& file : j.files)
            EraseFile(DiskName(file.path, j.encrypted).c_str());
        j.files.clear();
        j.lastFile = 0;
        j.volumeCounter = 0;
        j.lastError.clear();
        RdcStatus().SetDone(0);
    });
    rar.SetProgressCallback([](void*, int value) { RdcStatus().SetDone(value); });
}

// ---- Folders --------------------------------------------------------------------------

bool MakeSetFolder(RdcSet& set, const char* archiveName, bool withSubfolder, std::string* folder, std::string* relative)
{
    igclass* group = set.group.get();
    relative->clear();
    char path[kPathSize];
    if (group == nullptr || !group->MakeFilesFolder(path, -1))
        return false;
    *folder = path;
    const int options = cfg.outputFolderOptions;
    if (!withSubfolder || (options & kSeparateRarFolders) == 0 ||
        (group->StoresInSaveFolder() && (options & kSeparateExternalFolders) == 0))
        return true;
    // Every component from outside input becomes one safe name directly
    // inside the folder before it: nothing may climb out of the files folder.
    std::string current = *folder;
    auto addComponent = [&](const char* name) {
        char joined[kPathSize];
        char safe[kPathSize];
        if (!MakeSafeFileName(name, safe, sizeof safe))
            return true;  // nothing usable: no folder for it
        if (current.size() > 1 && current.back() == '/')
            current.pop_back();
        if (!JoinSafePath(current.c_str(), safe, joined, sizeof joined))
            return false;
        current = joined;
        current += '/';
        *relative += safe;
        *relative += '/';
        return true;
    };
    std::string part;
    for (char c : set.subfolder + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty() && !addComponent(part.c_str()))
                return false;
            part.clear();
        } else {
            part += c;
        }
    }
    if (!relative->empty() && !CreatePath(current.c_str(), false))
        return false;
    // An archive gets a folder of its own only outside a job's folder (the
    // .nzb's): the job's folder already holds its volumes, so its files go
    // there too. The archive's folder is new: numbered when its name is taken.
    if (archiveName != nullptr && relative->empty()) {
        char named[kArchiveFolderSize];
        if (!group->MakeJobFolder(current.c_str(), FileNameFromPath(archiveName), named, sizeof named))
            return false;
        current += named;
        current += '/';
        *relative = named;
        *relative += '/';
    }
    *folder = current;
    return true;
}

// ---- Members --------------------------------------------------------------------------

void DeleteRdcMembers(RdcSet& set, int32_t result)
{
    igclass* group = set.group.get();
    if (group == nullptr)
        return;
    std::vector<int32_t> going;
    for (const RdcMember& m : set.members)
        if ((m.flags & kRdmEnded) != 0 && (m.flags & (kRdmDeleted | kRdmCarried)) == 0)
            going.push_back(m.record);
    for (int32_t record : going) {
        EventNotify(group, kIgnPartGoing, record, 0, nullptr, 0, 0, 0);
        group->ReplaceCurrentMessage(record, result);
    }
    EventNotify(group, kIgnPartsGone, 0, 0, nullptr, 0, 0, 0);
    for (int32_t record : going)
        group->MessageDelete(record, true, true, true, false, false);
    EventNotify(group, kIgnCombinedStored, result, 2, nullptr, 0, 0, 0);
}

void RunDecompression(std::unique_ptr<RdcSet> set)
{
    if (set->plainSet) {
        VerifyPlainSet(std::move(set));
    } else if (set->splitSet) {
        SplitFileCombine(*set);
    } else if (set->tsSet) {
        TsFileCombine(*set);
    } else {
        RarExtractSet(std::move(set));
    }
}

// ---- RAR sets -------------------------------------------------------------------------

namespace {

// The member whose first file is the lowest RAR volume; PAR2 files of the
// members go to rar's list when given. -1 when no member qualifies.
int ChooseFirstVolume(RdcSet& set, MsgBase* base, RAR3class* rar, std::string* path)
{
    int best = -1;
    int bestVolume = 0;
    for (size_t i = 0; i < set.members.size(); ++i) {
        const RdcMember& m = set.members[i];
        if ((m.flags & kRdmWhole) == 0) {
            if (set.parMembers > 0)
                set.parRepairWanted = true;
            continue;
        }
        if ((m.flags & kRdmDeleted) != 0)
            continue;
        char name[kPathSize];
        if (!base->GetFirstFileName(m.record, name, sizeof name, true))
            continue;
        char ext[64];
        FileSetExtension(name, ext, sizeof ext, false);
        if (rar != nullptr && IsParFileName(ext, false)) {
            rar->AddParFile(name);
            continue;
        }
        if (!IsRarExtension(ext))
            continue;
        const int volume = RarVolumeNumber(ext);
        if (best < 0 || volume < bestVolume) {
            best = static_cast<int>(i);
            bestVolume = volume;
            *path = name;
        }
    }
    return best;
}

// Marks the members that are neither RAR volumes nor PAR2 files (the plain
// files of the order, an .nfo): by the name of the member's file, else by
// the file its subject names.
void MarkCarriedMembers(RdcSet& set, MsgBase* base)
{
    for (RdcMember& m : set.members) {
        char name[kMsgSubjectSize] = {};
        if (!base->GetFirstFileName(m.record, name, kPathSize, true) || name[0] == '\0') {
            char subject[kMsgSubjectSize] = {};
            {
                const MbHold hold(base, "rdccarried", false, kMbPriority);
                if (!base->ReadRecord(m.record) || !base->GetSubject(subject, sizeof subject))
                    continue;
            }
            int part = 0;
            int total = 0;
            if (!SubjectFileName(subject, name, &part, &total) || name[0] == '\0')
                continue;
        }
        char ext[64];
        FileSetExtension(FileNameFromPath(name), ext, sizeof ext, false);
        if (!IsRarExtension(ext) && !IsParFileName(ext, false))
            m.flags |= kRdmCarried;
    }
}

// Whether the members of kind (carried or not) all arrived whole.
bool MembersWhole(const RdcSet& set, const SetCheck& check, bool carried)
{
    for (const RdcMember& m : set.members) {
        if (((m.flags & kRdmCarried) != 0) != carried)
            continue;
        if ((m.flags & kRdmWhole) == 0)
            return false;
        for (const auto& [record, file] : check.incomplete)
            if (record == m.record)
                return false;
    }
    return true;
}

// The check of the carried members alone: their incomplete files, the
// articles they lack and whether one did not arrive.
SetCheck CarriedCheck(const RdcSet& set, const SetCheck& check)
{
    SetCheck carried;
    carried.folder = check.folder;
    for (const RdcMember& m : set.members) {
        if ((m.flags & kRdmCarried) == 0)
            continue;
        if ((m.flags & kRdmWhole) == 0)
            carried.membersFailed = true;
        for (const auto& [record, file] : check.incomplete) {
            if (record != m.record)
                continue;
            carried.incomplete.emplace_back(record, file);
            carried.missingArticles += file.missingArticles;
            carried.diskFull = carried.diskFull || file.diskFull;
            if (!file.logonRefusedBy.empty())
                carried.logonRefusedBy = file.logonRefusedBy;
            if (!file.unwritten.empty())
                carried.unwritten = file.unwritten;
        }
    }
    return carried;
}

// Whether the PAR2 files of the set describe every damaged carried file, so
// that a good repair mended them too.
bool ParCoversCarried(const RdcSet& set, MsgBase* base, const SetCheck& carried, bool encrypted)
{
    // A carried file that was not written at all is nothing the repair mends in place.
    for (const RdcMember& m : set.members) {
        if ((m.flags & kRdmCarried) == 0 || (m.flags & kRdmWhole) != 0)
            continue;
        bool written = false;
        for (const auto& [record, file] : carried.incomplete)
            written = written || (record == m.record && !file.path.empty());
        if (!written)
            return false;
    }
    std::vector<std::string> described;
    for (const RdcMember& m : set.members) {
        char name[kPathSize];
        if ((m.flags & kRdmDeleted) != 0 || !base->GetFirstFileName(m.record, name, sizeof name, true))
            continue;
        char ext[64];
        FileSetExtension(name, ext, sizeof ext, false);
        if (IsParFileName(ext, false)) {
            described = ReadPar2FileNames(name, encrypted);
            if (!described.empty())
                break;
        }
    }
    for (const auto& [record, file] : carried.incomplete) {
        const std::string name = FileNameFromPath(file.path.c_str());
        if (std::find(described.begin(), described.end(), name) == described.end())
            return false;
    }
    return true;
}

// The subject of the result: the archive's extension replaced by the first
// extracted file's (at most 4 characters), the part counter cut twice.
std::string ResultSubject(const char* subject, const std::string& archive, const std::string& firstFile)
{
    std::string text = subject;
    const char* archiveName = FileNameFromPath(archive.c_str());
    const size_t at = text.find(archiveName);
    const char* newExt = std::strrchr(FileNameFromPath(firstFile.c_str()), '.');
    if (at != std::string::npos && newExt != nullptr) {
        std::string name = archiveName;
        char setExt[64];
        FileSetExtension(archiveName, setExt, sizeof setExt, false);
        if (setExt[0] != '\0' && name.size() > std::strlen(setExt))
            name.resize(name.size() - std::strlen(setExt) - 1);
        name += std::string(newExt).substr(0, 5);
        text.replace(at, std::strlen(archiveName), name);
    }
    char buffer[kMsgSubjectSize];
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    CutPartCounter(buffer, false);
    CutPartCounter(buffer, false);
    return buffer;
}

// The result message of an extracted set; its record, 0 when it could not be stored.
int32_t StoreExtracted(RdcSet& set, const RarJob& job, const std::string& relative)
{
    igclass* group = set.group.get();
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return 0;
    Message* first = nullptr;
    {
        const MbHold hold(base, "rdc2", false, kMbPriority);
        first = base->LoadMessage(set.firstRecord, true);
    }
    if (first == nullptr)
        return 0;
    Message* message = MessageGet(group->number);
    message->SetFrom(first->From());
    message->SetDate(first->GetDate());
    message->SetSubFolder(relative.c_str());
    char* body = first->GetText(0);
    std::string text = body != nullptr ? body : "";
    memfree(body);
    if (const size_t marker = text.find("<< Attached file:"); marker != std::string::npos)
        text.resize(marker);
    int64_t bytes = 0;
    for (const RarJob::File& file : job.files) {
        char size[32];
        FormatInt64Commas(file.size, size, 1, sizeof size);
        char line[kPathSize + 80];
        std::snprintf(line, sizeof line, "<< Attached file: %s  (%s bytes) >>\r\n\r\n",
                      FileNameFromPath(file.path.c_str()), size);
        text += line;
        message->AddAttachedFile(file.path.c_str(), static_cast<double>(file.size));
        bytes += file.size;
    }
    message->AppendString(text.c_str());
    const std::string subject =
        ResultSubject(first->Subject(), job.archivePath, job.files.empty() ? std::string() : job.files.front().path);
    message->SetSubject(subject.c_str());
    message->SetBytes(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
    message->SetLines(static_cast<int32_t>(bytes / (MentionsYenc(subject.c_str()) ? 130 : 45)));
    if (!job.files.empty())
        message->SetFlags(message->GetFlags() | 0x12001);
    message->EndWrite();
    MessageRelease(first);
    const int32_t record = group->AddMessage(message, true);
    if (record != 0) {
        MakeThumbnails(group, message, record);
        EventNotify(group, kIgnCombinedAdded, record, set.firstRecord, nullptr, 0, 0, 0);
    }
    MessageRelease(message);
    return record;
}

}  // namespace

void RarExtractSet(std::unique_ptr<RdcSet> set)
{
    RdcSet& s = *set;
    igclass* group = s.group.get();
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kMbPriority) : nullptr;
    if (base == nullptr)
        return;
    RAR3class rar;
    RarJob job;
    job.encrypted = group->FilesEncrypted();
    AttachRarJob(rar, job);
    rar.SetOption(job.encrypted);
    // A set with PAR2 files is verified with them before it is extracted (the
    // recovery files are the user's request for it), and volumes that came
    // incomplete (or not at all) are repaired in place; without PAR2 files a
    // damaged set, and with them one the recovery data do not mend, fails
    // with what it lacks.
    //
    // The order's plain files that travel with the set count in its outcome:
    // one that stays damaged fails the job once the volumes are extracted,
    // unless the PAR2 files describe it and the repair mended it.
    const std::string jobName = s.name;
    MarkCarriedMembers(s, base);
    SetCheck check;
    TakeIncompleteMembers(s, &check);
    const bool damaged = !MembersWhole(s, check, false);
    const SetCheck carried = CarriedCheck(s, check);
    const bool carriedDamaged = !MembersWhole(s, check, true);
    const bool hadPar = RepairSetWithPar2(s, rar, job, &check);
    if (damaged || hadPar) {
        if (!hadPar || !check.repaired) {
            if (IsRdcStopping() || check.parResult == Par2Result::Cancelled) {
                RdcStatus().SetFinal("Decompressing RAR files was cancelled", kTaskStopped);
            } else {
                RdcStatus().SetFinal(kRarDamagedText, kTaskError);
                EndSetJob(s, jobName, check, JobState::Failed, DamageReason(check));
            }
            QueueFinishRdm(std::move(set), 0, false);
            return;
        }
        for (RdcMember& m : s.members)
            if ((m.flags & kRdmEnded) != 0 && (m.flags & kRdmDeleted) == 0)
                m.flags |= kRdmWhole;
    }
    std::string firstVolume;
    const int first = ChooseFirstVolume(s, base, nullptr, &firstVolume);
    if (first < 0) {
        LogEvent(g_EventLog.load(), kEventError, "No first RAR volume found for %s", s.name.c_str());
        EndSetJob(s, jobName, check, JobState::Failed, "the first RAR volume is missing");
        return;
    }
    s.name = firstVolume;
    s.firstRecord = s.members[static_cast<size_t>(first)].record;
    std::string folder;
    std::string relative;
    if (!MakeSetFolder(s, firstVolume.c_str(), true, &folder, &relative)) {
        RdcStatus().SetFinal("The folder for the RAR archive cannot be made", kTaskError);
        EndSetJob(s, jobName, check, JobState::Failed, "the folder for the RAR archive cannot be made");
        QueueFinishRdm(std::move(set), 0, false);
        return;
    }
    job.destFolder = folder;
    if (!rar.SetDestFolder(folder.c_str())) {
        QueueFinishRdm(std::move(set), 0, false);
        return;
    }
    ChooseFirstVolume(s, base, &rar, &firstVolume);
    job.archivePath = firstVolume;
    RdcStatus().SetText("Decompressing RAR files...");
    RdcStatus().SetTotal(s.dataMembers);
    RdcStatus().SetActive(5, group);
    for (const RdcMember& m : s.members)
        if ((m.flags & kRdmDeleted) == 0)
            BeginCombine(group, m.record, true);
    const int result = GetRdcArchiveTools().Extract(rar, job, firstVolume.c_str());
    for (const RdcMember& m : s.members)
        if ((m.flags & kRdmDeleted) == 0)
            EndCombine(group, m.record, true);
    if (result != 0) {
        // Whatever a failed or cancelled pass left is not kept.
        for (const RarJob::File& file : job.files)
            EraseFile(DiskName(file.path, job.encrypted).c_str());
        if (result == kRarCancelled) {
            RdcStatus().SetFinal("Decompressing RAR files was cancelled", kTaskStopped);
        } else {
            RdcStatus().SetFinal(result == kRarEncrypted ? kRarEncryptedText : kRarDamagedText, kTaskError);
            EndSetJob(s, jobName, check, JobState::Failed,
                      result == kRarEncrypted ? "extraction failed: the RAR archive needs a password"
                                              : "extraction failed: the RAR archive is damaged");
        }
        if (!relative.empty())
            group->RemoveEmptyFolders(folder.c_str());
        QueueFinishRdm(std::move(set), 0, false);
        return;
    }
    const int32_t record = StoreExtracted(s, job, relative);
    s.resultRecord = record;
    check.folder = folder;
    // Repaired when the verify rebuilt something, or the extraction's own
    // PAR2 pass (a set verified first gets none) mended it.
    const bool carriedMended =
        carriedDamaged && hadPar && check.repaired && ParCoversCarried(s, base, carried, job.encrypted);
    const bool mended = damaged || carriedMended || (check.repairRan && check.parResult == Par2Result::Repaired) ||
                        (!check.repairRan && rar.ParRepairTried());
    if (carriedDamaged && !carriedMended) {
        // The volumes came (or were mended) and are extracted; what the
        // carried files lack fails the job, and only they are marked.
        SetCheck failed = carried;
        failed.folder = folder;
        EndSetJob(s, jobName, failed, JobState::Failed, DamageReason(failed));
    } else {
        EndSetJob(s, jobName, check, mended ? JobState::Repaired : JobState::Complete, "");
    }
    s.succeeded = record > 0;
    RdcStatus().SetFinal("Successfully decompressed the RAR archive", kTaskCompleted);
    // The status line is short; the log names the folder, for the user to find the files.
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    LogEvent(g_EventLog.load(), kEventNote, "The RAR archive %s was decompressed into %s",
             FileNameFromPath(job.archivePath.c_str()), shown.c_str());
    const bool remove = record > 0 && s.deleteMembers;
    QueueFinishRdm(std::move(set), record, remove);
}
