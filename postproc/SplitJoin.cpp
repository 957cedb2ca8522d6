// Joins of split sets (film.avi.001, .002, ...) and TS sets (clip.001.ts, ...)
// into one file in the group's files folder, with their PAR2 repair.
//
// A set with PAR2 files is verified with them, and repaired when damaged; a
// piece that came incomplete counts as not there. The PAR2 files of a set
// describe either the pieces or the joined file. The repair runs where it can
// work: before the join when the PAR2 set names the
// pieces (a rebuilt piece then takes its place in the join), after it when the
// PAR2 set names the joined file. The set counts as done, and its members go,
// only when the joined file is whole: every piece present and copied in full,
// or the repair of the joined file succeeded. A failed write or close, or a
// stop of the program, deletes the partial file and keeps the members. The
// job ends complete, repaired, or failed with its reason (cancelled: no end).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/eioclass.h"
#include "core/memalloc.h"
#include "decoding/RenameUnique.h"
#include "download/Multipart.h"
#include "interest/IgEvents.h"
#include "postproc/RdcJobs.h"
#include "storage/AfdList.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// One copy buffer per join.
constexpr int64_t kJoinBufferSize = 262144;

struct JoinTexts
{
    const char* status;
    const char* success;
    const char* missing;
};
constexpr JoinTexts kSplitTexts{"Combining split-file archive...", "Successfully combined split-file archive",
                                "The split-file archive is missing parts"};
constexpr JoinTexts kTsTexts{"Combining transport stream file set...",
                             "Successfully combined transport stream file set",
                             "The transport stream file set is missing parts"};

enum class JoinResult
{
    Whole,      // every piece copied in full
    Missing,    // a piece was missing or unreadable; the rest was joined
    Failed,     // a write or the close failed: nothing kept
    Cancelled,  // the program is stopping: nothing kept
};

struct Piece
{
    int key = 0;  // the piece's number: its order in the join
    std::string path;
    bool rebuilt = false;  // made by the repair: deleted after the join
};

bool Whole(const RdcMember& m) { return (m.flags & kRdmWhole) != 0 && (m.flags & kRdmDeleted) == 0; }

std::string DiskName(const std::string& path, bool encrypted)
{
    if (!encrypted)
        return path;
    char stored[kPathSize] = {};
    EncryptPathName(path.c_str(), stored);
    return stored;
}

bool IsPar2Name(const char* name)
{
    char ext[64];
    FileSetExtension(name, ext, sizeof ext, false);
    return IsParFileName(ext, false);
}

int PieceKey(const char* name, bool ts) { return ts ? TsSectionNumber(name) : NumericExtensionValue(name); }

void DeleteFile(igclass* group, const std::string& path)
{
    if (group->FilesEncrypted())
        EraseFile(DiskName(path, true).c_str());
    else
        group->DeleteStoredFile(path.c_str());
}

// Appends path to out; Missing when the piece cannot be opened or read in full.
JoinResult AppendPiece(eioclass& out, const std::string& path, bool encrypted, std::vector<char>& buffer,
                       int64_t* written)
{
    eioclass in;
    if (!in.Open(path.c_str(), "rb", encrypted, encrypted))
        return JoinResult::Missing;
    const int64_t length = in.GetLength();
    int64_t copied = 0;
    for (;;) {
        if (IsRdcStopping())
            return JoinResult::Cancelled;
        const int64_t n = in.Read(buffer.data(), kJoinBufferSize);
        if (n <= 0)
            break;
        if (!out.Write(buffer.data(), n))
            return JoinResult::Failed;
        copied += n;
        *written += n;
    }
    in.Close();
    return copied == length ? JoinResult::Whole : JoinResult::Missing;
}

// The files the PAR2 files of the set name, and whether the repair should
// run on the pieces (true) or on the joined file.
bool ParNamesPieces(const std::vector<std::string>& parNames, bool ts)
{
    for (const std::string& name : parNames) {
        if (!ts) {
            if (IsSplitFileName(name.c_str()))
                return true;
            continue;
        }
        // A section name loses its number in the base name; the joined name does not.
        char base[kPathSize];
        std::snprintf(base, sizeof base, "%s", name.c_str());
        if (IsTsFileName(name.c_str()) && std::strcmp(TsBaseName(base), name.c_str()) != 0)
            return true;
    }
    return false;
}

