// The test of one message descriptor against a display filter, and the
// file-type and subject rules it uses.
#include <cstring>
#include <string>

#include "core/CharClass.h"
#include "core/Dates.h"
#include "core/FileNames.h"
#include "core/SearchExpr.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "msglist/DisplayFilter.h"
#include "storage/Md.h"
#include "storage/MdListWindow.h"

namespace {

constexpr uint32_t kMsgNew = 0x1;
constexpr uint32_t kMsgHeaderOnly = 0x2;
constexpr uint32_t kMsgTagged = 0x4;
constexpr uint32_t kMsgQueued = 0x20;
constexpr uint32_t kMsgDownloading = 0x80;
constexpr uint32_t kMsgLaunched = 0x8000;

constexpr int kTypeSize = 400;      // the first type: 399 characters
constexpr int kTypeWordSize = 399;  // a word of the filter's types: 398 characters
constexpr double kSecondsPerDay = 86400.0;

// A tri-state condition on a yes-no fact: true when it hides the message.
bool Hides(int32_t condition, bool fact)
{
    // Either matches neither side, so it hides nothing. With Yes a false fact hides the message,
    // with No a true one does.
    return (condition == kFilterYes && !fact) || (condition == kFilterNo && fact);
}

// The first blank-separated word of text into out (size characters with the terminator).
void FirstWord(const char* text, char* out, int size)
{
    while (*text == ' ')
        ++text;
    int n = 0;
    // A word that does not fit is cut to size - 1 characters. Text of blanks only gives an empty
    // word, which TestDisplayFilter takes as the sign to use the file name's extension instead.
    while (text[n] != '\0' && text[n] != ' ' && n < size - 1) {
        out[n] = text[n];
        ++n;
    }
    out[n] = '\0';
}

bool IsOneOf(const char* type, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (CompareNoCase(type, word) == 0)
            return true;
    return false;
}

}  // namespace

bool MatchFileType(const DisplayFilter& filter, const char* name)
{
    // With every type allowed the name is not looked at, so a name without an extension passes
    // too.
    if (filter.fileTypeMode == kFileTypesAll)
        return true;
    char extension[kTypeSize];
    GetFileExtension(name, extension, sizeof extension, true);
    const char* p = filter.fileTypes.c_str();
    while (*p != '\0') {
        while (*p == ' ')
            ++p;
        if (*p == '\0')
            break;
        char word[kTypeWordSize];
        int n = 0;
        while (p[n] != '\0' && p[n] != ' ') {
            // Characters past the 398th are counted but not stored. The count must cover the whole
            // word, because p moves on by n and would otherwise take the rest of a long word for
            // another type.
            if (n < kTypeWordSize - 1)
                word[n] = p[n];
            ++n;
        }
        word[n < kTypeWordSize - 1 ? n : kTypeWordSize - 1] = '\0';
        p += n;
        char kind[kTypeWordSize];
        FileSetKind(word, kind, sizeof kind);
        // The first hit decides: it passes the name under kFileTypesOnly and rejects it under
        // kFileTypesExcept.
        if (CompareNoCase(extension, kind) == 0)
            return filter.fileTypeMode == kFileTypesOnly;
    }
    // No listed type matched. An empty list therefore rejects every name under kFileTypesOnly and
    // passes every name under kFileTypesExcept.
    return filter.fileTypeMode == kFileTypesExcept;
}

void FormatSubject(const DisplayFilter& filter, char* subject)
{
    if (filter.removeNoiseWords == 0 || subject == nullptr)
        return;
    const char* p = subject;
    // The cast matters where char is signed: accented characters would be negative, count as 32 or
    // less and be stripped.
    while (*p != '\0' && static_cast<unsigned char>(*p) <= 32)
        ++p;
    // The tests run left to right and stop at the terminator, so a one-character subject is not
    // read past its end. Only one prefix goes and the blank after it stays: "Re: Re: x" becomes "
    // Re: x".
    if (FoldUpper(p[0]) == 'R' && FoldUpper(p[1]) == 'E' && p[2] == ':')
        p += 3;
    // Source and target overlap, hence memmove. The extra byte carries the terminator along.
    if (p != subject)
        std::memmove(subject, p, std::strlen(p) + 1);
}

