#pragma once
// MdList: the descriptors of one group while it is shown or combined: the
// list of all of them, a filtered and sorted view, the multipart heads and the
// parts waiting for theirs, and (while the view is built) the indexes that
// thread replies and gather file sets.
//
// Every text of a listed descriptor, head and pending part lives in the
// list's string arena and is freed with the list.
//
// A list is used by one thread at a time: the window thread or the combine
// thread under the descriptor lock (MdLock), or the background combiner on its
// own list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/StringBlock.h"

class IgBase;
class TaskStatus;
class Mph;
struct Avl;
struct Md;
struct MdRar;
class MdSetPool;
struct PendingPart;

// The list window's subject display rules: edits a Subject in place (leading
// blanks, control characters and one "Re:" go). Installed by the list window
// while it exists; null while there is none.
using SubjectDisplayRule = void (*)(char* subject);
void SetSubjectDisplayRule(SubjectDisplayRule rule);
SubjectDisplayRule GetSubjectDisplayRule();

constexpr uint16_t kMdListValid = 274;

// Answers of AddToList and AddParts.
constexpr int kMdListed = 0;   // listed as a message
constexpr int kMdTaken = 1;    // taken as a part (or left out by AddParts)
constexpr int kMdDropped = 2;  // refused; the caller releases it

// Sort orders.
enum MdSortOrder : int
{
    kMdSortArrival = 0,
    kMdSortSubject = 1,
    kMdSortSavedFiles = 2,
    kMdSortLines = 3,
    kMdSortSender = 4,
    kMdSortDate = 5,
    kMdSortDateDescending = 6,  // whatever the direction
    kMdSortNewFirst = 7,        // whatever the direction
};

// The comparator of an order, for HeapSortPtr: user points to this.
struct MdSortSpec
{
    int order = 0;
    bool ascending = true;
};
int MdSortCompare(const void* x, const void* y, void* user);

// Where the Message-IDs are indexed while the view is built.
class MdIdShards;
struct MdHeadIndex;

class MdList
{
public:
    // Texts of a list come from blocks of this many bytes, freed with the list.
    static constexpr size_t kArenaBlockSize = 6000000;

    explicit MdList(IgBase* group = nullptr);
    ~MdList();
    MdList(const MdList&) = delete;
    MdList& operator=(const MdList&) = delete;

    // True for a constructed list that was not cleared (validity 274).
    static bool IsValid(const MdList* list);

    // n bytes from the arena; never freed alone.
    char* AllocText(size_t n);
    // A copy of text (terminated) in the arena.
    char* CopyText(const char* text);
    // A copy of at most limit characters of text in the arena.
    char* CopyText(const char* text, size_t limit);
    // Frees every arena text at once; the descriptors that used them must be gone.
    void FreeTexts();
    size_t GetArenaBytes() const { return m_arena.GetBytesHandedOut(); }

    // --- The list ---
    // Releases every descriptor, head and waiting part and the arena; validity 0.
    void Clear();
    // Appends md to the all-list and the view.
    void AddMessageList(Md* md);
    void ReleaseMd(Md* md);
    void RemoveMd(Md* md, bool adjust);
    void RemoveRecord(int32_t record);
    Md* FindByRecord(int32_t record) const;
    int GetCount() const { return m_viewCount; }
    int GetAllCount() const { return m_allCount; }
    int GetNewCount() const { return m_newCount; }
    int CountFlagged();
    Md* GetAllFirst() const { return m_allFirst; }
    Md* GetViewFirst() const { return m_viewFirst; }
    Md* GetViewLast() const { return m_viewLast; }
    IgBase* GetGroup() const { return m_group; }

