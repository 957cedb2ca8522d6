#pragma once
// What the stored-files window needs without a window: one entry per stored
// file of a group's messages, the order of the entries (the group's files
// sort key and direction), collecting the entries of records, and the path of
// a listed file on disk.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MsgBase;
class igclass;

// Sort keys of the stored-files list (the group's files sort key).
inline constexpr int kFilesSortReceived = 0;
inline constexpr int kFilesSortSubject = 1;
inline constexpr int kFilesSortName = 9;

// The longest file name and subject an entry keeps.
inline constexpr size_t kStoredFileNameMax = 399;
inline constexpr size_t kStoredSubjectMax = 599;

// One stored file of a message.
struct StoredFileEntry
{
    std::string name;     // the listed path after its last separator
    std::string subject;  // the message's subject without leading blanks, control characters and one "Re:"
    int32_t record = 0;
    uint32_t accession = 0;
    uint32_t flags = 0;  // record flags
};

// Order of two entries: below 0 when a comes first. Key 1 compares the
// subjects without case after one more leading "Re:" (the entry that had none
// first when equal), then the accession numbers; key 9 the file names
// without case; any other key the accession numbers. Descending reverses it.
int FileListCompare(const StoredFileEntry& a, const StoredFileEntry& b, int key, bool ascending);

// Sorts entries by FileListCompare; entries that compare equal keep their order.
void SortStoredFiles(std::vector<StoredFileEntry>* entries, int key, bool ascending);

// The entries of the current record of base (already read at record): one per
// non-empty item of its saved-file list, in list order. The caller holds the
// base's lock. Returns the number added.
int CollectRecordFiles(MsgBase* base, int32_t record, std::vector<StoredFileEntry>* out);

// Reads every record of base in file order and collects its files; stop is
// asked between records and ends the walk early when it answers true. The
// caller holds the base's lock. Returns the records read.
int CollectAllFiles(MsgBase* base, std::vector<StoredFileEntry>* out, const std::function<bool()>& stop = {});

// The path on disk (plain form) of the stored file name of record, as listed
// in the record's saved-file list (the item whose part after its last
// separator is name, byte for byte). A group that stores its files straight
// in its save folder gives the listed path itself (absolute, without "." or
// ".." parts); otherwise the group's files folder, the record's sub-folder
// and the name, joined as safe names: an absolute sub-folder, one with "."
// or "..", a name the safe-name rule would change, or a result outside the
// files folder gives none. False (out empty) when there is no path. lock
// takes the base's lock; out holds kPathSize bytes.
bool StoredFilePath(igclass* group, int32_t record, const char* name, char* out, bool lock);