int TestDisplayFilter(const DisplayFilter& filter, Md* md, DisplayFilterListSteps* steps)
{
    DisplayFilterListSteps none;
    if (steps == nullptr)
        steps = &none;
    // This comes before any read of md, since a message taken out of the group must not be tested
    // further.
    if (steps->RemovedAsUnavailable(md))
        return kMdFilterRemove;

    const uint32_t flags = md->flags;
    const bool decoded = md->savedFiles > 0;
    if (Hides(filter.bodyDownloaded, (flags & kMsgHeaderOnly) == 0))
        return kMdFilterHide;
    if (Hides(filter.read, (flags & kMsgNew) == 0))
        return kMdFilterHide;
    if (Hides(filter.decodedFile, decoded))
        return kMdFilterHide;
    if (filter.taggedOrQueued != kFilterEither) {
        // The live download state is added to a local copy. The flags in md stay as they are.
        const uint32_t working = flags | (steps->IsDownloading(md) ? kMsgDownloading : 0);
        const bool pending = (working & (kMsgTagged | kMsgQueued | kMsgDownloading)) != 0;
        // Yes and No are not exact opposites. Yes wants a header-only message that is also
        // pending, No only wants nothing pending, so a tagged message that has its body is hidden
        // by both.
        if (filter.taggedOrQueued == kFilterYes && !((working & kMsgHeaderOnly) != 0 && pending))
            return kMdFilterHide;
        if (filter.taggedOrQueued == kFilterNo && pending)
            return kMdFilterHide;
    }
    if (Hides(filter.launched, (flags & kMsgLaunched) != 0))
        return kMdFilterHide;

    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    // The file name search and the subject expression below both work on the cleaned subject, not
    // on the stored one.
    FormatSubject(filter, subject);
    char fileName[kFileNameSize];
    int part = 0;
    int total = 0;
    const bool named = SubjectFileName(subject, fileName, &part, &total);
    char firstType[kTypeSize];
    FirstWord(md->fileTypes, firstType, sizeof firstType);
    if (firstType[0] == '\0')
        GetFileExtension(fileName, firstType, sizeof firstType, true);

    // This tests the same flag as the read condition above, the other way round. A filter with Yes
    // for both shows nothing.
    if (Hides(filter.isNew, (flags & kMsgNew) != 0))
        return kMdFilterHide;
    // Short posts are hidden unless they may be what a file set needs: one of
    // several parts, decoded files, an info or checksum file, or a member of
    // a RAR, PAR, split or transport-stream set.
    if (filter.minimumLines > 0 && md->lines < filter.minimumLines && total <= 1 && !decoded &&
        !IsOneOf(firstType, {"nfo", "sfv", "csv", "nzb"}) && !IsRarExtension(firstType) &&
        !IsParFileName(firstType, false) && !IsTsFileName(fileName) && !IsSplitFileName(fileName))
        return kMdFilterHide;
    // The limit itself still passes: with a maximum of 500, 500 lines are shown and 501 are
    // hidden.
    if (filter.maximumLines > 0 && md->lines > filter.maximumLines)
        return kMdFilterHide;
    // The product is a double number of seconds, so a large day count cannot overflow an integer.
    // 7 days gives 604800.
    if (filter.maximumAgeDays > 0 && md->date < GetLocalNow() - filter.maximumAgeDays * kSecondsPerDay)
        return kMdFilterHide;

    const int partTotal = md->setParts;
    // The file types are checked inside this block only, so they have no effect while the file
    // name condition is Either.
    if (filter.fileNameInSubject != kFilterEither) {
        const bool hasFiles = named || decoded || partTotal > 0;
        if (Hides(filter.fileNameInSubject, hasFiles))
            return kMdFilterHide;
        if (filter.fileTypeMode != kFileTypesAll && !filter.fileTypes.empty()) {
            if (md->fileTypes[0] != '\0') {
                bool any = false;
                const char* p = md->fileTypes;
                while (*p != '\0' && !any) {
                    while (*p == ' ')
                        ++p;
                    size_t n = 0;
                    while (p[n] != '\0' && p[n] != ' ')
                        ++n;
                    // MatchFileType wants a file name, so each stored type gets a dummy stem:
                    // "JPG" is tested as "A.JPG". One passing type is enough, so under
                    // kFileTypesExcept with "JPG" listed, a message holding "JPG MP3" is still
                    // shown.
                    if (n > 0)
                        any = MatchFileType(filter, ("A." + std::string(p, n)).c_str());
                    p += n;
                }
                if (!any)
                    return kMdFilterHide;
            } else if (named && !MatchFileType(filter, fileName)) {
                // Without stored types the name from the subject decides. A message with neither
                // gets past the type check.
                return kMdFilterHide;
            }
        }
    }
    if (filter.subjectMatch != 0 && filter.compiled != nullptr && !filter.compiled->FindText(subject))
        return kMdFilterHide;

    const int own = steps->OwnSteps(md);
    if (own != kMdFilterShow)
        return own;

    // A message that belongs to no set (partTotal 0) passes Yes and fails No. With 3 of 5 parts
    // present Yes hides it, unless its first type is nfo, and No shows it; with 5 of 5 it is the
    // reverse.
    if (filter.allPartsAvailable != kFilterEither) {
        if (partTotal == 0) {
            if (filter.allPartsAvailable == kFilterNo)
                return kMdFilterHide;
        } else if (filter.allPartsAvailable == kFilterYes) {
            if (md->setPartsPresent < partTotal && CompareNoCase(firstType, "nfo") != 0)
                return kMdFilterHide;
        } else if (md->setPartsPresent == partTotal) {
            return kMdFilterHide;
        }
    }
    return kMdFilterShow;
}
