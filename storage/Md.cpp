// Filling a descriptor from its record and editing its row text.
//
// The row text is five fields separated by tabs: Subject, size, lines, From,
// date. A TAB, CR or LF inside a Subject, From or newsgroup name would shift
// every later column (and SetCountField's edit), so those become blanks.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CharClass.h"
#include "core/Dates.h"
#include "core/IgBase.h"
#include "core/NumberFormat.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "storage/Md.h"
#include "storage/MdBatchLoad.h"
#include "storage/MdCounters.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

namespace {

// Room the row text keeps beyond Subject and From for the size, lines and date fields.
constexpr int kRowSpare = 70;
// Empty entries use up this count too, so it bounds the scan of the name list as well as
// savedFiles.
constexpr int kMaxSavedEntries = 50;
// A date past the year 9999 (or not a number) is shown as no date: the field stays short.
constexpr double kLatestDate = 315537897600.0;

// With a list the block belongs to that list. Without one it comes from memalloc and the
// descriptor owns it, which is why the code below passes old texts to memfree only when list is
// null.
char* AllocText(MdList* list, size_t n, const char* type)
{
    g_mdStats.textBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
    return list != nullptr ? list->AllocText(n) : static_cast<char*>(memalloc(n, type));
}

// Each separator is replaced by one blank, so the text keeps its length and can be edited in
// place.
void BlankSeparators(char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text == '\t' || *text == '\r' || *text == '\n')
            *text = ' ';
    }
}

// The start and length of field n (0-based) of a row text.
bool FindField(const char* row, int n, const char** start, size_t* length)
{
    if (row == nullptr)
        return false;
    // Field n starts after the nth tab, so an empty field still succeeds, with length 0. In a row
    // of "a", tab, tab, "5", field 1 is empty, field 2 is "5" and field 3 is missing.
    const char* p = row;
    for (int i = 0; i < n; ++i) {
        p = std::strchr(p, '\t');
        if (p == nullptr)
            return false;
        ++p;
    }
    *start = p;
    *length = std::strcspn(p, "\t");
    return true;
}

void FormatRowDate(double date, char* out)
{
    // The range test is negated so that a NaN, for which both comparisons are false, ends up as 0
    // too.
    if (!(date > 0 && date < kLatestDate))
        date = 0;
    FormatDate(out, "%Z", date);
}

// An estimate from the line count alone: 1000 lines give 130000 with yEnc and 45000 without.
int64_t SizeFromLines(int64_t lines, bool yenc) { return lines * (yenc ? 130 : 45); }

// The word a saved-file entry offers as its file type: the text after the last
// dot, or, when that begins with a digit (a numbered volume), the text between
// the last two dots; the whole entry when it has no dot.
std::string FileTypeWord(const char* entry, size_t length)
{
    const std::string text(entry, length);
    const size_t last = text.rfind('.');
    if (last == std::string::npos)
        return text;
    std::string word = text.substr(last + 1);
    if (!word.empty() && IsDigitChar(word[0])) {
        // "set.r.001" gives "r", while "set.001" has no earlier dot and gives "set". A dot at
        // position 0 is handled apart because last - 1 would wrap round and the search would find
        // the same dot again; ".001" gives an empty word, which AddFileType ignores.
        const size_t before = last == 0 ? std::string::npos : text.rfind('.', last - 1);
        const size_t from = before == std::string::npos ? 0 : before + 1;
        word = text.substr(from, last - from);
    }
    return word;
}

}  // namespace

