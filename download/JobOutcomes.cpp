/*
 * Holds two process-wide stores behind one lock: a list of ended jobs, and a map of posts written
 * with missing bytes or not written at all. Code that combines a post puts its entry in the map,
 * and whoever ends the job takes it out again, so an entry is handed over once. Ending a job
 * appends to the list, logs the result and then calls the listener under a second lock. Marking a
 * file incomplete touches neither store: it renames the file on disk and then corrects the names
 * in its message record.
 */
#include "download/JobOutcomes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "decoding/RenameUnique.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

namespace {

constexpr const char* kIncompleteMark = ".incomplete";

struct Registry
{
    std::mutex lock;
    // Raised before use, so the first job gets id 1 and a default outcome's id of 0 matches no
    // early job.
    uint32_t nextId = 0;
    std::vector<JobOutcome> outcomes;
    // The group pointer serves only as part of the key and is not dereferenced here.
    std::map<std::pair<const IgBase*, int32_t>, IncompleteFile> incomplete;
};

Registry& State()
{
    static Registry* registry = new Registry;  // outlives every worker that records
    return *registry;
}

// The listener and the lock that a call through it holds, so that removing
// it waits for the calls under way. Never taken with the registry's lock.
struct Listener
{
    std::mutex lock;
    JobOutcomeListener call = nullptr;
};

Listener& TheListener()
{
    static Listener* listener = new Listener;  // outlives every worker that records
    return *listener;
}

// The on-disk name of a plain path of group.
std::string DiskName(const IgBase* group, const std::string& path)
{
    if (group == nullptr || !group->FilesEncrypted())
        return path;
    char stored[kPathSize] = {};
    EncryptPathName(path.c_str(), stored);
    return stored;
}

}  // namespace

std::vector<std::string> JobOutcome::IncompletePaths() const
{
    std::vector<std::string> paths;
    for (const IncompleteFile& file : incompleteFiles)
        paths.push_back(file.path);
    return paths;
}

const char* JobStateText(JobState state)
{
    switch (state) {
    case JobState::Complete: return "complete";
    case JobState::Repaired: return "repaired";
    case JobState::Failed: return "failed";
    }
    return "failed";
}

std::string DescribeJobOutcome(const JobOutcome& outcome)
{
    std::string text = JobStateText(outcome.state);
    if (outcome.state == JobState::Failed && !outcome.reason.empty())
        text += ": " + outcome.reason;
    return text;
}

std::string MissingArticlesText(int missing)
{
    // Only 1 takes the singular, so 0 gives "0 articles missing on every server".
    return std::to_string(missing) + (missing == 1 ? " article" : " articles") + " missing on every server";
}

std::string LogonRefusedText(const std::string& server) { return "server " + server + " refused the logon"; }

std::string IncompleteFileReason(const IncompleteFile& file)
{
    // The order decides which cause is named when several hold: with a refused logon and 3 missing
    // articles, the text names the server and not the count. The unwritten text counts only when
    // no article is missing.
    if (file.diskFull)
        return "disk full";
    if (!file.logonRefusedBy.empty())
        return LogonRefusedText(file.logonRefusedBy);
    if (!file.unwritten.empty() && file.missingArticles == 0)
        return file.unwritten;
    return MissingArticlesText(file.missingArticles);
}

uint32_t RecordJobOutcome(JobOutcome outcome)
{
    const std::string text = DescribeJobOutcome(outcome);
    const bool failed = outcome.state == JobState::Failed;
    const std::string& name = outcome.name;
    const std::string& folder = outcome.folder;
    {
        Registry& r = State();
        std::lock_guard<std::mutex> hold(r.lock);
        // The id is set before the copy is stored, so the kept outcome, the listener's and the
        // returned id agree.
        outcome.id = ++r.nextId;
        r.outcomes.push_back(outcome);
    }
    if (folder.empty())
        LogEvent(g_EventLog.load(), failed ? kEventError : kEventNote, "Download of %s %s", name.c_str(), text.c_str());
    else
        LogEvent(g_EventLog.load(), failed ? kEventError : kEventNote, "Download of %s %s (in %s)", name.c_str(),
                 text.c_str(), folder.c_str());
    Listener& listener = TheListener();
    // This lock stays held during the call, so a listener must not record an outcome or install a
    // listener itself: the mutex is not recursive. It may query outcomes, since the registry's
    // lock is already released.
    std::lock_guard<std::mutex> hold(listener.lock);
    if (listener.call != nullptr)
        listener.call(outcome);
    return outcome.id;
}

