#pragma once
// Md: the in-memory summary of one stored message that the message list of a
// group is built from: the record address, the header fields the list shows,
// a ready-made row text and the links that place it in the list, a thread or
// a file set. Mid: a node that registers one Message-ID under which a
// descriptor is found when replies are threaded.
//
// Both are pooled. Descriptor memory comes from slabs that are never given
// back to the heap, so Md::IsValid reads defined memory even for a pointer to
// a descriptor that was destroyed; the validity is an atomic for that read.
//
// Descriptors and their lists are shared by the window thread and the combine
// thread: MdLock serialises them. The pool locks guard only the pools.
#include <atomic>
#include <cstddef>
#include <cstdint>

class IgBase;
class MdList;
class Mph;
class MsgBase;
struct MbRecordImage;

// Where a descriptor filled away from its list puts its texts: each block
// stays in place until the list takes its copy.
class MdTextScratch
{
public:
    virtual ~MdTextScratch() = default;
    virtual char* Alloc(size_t n) = 0;
};

constexpr uint16_t kMdValid = 643;
constexpr int kMdMessageIdSize = 120;  // 119 characters kept
constexpr int kMdFileTypesSize = 22;   // 21 characters kept
constexpr int kMdSubjectSize = 600;    // GetSubject buffers
constexpr int kMdMaxPooled = 200000;
constexpr int kMidMaxPooled = 200000;
constexpr int kMdTag21Unset = 255;

// List flags: the state of a descriptor in its list.
constexpr uint32_t kMdPlaceholder = 0x1;       // a thread root made for a missing parent
constexpr uint32_t kMdLinkedUnder = 0x2;       // reply or set member; not in the view by itself
constexpr uint32_t kMdDuplicateId = 0x4;       // its Message-ID is held by another descriptor
constexpr uint32_t kMdNewsgroupField = 0x8;    // the size field holds the newsgroup name
constexpr uint32_t kMdRarMember = 0x10;        // member of a RAR volume set
constexpr uint32_t kMdParWaiting = 0x20;       // a PAR file waiting to be grouped
constexpr uint32_t kMdSetHead = 0x40;          // head of a RAR or PAR set
constexpr uint32_t kMdNumberedMember = 0x80;   // member of a numbered-extension set
constexpr uint32_t kMdNumberedHead = 0x100;    // head of a numbered-extension set
constexpr uint32_t kMdTsMember = 0x200;        // member of a ".ts" section set
constexpr uint32_t kMdTsHead = 0x400;          // head of a ".ts" section set
constexpr uint32_t kMdBetterCopy = 0x800;      // a better copy of the same volume exists
constexpr uint32_t kMdReplyNamesPar = 0x1000;  // a reply that names a PAR file
constexpr uint32_t kMdSetIncomplete = 0x2000;  // its set is incomplete

struct Md
{
    Md* allNext;  // list of all descriptors of a MdList
    Md* allPrev;
    Md* viewNext;  // the list's view; also the pool link
    Md* viewPrev;
    Md* firstChild;         // first reply of a thread root, or first member of a set
    Mph* mph;               // its multipart head object, which points back
    MdList* list;           // owner of every text of the descriptor (null: texts allocated alone)
    int32_t record;         // record address in the group's message base
    int64_t articleNumber;  // tag 56
    uint32_t accNum;        // accession number (arrival order)
    char* rowText;          // Subject, size, lines, From, date separated by tabs
    char* mpRowText;        // row text of a multipart head
    char messageId[kMdMessageIdSize];
    uint32_t messageIdCrc;
    char* subFolder;                   // tag 55
    char* references;                  // tag 12
    int32_t newsgroup;                 // tag 15
    int32_t lines;                     // tag 20
    uint32_t flags;                    // the record flags; threading adds 0x200000 in memory
    uint32_t partFlags;                // tag 52 of a multipart head
    double estimatedSize;              // total lines × 130 for yEnc, else × 45
    int32_t totalLines;                // tag 53, else tag 20
    double date;                       // tag 14
    uint16_t savedFiles;               // entries of the saved-file list
    uint16_t setParts;                 // made from a Mph: parts expected
    uint16_t setPartsPresent;          // made from a Mph: parts present
    uint16_t recordParts;              // record header: part total
    uint16_t recordPartsPresent;       // record header: part number
    std::atomic<uint16_t> validity;    // kMdValid while it exists, pooled or not; 0 once destroyed
    char fileTypes[kMdFileTypesSize];  // blank-separated extensions of the saved files
    uint8_t tag21;                     // tag 21; kMdTag21Unset when unset
    uint32_t listFlags;                // kMd* list flags

    // True when md is not null and its validity is kMdValid.
    static bool IsValid(const Md* md);
    // Fills the descriptor from a record of base. 1, or 0 (record address 0)
    // when the record cannot be read.
    int Load(MsgBase* base, int32_t address, IgBase* group);
    // Fills the descriptor as Load does from the image of a record read
    // before (not of an outbox), its texts in scratch. Any thread.
    void LoadImage(const MbRecordImage& image, IgBase* group, MdTextScratch* scratch);
    // Builds the multipart row text from the row text and the set counts.
    void FormatMultipart();
    // The Subject field of the row text, at most 599 characters; with format
    // set and the list window present, shaped by its display rules.
    char* GetSubject(char* buffer, bool format) const;
    // The From field (the fourth), at most size - 1 characters.
    char* GetFrom(char* buffer, int size) const;
    // The saved-file count; unless the size field holds the newsgroup name,
    // also written as the second field of the row text.
    void SetCountField(int n);
    // At most 119 characters, and the checksum of the characters kept.
    void SetMessageId(const char* text);
    // Adds a word to the file types unless it is there (ignoring case) or does not fit.
    void AddFileType(const char* word);
};

struct Mid
{
    Mid* poolNext;
    Md* md;
    const char* messageId;  // into the descriptor or its References
    uint16_t length;
};

// A cleared descriptor owned by list (null: its texts are allocated alone).
Md* MdGet(MdList* list);
// n cleared descriptors owned by list into out, under one hold of the pool.
void MdGetMany(MdList* list, size_t n, Md** out);
// Frees the descriptor's own texts and pools it, or destroys it when the pool is full.
void MdRelease(Md* md);
// Destroys every pooled descriptor.
void MdFreeAll();

// A zeroed node.
Mid* MidGet();
void MidRelease(Mid* node);
void MidFreeAll();

struct MdCounters
{
    int64_t alive;  // descriptors constructed and not destroyed
    int64_t made;   // descriptors ever constructed
    int64_t inUse;  // handed out by MdGet and not released
    int64_t pooled;
    int64_t midInUse;
    int64_t midPooled;
    int64_t textBytes;     // bytes of descriptor texts loaded
    int longestMessageId;  // longest Message-ID seen
};
MdCounters GetMdCounters();

// The program-wide descriptor lock "MdCS"; re-entrant, with a nesting count
// and the holder's label (at most 9 characters).
void MdLock(const char* label);
void MdUnlock();
int GetMdLockDepth();

// One take of the descriptor lock, released when the holder goes; Release
// ends it early.
class MdLockHold
{
public:
    explicit MdLockHold(const char* label) { MdLock(label); }
    ~MdLockHold() { Release(); }
    MdLockHold(const MdLockHold&) = delete;
    MdLockHold& operator=(const MdLockHold&) = delete;

    void Release()
    {
        if (m_held) {
            m_held = false;
            MdUnlock();
        }
    }

private:
    bool m_held = true;
};
