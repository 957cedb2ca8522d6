#pragma once
// How each download job ended, and the files it left incomplete.
//
// A job is an .nzb order's file set (its files verified, repaired and
// extracted together), the posts one queue command of the message list sent
// together, or a post downloaded on its own. It ends in one of
// three states: complete, repaired, or failed with a reason the user can act
// on ("3 articles missing on every server; 78 recovery blocks needed, 20
// available", "disk full"). Every outcome is kept for the program's run and
// written to the event log, as a note or, for a failed job, as an error.
//
// A post whose articles are partly missing is still written, the missing
// bytes zero; until its job takes it, the combine keeps what is missing of it
// here, by the group and record of its stored message. A file that stays
// incomplete at the end of its job gets a mark the user sees: its name ends
// in ".incomplete".
#include <cstdint>
#include <string>
#include <vector>

class IgBase;
class igclass;

enum class JobState
{
    Complete,  // every file arrived whole (or verified whole)
    Repaired,  // damaged files were rebuilt from the recovery data
    Failed,    // the reason says why; incomplete files keep their mark
};

// Bytes [begin, end) of a file that no article gave; end -1: from begin to
// the file's unknown end.
struct ByteRange
{
    int64_t begin = 0;
    int64_t end = -1;
    bool operator==(const ByteRange& other) const { return begin == other.begin && end == other.end; }
};

struct IncompleteFile
{
    std::string path;  // as written (plain, never an enciphered name)
    int missingArticles = 0;
    int articles = 0;
    std::vector<ByteRange> missing;
    bool diskFull = false;       // a part was lost for want of disk space
    std::string logonRefusedBy;  // the server that refused the logon, when one did
    // Why nothing of the post was written although its articles came (its
    // decode gave nothing); empty otherwise.
    std::string unwritten;
};

struct JobOutcome
{
    uint32_t id = 0;
    std::string name;    // the set's base name, or the post's file name
    std::string folder;  // where its files are, when known
    JobState state = JobState::Complete;
    int missingArticles = 0;
    // Recovery blocks the repair needed and found (0 when no repair ran).
    int64_t blocksNeeded = 0;
    int64_t blocksAvailable = 0;
    std::string reason;  // why it failed; empty otherwise
    // The files a failed job keeps incomplete, each under its marked name
    // with the ranges it lacks.
    std::vector<IncompleteFile> incompleteFiles;
    // Their marked paths.
    std::vector<std::string> IncompletePaths() const;
};

// "complete", "repaired", "failed".
const char* JobStateText(JobState state);
// The state, with the reason of a failed job: "failed: disk full".
std::string DescribeJobOutcome(const JobOutcome& outcome);
// "1 article missing on every server", "3 articles missing on every server".
std::string MissingArticlesText(int missing);
// "server news.example.com refused the logon".
std::string LogonRefusedText(const std::string& server);
// Why a post that is a job of its own failed: disk full, a refused logon, or
// the articles it lacks.
std::string IncompleteFileReason(const IncompleteFile& file);

// Keeps the outcome, logs it, tells the installed listener and returns its id.
uint32_t RecordJobOutcome(JobOutcome outcome);
// The outcome of the job with that id; false when there is none.
bool GetJobOutcome(uint32_t id, JobOutcome* out);
// Every outcome, oldest first.
std::vector<JobOutcome> GetJobOutcomes();
// Forgets every outcome and incomplete file (tests).
void ClearJobOutcomes();

// Who hears of each job as it ends: the program installs one that hands the
// outcome to its windows, so that they need not ask. It is called after the
// outcome is kept and logged, on the thread that recorded it (a worker), with
// none of this file's records locked; it must return without waiting for
// another thread. Without a listener nobody is told.
using JobOutcomeListener = void (*)(const JobOutcome& outcome);
// Installs listener (null removes it). Removing waits until no call runs
// through the old listener, so whatever it reaches may go once this returns.
void InstallJobOutcomeListener(JobOutcomeListener listener);

// The combine's record of an incomplete post it stored as record of group.
void RecordIncompleteFile(const IgBase* group, int32_t record, IncompleteFile file);
// Takes that record out; false when the post was not incomplete.
bool TakeIncompleteFile(const IgBase* group, int32_t record, IncompleteFile* out);

// Renames the file at path (a file of record in group) to "<name>.incomplete"
// ("-N" before the first '.' when that is taken) and lists the new name in
// the record. The new path; path itself when the rename failed.
std::string MarkFileIncomplete(igclass* group, int32_t record, const std::string& path);