// One PAR2 pass over the set's PAR2 files with archivePath as its target: 0
// when the repair succeeded, kRarCancelled when the program stops. The files
// the repair made are in deleteList; what the pass found goes to check.
int ParPass(RdcSet& set, const std::string& archivePath, std::vector<std::string>* deleteList, SetCheck* check)
{
    igclass* group = set.group.get();
    RAR3class rar;
    RarJob job;
    job.encrypted = group->FilesEncrypted();
    AttachRarJob(rar, job);
    rar.SetOption(job.encrypted);
    RdcStatus().SetText("Using PAR files to validate and repair errors");
    RdcStatus().SetTotal(-1);
    RdcStatus().SetActive(5, group);
    char folder[kPathSize];
    std::string archiveName;
    if (!group->MakeFilesFolder(folder, -1) || !rar.SetDestFolder(folder) ||
        set.CollectParFiles(rar, &archiveName) == 0)
        return 1;
    const int result = GetRdcArchiveTools().Repair(rar, job, archivePath.c_str());
    check->repairRan = true;
    check->repaired = result == 0;
    check->parResult = rar.GetParResult();
    check->summary = rar.GetParSummary();
    if (result == 0)
        RdcStatus().SetFinal("PAR error correction was successful", kTaskCompleted);
    else if (result != kRarCancelled)
        RdcStatus().SetFinal("PAR error correction was unsuccessful", kTaskError);
    *deleteList = rar.GetDeleteList();
    return result;
}

// The repair of a split set's joined file, or of its pieces before the join.
int DoSplitFilePAR(RdcSet& set, const std::string& path, std::vector<std::string>* deleteList, SetCheck* check)
{
    return ParPass(set, path, deleteList, check);
}

// The repair of a TS set's pieces; the pieces it rebuilt are in deleteList.
int TsFilePAR(RdcSet& set, const std::string& path, std::vector<std::string>* deleteList, SetCheck* check)
{
    return ParPass(set, path, deleteList, check);
}

