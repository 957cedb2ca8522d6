#pragma once
// The group objects as the engine's lower layers see them: their kind, their
// folder, the scan switch, the walk over all groups, free-space checks, and
// the search expressions of filters. Until the interest-groups work lands,
// there are no groups and no search expression compiles.
#include <cstdint>

// Group kinds.
constexpr int kIgInterest = 1;            // interest group
constexpr int kIgEmail = 2;               // received e-mail
constexpr int kIgFileFolder = 4;          // file-folder group
constexpr int kIgSubscribed = 8;          // subscribed newsgroup
constexpr int kIgOutbox = 16;             // outbox
constexpr int kIgPendingParts = 32;       // pending parts
constexpr int kIgMp3Results = 64;         // MP3 search results
constexpr int kIgNewsgroupResults = 128;  // newsgroup search results
constexpr int kIgTextResults = 256;       // text message search results

class igclass
{
public:
    igclass() = default;
    virtual ~igclass() = default;
    igclass(const igclass&) = delete;
    igclass& operator=(const igclass&) = delete;

    // The group's own folder when one is set, else "<data folder>/Projects/<number>";
    // no trailing '/'. False when it does not fit in size.
    bool GetFolder(char* path, int size) const;
    // False (after the low-disk warning) when the free space of the group's
    // folder, less bytes, is below that drive's reserve.
    bool CheckFreeSpace(int64_t bytes) const;

    int kind = kIgInterest;  // one of kIg*
    int number = 0;          // group number
    int scanning = 0;        // the scanning switch: 1 while the scanner works for the group
};

// Walks all groups under the group-list lock: igFirst references the first
// group, igNext releases the given one and references the following one (null
// at the end), igUnlock releases a reference without moving on.
igclass* igFirst(bool wait);
igclass* igNext(igclass* group);
void igUnlock(igclass* group);

// A search expression of the filters and the newsgroup exclusion.
class SearchExpr
{
public:
    SearchExpr();
    ~SearchExpr();
    SearchExpr(const SearchExpr&) = delete;
    SearchExpr& operator=(const SearchExpr&) = delete;

    // 0 when text is a valid expression, else an error code.
    [[nodiscard]] int Parse(const char* text);
    // True when the parsed expression matches text.
    bool Find(const char* text);

private:
    bool m_parsed = false;
};
