// The job side of a complete set: which of its members came incomplete, the
// PAR2 verify and repair before anything uses the files, the plain sets that
// need nothing else, and the outcome each job ends with.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "download/Multipart.h"
#include "postproc/RdcJobs.h"
#include "storage/MsgBase.h"

namespace {

// The regular-file test uses lstat, so a symbolic link at that path does not count as the file.
// With encryption on, the lookup uses the name EncryptPathName gives; a path of kPathSize
// characters or more is looked up unchanged.
bool ExistsOnDisk(const std::string& path, bool encrypted)
{
    std::string disk = path;
    if (encrypted && path.size() < static_cast<size_t>(kPathSize)) {
        char stored[kPathSize] = {};
        EncryptPathName(path.c_str(), stored);
        disk = stored;
    }
    struct stat st
    {};
    return ::lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps the trailing slash, so "/a/b/c.001" gives "/a/b/"; a name without a slash gives an empty
// string.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The members whose messages are there: ended and not deleted.
bool IsPresent(const RdcMember& member) { return (member.flags & kRdmEnded) != 0 && (member.flags & kRdmDeleted) == 0; }

}  // namespace

// Adds up over all members what went wrong on arrival. Article counts are summed, a full disk
// sticks once seen, and of several refused logons or write errors the last one not empty stays.
void TakeIncompleteMembers(RdcSet& set, SetCheck* check)
{
    const igclass* group = set.group.get();
    for (const RdcMember& member : set.members) {
        // Set apart from the incomplete-file entry below, so a member that left no such entry
        // still makes the set count as damaged.
        if ((member.flags & kRdmWhole) == 0)
            check->membersFailed = true;
        IncompleteFile file;
        if (!TakeIncompleteFile(group, member.record, &file))
            continue;
        check->missingArticles += file.missingArticles;
        check->diskFull = check->diskFull || file.diskFull;
        if (!file.logonRefusedBy.empty())
            check->logonRefusedBy = file.logonRefusedBy;
        if (!file.unwritten.empty())
            check->unwritten = file.unwritten;
        // The first known path gives the folder. It has to be read before file is moved into the
        // list below.
        if (check->folder.empty() && !file.path.empty())
            check->folder = FolderOf(file.path);
        check->incomplete.emplace_back(member.record, std::move(file));
    }
}

// True means only that a repair was run; whether it worked is in check->repaired. False means the
// message base did not open or no present member holds a PAR2 file, and then nothing was repaired.
bool RepairSetWithPar2(RdcSet& set, RAR3class& rar, RarJob& job, SetCheck* check)
{
    igclass* group = set.group.get();
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kMbPriority) : nullptr;
    if (base == nullptr)
        return false;
    std::string archive;
    std::string firstPar;
    for (const RdcMember& member : set.members) {
        if (!IsPresent(member))
            continue;
        char name[kPathSize];
        if (!base->GetFirstFileName(member.record, name, sizeof name, true) || name[0] == '\0')
            continue;
        if (check->folder.empty())
            check->folder = FolderOf(name);
        char ext[64];
        FileSetExtension(name, ext, sizeof ext, false);
        if (IsParFileName(ext, false)) {
            rar.AddParFile(name);
            ++check->parFiles;
            if (firstPar.empty())
                firstPar = name;
        } else if (archive.empty() && (member.flags & kRdmCarried) == 0) {
            // The first file that is neither PAR2 nor carried becomes the repair target, so an
            // .nfo beside the volumes is not picked.
            archive = name;
        }
    }
    if (check->parFiles == 0)
        return false;
    // With nothing but PAR2 files present, the first of them stands in as the target.
    if (archive.empty())
        archive = firstPar;
    RdcStatus().SetText("Using PAR files to validate and repair errors");
    RdcStatus().SetActive(5, group);
    check->repairRan = true;
    check->repaired = GetRdcArchiveTools().Repair(rar, job, archive.c_str()) == 0;
    // Result and summary are kept after a failed repair too: callers tell a cancel from damage by
    // them, and DamageReason takes its block counts from them.
    check->parResult = rar.GetParResult();
    check->summary = rar.GetParSummary();
    return true;
}

// Only the first matching cause is named, and a full disk hides the block counts as well. For
// example, 12 missing articles and a repair that lacked 8 blocks with 5 at hand give the text for
// 12 articles followed by "; 8 recovery blocks needed, 5 available".
std::string DamageReason(const SetCheck& check)
{
    if (check.diskFull || (check.repairRan && check.parResult == Par2Result::IoError))
        return "disk full";
    std::string text;
    if (!check.logonRefusedBy.empty())
        text = LogonRefusedText(check.logonRefusedBy);
    else if (check.missingArticles > 0)
        text = MissingArticlesText(check.missingArticles);
    else if (!check.unwritten.empty())
        text = check.unwritten;
    else if (check.membersFailed)
        text = "files of the set did not arrive";
    else
        text = "files of the set are damaged";
    if (check.repairRan) {
        if (check.summary.sourceBlocks == 0 && check.summary.recoveryBlocks == 0)
            text += "; the PAR2 files hold no usable recovery data";
        else
            text += "; " + std::to_string(check.summary.missingBlocks) + " recovery blocks needed, " +
                    std::to_string(check.summary.recoveryBlocks) + " available";
    }
    return text;
}

