#pragma once
// File sets among the list's rows: RAR volume sets, split files numbered
// .001, .002 ... and transport-stream sections name.NNN.ts, each with its PAR
// or PAR2 files. A collection holds the members of one set by index; the
// list's set commands count it for their dialogs, then queue, tag or delete
// its members, and build the post-processing set (RdcSet) that joins or
// extracts them once they have arrived.
#include <cstdint>
#include <string>
#include <vector>

struct Md;

// Member and PAR slots run from 0 to kSetSlotLast; higher numbers are ignored.
constexpr int kSetSlotLast = 1499;
constexpr int kSetSlots = 1501;

// Dialog result codes of the set commands (low byte and option bits).
constexpr int kSetDownloadNow = 11;
constexpr int kSetMarkForLater = 12;
constexpr int kSetDeleteAll = 13;
constexpr uint32_t kSetIncludePar = 0x10000;
constexpr uint32_t kSetRarDecompress = 0x20000;
constexpr uint32_t kSetSplitCombine = 0x40000;
constexpr uint32_t kSetSplitDelete = 0x80000;
constexpr uint32_t kSetSplitSection0 = 0x100000;
constexpr uint32_t kSetAlwaysPar = 0x200000;
constexpr uint32_t kSetTsCombine = 0x400000;
constexpr uint32_t kSetTsDelete = 0x800000;

// Kinds of post-processing sets the list builds.
enum class ListSetKind : int
{
    Rar = 0,
    Split = 1,
    Ts = 2,
};

struct FileSetCollection
{
    FileSetCollection();
    std::vector<Md*> main;  // member i at index i (kSetSlots entries)
    std::vector<Md*> par;   // PAR files: 0 the PAR2 index, recovery volumes after it
    int highestMain = -1;
    int parCount = 0;  // PAR-type names met (split and TS collectors)
    int highestPar = -1;
    int startRow = -1;
    int32_t startRecord = 0;
    bool yenc = false;
    bool par2Present = false;
    bool numberedFrom1 = false;  // partNN.rar volumes
    bool splitKind = false;
};

// What a set's dialogs show, counted over a collection.
struct ListSetCounts
{
    int firstIndex = 0;
    int members = 0;  // members present from firstIndex to the highest
    int missing = 0;  // empty slots from firstIndex to the highest
    int memberMessages = 0;
    double memberSize = 0;
    int parEntries = 0;
    int recoveryEntries = 0;  // PAR entries above slot 0
    int parMessages = 0;
    double parSize = 0;
    bool somethingToFetch = false;
    bool hasSection0 = false;     // split sets: a ".000" section
    bool section0IsData = false;  // at least half the size of the other sections
};

// Size of one member for the dialogs: a multipart post its estimate and part
// total as messages, a single message lines x 130 (yEnc) or x 45 and one.
double FileSetMemberSize(const Md* md, bool yenc, int* messages);
// The RAR set key of a file name: cut at the last '.' at or before its
// file-set extension, then a trailing ".rar" (any case). Empty when the name
// is neither a RAR volume nor a PAR file; *numbered set for partNN.rar.
std::string RarSetKey(const char* fileName, bool* numbered);
// The joined name of a split set's section file: a trailing ".digits" cut.
std::string SplitJoinedName(const char* sectionName);