void InstallJobOutcomeListener(JobOutcomeListener listener)
{
    Listener& l = TheListener();
    std::lock_guard<std::mutex> hold(l.lock);
    l.call = listener;
}

bool GetJobOutcome(uint32_t id, JobOutcome* out)
{
    Registry& r = State();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const JobOutcome& outcome : r.outcomes) {
        if (outcome.id == id) {
            // A null out just asks whether the id exists.
            if (out != nullptr)
                *out = outcome;
            return true;
        }
    }
    return false;
}

std::vector<JobOutcome> GetJobOutcomes()
{
    Registry& r = State();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.outcomes;
}

void ClearJobOutcomes()
{
    Registry& r = State();
    std::lock_guard<std::mutex> hold(r.lock);
    // The id counter runs on, so ids handed out earlier do not come to mean new jobs.
    r.outcomes.clear();
    r.incomplete.clear();
}

void RecordIncompleteFile(const IgBase* group, int32_t record, IncompleteFile file)
{
    Registry& r = State();
    std::lock_guard<std::mutex> hold(r.lock);
    // A second entry for the same group and record replaces the first.
    r.incomplete[{group, record}] = std::move(file);
}

bool TakeIncompleteFile(const IgBase* group, int32_t record, IncompleteFile* out)
{
    Registry& r = State();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.incomplete.find({group, record});
    if (found == r.incomplete.end())
        return false;
    if (out != nullptr)
        *out = std::move(found->second);
    r.incomplete.erase(found);
    return true;
}

std::string MarkFileIncomplete(igclass* group, int32_t record, const std::string& path)
{
    // The path, the 11 characters of the mark and the closing null must fit in kPathSize; a longer
    // path keeps its name, as cutting it would damage the name.
    if (path.empty() || path.size() + std::strlen(kIncompleteMark) >= static_cast<size_t>(kPathSize))
        return path;
    const bool encrypted = group != nullptr && group->FilesEncrypted();
    char target[kPathSize];
    CopyString(target, (path + kIncompleteMark).c_str(), sizeof target);
    const std::string source = DiskName(group, path);
    if (RenameUnique(source.c_str(), target, nullptr, encrypted) != 0) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to mark %s as incomplete", path.c_str());
        return path;
    }
    // Without a group or a positive record there is no list to correct, but the rename stands, so
    // the new path is returned.
    MsgBase* base = group != nullptr && record > 0 ? group->OpenMessageBase(kMbPriority) : nullptr;
    if (base == nullptr)
        return target;
    MbHold hold(base, "MarkIncomplete", false, kMbPriority);
    if (!base->ReadRecord(record))
        return target;
    char* list = base->GetFileNames(group);
    std::vector<std::string> names = SplitFileList(list);
    memfree(list);
    // Taken from target after the rename, so a name changed to avoid a clash is the one listed.
    const char* oldName = FileNameFromPath(path.c_str());
    const char* newName = FileNameFromPath(target);
    bool changed = false;
    for (std::string& name : names) {
        if (std::strcmp(FileNameFromPath(name.c_str()), oldName) != 0)
            continue;
        // An entry keeps its form: "/d/a.rar" becomes "/d/a.rar.incomplete", while a bare "a.rar"
        // becomes "a.rar.incomplete".
        if (name.find('/') != std::string::npos)
            name = target;
        else
            name = newName;
        changed = true;
    }
    if (changed && base->ReadRecord(record)) {
        base->SetFileNames(JoinFileList(names).c_str());
        base->RewriteHeader();
    }
    return target;
}