    // --- Building the view ---
    // Rebuilds the view through the list window's filter; nothing without one.
    void FilterMessages();
    // Sorts the view by order; keep > 0 keeps only the last keep of the order.
    // forThreads keeps the sorted rows for the BuildViewTrees that follows
    // (which then need not walk the view to find them).
    void Sort(int order, bool ascending, int keep, bool forThreads = false);
    // As Sort, through HeapSortPtr and MdSortCompare: the reference.
    void SortReference(int order, bool ascending, int keep);
    // Marks descriptors whose Message-ID another holds; true when one was met twice.
    bool CheckDuplicates();
    // Threads replies and gathers file sets in the view.
    void BuildViewTrees();
    // mode 1 keeps threads with the user's own messages, other modes the rest.
    void FilterOwnThreads(int mode);
    // Keeps in the view only the threads in which some message (yes) or no
    // message (no) was posted by the user (flag 0x100000 or 0x200000 on
    // itself or a reply); the number of threads kept.
    int KeepPostedThreads(bool yes);
    // The list window's verdict on md: 0 keep, 1 drop from the view, 2 drop
    // and delete (its filter removes it). 0 without a window.
    int CheckProtected(Md* md);

    // --- Multipart grouping ---
    // kMdListed, kMdTaken or kMdDropped.
    int AddToList(Md* md);
    // AddToList for count descriptors in arrival order, results[i] getting
    // the answer for mds[i]. For a large batch the Subjects are read on
    // several threads ahead of the placing, which stays on this thread in
    // order: the outcome is that of AddToList called for each in turn.
    void AddManyToList(Md* const* mds, size_t count, int* results);
    // The combiner's variant: lists heads in the all-list only, takes parts.
    int AddParts(Md* md);
    Mph* AddMph(Md* md, const char* subject, const char* sender, bool readParts);
    // The multipart head of md: the one it has, else one added to the list
    // from its Subject and From, with its parts read from the head record when
    // readParts. Null for a descriptor without parts or when that fails.
    Mph* CreateMph(Md* md, bool readParts);
    // Takes mph out of the head list and its index and frees it; its
    // descriptor forgets it. A temporary head is only unlinked.
    void FreeMph(Mph* mph);
    // FreeMph for mph, or (null) for the listed head of record. False when none.
    bool RemoveMph(int32_t record, Mph* mph);
    // Settles the parts that could belong to several heads (AnalyzeAmbiguousParts
    // when there are any); the number there were.
    int CheckAmbiguousParts(TaskStatus* status);
    int AddMpeMd(Md* md, const char* subject, const char* sender, int number, int total);
    int AddMpeMd2(Md* md, const char* subject, const char* sender, int number1, int total1, int number2, int total2);
    void AnalyzeAmbiguousParts(TaskStatus* status);
    void ProcessPendingParts(TaskStatus* status);
    // The placing half of the pass alone: pending parts into heads, nothing
    // stored, nothing deleted (for measuring the grouping in memory).
    void ProcessPendingPartsInMemory();
    // The head of a Subject (without counter) and sender, or null.
    Mph* FindMph(const char* subject, const char* sender) const;
    Mph* GetMphList() const { return m_mphList; }
    int CountPendingParts() const;
    int CountAmbiguousParts() const;
    PendingPart* GetPendingFirst() const { return m_pendingFirst; }

    // --- File sets (while the view is built) ---
    // quoted: whether subject gives its file name in double quotes, when the
    // caller knows it (0 or 1); -1 reads it from subject.
    int GroupRarSet(Md* md);
    int GroupNumberedSet(Md* md, const char* subject, const char* sender, const char* fileName, int quoted = -1);
    int GroupTsSet(Md* md, const char* subject, const char* sender, const char* fileName, int quoted = -1);
    int AddRarMember(Md* md, const char* subject, const char* sender, const char* fileName, const char* extension,
                     int quoted = -1);
    void LinkRarSets();
    void LinkNumberedSets();
    void LinkTsSets();

