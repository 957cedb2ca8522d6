/*
 * Holds the message list's display filters: their settings, their stored form as tagged records
 * (Write and Read), and the list g_filters that shares them. The list keeps built-in filters first
 * and user filters after them, ordered by name as they are inserted. Lookups fall back to another
 * filter and create the built-ins when needed, so they always return one. A group stores just the
 * type and name of its filter, which FindGroupDisplayFilter resolves against the list at each
 * call.
 */
#include "msglist/DisplayFilter.h"

#include <cstring>

#include "core/CharClass.h"
#include "core/IgBase.h"
#include "core/SearchExpr.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"

namespace {

// The record's highest tag, for validation.
constexpr int kFilterHighestTag = 60;

// The values a tag takes when the record lacks it.
int32_t GetInt(const unsigned char* record, int tag, int32_t absent)
{
    int32_t value = 0;
    // The fallback applies only to a missing tag; a stored 0 is returned as 0.
    return TioGetInt(record, tag, &value) != nullptr ? value : absent;
}

std::string GetText(const unsigned char* record, int tag)
{
    const int length = TioValueLength(record, tag);
    if (length <= 0)
        return std::string();
    // One byte more than the stored length leaves room for a terminator. The text is then cut at
    // its first zero byte, so size() counts characters only.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    TioGetString(record, tag, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool ContainsNoCase(const std::string& text, const char* word)
{
    const size_t n = std::strlen(word);
    // A word longer than the text never enters the loop and is not found. The match may start
    // anywhere, so "NZB" is also found inside a longer word.
    for (size_t i = 0; i + n <= text.size(); ++i) {
        size_t k = 0;
        while (k < n && FoldUpper(text[i + k]) == FoldUpper(word[k]))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

}  // namespace

DisplayFilter::DisplayFilter() = default;
DisplayFilter::~DisplayFilter() = default;

void DisplayFilter::Init()
{
    // The changed mark comes through the reset with its old value, while the other settings return
    // to their starting values.
    const int32_t keptChanged = changed;
    Free();
    name[0] = '\0';
    sortKey = kFilterSortKeep;
    ascending = 1;
    subjectMatch = 0;
    threaded = 1;
    removeNoiseWords = 0;
    underscoresToBlanks = 0;
    showLonePar = 1;
    showSingleRar = 1;
    fileNameInSubject = bodyDownloaded = decodedFile = read = isNew = kFilterEither;
    allPartsAvailable = taggedOrQueued = launched = postedOrReplies = kFilterEither;
    type = kFilterUser;
    fileTypeMode = kFileTypesAll;
    minimumLines = maximumLines = maximumAgeDays = 0;
    barPosition = 0;
    changed = keptChanged;
}

// Drops the texts and the compiled expression only; the numeric settings keep their values until
// Init or CopyFrom sets them.
void DisplayFilter::Free()
{
    subjectExpression.clear();
    compiled.reset();
    fileTypes.clear();
}

// Copies the settings but not name, type, barPosition or changed, so the target keeps its identity
// in the list. The test for self-copy is needed because Free would clear the texts about to be
// copied. The expression is parsed anew, as each filter owns its compiled form.
void DisplayFilter::CopyFrom(const DisplayFilter& source)
{
    if (&source == this)
        return;
    Free();
    sortKey = source.sortKey;
    ascending = source.ascending;
    subjectMatch = source.subjectMatch;
    subjectExpression = source.subjectExpression;
    threaded = source.threaded;
    removeNoiseWords = source.removeNoiseWords;
    underscoresToBlanks = source.underscoresToBlanks;
    showLonePar = source.showLonePar;
    showSingleRar = source.showSingleRar;
    fileNameInSubject = source.fileNameInSubject;
    bodyDownloaded = source.bodyDownloaded;
    decodedFile = source.decodedFile;
    read = source.read;
    isNew = source.isNew;
    allPartsAvailable = source.allPartsAvailable;
    taggedOrQueued = source.taggedOrQueued;
    launched = source.launched;
    postedOrReplies = source.postedOrReplies;
    fileTypes = source.fileTypes;
    fileTypeMode = source.fileTypeMode;
    minimumLines = source.minimumLines;
    maximumLines = source.maximumLines;
    maximumAgeDays = source.maximumAgeDays;
    (void)CompileExpression();
}

// Must be called after each change to subjectMatch or subjectExpression. The old compiled form
// goes first, so a parse error leaves none rather than an outdated one. An expression that is
// empty or switched off counts as success, also with compiled null.
int DisplayFilter::CompileExpression()
{
    compiled.reset();
    if (subjectMatch == 0 || subjectExpression.empty())
        return kSearchExprOk;
    auto expression = std::make_unique<SearchExpr>();
    const int result = expression->Parse(subjectExpression.c_str());
    if (result == kSearchExprOk)
        compiled = std::move(expression);
    return result;
}

std::vector<unsigned char> DisplayFilter::Write() const
{
    // Every text of the record with room for the tags, lengths and integers.
    std::vector<unsigned char> record(std::strlen(name) + subjectExpression.size() + fileTypes.size() + 256);
    // Read finds values by tag number, not by position. A new setting needs a tag here and in
    // Read, no higher than kFilterHighestTag. barPosition and changed are not stored.
    unsigned char* p = record.data();
    p = TioPutString(p, 10, name);
    p = TioPutInt(p, 11, type);
    p = TioPutInt(p, 12, sortKey);
    p = TioPutInt(p, 13, ascending);
    p = TioPutInt(p, 14, static_cast<int32_t>(subjectMatch));
    p = TioPutInt(p, 16, threaded);
    p = TioPutInt(p, 29, removeNoiseWords);
    p = TioPutInt(p, 30, underscoresToBlanks);
    p = TioPutInt(p, 24, minimumLines);
    p = TioPutInt(p, 25, maximumLines);
    p = TioPutInt(p, 28, maximumAgeDays);
    p = TioPutString(p, 15, subjectExpression.c_str());
    // An empty list is left out of the record; GetText returns an empty text for a missing tag, so
    // it reads back the same.
    if (!fileTypes.empty())
        p = TioPutString(p, 22, fileTypes.c_str());
    p = TioPutInt(p, 17, fileNameInSubject);
    p = TioPutInt(p, 18, bodyDownloaded);
    p = TioPutInt(p, 19, decodedFile);
    p = TioPutInt(p, 26, allPartsAvailable);
    p = TioPutBool(p, 34, showLonePar != 0);
    p = TioPutBool(p, 35, showSingleRar != 0);
    p = TioPutInt(p, 20, read);
    p = TioPutInt(p, 31, taggedOrQueued);
    p = TioPutInt(p, 32, launched);
    p = TioPutInt(p, 33, postedOrReplies);
    p = TioPutInt(p, 21, isNew);
    p = TioPutInt(p, 23, fileTypeMode);
    p = TioPutEnd(p);
    // Cuts the buffer to the bytes written, so the vector's size is the length to pass to Read.
    record.resize(static_cast<size_t>(p - record.data()));
    return record;
}

int DisplayFilter::Read(const unsigned char* record, int length)
{
    // The record is validated before any field is touched, so a rejected one returns 0 and leaves
    // the filter as it was.
    if (record == nullptr || length <= 0 || TioValidate(record, kFilterHighestTag, length, length) != kTioValid)
        return 0;
    TioGetStringN(record, 10, name, kFilterNameSize);
    type = GetInt(record, 11, 0);
    sortKey = GetInt(record, 12, 0);
    ascending = GetInt(record, 13, 0);
    subjectMatch = static_cast<uint32_t>(GetInt(record, 14, 0));
    threaded = GetInt(record, 16, 0);
    fileNameInSubject = GetInt(record, 17, 0);
    bodyDownloaded = GetInt(record, 18, 0);
    decodedFile = GetInt(record, 19, 0);
    read = GetInt(record, 20, 0);
    isNew = GetInt(record, 21, 0);
    fileTypeMode = GetInt(record, 23, kFileTypesAll);
    minimumLines = GetInt(record, 24, 0);
    maximumLines = GetInt(record, 25, 0);
    allPartsAvailable = GetInt(record, 26, 0);
    maximumAgeDays = GetInt(record, 28, 0);
    // Records without tags 29 and 30 get both clean-ups switched on, whereas Init switches them
    // off.
    removeNoiseWords = GetInt(record, 29, 1);
    underscoresToBlanks = GetInt(record, 30, 1);
    taggedOrQueued = GetInt(record, 31, 0);
    launched = GetInt(record, 32, 0);
    postedOrReplies = GetInt(record, 33, 0);
    // Any nonzero value becomes 1, matching Write, which stores these two as booleans.
    showLonePar = GetInt(record, 34, 1) != 0 ? 1 : 0;
    showSingleRar = GetInt(record, 35, 1) != 0 ? 1 : 0;
    // An empty text is no text: the writer stores "none" as an empty
    // expression, and an empty expression would match no subject at all.
    fileTypes = GetText(record, 22);
    subjectExpression = GetText(record, 15);

    // The flag is only read here, so every filter read while it is 0 is converted. A record with
    // sortKey 5 and threaded 0 becomes threaded, and the types "MP3" become "MP3 NZB"; an empty
    // type list stays empty.
    if (cfg.filterFilesConverted == 0) {
        // Older files stored unthreaded views of orders that are now threaded,
        // and file-type lists from before .nzb files were shown.
        if (threaded == 0 && (sortKey == 0 || sortKey == 1 || sortKey == 5 || sortKey == 6)) {
            threaded = 1;
            cfg.MarkChanged();
        }
        if (!fileTypes.empty() && !ContainsNoCase(fileTypes, "NZB"))
            fileTypes += " NZB";
    }
    // A parse error is not reported here: the editor shows it when the
    // expression is edited, and an uncompiled expression hides nothing.
    (void)CompileExpression();
    return 1;
}

DisplayFilterPtr MakeDisplayFilter() { return std::make_shared<DisplayFilter>(); }

// ---- The list --------------------------------------------------------------------

namespace {

std::vector<DisplayFilterPtr> g_filters;
// A reference of its own: the current filter stays alive after it is removed from g_filters or
// replaced there.
DisplayFilterPtr g_current;

const char* const kSoundTypes =
    "MP3 RA RAM RM WAV MIDI MID WMA MP2 SND SHN FLAC APE OGG VOB AU AIF ASF RAR PAR PAR2 REV "
    "LQT M3U MD5 QP2 M4A M4B MP4 MPC BIN CUE NFO NZB";
const char* const kMultimediaTypes =
    "MPEG MPG AVI MP4 MOV BIN RAM RM MPE VIV RAR PAR PAR2 REV M1V M2V M4V M2P QT ASF WM "
    "WMV MKV NFO SWF SVG BIN CUE VOB NZB MHT MPE MPC ISO IMG BUP IFO VOB DIVX TS MDF "
    "MDS 3GP FLV";
const char* const kPictureTypes =
    "JPG JPEG JPE JP GIF PNG MPEG MPG AVI MP4 MOV BIN RM RAM MPE VIV RAR PAR PAR2 REV NFO "
    "M1V M2V M4V M2P QT ASF WM WMA WMV IVF SWF SVG BIN CUE VOB NZB MHT MPC ISO IMG BUP "
    "IFO VOB TS MDF MDS FLV";

DisplayFilterPtr Builtin(int type, const char* name)
{
    // Settings not assigned here or by the calling helper keep DisplayFilter's member defaults;
    // Init is not run.
    DisplayFilterPtr filter = MakeDisplayFilter();
    filter->type = type;
    CopyString(filter->name, name, kFilterNameSize);
    return filter;
}

// Sort by subject, ascending, threaded, with both clean-up options.
DisplayFilterPtr SubjectView(int type, const char* name)
{
    DisplayFilterPtr filter = Builtin(type, name);
    filter->sortKey = kFilterSortSubject;
    filter->ascending = 1;
    filter->threaded = 1;
    filter->removeNoiseWords = 1;
    filter->underscoresToBlanks = 1;
    return filter;
}

// A subject view of messages naming files of the given types, all parts present.
DisplayFilterPtr FileView(int type, const char* name, const char* types, int minimumLines)
{
    DisplayFilterPtr filter = SubjectView(type, name);
    filter->fileNameInSubject = kFilterYes;
    filter->allPartsAvailable = kFilterYes;
    // Null types leave the list and its mode at their defaults, as for "Messages that may have
    // files". The mode is set only together with a list.
    if (types != nullptr) {
        filter->fileTypes = types;
        filter->fileTypeMode = kFileTypesOnly;
    }
    filter->minimumLines = minimumLines;
    return filter;
}

// The list's order, threaded, without clean-up.
DisplayFilterPtr ListOrderView(int type, const char* name)
{
    DisplayFilterPtr filter = Builtin(type, name);
    filter->sortKey = kFilterSortKeep;
    filter->ascending = 1;
    filter->threaded = 1;
    filter->removeNoiseWords = 0;
    filter->underscoresToBlanks = 0;
    return filter;
}

DisplayFilterPtr PostedFilter(bool subjectOrder)
{
    DisplayFilterPtr filter = Builtin(kFilterPostedAndReplies, "Messages you posted and replies");
    // CreateBuiltinFilters asks for subject order; AddMissingBuiltinFilters does not, and the sort
    // settings then stay at their defaults.
    if (subjectOrder) {
        filter->sortKey = kFilterSortSubject;
        filter->ascending = 1;
    }
    filter->threaded = 1;
    filter->postedOrReplies = kFilterYes;
    return filter;
}

DisplayFilterPtr SoundFilter() { return FileView(kFilterSound, "Sound files", kSoundTypes, 0); }
DisplayFilterPtr PicturesFilter()
{
    return FileView(kFilterPictures, "Pictures and multimedia files", kPictureTypes, 0);
}
DisplayFilterPtr EpubFilter() { return FileView(kFilterEpub, "E-book (epub) files", "EPUB", 0); }

DisplayFilterPtr FirstOfType(int type)
{
    // Many user filters can share kFilterUser, so a search by type identifies a filter only for
    // the built-in types.
    for (const DisplayFilterPtr& filter : g_filters)
        if (filter->type == type)
            return filter;
    return nullptr;
}

}  // namespace

const std::vector<DisplayFilterPtr>& GetDisplayFilters() { return g_filters; }

int InsertDisplayFilter(DisplayFilterPtr filter)
{
    // A built-in goes behind the built-ins already there, so they keep the order of insertion. A
    // user filter goes in by name, ignoring case: with 14 built-ins followed by "Alpha" and
    // "Gamma", "beta" lands at index 15. Of equal names the newest comes first. The returned index
    // holds until the next insertion before it or removal.
    size_t builtins = 0;
    while (builtins < g_filters.size() && g_filters[builtins]->type != kFilterUser)
        ++builtins;
    size_t at = builtins;
    if (filter->type == kFilterUser)
        while (at < g_filters.size() && CompareNoCase(g_filters[at]->name, filter->name) < 0)
            ++at;
    g_filters.insert(g_filters.begin() + static_cast<std::ptrdiff_t>(at), std::move(filter));
    return static_cast<int>(at);
}

void RemoveDisplayFilter(const DisplayFilter* filter)
{
    // Matches by address, not by name, and drops only the list's reference; other holders keep the
    // filter. A pointer not in the list is ignored.
    for (auto it = g_filters.begin(); it != g_filters.end(); ++it)
        if (it->get() == filter) {
            g_filters.erase(it);
            // Returns at once because erase has invalidated the iterator.
            return;
        }
}

bool IsDisplayFilterListed(const DisplayFilter* filter)
{
    // Only addresses are compared, the filter itself is not read, so null gives false.
    for (const DisplayFilterPtr& listed : g_filters)
        if (listed.get() == filter)
            return true;
    return false;
}

int CreateBuiltinFilters()
{
    // Old built-ins are replaced by new objects while user filters stay. A pointer kept from
    // before, such as g_current, then refers to a filter that is no longer listed.
    std::erase_if(g_filters, [](const DisplayFilterPtr& filter) { return filter->type != kFilterUser; });

    DisplayFilterPtr all = Builtin(kFilterAllMessages, "All messages");
    all->threaded = 1;
    DisplayFilterPtr jpg = FileView(kFilterJpg, "Messages with JPG files", "JPG JPEG JPE JP", 100);
    jpg->showLonePar = 1;
    DisplayFilterPtr newMp3 = FileView(kFilterNewMp3, "New messages with MP3 files", "MP3", 500);
    newMp3->isNew = kFilterYes;
    DisplayFilterPtr decoded = ListOrderView(kFilterDecoded, "Messages with decoded files");
    decoded->decodedFile = kFilterYes;
    DisplayFilterPtr fresh = ListOrderView(kFilterNew, "New messages");
    fresh->isNew = kFilterYes;
    DisplayFilterPtr bodies = ListOrderView(kFilterNewWithBodies, "New messages with bodies");
    bodies->read = kFilterNo;
    bodies->bodyDownloaded = kFilterYes;

    // The order here becomes the order in the list. The 14 filters take indexes 0 to 13, so the
    // function returns 13, the place of "New messages with bodies".
    const DisplayFilterPtr set[] = {
        all,
        PostedFilter(true),
        jpg,
        FileView(kFilterMp3, "Messages with MP3 files", "MP3", 500),
        newMp3,
        SoundFilter(),
        FileView(kFilterMultimedia, "Multimedia attachments", kMultimediaTypes, 0),
        PicturesFilter(),
        EpubFilter(),
        FileView(kFilterNzb, "Messages with NZB files", "NZB", 10),
        FileView(kFilterMayHaveFiles, "Messages that may have files", nullptr, 0),
        decoded,
        fresh,
        bodies,
    };
    int last = 0;
    for (const DisplayFilterPtr& filter : set)
        last = InsertDisplayFilter(filter);
    return last;
}

void AddBuiltinFilterIfMissing(DisplayFilterPtr filter)
{
    // A filter already present with this type is kept with its settings, and the new one is
    // dropped.
    if (FirstOfType(filter->type) == nullptr)
        InsertDisplayFilter(std::move(filter));
}

void AddMissingBuiltinFilters()
{
    // Only these four types are topped up. A filter added here goes behind the built-ins already
    // listed, not to its place in CreateBuiltinFilters.
    AddBuiltinFilterIfMissing(PostedFilter(false));
    AddBuiltinFilterIfMissing(SoundFilter());
    AddBuiltinFilterIfMissing(PicturesFilter());
    AddBuiltinFilterIfMissing(EpubFilter());
}

DisplayFilterPtr FindDisplayFilter(const char* name)
{
    // The type plays no part in the match, and built-ins come first, so a built-in wins over a
    // user filter of the same name. A null or unknown name goes on to "All messages".
    if (name != nullptr)
        for (const DisplayFilterPtr& filter : g_filters)
            if (CompareNoCase(filter->name, name) == 0)
                return filter;
    if (DisplayFilterPtr all = FirstOfType(kFilterAllMessages))
        return all;
    // Reached only when "All messages" is missing. This rebuilds the built-ins, so the list is not
    // empty at front() below.
    CreateBuiltinFilters();
    if (DisplayFilterPtr all = FirstOfType(kFilterAllMessages))
        return all;
    return g_filters.front();
}

DisplayFilterPtr FindDisplayFilterByType(int type)
{
    if (g_filters.empty())
        CreateBuiltinFilters();
    if (DisplayFilterPtr found = FirstOfType(type))
        return found;
    // Missing picture and sound filters fall back to the view of messages that may have files; any
    // other missing type falls back to "All messages".
    const int fallback = type == kFilterPictures || type == kFilterSound ? kFilterMayHaveFiles : kFilterAllMessages;
    if (DisplayFilterPtr found = FirstOfType(fallback))
        return found;
    CreateBuiltinFilters();
    if (DisplayFilterPtr all = FirstOfType(kFilterAllMessages))
        return all;
    return g_filters.front();
}

// g_current is not reset, so its filter lives on until SetCurrentDisplayFilter replaces it.
void FreeDisplayFilters() { g_filters.clear(); }

// ---- Groups and the current filter ----------------------------------------------------

DisplayFilterPtr FindGroupDisplayFilter(const igclass& group)
{
    // The type is enough to find a built-in; user filters share one type and need the name. If a
    // user filter was renamed or removed, the group gets "All messages".
    if (group.displayFilterType != kFilterUser)
        return FindDisplayFilterByType(group.displayFilterType);
    return FindDisplayFilter(group.displayFilterName);
}

void SetGroupDisplayFilter(igclass* group, const DisplayFilter& filter)
{
    if (group == nullptr)
        return;
    group->displayFilterType = filter.type;
    CopyString(group->displayFilterName, filter.name, sizeof group->displayFilterName);
    // A filter that keeps the list's order, such as "New messages", leaves the group's own sort
    // key, direction and threading untouched.
    if (filter.sortKey != kFilterSortKeep) {
        group->displayFilterKind = filter.sortKey;
        group->displayFilterOption13 = filter.ascending;
        group->displayFilterOption16 = filter.threaded;
    }
    group->changed.store(true);
    igCommit(group);
}

void SetCurrentDisplayFilter(DisplayFilterPtr filter) { g_current = std::move(filter); }

const DisplayFilterPtr& GetCurrentDisplayFilter() { return g_current; }

void FormatSubjectByCurrentFilter(char* subject)
{
    // Without a current filter the subject stays as it is.
    if (g_current)
        FormatSubject(*g_current, subject);
}