// The result message: the header member's text up to its file list, one line
// for the joined file, flags 0x12001 when bytes were written.
int32_t StoreJoined(RdcSet& set, Message* header, const std::string& subject, const std::string& path,
                    const std::string& relative, int64_t bytes)
{
    igclass* group = set.group.get();
    Message* message = MessageGet(group->number);
    message->SetFrom(header->From());
    message->SetDate(header->GetDate());
    message->SetSubject(subject.c_str());
    message->SetSubFolder(relative.c_str());
    char* body = header->GetText(0);
    std::string text = body != nullptr ? body : "";
    memfree(body);
    if (const size_t marker = text.find("<< Attached file:"); marker != std::string::npos)
        text.resize(marker);
    if (bytes > 0) {
        char size[32];
        FormatInt64Commas(bytes, size, 1, sizeof size);
        char line[kPathSize + 80];
        std::snprintf(line, sizeof line, "<< Attached file: %s  (%s bytes) >>\n", FileNameFromPath(path.c_str()), size);
        text += line;
        message->AddAttachedFile(path.c_str(), static_cast<double>(bytes));
        message->SetBytes(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
        message->SetLines(static_cast<int32_t>(bytes / (MentionsYenc(subject.c_str()) ? 130 : 45)));
        message->SetFlags(message->GetFlags() | 0x12001);
    }
    message->AppendString(text.c_str());
    message->EndWrite();
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    int32_t record = 0;
    if (base != nullptr)
        record = group->AddMessage(message, true);
    MessageRelease(message);
    if (record != 0)
        EventNotify(group, kIgnCombinedAdded, record, set.firstRecord, nullptr, 0, 0, 0);
    return record;
}

// The subject of the result: the piece number after the file name removed
// (split) or the name replaced by the shorter base name (TS), the counter cut
// twice, leading blanks, '*' and '-' skipped.
std::string JoinedSubject(const char* subject, const char* pieceName, const std::string& outName)
{
    std::string text = subject;
    const size_t at = text.find(pieceName);
    if (at != std::string::npos && outName.size() < std::strlen(pieceName))
        text.replace(at, std::strlen(pieceName), outName);
    char buffer[kMsgSubjectSize];
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    CutPartCounter(buffer, false);
    CutPartCounter(buffer, false);
    const char* start = buffer;
    while (*start == ' ' || *start == '*' || *start == '-')
        ++start;
    return start;
}

bool JoinSet(RdcSet& set, bool ts)
{
    const JoinTexts& texts = ts ? kTsTexts : kSplitTexts;
    igclass* group = set.group.get();
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kMbPriority) : nullptr;
    if (base == nullptr)
        return false;
    const bool encrypted = group->FilesEncrypted();
    TaskStatus& status = RdcStatus();
    const std::string jobName = set.name;
    SetCheck check;
    TakeIncompleteMembers(set, &check);
    auto fail = [&](const std::string& reason) { EndSetJob(set, jobName, check, JobState::Failed, reason); };

    // The header member and the output name.
    int header = -1;
    for (size_t i = 0; i < set.members.size() && header < 0; ++i)
        if (Whole(set.members[i]))
            header = static_cast<int>(i);
    if (header < 0) {
        status.SetFinal(texts.missing, kTaskError);
        fail(DamageReason(check));
        return false;
    }
    set.firstRecord = set.members[static_cast<size_t>(header)].record;
    status.SetText(texts.status);
    status.SetTotal(set.MemberCount());
    status.SetActive(5, group);
    MbHold hold(base, "concat1t", false, kMbPriority);
    Message* first = base->LoadMessage(set.firstRecord, true);
    char firstFile[kPathSize] = {};
    if (!base->GetFirstFileName(set.firstRecord, firstFile, sizeof firstFile, false))
        firstFile[0] = '\0';
    hold.Release();
    if (first == nullptr) {
        status.SetFinal(texts.missing, kTaskError);
        fail(DamageReason(check));
        return false;
    }
    char pieceName[kPathSize] = {};
    if (firstFile[0] != '\0') {
        std::snprintf(pieceName, sizeof pieceName, "%s", FileNameFromPath(firstFile));
    } else {
        int part = 0;
        int total = 0;
        if (!SubjectFileName(first->Subject(), pieceName, &part, &total))
            std::snprintf(pieceName, sizeof pieceName, "Temp");
    }
    char outName[kPathSize];
    std::snprintf(outName, sizeof outName, "%s", pieceName);
    if (ts)
        TsBaseName(outName);
    else
        CutNumericExtension(outName);
    char safeName[kPathSize];
    if (!MakeSafeFileName(outName, safeName, sizeof safeName))
        std::snprintf(safeName, sizeof safeName, "Temp");
    const std::string subject = JoinedSubject(first->Subject(), pieceName, safeName);

    std::string folder;
    std::string relative;
    if (!MakeSetFolder(set, nullptr, !ts, &folder, &relative)) {
        MessageRelease(first);
        status.SetFinal(texts.missing, kTaskError);
        fail("the folder for the joined file cannot be made");
        return false;
    }
    for (const RdcMember& m : set.members)
        BeginCombine(group, m.record, true);
    auto endCombine = [&] {
        for (const RdcMember& m : set.members)
            EndCombine(group, m.record, true);
    };

    // The pieces the members hold, and the PAR2 files.
    std::vector<Piece> pieces;
    std::vector<std::string> parFiles;
    bool missing = false;
    for (size_t i = 0; i < set.members.size(); ++i) {
        const RdcMember& m = set.members[i];
        if (!Whole(m)) {
            missing = true;
            continue;
        }
        AfdList* files = BuildAfdList(base, m.record, -1, nullptr, true);
        for (AfdEntry* e = files != nullptr ? files->First() : nullptr; e != nullptr; e = e->Next()) {
            char path[kPathSize];
            if (!group->GetStoredFilePath(m.record, e->name, path, true))
                continue;
            if (IsPar2Name(path)) {
                parFiles.push_back(path);
                continue;
            }
            const int key = PieceKey(FileNameFromPath(path), ts);
            pieces.push_back({key >= 0 ? key : static_cast<int>(i), path, false});
        }
        delete files;
        status.SetDone(static_cast<int32_t>(i));
    }
    if (set.dataMembers > 0 && static_cast<int>(pieces.size()) < set.dataMembers)
        missing = true;

    // Which files the PAR2 set describes decides when it repairs.
    std::vector<std::string> parNames;
    for (const std::string& par : parFiles) {
        parNames = ReadPar2FileNames(par.c_str(), encrypted);
        if (!parNames.empty())
            break;
    }
    // The PAR2 files are the user's request for a verify, whole set or not.
    const bool damaged = missing || check.membersFailed || !check.incomplete.empty();
    const bool repairWanted = !parFiles.empty();
    const bool repairPieces = repairWanted && ParNamesPieces(parNames, ts);
    std::vector<std::string> deleteList;
    bool repairedPieces = false;
    if (repairPieces) {
        const std::string target = pieces.empty() ? parFiles.front() : pieces.front().path;
        const int result =
            ts ? TsFilePAR(set, target, &deleteList, &check) : DoSplitFilePAR(set, target, &deleteList, &check);
        if (result == kRarCancelled || IsRdcStopping()) {
            for (const std::string& made : deleteList)
                DeleteFile(group, made);
            endCombine();
            MessageRelease(first);
            status.SetFinal("Combining was cancelled", kTaskStopped);
            return false;
        }
        repairedPieces = result == 0;
        // A piece the PAR2 set names and no member brought is taken from the
        // PAR2 folder, where the repair rebuilt it.
        std::set<int> have;
        for (const Piece& p : pieces)
            have.insert(p.key);
        char parFolder[kPathSize];
        char unused[kPathSize];
        SplitFolderFile(parFiles.front().c_str(), parFolder, unused);
        bool allNamed = true;
        for (const std::string& name : parNames) {
            const int key = PieceKey(name.c_str(), ts);
            if (key < 0 || have.count(key) != 0)
                continue;
            char rebuilt[kPathSize];
            std::string parent = parFolder;
            if (parent.size() > 1 && parent.back() == '/')
                parent.pop_back();
            if (repairedPieces && JoinSafePath(parent.c_str(), name.c_str(), rebuilt, sizeof rebuilt) &&
                FileExists(DiskName(rebuilt, encrypted).c_str())) {
                pieces.push_back({key, rebuilt, true});
                have.insert(key);
            } else {
                allNamed = false;
            }
        }
        missing = !repairedPieces || !allNamed;
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.key < b.key; });
    for (size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i].key != pieces[i - 1].key + 1)
            missing = true;  // a gap: a piece is not there

    // The join, through a temporary file next to the result.
    const std::string temporary = folder + safeName + ".tmp";
    eioclass out;
    char tempPath[kPathSize];
    if (!out.CreateNewFile(temporary.c_str(), tempPath, nullptr, nullptr, encrypted, encrypted)) {
        endCombine();
        MessageRelease(first);
        LogEvent(g_EventLog.load(), kEventError, "Cannot create %s", temporary.c_str());
        status.SetFinal(texts.missing, kTaskError);
        fail("the joined file cannot be written");
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(kJoinBufferSize));
    int64_t written = 0;
    JoinResult join = JoinResult::Whole;
    for (const Piece& piece : pieces) {
        const JoinResult r = AppendPiece(out, piece.path, encrypted, buffer, &written);
        if (r == JoinResult::Missing)
            missing = true;
        else if (r != JoinResult::Whole) {
            join = r;
            break;
        }
    }
    const bool closed = out.Close();
    for (const Piece& piece : pieces)
        if (piece.rebuilt)
            DeleteFile(group, piece.path);
    if (join == JoinResult::Whole && !closed)
        join = JoinResult::Failed;
    if (join != JoinResult::Whole || written == 0) {
        EraseFile(DiskName(tempPath, encrypted).c_str());
        endCombine();
        if (join == JoinResult::Cancelled) {
            MessageRelease(first);
            status.SetFinal("Combining was cancelled", kTaskStopped);
            return false;
        }
        if (join == JoinResult::Failed) {
            MessageRelease(first);
            LogEvent(g_EventLog.load(), kEventError, "Writing %s failed", tempPath);
            status.SetFinal(texts.missing, kTaskError);
            fail("the joined file cannot be written");
            return false;
        }
    }
    std::string joined;
    if (written > 0) {
        char target[kPathSize];
        std::snprintf(target, sizeof target, "%s%s", folder.c_str(), safeName);
        if (RenameUnique(tempPath, target, nullptr, encrypted) != 0) {
            EraseFile(DiskName(tempPath, encrypted).c_str());
            endCombine();
            MessageRelease(first);
            status.SetFinal(texts.missing, kTaskError);
            fail("the joined file cannot be written");
            return false;
        }
        joined = target;
    }

    // The PAR2 set describes the joined file: repair it now.
    bool complete = !missing && written > 0;
    if (repairWanted && !repairPieces && written > 0) {
        const int result =
            ts ? TsFilePAR(set, joined, &deleteList, &check) : DoSplitFilePAR(set, joined, &deleteList, &check);
        if (result == kRarCancelled || IsRdcStopping()) {
            for (const std::string& made : deleteList)
                if (made != joined)
                    DeleteFile(group, made);
            EraseFile(DiskName(joined, encrypted).c_str());
            endCombine();
            MessageRelease(first);
            status.SetFinal("Combining was cancelled", kTaskStopped);
            return false;
        }
        complete = result == 0;
    }
    for (const std::string& made : deleteList)
        if (made != joined && FileExists(DiskName(made, encrypted).c_str()))
            DeleteFile(group, made);

    const int32_t record = StoreJoined(set, first, subject, joined, relative, written);
    MessageRelease(first);
    set.resultRecord = record;
    bool extractsNext = false;  // a joined RAR archive: its extraction ends the job
    if (!ts && !joined.empty()) {
        char ext[64];
        FileSetExtension(joined.c_str(), ext, sizeof ext, false);
        extractsNext = IsRarExtension(ext);
    }
    if (complete && record > 0) {
        const bool mended = damaged || (check.repairRan && check.parResult == Par2Result::Repaired);
        check.folder = folder;
        if (extractsNext)
            set.succeeded = true;
        else
            EndSetJob(set, jobName, check, mended ? JobState::Repaired : JobState::Complete, "");
    } else {
        // Nothing joined at all, or a piece that did not come (whole) and
        // no PAR2 pass that made up for it.
        fail(complete ? "the joined file cannot be stored" : DamageReason(check));
    }
    set.succeeded = complete && record > 0;
    if (set.succeeded && set.deleteMembers)
        DeleteRdcMembers(set, record);
    else
        EventNotify(group, kIgnCombinedStored, record, 2, nullptr, 0, 0, 0);
    status.SetFinal(set.succeeded ? texts.success : texts.missing, set.succeeded ? kTaskCompleted : kTaskError);
    if (set.succeeded)
        LogEvent(g_EventLog.load(), kEventNote, "The file set %s was combined into %s", set.name.c_str(),
                 joined.c_str());
    endCombine();
    if (set.succeeded && extractsNext)
        AddSplitFileSet(group, record, joined.c_str(), set.deleteMembers);
    (void)repairedPieces;
    return set.succeeded;
}

}  // namespace

int RdcSet::CollectParFiles(RAR3class& rar, std::string* archiveName)
{
    MsgBase* base = group ? group->OpenMessageBase(kMbPriority) : nullptr;
    if (base == nullptr)
        return 0;
    int found = 0;
    for (const RdcMember& m : members) {
        if ((m.flags & kRdmWhole) == 0) {
            parRepairWanted = true;
            continue;
        }
        if ((m.flags & kRdmDeleted) != 0)
            continue;
        char name[kPathSize];
        char path[kPathSize];
        if (!base->GetFirstFileName(m.record, name, sizeof name, true) ||
            !group->GetStoredFilePath(m.record, name, path, true))
            continue;
        if (IsPar2Name(path)) {
            rar.AddParFile(path);
            ++found;
        } else if (archiveName->empty()) {
            char cut[kPathSize];
            std::snprintf(cut, sizeof cut, "%s", path);
            CutNumericExtension(cut);
            *archiveName = cut;
            if (firstRecord < 0)
                firstRecord = m.record;
        }
    }
    return found;
}

bool SplitFileCombine(RdcSet& set) { return JoinSet(set, false); }

bool TsFileCombine(RdcSet& set) { return JoinSet(set, true); }
