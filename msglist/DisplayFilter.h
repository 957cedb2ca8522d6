#pragma once
// Display filters: which messages of the shown group the message list shows,
// in which order and whether threaded. The program keeps one list of them,
// the fourteen built-in filters first (in the order they were inserted), then
// the user's filters by name (CompareNoCase). The list is stored in
// "Filters.dat" in the data folder: frames of a 32-bit little-endian length
// and one TIO record list each, no header, no terminating frame.
//
// The list and its filters are used on the window thread only; there is no
// lock. Filters are held by reference (DisplayFilterPtr): the list, the
// message list's current filter, the filter bar and the open editor each hold
// theirs, so a filter the list dialog deletes or "Defaults" replaces stays
// whole until its last holder lets go. Groups remember their filter by type
// and name, never by pointer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SearchExpr;
class igclass;
struct Md;

// The built-in filters; 0 is a user filter.
enum DisplayFilterType : int32_t
{
    kFilterUser = 0,
    kFilterAllMessages = 1,        // "All messages"
    kFilterJpg = 2,                // "Messages with JPG files"
    kFilterMp3 = 3,                // "Messages with MP3 files"
    kFilterMultimedia = 4,         // "Multimedia attachments"
    kFilterMayHaveFiles = 5,       // "Messages that may have files"
    kFilterNew = 6,                // "New messages"
    kFilterDecoded = 7,            // "Messages with decoded files"
    kFilterPictures = 8,           // "Pictures and multimedia files"
    kFilterSound = 9,              // "Sound files"
    kFilterNewWithBodies = 10,     // "New messages with bodies"
    kFilterNewMp3 = 11,            // "New messages with MP3 files"
    kFilterPostedAndReplies = 12,  // "Messages you posted and replies"
    kFilterNzb = 13,               // "Messages with NZB files"
    kFilterEpub = 14,              // "E-book (epub) files"
};

// A condition of a filter.
constexpr int32_t kFilterEither = 0;  // no condition
constexpr int32_t kFilterYes = 1;
constexpr int32_t kFilterNo = 2;

// Sort keys; 6 and 7 pass through from the file as the list's own orders.
constexpr int32_t kFilterSortReceived = 0;
constexpr int32_t kFilterSortSubject = 1;
constexpr int32_t kFilterSortAttachments = 2;
constexpr int32_t kFilterSortSize = 3;
constexpr int32_t kFilterSortSender = 4;
constexpr int32_t kFilterSortDate = 5;
constexpr int32_t kFilterSortKeep = 8;  // keep the list's current order

// File-type modes.
constexpr int32_t kFileTypesOnly = 0;    // only the listed types
constexpr int32_t kFileTypesAll = 1;     // every type
constexpr int32_t kFileTypesExcept = 2;  // all but the listed types

constexpr int kFilterNameSize = 50;  // 49 characters and the terminator
// A frame longer than this is damage.
constexpr int kFiltersFrameLimit = 1000000;

struct DisplayFilter
{
    DisplayFilter();
    ~DisplayFilter();
    DisplayFilter(const DisplayFilter&) = delete;
    DisplayFilter& operator=(const DisplayFilter&) = delete;

    // Every field to its default (the compiled expression and texts dropped);
    // the changed mark stays.
    void Init();
    // Every setting of source except name, type, bar position and changed
    // mark; the texts are copied and a fresh expression compiled.
    void CopyFrom(const DisplayFilter& source);
    // Drops the expression text, the compiled expression and the file types.
    void Free();
    // The TIO record list of the filter (tags 10-35, then the end byte).
    std::vector<unsigned char> Write() const;
    // Fills the filter from a record of length bytes: 1, or 0 when the record
    // fails validation (the filter then keeps its defaults). Conversions of
    // older files apply while the configuration's tag 426 is clear.
    int Read(const unsigned char* record, int length);
    // Compiles the subject expression when subject match is on and there is
    // one; the parse result (kSearchExprOk when nothing was compiled).
    int CompileExpression();

    char name[kFilterNameSize] = {};
    int32_t sortKey = kFilterSortKeep;
    int32_t ascending = 1;
    uint32_t subjectMatch = 0;
    std::string subjectExpression;         // empty: none
    std::unique_ptr<SearchExpr> compiled;  // from subjectExpression, or null
    int32_t threaded = 1;
    int32_t removeNoiseWords = 0;
    int32_t underscoresToBlanks = 0;
    uint8_t showLonePar = 1;
    uint8_t showSingleRar = 1;
    int32_t fileNameInSubject = kFilterEither;
    int32_t bodyDownloaded = kFilterEither;
    int32_t decodedFile = kFilterEither;
    int32_t read = kFilterEither;
    int32_t isNew = kFilterEither;
    int32_t allPartsAvailable = kFilterEither;
    int32_t taggedOrQueued = kFilterEither;
    int32_t launched = kFilterEither;
    int32_t postedOrReplies = kFilterEither;
    int32_t type = kFilterUser;
    std::string fileTypes;  // blank-separated ("JPG GIF MP3"); empty: none
    int32_t fileTypeMode = kFileTypesAll;
    int32_t minimumLines = 0;  // 0: none
    int32_t maximumLines = 0;  // 0: none
    int32_t maximumAgeDays = 0;
    int32_t barPosition = 0;  // index in the filter bar's drop-down list
    int32_t changed = 0;      // set by the list dialog; not stored
};

