#pragma once
// MdRar: one file set met while the view of a message list is built: RAR
// volumes with their PAR and PAR2 recovery files, split-file pieces (".001")
// or numbered ".ts" sections. Members are ordered volumes first (ascending
// number), then recovery files (ascending number); of two copies of one
// volume the one with more lines stays.
#include <cstddef>
#include <cstdint>
#include <vector>

struct Md;

constexpr int kMdRarSenderSize = 150;   // 149 characters kept
constexpr int kMdRarSubjectSize = 602;  // 599 characters kept
constexpr int kMdRarBaseNameLimit = 399;

struct MdRarMember
{
    MdRarMember* next = nullptr;
    Md* md = nullptr;
    int number = 0;         // volume or piece number
    bool recovery = false;  // a PAR or PAR2 file
    int64_t lines = 0;
};

struct MdRar;

// MdSetPool: the memory of the sets of one view being built, their members
// and texts, handed out from large blocks and freed all at once. A view of a
// million rows makes sets by the hundred thousand; taking thousands from one
// block keeps them off the heap one by one. Not shared between threads.
class MdSetPool
{
public:
    MdSetPool() = default;
    ~MdSetPool();
    MdSetPool(const MdSetPool&) = delete;
    MdSetPool& operator=(const MdSetPool&) = delete;

    // A set whose members come from this pool.
    MdRar* NewSet();
    MdRarMember* NewMember();
    // A copy of at most limit characters of text, terminated.
    char* CopyText(const char* text, size_t limit);
    // Frees every block; the sets, members and texts handed out become invalid.
    void FreeAll();
    // n bytes aligned to align (a power of two).
    void* Alloc(size_t n, size_t align);

private:
    static constexpr size_t kBlockSize = 256 * 1024;

    std::vector<char*> m_blocks;
    char* m_at = nullptr;
    char* m_end = nullptr;
};

struct MdRar
{
    MdRar* next = nullptr;  // the list's set list of its kind
    MdRarMember* members = nullptr;
    MdRarMember* lastMember = nullptr;
    // Members, base name and texts come from the pool when there is one and
    // are freed with it; without one the set owns its members and base name.
    MdSetPool* pool = nullptr;
    // Of the first message that made the set: at most kMdRarSenderSize - 1
    // and kMdRarSubjectSize - 1 characters; never null.
    const char* sender = "";
    const char* subject = "";
    char* baseName = nullptr;  // the file name without the set's extensions ("MdFlName")
    bool partNaming = false;   // volumes named "part01.rar" (numbers start at 1)
    bool par2 = false;         // a member is a PAR2 index or volume
    bool quoted = false;       // the Subject gives the file name in double quotes
    double date = 0;
    int highestPart = -1;  // highest number after "part" in a PAR name
    int parCounter = -1;   // highest number given to a PAR member

    MdRar() = default;
    MdRar(const MdRar&) = delete;
    MdRar& operator=(const MdRar&) = delete;
    ~MdRar();
    // Inserts a member in order; of two members of the same kind and number
    // the new one stays only with strictly more lines, the loser's descriptor
    // gets kMdBetterCopy. Returns the member kept for that number.
    MdRarMember* AddMember(Md* md, int number, bool recovery, int64_t lines);
    // Takes the first member out of the set (there must be a second).
    void DropFirstMember();
    // RAR and PAR sets: complete when nothing is missing or enough recovery
    // files numbered above 0 make up for it.
    bool IsCompleteRar() const;
    // Numbered and ".ts" sets: the same count from the first member's number;
    // a first number of 2 or more (or negative) is incomplete.
    bool IsCompleteNumbered() const;
    int CountMembers() const;
};

// Set order: base name, then sender (exact bytes), then the Subjects: two
// quoted file names are the same set; else MatchSubjectFileNames above 9
// makes them one set, else the texts it compares, ignoring case. Not a total
// order: only an AVL tree walked by this comparison may hold sets.
int CompareMdRar(const MdRar* a, const MdRar* b);