namespace {

template <class Alloc>
char* CopyTextWith(Alloc& alloc, const char* text, const char* type)
{
    const size_t n = std::strlen(text);
    char* copy = alloc(n + 1, type);
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Fills md from the current record of src (a base or a record image); texts
// come from alloc.
template <class Source, class Alloc>
int FillDescriptor(Md& md, Source& src, int32_t address, IgBase* group, Alloc alloc)
{
    // In a search-result group the second column holds the newsgroup name instead of the size. The
    // list flag records this, so that SetCountField later leaves that column alone.
    const bool searchResults = group != nullptr && group->kind == kIgTextResults;
    if (searchResults)
        md.listFlags |= kMdNewsgroupField;
    else
        md.listFlags &= ~kMdNewsgroupField;

    md.record = address;
    md.accNum = src.GetAccNum(0);
    md.date = src.GetDate();
    int partNumber = 0;
    int partTotal = 0;
    src.GetPartCount(&partNumber, &partTotal);
    md.recordPartsPresent = static_cast<uint16_t>(partNumber);
    md.recordParts = static_cast<uint16_t>(partTotal);

    char subject[kMbSubjectSize];
    char from[kMbFromSize];
    src.GetSubject(subject, sizeof subject);
    if (src.GetKind() == kMbKindOutbox)
        src.GetOutboxText(from, sizeof from);
    else
        src.GetFrom(from, sizeof from);
    BlankSeparators(subject);
    BlankSeparators(from);

    char messageIdText[4096];
    src.GetString(kMbTagMessageId, messageIdText, sizeof messageIdText);
    md.SetMessageId(messageIdText);
    const int idLength = static_cast<int>(std::strlen(messageIdText));
    // Raises the shared maximum without a lock. A failed exchange reloads longest, so the loop
    // ends as soon as another thread has stored a value at least as large.
    int longest = g_mdStats.longestMessageId.load(std::memory_order_relaxed);
    while (idLength > longest && !g_mdStats.longestMessageId.compare_exchange_weak(longest, idLength))
        ;

    char text[kMbReferencesSize];
    src.GetString(kMbTagSubFolder, text, kMbPathSize);
    // These must be freed before the pointers are overwritten below. The text buffer serves both
    // fields in turn, so the subfolder is copied out before the references are read into it.
    if (md.list == nullptr) {
        memfree(md.subFolder);
        memfree(md.references);
    }
    md.subFolder = text[0] != '\0' ? CopyTextWith(alloc, text, "MbFolder") : nullptr;
    int32_t value = 0;
    md.tag21 = src.GetInt(kMbTagTag21, &value) ? static_cast<uint8_t>(value) : kMdTag21Unset;
    src.GetReferences(text, sizeof text);
    md.references = text[0] != '\0' ? CopyTextWith(alloc, text, "ref") : nullptr;
    md.newsgroup = src.GetGroupNumber();
    md.flags = src.GetFlags();
    md.lines = src.GetLines();
    md.articleNumber = src.GetArticleNumber();
    char newsgroupName[kMbNewsgroupSize] = {};
    if (searchResults) {
        src.GetNewsgroupName(newsgroupName, sizeof newsgroupName);
        BlankSeparators(newsgroupName);
    }

    md.totalLines = src.GetTotalLines();
    const bool yencSubject = MentionsYenc(subject);
    // The estimate uses the total lines and accepts a yEnc mention in From as well. The size
    // column further down uses md.lines and looks at the Subject only, so the two numbers can
    // differ for one message.
    md.estimatedSize = static_cast<double>(SizeFromLines(md.totalLines, yencSubject || MentionsYenc(from)));

    // Saved files: "|a|b|" or the older "a,b".
    md.savedFiles = 0;
    std::memset(md.fileTypes, 0, sizeof md.fileTypes);
    const int namesLength = src.GetFieldLength(kMbTagFileNames);
    if (namesLength > 1) {
        std::string names(static_cast<size_t>(namesLength) + 1, '\0');
        src.GetString(kMbTagFileNames, names.data(), namesLength + 1);
        const char separator = names[0] == '|' ? '|' : ',';
        // Skips the leading bar so that it does not yield an empty first entry. "|a.rar|b.r00|"
        // gives "a.rar" and "b.r00", then p stands on the terminator and the loop ends. In
        // "a.rar,b.r00" the last entry has no separator after it and the break ends the loop.
        const char* p = names.c_str() + (names[0] == '|' ? 1 : 0);
        for (int examined = 0; *p != '\0' && examined < kMaxSavedEntries; ++examined) {
            const char* end = std::strchr(p, separator);
            const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            if (length > 0) {
                ++md.savedFiles;
                md.AddFileType(FileTypeWord(p, length).c_str());
            }
            if (end == nullptr)
                break;
            p = end + 1;
        }
    }
    // The flag is made to agree with the entries just counted, whatever the record's own flags
    // said.
    if (md.savedFiles > 0)
        md.flags |= kMbSavedFiles;
    else
        md.flags &= ~kMbSavedFiles;

    // Row text: the five fields joined by tabs, cut at the room (as printf
    // would cut it).
    char sizeField[32] = "";
    // to_chars writes no terminator, so one byte of the buffer is held back for it. For search
    // results the field stays empty.
    if (!searchResults)
        *std::to_chars(sizeField, sizeField + sizeof sizeField - 1, SizeFromLines(md.lines, yencSubject)).ptr = '\0';
    char linesField[16] = "";
    if (md.lines > 0)
        *std::to_chars(linesField, linesField + sizeof linesField - 1, md.lines).ptr = '\0';
    char dateField[64];
    FormatRowDate(md.date, dateField);
    const size_t subjectLength = std::strlen(subject);
    const size_t fromLength = std::strlen(from);
    const char* second = searchResults ? newsgroupName : sizeField;
    const size_t secondLength = std::strlen(second);
    // The size, lines and date fields and the four tabs share kRowSpare. A newsgroup name can be
    // longer than that, so its length is added. The final 1 is for the terminator, and
    // SetCountField relies on this same sum.
    const size_t room = subjectLength + fromLength + kRowSpare + (searchResults ? secondLength : 0) + 1;
    char* row = alloc(room, "mdtext");
    char* at = row;
    char* const last = row + room - 1;
    auto put = [&](const char* text, size_t n) {
        // Limits each copy to the bytes left before last, which stays reserved for the terminator.
        // Once the row is full, later calls copy nothing.
        n = std::min(n, static_cast<size_t>(last - at));
        std::memcpy(at, text, n);
        at += n;
    };
    put(subject, subjectLength);
    put("\t", 1);
    put(second, secondLength);
    put("\t", 1);
    put(linesField, std::strlen(linesField));
    put("\t", 1);
    put(from, fromLength);
    put("\t", 1);
    put(dateField, std::strlen(dateField));
    *at = '\0';
    // Only rowText is replaced here. A multipart row made earlier keeps its old content until
    // FormatMultipart runs again.
    if (md.list == nullptr)
        memfree(md.rowText);
    md.rowText = row;
    return 1;
}

}  // namespace

int Md::Load(MsgBase* base, int32_t address, IgBase* group)
{
    if (address <= 0 || base == nullptr)
        return 0;
    // ReadRecord makes this the base's current record, which FillDescriptor then reads field by
    // field. On failure only record is reset and the other fields keep their former values; a bad
    // address or a null base, rejected above, changes nothing at all.
    if (!base->ReadRecord(address)) {
        record = 0;
        return 0;
    }
    MdList* owner = list;
    return FillDescriptor(*this, *base, address, group,
                          [owner](size_t n, const char* type) { return AllocText(owner, n, type); });
}

void Md::LoadImage(const MbRecordImage& image, IgBase* group, MdTextScratch* scratch)
{
    // Texts go to scratch even when the descriptor has a list, so the byte count that AllocText
    // would keep is kept here. A descriptor without a list must not be filled again while it still
    // points to scratch blocks, because FillDescriptor would pass them to memfree.
    FillDescriptor(*this, image, image.address, group, [scratch](size_t n, const char*) {
        g_mdStats.textBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
        return scratch->Alloc(n);
    });
}

// Subject and From are taken back out of rowText, so the descriptor must be loaded first, and
// setParts must be set before the call because it is written into the text.
void Md::FormatMultipart()
{
    char subject[kMdSubjectSize];
    GetSubject(subject, true);
    size_t n = std::strlen(subject);
    while (n > 0 && subject[n - 1] == ' ')
        subject[--n] = '\0';
    char from[kMbFromSize];
    GetFrom(from, sizeof from);
    char dateField[64];
    FormatRowDate(date, dateField);
    // The 24 extra characters cover the suffix: setParts has 16 bits, so the longest is " (65535
    // parts)" with 14. snprintf cuts whatever would still not fit.
    const size_t room = n + std::strlen(from) + kRowSpare + 24;
    char* row = AllocText(list, room, "mdtext");
    std::snprintf(row, room, "%s (%d parts)\t%lld\t%d\t%s\t%s", subject, setParts,
                  static_cast<long long>(SizeFromLines(lines, MentionsYenc(subject))), lines, from, dateField);
    if (list == nullptr)
        memfree(mpRowText);
    mpRowText = row;
}

char* Md::GetSubject(char* buffer, bool format) const
{
    buffer[0] = '\0';
    const char* start = nullptr;
    size_t length = 0;
    if (FindField(rowText, 0, &start, &length)) {
        // No size is passed in, so buffer must have room for kMdSubjectSize characters. A longer
        // field is cut to leave the terminator its place.
        if (length > kMdSubjectSize - 1)
            length = kMdSubjectSize - 1;
        std::memcpy(buffer, start, length);
        buffer[length] = '\0';
    }
    // The rule edits buffer in place and the row text stays as it is. With no rule set, the plain
    // field is returned; with no row text, the rule gets an empty string.
    SubjectDisplayRule rule = GetSubjectDisplayRule();
    if (format && rule != nullptr)
        rule(buffer);
    return buffer;
}

char* Md::GetFrom(char* buffer, int size) const
{
    // With no room even for a terminator, buffer is returned untouched.
    if (size < 1)
        return buffer;
    buffer[0] = '\0';
    const char* start = nullptr;
    size_t length = 0;
    if (FindField(rowText, 3, &start, &length)) {
        if (length > static_cast<size_t>(size - 1))
            length = static_cast<size_t>(size - 1);
        std::memcpy(buffer, start, length);
        buffer[length] = '\0';
    }
    return buffer;
}

void Md::SetCountField(int n)
{
    savedFiles = static_cast<uint16_t>(n);
    // The count above is stored even when there is no row to edit or its second column is a
    // newsgroup name.
    if ((listFlags & kMdNewsgroupField) != 0 || rowText == nullptr)
        return;
    const char* subjectStart = nullptr;
    const char* sizeStart = nullptr;
    const char* fromStart = nullptr;
    size_t subjectLength = 0;
    size_t sizeLength = 0;
    size_t fromLength = 0;
    if (!FindField(rowText, 0, &subjectStart, &subjectLength) || !FindField(rowText, 1, &sizeStart, &sizeLength))
        return;
    // The row was allocated with kRowSpare characters beyond Subject and From;
    // the edit stays inside that room whatever the number.
    if (!FindField(rowText, 3, &fromStart, &fromLength))
        fromLength = 0;
    // One less than the room FillDescriptor allocated, which leaves the byte for the terminator.
    // If From cannot be found, counting it as 0 only makes the limit stricter.
    const size_t room = subjectLength + fromLength + kRowSpare;
    // Built in a separate string because the tail is read from the row being overwritten. With n =
    // 3, a row of "Sub", "450", "10", "Joe" and a date keeps "Sub" and its tab, gets "3" in place
    // of "450", and continues from the tab before "10".
    std::string edited(rowText, subjectLength + 1);
    edited += std::to_string(n);
    edited += sizeStart + sizeLength;
    if (edited.size() > room)
        edited.resize(room);
    std::memcpy(rowText, edited.c_str(), edited.size() + 1);
}

void Md::SetMessageId(const char* text)
{
    CopyString(messageId, text != nullptr ? text : "", kMdMessageIdSize);
    // The checksum covers the kept text, so two long IDs that differ only after the cut get the
    // same value.
    messageIdCrc = Crc32Text(messageId, static_cast<int>(std::strlen(messageId)));
}

void Md::AddFileType(const char* word)
{
    if (word == nullptr || word[0] == '\0')
        return;
    const size_t wordLength = std::strlen(word);
    const size_t used = std::strlen(fileTypes);
    // Already there, compared ignoring case word by word.
    for (const char* p = fileTypes; *p != '\0';) {
        // Lengths are compared first, so "r0" does not match "r00", while "RAR" matches "rar".
        const size_t length = std::strcspn(p, " ");
        if (length == wordLength) {
            bool same = true;
            for (size_t i = 0; i < length && same; ++i)
                same = FoldUpper(p[i]) == FoldUpper(word[i]);
            if (same)
                return;
        }
        p += length;
        while (*p == ' ')
            ++p;
    }
    // Counts the joining blank: "rar" plus "r00" needs 3 + 1 + 3 = 7 characters. A word that would
    // pass 21 is dropped whole, and a shorter one may still be added later.
    const size_t needed = used + (used > 0 ? 1 : 0) + wordLength;
    if (needed > kMdFileTypesSize - 1)
        return;
    if (used > 0)
        fileTypes[used] = ' ';
    // The extra byte copies the word's own terminator, which ends the longer list.
    std::memcpy(fileTypes + used + (used > 0 ? 1 : 0), word, wordLength + 1);
}