using DisplayFilterPtr = std::shared_ptr<DisplayFilter>;

// A filter with the defaults.
DisplayFilterPtr MakeDisplayFilter();

// ---- The program's list -------------------------------------------------------

// The list in order.
const std::vector<DisplayFilterPtr>& GetDisplayFilters();
// Inserts filter (built-ins after the last built-in, user filters by name)
// and returns its zero-based position.
int InsertDisplayFilter(DisplayFilterPtr filter);
// Unlinks filter; nothing when it is not in the list. Holders keep it.
void RemoveDisplayFilter(const DisplayFilter* filter);
// True while filter is in the list.
bool IsDisplayFilterListed(const DisplayFilter* filter);
// Removes every built-in filter and inserts a fresh set of the fourteen; the
// position of the last insertion.
int CreateBuiltinFilters();
// Inserts the filters of types 12, 9, 8 and 14 where the list has none.
void AddMissingBuiltinFilters();
// Inserts filter unless the list holds one of its type.
void AddBuiltinFilterIfMissing(DisplayFilterPtr filter);
// The filter of that name (any case); else the first of type 1, making the
// built-in set when there is none; else the head. Never null.
DisplayFilterPtr FindDisplayFilter(const char* name);
// The first filter of type; else types 8 and 9 the first of type 5, others
// the first of type 1; making the built-in set when needed. Never null.
DisplayFilterPtr FindDisplayFilterByType(int type);
// Empties the list (holders keep theirs).
void FreeDisplayFilters();

// ---- "Filters.dat" ------------------------------------------------------------------

// "Filters.dat" in the data folder.
std::string GetFiltersFilePath();
// Builds the list at start-up. A missing file gives the built-in set. A
// damaged file is set aside as "Filters.bad", the filters read before the
// damage stay, the built-ins are made again and a sound file is written.
void LoadFiltersFile();
// Writes the whole list through a temporary file renamed over the old one.
// Nothing in the configuration's no-write mode (true). False when the file
// could not be written: "Unable to create file: <path>" is logged and the
// old file stays as it was.
bool SaveFiltersFile();

// ---- Groups and the message list's current filter ------------------------------------

// The filter a group remembers: by its type, or by its name when the type is 0.
DisplayFilterPtr FindGroupDisplayFilter(const igclass& group);
// Makes filter the group's: its type (tag 45) and name (tag 46); unless its
// sort key is 8 also the group's sort order, direction and threading (tags
// 41, 47, 48). Marks the group changed and commits it.
void SetGroupDisplayFilter(igclass* group, const DisplayFilter& filter);

// The message list's current filter (null before the list chose one). The
// holder keeps it alive even when the list dialog removes it.
void SetCurrentDisplayFilter(DisplayFilterPtr filter);
const DisplayFilterPtr& GetCurrentDisplayFilter();
// The subject display rule over the current filter (a SubjectDisplayRule for
// SetSubjectDisplayRule, storage/MdList.h): FormatSubject when there is one.
void FormatSubjectByCurrentFilter(char* subject);

// ---- Testing one message --------------------------------------------------------------

// What the message list adds to the filter test. The defaults are a list
// with none of these parts: nothing unavailable, nothing downloading, no own
// steps.
class DisplayFilterListSteps
{
public:
    virtual ~DisplayFilterListSteps() = default;
    // True when the check of a header-only message against the server's
    // article ranges removed md from the group (the result is then -1).
    virtual bool RemovedAsUnavailable(Md* md)
    {
        (void)md;
        return false;
    }
    // True while md is in a pending download.
    virtual bool IsDownloading(const Md* md)
    {
        (void)md;
        return false;
    }
    // The list's own steps after the subject expression: its header-search
    // filter and its keep date. 1 go on, 0 hide, -1 remove.
    virtual int OwnSteps(Md* md)
    {
        (void)md;
        return 1;
    }
};

// 1 show, 0 hide, -1 drop md from the view (kMdFilterShow, kMdFilterHide,
// kMdFilterRemove of storage/MdListWindow.h). steps may be null.
int TestDisplayFilter(const DisplayFilter& filter, Md* md, DisplayFilterListSteps* steps);
// Whether a file name passes the filter's file types and mode.
bool MatchFileType(const DisplayFilter& filter, const char* name);
// The subject clean-up of the filter, in place: with remove noise words set,
// leading characters up to blank and one leading "Re:" go.
void FormatSubject(const DisplayFilter& filter, char* subject);