    // View settings.
    bool showIncompleteSets = false;
    bool showDuplicateVolumes = false;
    bool groupSets = true;          // "Thread RAR and split-file sections", copied at construction
    uint8_t repliesMayNamePar = 1;  // set by the list window from the group's view
    uint8_t secondViewFlag = 1;     // used only by the list window
    // Threads that build a large view (BuildViewTrees); 0: one a core, at most 8.
    unsigned buildThreads = 0;

private:
    friend class Mph;
    struct SetShare
    {
        Avl* rarTree = nullptr;  // RAR and PAR sets
        Avl* numberedTree = nullptr;
        Avl* tsTree = nullptr;
        MdRar* rarSets = nullptr;
        MdRar* numberedSets = nullptr;
        MdRar* tsSets = nullptr;
        MdSetPool* pool = nullptr;  // the sets, their members and texts
    };
    // Link md at the end of the whole list or of the view; counts are the caller's.
    void AppendToAll(Md* md);
    void AppendToView(Md* md);
    int AddPendingPart(PendingPart* part, int* changedCount);
    // AddMpeMd and AddMpeMd2 for a key Subject already made.
    int PlacePart(Md* md, const char* key, const char* sender, int number, int total);
    int PlacePart2(Md* md, const char* key, const char* sender, int number1, int total1, int number2, int total2);
    // Places a descriptor as its Subject's counters were read (form, numbers);
    // one without counters is listed when listMessages is set, else left out.
    int PlaceRead(Md* md, int form, const char* key, const char* sender, int n1, int t1, int n2, int t2,
                  bool listMessages);
    bool InsertMph(Mph* mph);
    void RemoveMphFromIndex(Mph* mph);
    void FreeAllMph();
    void FreePendingLists();
    void AppendPending(PendingPart* part);
    PendingPart* MakePending(Md* md, const char* subject, const char* sender);
    int FillEntry(Mph* mph, int number, Md* md);
    bool AddMid(Md* md, const char* text, size_t length);
    // Threads md under the parent its References name; lastParent, when not
    // null, is what the index holds for the last of them.
    void ThreadByReferences(Md* md, Md* lastParent = nullptr);
    void AttachUnder(Md* md, Md* parent);
    void UnlinkView(Md* md);
    void ReplaceInView(Md* md, Md* placeholder);
    void LinkSetChildren(MdRar* set, uint32_t headFlag);
    void RemoveSetFromView(MdRar* set);
    MdRar* FindOrMakeSet(MdSetPool* pool, Avl* tree, MdRar** list, Md* md, const char* subject, const char* sender,
                         const char* baseName, bool quoted);
    void DestroySetTrees();
    // Empty set trees in this many shares.
    void MakeSetTrees(size_t shares);
    // The share that holds the sets of a base name: its index, and the share
    // itself (null when there are no trees).
    size_t ShareIndexOf(const char* base) const;
    SetShare* ShareOf(const char* base);
    // Places md in the set of base of the kind (MdSetKind) in share; 0 when it fails.
    int PlaceSetMember(SetShare& share, int kind, Md* md, const char* subject, const char* sender, const char* base,
                       int number, bool quoted, bool partNaming);
    void LinkRarSets(MdRar* sets);
    void LinkNumberedSets(MdRar* sets);
    void LinkTsSets(MdRar* sets);
    void RelinkView(Md** items, int count);

    uint16_t m_validity = kMdListValid;
    int m_allCount = 0;
    int m_viewCount = 0;
    int m_newCount = 0;
    std::unique_ptr<MdIdShards> m_ids;     // exists only while threading
    std::unique_ptr<MdHeadIndex> m_heads;  // heads by Subject and sender
    IgBase* m_group = nullptr;
    StringBlock m_arena{kArenaBlockSize};
    // The file-set trees while the view is built: one share, or (for a large
    // view) several that take the sets by the hash of their base names, so
    // that each share can be filled on its own thread.
    std::vector<SetShare> m_shares;
    Md* m_allFirst = nullptr;
    Md* m_allLast = nullptr;
    Md* m_viewFirst = nullptr;
    Md* m_viewLast = nullptr;
    Mph* m_mphList = nullptr;
    PendingPart* m_pendingFirst = nullptr;
    PendingPart* m_pendingLast = nullptr;
    PendingPart* m_ambiguous = nullptr;
    // Pending parts come from chunks freed with the pending lists; parts of
    // one post share their key texts through this index.
    static constexpr int kPendingChunk = 4096;
    std::vector<std::unique_ptr<PendingPart[]>> m_pendingPool;
    int m_pendingUsed = kPendingChunk;
    std::unique_ptr<MdHeadIndex> m_pendingKeys;
    int m_parFiles = 0;  // PAR files met by the last set pass
    // The view in order as Sort left it for threading; emptied by any other
    // change of the view.
    std::vector<Md*> m_sortedView;
    void ForgetSortedView()
    {
        if (!m_sortedView.empty())
            std::vector<Md*>().swap(m_sortedView);
    }
};
