#pragma once
// What the decompression worker does with one complete set, and what it asks
// of the RAR and PAR2 layer. Internal to post-processing.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/TaskStatus.h"
#include "decoding/RAR3class.h"
#include "download/JobOutcomes.h"
#include "postproc/RdcSet.h"

// How a set is extracted and repaired. The program uses RAR3class itself;
// tests give other answers for outcomes a real archive cannot be made to show.
struct RarJob;
class RdcArchiveTools
{
public:
    virtual ~RdcArchiveTools() = default;
    // RAR3class::Extract, reporting into job through rar's callbacks: 0
    // success, else a kRar* result.
    virtual int Extract(RAR3class& rar, RarJob& job, const char* archivePath);
    // RAR3class::DoPARprocessing: 0 repaired or complete, else not.
    virtual int Repair(RAR3class& rar, RarJob& job, const char* archivePath);
};
// Null restores the program's own tools.
void SetRdcArchiveTools(RdcArchiveTools* tools);
RdcArchiveTools& GetRdcArchiveTools();

// The post-processing status line.
TaskStatus& RdcStatus();

// True once the workers were told to stop (or the program stops): running
// jobs end as cancelled.
bool IsRdcStopping();

// The record of one extraction or repair, handed to RAR3class as user data.
struct RarJob
{
    struct File
    {
        std::string path;
        int64_t size = 0;
    };
    RAR3class* rar = nullptr;
    // Extracted files in archive order, except that while an ".nfo" or
    // ".sfv" file is first each new file goes in front of it.
    std::vector<File> files;
    size_t lastFile = 0;  // the entry of the file being written
    int volumeCounter = 0;
    std::string destFolder;
    std::string archivePath;
    std::string currentInput;
    std::string lastError;
    bool encrypted = false;
};
// Gives rar the job and the seven callbacks.
void AttachRarJob(RAR3class& rar, RarJob& job);

// Runs one complete set: a split or TS join, the repair of a plain set, else
// a RAR extraction.
void RunDecompression(std::unique_ptr<RdcSet> set);
void RarExtractSet(std::unique_ptr<RdcSet> set);
void VerifyPlainSet(std::unique_ptr<RdcSet> set);

// What a set's job learns before its files are used: the members that came
// incomplete, and the PAR2 repair when one ran.
struct SetCheck
{
    std::vector<std::pair<int32_t, IncompleteFile>> incomplete;  // member record, file
    int missingArticles = 0;
    bool diskFull = false;
    std::string logonRefusedBy;  // a server that refused the logon for a member
    std::string unwritten;       // why a member's post was not written at all
    bool membersFailed = false;  // a member did not arrive whole
    int parFiles = 0;
    bool repairRan = false;
    bool repaired = false;  // the repair left the set whole
    Par2Result parResult = Par2Result::NotRepairable;
    Par2Summary summary;
    std::string folder;  // where the members' files are
};
// Takes the set's incomplete members from the combine's record.
void TakeIncompleteMembers(RdcSet& set, SetCheck* check);
// Verifies and repairs the set's files with its PAR2 files (all members that
// have one, whole or not) through the archive tools; rar must have its job
// and callbacks. False when the set has no PAR2 file.
bool RepairSetWithPar2(RdcSet& set, RAR3class& rar, RarJob& job, SetCheck* check);
// Ends the set's job (name: the set's base name): a failed one marks its
// incomplete files; the outcome is recorded and logged.
void EndSetJob(RdcSet& set, const std::string& name, const SetCheck& check, JobState state, const std::string& reason);
// The reason of a job whose files stayed damaged.
std::string DamageReason(const SetCheck& check);
// The joins; true when the set was processed completely.
bool SplitFileCombine(RdcSet& set);
bool TsFileCombine(RdcSet& set);

// Member deletion after a good result r (group events 10, 11, then the
// deletions, then 29).
void DeleteRdcMembers(RdcSet& set, int32_t result);

// The group's files folder for a set's output when the folder options ask
// for separate folders: with the set's subfolder (its job's folder), or for a
// RAR set without one (archiveName given) a new folder of the archive's name
// (igclass::MakeJobFolder). Every added component is made safe and the result
// stays inside the files folder. relative receives the added part ("" when
// none). False when the folder cannot be made.
bool MakeSetFolder(RdcSet& set, const char* archiveName, bool withSubfolder, std::string* folder,
                   std::string* relative);

// The names of the files a PAR2 file's description packets name (checked
// packets only).
std::vector<std::string> ReadPar2FileNames(const char* path, bool encrypted);