// Records the job's one outcome and sets set.succeeded, which is true for Repaired as well as
// Complete. The reason is dropped unless the state is Failed.
void EndSetJob(RdcSet& set, const std::string& name, const SetCheck& check, JobState state, const std::string& reason)
{
    igclass* group = set.group.get();
    JobOutcome outcome;
    outcome.name = name;
    outcome.folder = check.folder;
    outcome.state = state;
    outcome.reason = state == JobState::Failed ? reason : std::string();
    outcome.missingArticles = check.missingArticles;
    if (check.repairRan) {
        outcome.blocksNeeded = check.summary.missingBlocks;
        outcome.blocksAvailable = check.summary.recoveryBlocks;
    }
    if (state == JobState::Failed) {
        // What stays damaged is marked; the rest of the set stays as it is.
        const bool encrypted = group != nullptr && group->FilesEncrypted();
        for (const auto& [record, file] : check.incomplete) {
            // A file no longer on disk under its recorded path is neither marked nor reported.
            if (!file.path.empty() && ExistsOnDisk(file.path, encrypted)) {
                // check is const, so a copy carries the path that MarkFileIncomplete returns.
                IncompleteFile marked = file;
                marked.path = MarkFileIncomplete(group, record, file.path);
                outcome.incompleteFiles.push_back(std::move(marked));
            }
        }
    }
    set.succeeded = state != JobState::Failed;
    RecordJobOutcome(std::move(outcome));
}

// Each way out hands the set to QueueFinishRdm with result 0 and no deletion, so the member
// messages stay.
void VerifyPlainSet(std::unique_ptr<RdcSet> set)
{
    RdcSet& s = *set;
    igclass* group = s.group.get();
    if (group == nullptr) {
        QueueFinishRdm(std::move(set), 0, false);
        return;
    }
    SetCheck check;
    // Taken before the repair, so damage on arrival is still known afterwards and a mended set
    // ends as Repaired, not Complete.
    TakeIncompleteMembers(s, &check);
    RAR3class rar;
    RarJob job;
    job.encrypted = group->FilesEncrypted();
    AttachRarJob(rar, job);
    rar.SetOption(job.encrypted);
    // The EndCombine loop below uses the same test on unchanged flags, so each begin gets its end
    // before the first return that follows.
    for (const RdcMember& m : s.members)
        if ((m.flags & kRdmDeleted) == 0)
            BeginCombine(group, m.record, true);
    const bool hadPar = RepairSetWithPar2(s, rar, job, &check);
    for (const RdcMember& m : s.members)
        if ((m.flags & kRdmDeleted) == 0)
            EndCombine(group, m.record, true);
    // A stop or cancel records no job outcome, even if the repair had already finished, and
    // s.succeeded stays false.
    if (IsRdcStopping() || (hadPar && !check.repaired && check.parResult == Par2Result::Cancelled)) {
        RdcStatus().SetFinal("Verifying the files was cancelled", kTaskStopped);
        QueueFinishRdm(std::move(set), 0, false);
        return;
    }
    // Failed stands unless a branch below lifts it: a set whose PAR2 pass failed stays Failed even
    // when every member arrived whole.
    JobState state = JobState::Failed;
    if (hadPar && check.repaired) {
        // Members can all arrive whole and the PAR2 pass still find and mend damage; parResult is
        // then the only sign of it.
        const bool damaged =
            !check.incomplete.empty() || check.membersFailed || check.parResult == Par2Result::Repaired;
        state = damaged ? JobState::Repaired : JobState::Complete;
    } else if (!hadPar && check.incomplete.empty() && !check.membersFailed) {
        state = JobState::Complete;
    }
    const std::string reason = state == JobState::Failed ? DamageReason(check) : std::string();
    EndSetJob(s, s.name, check, state, reason);
    JobOutcome shown;
    shown.state = state;
    shown.reason = reason;
    RdcStatus().SetFinal(
        ("The files of " + std::string(FileNameFromPath(s.name.c_str())) + " are " + DescribeJobOutcome(shown)).c_str(),
        state == JobState::Failed ? kTaskError : kTaskCompleted);
    // Ownership goes to the notice worker, which frees the set, so s must not be used past this
    // call; the status text above still reads s.name.
    QueueFinishRdm(std::move(set), 0, false);
}
