/*
 * Lists the files stored with a group's messages, sorts them, and finds the path of a listed one.
 * CollectAllFiles walks the message base and lets CollectRecordFiles turn each record's file-name
 * field into entries, which SortStoredFiles then orders. An entry keeps its record number and bare
 * name, the pair StoredFilePath takes to read the record again and build the full path. That path
 * is given out only if the record still lists the name and the parts pass the checks on the way.
 */
#include "reader/FileListCompare.h"

#include <algorithm>
#include <cstring>

#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

namespace {

int Order(int result, bool ascending) { return ascending ? result : -result; }

int CompareNumbers(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The part of a listed path after its last '/' or '\\'.
const char* LastPart(const std::string& item) { return FileNameFromPath(item.c_str()); }

// Takes a length because IsCleanAbsolutePath passes pieces from the middle of a path, which have
// no terminator of their own.
bool IsDotPart(const char* part, size_t n)
{
    return (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.');
}

// An absolute path without "." or ".." parts.
bool IsCleanAbsolutePath(const char* path)
{
    if (path[0] != '/')
        return false;
    for (const char* p = path; *p != '\0';) {
        const char* end = std::strchr(p, '/');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // "/a/../b" is refused at its second part. Empty parts, as before the first '/' or in
        // "/a//b", have length 0 and pass.
        if (IsDotPart(p, n))
            return false;
        p += n;
        if (*p == '/')
            ++p;
    }
    return true;
}

// folder joined with name when the safe-name rule keeps name as it is.
bool JoinUnchanged(const char* folder, const char* name, char* out)
{
    char safe[kPathSize];
    // A name the rule would alter is refused instead of being used in its altered form, which
    // could point at a different file.
    if (!MakeSafeFileName(name, safe, sizeof safe) || std::strcmp(safe, name) != 0)
        return false;
    return JoinSafePath(folder, name, out, kPathSize);
}

}  // namespace

// Subjects are compared without their "Re:". On a tie the one without "Re:" comes first, then the
// lower accession number decides; descending order turns all of this round. A key other than
// subject or name sorts by accession number.
int FileListCompare(const StoredFileEntry& a, const StoredFileEntry& b, int key, bool ascending)
{
    if (key == kFilesSortSubject) {
        bool aRe = false, bRe = false;
        const char* as = StripRe(a.subject.c_str(), &aRe);
        const char* bs = StripRe(b.subject.c_str(), &bRe);
        int result = CompareNoCase(as, bs);
        if (result == 0 && aRe != bRe)
            result = aRe ? 1 : -1;
        if (result == 0)
            result = CompareNumbers(a.accession, b.accession);
        return Order(result < 0 ? -1 : (result > 0 ? 1 : 0), ascending);
    }
    if (key == kFilesSortName) {
        // Names that differ only in case compare equal and get no tie-break here; the stable sort
        // in SortStoredFiles keeps their earlier order.
        const int result = CompareNoCase(a.name.c_str(), b.name.c_str());
        return Order(result < 0 ? -1 : (result > 0 ? 1 : 0), ascending);
    }
    return Order(CompareNumbers(a.accession, b.accession), ascending);
}

void SortStoredFiles(std::vector<StoredFileEntry>* entries, int key, bool ascending)
{
    if (entries->size() < 2)
        return;
    if (key == kFilesSortSubject) {
        // The stripped subject and its "Re:" mark once per entry, not once per comparison.
        struct Keyed
        {
            // Points into the subject string of an entry, so the entries must stay where they are
            // until the sort is done.
            const char* subject;
            bool hadRe;
            uint32_t accession;
            size_t index;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(entries->size());
        for (size_t i = 0; i < entries->size(); ++i) {
            bool hadRe = false;
            const char* s = StripRe((*entries)[i].subject.c_str(), &hadRe);
            keyed.push_back({s, hadRe, (*entries)[i].accession, i});
        }
        // Repeats the subject rule of FileListCompare on the prepared keys; a change to one must
        // be made in the other, or the two will order differently.
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const Keyed& a, const Keyed& b) {
            int result = CompareNoCase(a.subject, b.subject);
            if (result == 0 && a.hadRe != b.hadRe)
                result = a.hadRe ? 1 : -1;
            if (result == 0)
                result = CompareNumbers(a.accession, b.accession);
            // Descending tests for > 0 and does not negate the ascending answer: equal entries
            // must compare false both ways, as std::stable_sort requires.
            return ascending ? result < 0 : result > 0;
        });
        std::vector<StoredFileEntry> sorted;
        sorted.reserve(entries->size());
        // The keys are in their final order now, so each entry can be moved out; every index
        // occurs once.
        for (const Keyed& k : keyed)
            sorted.push_back(std::move((*entries)[k.index]));
        entries->swap(sorted);
        return;
    }
    std::stable_sort(entries->begin(), entries->end(),
                     [key, ascending](const StoredFileEntry& a, const StoredFileEntry& b) {
                         return FileListCompare(a, b, key, ascending) < 0;
                     });
}

// Reads the record the base currently stands on; the record argument is only copied into the
// entries, so the caller must have read that record first. Returns the number of entries appended
// to out and leaves earlier ones alone.
int CollectRecordFiles(MsgBase* base, int32_t record, std::vector<StoredFileEntry>* out)
{
    const int length = base->GetFieldLength(kMbTagFileNames);
    if (length <= 1)
        return 0;
    // One byte more than the field length leaves room for the terminator; the resize after
    // GetString then cuts the string at its first zero byte.
    std::string list(static_cast<size_t>(length) + 1, '\0');
    base->GetString(kMbTagFileNames, list.data(), length + 1);
    list.resize(std::strlen(list.c_str()));
    const std::vector<std::string> items = SplitFileList(list.c_str());
    if (items.empty())
        return 0;
    char subject[kMbSubjectSize] = {};
    base->GetSubject(subject, sizeof subject);
    const char* shown = SkipRe(subject, true);
    // Drops blanks and control characters left in front after the "Re:" is skipped. The cast keeps
    // bytes from 0x80 up from counting as negative and being dropped too.
    while (*shown != '\0' && static_cast<unsigned char>(*shown) <= ' ')
        ++shown;
    const uint32_t accession = base->GetAccNum(0);
    const uint32_t flags = base->GetFlags();
    int added = 0;
    for (const std::string& item : items) {
        if (item.empty())
            continue;
        StoredFileEntry entry;
        entry.name.assign(LastPart(item));
        if (entry.name.size() > kStoredFileNameMax)
            entry.name.resize(kStoredFileNameMax);
        entry.subject.assign(shown);
        if (entry.subject.size() > kStoredSubjectMax)
            entry.subject.resize(kStoredSubjectMax);
        entry.record = record;
        entry.accession = accession;
        entry.flags = flags;
        out->push_back(std::move(entry));
        ++added;
    }
    return added;
}

// Returns the number of records read, not of files found. After a stop the entries gathered so far
// stay in out.
int CollectAllFiles(MsgBase* base, std::vector<StoredFileEntry>* out, const std::function<bool()>& stop)
{
    int records = 0;
    base->Rewind();
    int32_t record = 0;
    while (base->ReadNext(&record)) {
        ++records;
        CollectRecordFiles(base, record, out);
        // Asks at records 64, 128 and so on, after their files were added, so a costly stop check
        // doesn't slow down each record.
        if (stop && (records & 63) == 0 && stop())
            break;
    }
    return records;
}

bool StoredFilePath(igclass* group, int32_t record, const char* name, char* out, bool lock)
{
    // Emptied first and written again only on success, so out is an empty string after every false
    // return.
    out[0] = '\0';
    if (group == nullptr || name == nullptr || name[0] == '\0')
        return false;
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return false;
    std::string list, sub;
    // The hold covers reading the record, whose fields are copied to list and sub; the path work
    // afterwards runs without it. When lock is false a null base is passed instead.
    MbHold hold(lock ? base : nullptr, "FLIST3", false, kMbPriority);
    const bool found = base->ReadRecord(record);
    if (found) {
        const int length = base->GetFieldLength(kMbTagFileNames);
        if (length > 1) {
            list.assign(static_cast<size_t>(length) + 1, '\0');
            base->GetString(kMbTagFileNames, list.data(), length + 1);
            list.resize(std::strlen(list.c_str()));
        }
        char folder[kPathSize] = {};
        base->GetSubFolder(folder, sizeof folder);
        sub = folder;
    }
    hold.Release();
    if (!found)
        return false;

    std::string item;
    bool listed = false;
    for (const std::string& candidate : SplitFileList(list.c_str()))
        if (std::strcmp(LastPart(candidate), name) == 0) {
            item = candidate;
            listed = true;
            break;
        }
    if (!listed)
        return false;

    // In this mode the record lists full paths, so the item itself is the answer. The length is
    // checked because a cut path would name another file.
    if (group->StoresInSaveFolder()) {
        if (!IsCleanAbsolutePath(item.c_str()) || item.size() >= static_cast<size_t>(kPathSize))
            return false;
        CopyString(out, item.c_str(), kPathSize);
        return true;
    }

    char files[kPathSize];
    if (!group->GetFilesFolder(files, -1))
        return false;
    char path[kPathSize];
    // path grows from the files folder by one sub-folder part at a time, while files stays
    // unchanged for the final comparison.
    CopyString(path, files, sizeof path);
    if (!sub.empty()) {
        if (sub[0] == '/' || sub[0] == '\\')
            return false;
        // Each part of the sub-folder must be a plain name that stays as it is.
        size_t start = 0;
        // "a/b" gives "a" with start 0 and "b" with start 2, then start becomes 4 and the loop
        // ends. Doubled or trailing separators give empty parts, which are skipped.
        while (start <= sub.size()) {
            size_t end = sub.find_first_of("/\\", start);
            if (end == std::string::npos)
                end = sub.size();
            const std::string part = sub.substr(start, end - start);
            if (!part.empty()) {
                if (IsDotPart(part.c_str(), part.size()))
                    return false;
                char joined[kPathSize];
                if (!JoinUnchanged(path, part.c_str(), joined))
                    return false;
                CopyString(path, joined, sizeof path);
            }
            start = end + 1;
        }
    }
    char result[kPathSize];
    if (!JoinUnchanged(path, name, result))
        return false;
    // The result must lie inside the files folder.
    const size_t filesLength = std::strlen(files);
    // Besides the common beginning the result must be longer than the folder, so the folder itself
    // doesn't count as a file.
    if (std::strncmp(result, files, filesLength) != 0 || std::strlen(result) <= filesLength)
        return false;
    CopyString(out, result, kPathSize);
    return true;
}
