// A group's "Project.tio": one TIO list of its settings and counters, read
// when the group lists are read or a lost group is rebuilt, and written whole
// through a temporary file whenever the group's changed mark is set.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/EventLog.h"
#include "core/Globals.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Scramble.h"
#include "core/StartupLog.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "core/memalloc.h"
#include "interest/GroupFiles.h"
#include "interest/igclass.h"

namespace {

// Largest "Project.tio" that loads.
constexpr int64_t kMaxProjectFileSize = 502984;
// Highest tag of the file.
constexpr int kHighestProjectTag = 100;
// Bits the newsgroup set holds before the numbers of tag 12 are set.
constexpr int kLoadedSetBits = 200000;
// Growth step passed to SetGrow when a number lies beyond the set's present size.
constexpr int kSetGrowth = 1000;
// The counter of newsgroup ids: no valid newsgroup number lies above it.
constexpr int kNewsgroupIdCounter = 0;

// Held for a whole igCommit, so two threads never write project files at the same time.
NamedLock g_commitLock{"igCommit"};

// Empty when the group has no folder; LoadProject takes that as a failed load.
std::string ProjectFilePath(const igclass& group)
{
    char folder[kPathSize];
    if (!group.GetFolder(folder, sizeof folder))
        return std::string();
    return std::string(folder) + "/Project.tio";
}

// The name that goes with a kind of results group whatever its file says, or null for kinds whose
// stored name counts.
const char* FixedName(int kind)
{
    switch (kind) {
    case kIgMp3Results: return "MP3 Files";
    case kIgNewsgroupResults: return "Newsgroup Search";
    case kIgTextResults: return "Text Message Search";
    default: return nullptr;
    }
}

// Reads a tag that may be missing. The value given for absent is thus the setting's default, and a
// stored 0 is kept apart from no value at all.
int32_t GetInt(const unsigned char* list, int tag, int32_t absent)
{
    int32_t value = 0;
    return TioGetInt(list, tag, &value) != nullptr ? value : absent;
}

void GetText(const unsigned char* list, int tag, char* out, int size, bool scrambled)
{
    // Emptied first, so a missing tag leaves an empty text and not what the buffer held before.
    out[0] = '\0';
    if (scrambled)
        getzenc(list, tag, out, size);
    else
        TioGetStringN(list, tag, out, size);
}

std::string GetOwnedText(const unsigned char* list, int tag, bool scrambled)
{
    // The list hands out an allocated copy that must go back through memfree. It is unscrambled in
    // place and copied to the result before that.
    char* text = getzmalloc(list, tag);
    if (text == nullptr)
        return std::string();
    if (scrambled)
        UnscrambleText(text);
    std::string result = text;
    memfree(text);
    return result;
}

}  // namespace

// Fills the group from its file and returns 1, or 0 when the folder, the size, the read or the
// list is not usable. The number and the home folder are set even when the load fails; no setting
// is touched before the whole list has been validated.
int igclass::LoadProject(int projectNumber, const char* home)
{
    number = projectNumber;
    if (home != nullptr && home[0] != '\0') {
        // The home folder is kept by the list files, not by "Project.tio".
        const bool wasChanged = changed.load();
        SetHomeFolder(home);
        // The mark is put back to its earlier state, so setting the folder does not by itself
        // cause the project file to be written again.
        changed = wasChanged;
    }
    const std::string path = ProjectFilePath(*this);
    if (path.empty())
        return 0;
    const int64_t size = GroupFileSize(path);
    // A negative size means there is no usable file; this returns quietly, while a file of the
    // wrong size is logged below.
    if (size < 0)
        return 0;
    if (size < 1 || size > kMaxProjectFileSize) {
        StartupLog("Invalid file size: %d for project # %d", static_cast<int>(size), projectNumber);
        return 0;
    }
    std::vector<unsigned char> bytes;
    if (!ReadGroupFile(path, size, 100, &bytes))
        return 0;
    // Nothing is looked up in the list until this has accepted it, so a damaged file ends the load
    // with the error code in the log.
    const int code = TioValidate(bytes.data(), kHighestProjectTag, static_cast<int>(size), static_cast<int>(size));
    if (code != kTioValid) {
        StartupLog("Invalid TIO record for project %d. Error code = %d", projectNumber, code);
        return 0;
    }
    const unsigned char* list = bytes.data();

    // Read first, because it decides how the name and the include and exclude texts are decoded.
    namesScrambled = GetInt(list, 70, 0);
    kind = GetInt(list, 27, 1);
    GetText(list, 10, name, 221, namesScrambled != 0);
    // A results group with another name gets its fixed one, and the changed mark makes a later
    // commit write it back.
    if (const char* fixed = FixedName(kind); fixed != nullptr && std::strcmp(name, fixed) != 0) {
        CopyString(name, fixed, sizeof name);
        changed = true;
    }
    // This text is scrambled whatever tag 70 says; igCommit writes it the same way.
    GetText(list, 80, displayName, 221, true);

    // Numbers below 1 or above the newsgroup-id counter name no newsgroup: a
    // damaged file must not size the set by them.
    newsgroupSet.Resize(kLoadedSetBits);
    // The set may hold numbers from an earlier load, so it is emptied before the listed ones are
    // added.
    newsgroupSet.ClearAll();
    const int32_t listed = GetInt(list, 11, 0);
    const int blockLength = TioValueLength(list, 12);
    const unsigned char* block = TioFind(list, 12);
    const int32_t highest = g_i4id.lastvalue(kNewsgroupIdCounter);
    bool skipped = false;
    if (block != nullptr && blockLength >= 4 && listed > 0) {
        // The smaller of the stated count and what the block really holds: a count of 10 with 12
        // bytes gives 3 numbers. A count that is too high therefore never reads past the block.
        const int present = std::min<int>(listed, blockLength / 4);
        for (int i = 0; i < present; ++i) {
            const unsigned char* p = block + 4 * i;
            // Put together byte by byte, lowest first, so the result does not depend on the
            // machine's byte order or on alignment. The bytes 10 27 00 00 (hex) give 10000.
            const int32_t n =
                static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
            if (n < 1 || n > highest) {
                skipped = true;
                continue;
            }
            newsgroupSet.SetGrow(n, kSetGrowth);
        }
    }
    if (skipped)
        StartupLog("Newsgroup numbers out of range were skipped for project %d", projectNumber);

    syntax = GetInt(list, 88, 0);
    includeText = TioFind(list, 13) != nullptr ? GetOwnedText(list, 13, namesScrambled != 0) : std::string();
    excludeText = TioFind(list, 14) != nullptr ? GetOwnedText(list, 14, namesScrambled != 0) : std::string();
    // Must follow the syntax and both texts, from which the filters are built.
    CompileFilters();
    GetText(list, 15, extensionList, sizeof extensionList, false);

    attachmentChoice = GetInt(list, 16, 0);
    // These two kinds have a fixed choice, so the stored one is overridden.
    if (kind == kIgMp3Results || kind == kIgNewsgroupResults)
        attachmentChoice = 3;
    enabled = GetInt(list, 17, 0);
    maximumSize = GetInt(list, 18, 0);
    minimumSize = GetInt(list, 19, 0);
    GetText(list, 20, saveFolder, sizeof saveFolder, false);
    fileTypeRule = GetInt(list, 21, 1);
    keptFlag22 = GetInt(list, 22, 1);
    keptNumber23 = GetInt(list, 23, 120);
    scope = GetInt(list, 24, 1);
    crosspostLimit = GetInt(list, 25, 0);
    crosspostLimitOn = GetInt(list, 26, 0);
    fileNameRequired = GetInt(list, 28, 1);
    priority = GetInt(list, 29, 5);
    expiryDays = GetInt(list, 30, 30);
    expiryOn = GetInt(list, 31, 0);
    storeInSaveFolder = GetInt(list, 33, 0);
    deleteFilesWithMessages = GetInt(list, 34, 0);
    serverId = GetInt(list, 35, 0);
    newsgroupIndex = GetInt(list, 36, 0);
    int64_t article = 0;
    // Tag 84 holds the full 64-bit article number. Tag 37 has only 32 bits and serves files
    // without tag 84.
    if (TioGetInt64(list, 84, &article) != nullptr)
        lastArticle = article;
    else
        lastArticle = static_cast<int32_t>(GetInt(list, 37, 0));
    // The user's setting when it is positive, else the built-in count. It replaces a missing tag
    // as well as a stored count below 1.
    const int configuredHeaders =
        cfg.newGroupMaxHeaders.Get() > 0 ? cfg.newGroupMaxHeaders.Get() : kIgHeaderCountDefault;
    headerCount = GetInt(list, 38, configuredHeaders);
    if (headerCount < 1)
        headerCount = configuredHeaders;
    headerLimit = GetInt(list, 39, 0);
    expireWithAttachments = GetInt(list, 40, 0);
    displayFilterKind = GetInt(list, 41, 0);
    newCount = GetInt(list, 42, 0);
    currentMessage = GetInt(list, 43, 0);
    taggedMark = GetInt(list, 44, 1);
    displayFilterType = GetInt(list, 45, 1);
    GetText(list, 46, displayFilterName, sizeof displayFilterName, false);
    // The default depends on the filter kind read just before: 0 for kind 6, else 1.
    displayFilterOption13 = GetInt(list, 47, displayFilterKind == 6 ? 0 : 1);
    displayFilterOption16 = GetInt(list, 48, 0);
    // For kinds 0 and 1 the option is on, whatever the file holds.
    if (displayFilterKind == 0 || displayFilterKind == 1)
        displayFilterOption16 = 1;
    // Without tag 49 the new count stands in, so tag 42 has to be read earlier.
    messageCount = GetInt(list, 49, newCount.load());
    GetText(list, 50, keptText50, sizeof keptText50, false);
    gallerySortKey = GetInt(list, 52, 0);
    gallerySortAscending = GetInt(list, 53, 1);
    passwordProtected = GetInt(list, 54, 0);
    encryptAttachments = GetInt(list, 55, 0);
    protectedSwitch = GetInt(list, 56, 0) != 0;
    GetText(list, 57, favoriteFolder, sizeof favoriteFolder, false);
    filesSortKey = GetInt(list, 58, 0);
    filesSortAscending = GetInt(list, 59, 1);
    // A stored empty text stays empty; only a missing tag takes over the text of tag 50, which
    // must be read by then.
    if (TioFind(list, 60) != nullptr)
        GetText(list, 60, keptText60, sizeof keptText60, false);
    else
        CopyString(keptText60, keptText50, sizeof keptText60);
    handheldOn = GetInt(list, 61, 0);
    // Groups without their own handheld limits start from the configured ones.
    handheldMessages = GetInt(list, 62, cfg.handheldParam1.Get());
    handheldDays = GetInt(list, 63, cfg.handheldParam2.Get());
    handheldChars = GetInt(list, 64, cfg.handheldParam3.Get());
    headersChosen = GetInt(list, 65, 0);
    noGrayscale = GetInt(list, 67, 0);
    double kept = 0;
    keptNumber68 = TioGetDouble(list, 68, &kept) != nullptr ? kept : 2.5;
    // Only an interest group can choose; for every other kind the stored value is ignored and 1 is
    // used.
    headersOnly = kind == kIgInterest ? GetInt(list, 69, 0) : 1;
    subjectAsFileName = GetInt(list, 71, 0);
    newsgroupSubfolders = GetInt(list, 72, 0);
    GetText(list, 73, identity, sizeof identity, false);
    // The mask is stored as a signed number. The cast restores all 32 bits, including that of
    // server 31, which makes the stored value negative.
    serverMask = static_cast<uint32_t>(GetInt(list, 74, 0));
    allServers = GetInt(list, 75, 1);
    deleteDownloaded = GetInt(list, 77, 1);
    backgroundBookkeeping = GetInt(list, 78, 0);
    listStale = GetInt(list, 79, 1);
    sideFileLayout = GetInt(list, 82, 0);
    autoFetchHeaders = GetInt(list, 83, 1);
    currentRow = GetInt(list, 87, 0);
    askFileName = GetInt(list, 89, 0);
    headerCountLimit = GetInt(list, 90, 0);

    // The outbox never stores into a save folder.
    if (kind == kIgOutbox && (storeInSaveFolder != 0 || deleteFilesWithMessages != 0)) {
        storeInSaveFolder = 0;
        deleteFilesWithMessages = 0;
        changed = true;
    }
    return 1;
}

// Writes all settings as one new list that replaces the file. Returns 1 when it was written and 0
// for a null group or a failed write. A setting added here needs the same tag in LoadProject, with
// a default for files that lack it.
int igCommit(igclass* group)
{
    if (group == nullptr)
        return 0;
    // After a failed start nothing is written, so settings that may not have been loaded cannot
    // replace a good file. The changed mark stays as it is.
    if (g_StartupFailed.load())
        return 1;
    const NamedLockHold hold(g_commitLock, "igCommit");
    // Cleared before the values are read: a change made by another thread during the write sets it
    // again and is saved by the next commit. Clearing it afterwards would lose that change.
    group->changed = false;
    const igclass& g = *group;

    std::vector<int32_t> numbers;
    // NextSet gives the next number after its argument and a negative value at the end, so -1
    // starts the walk and the numbers come out in rising order.
    for (int n = g.newsgroupSet.NextSet(-1); n >= 0; n = g.newsgroupSet.NextSet(n))
        numbers.push_back(n);
    std::vector<unsigned char> block(numbers.size() * 4);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const uint32_t v = static_cast<uint32_t>(numbers[i]);
        // Lowest byte first, the order in which LoadProject puts them together again.
        for (int b = 0; b < 4; ++b)
            block[4 * i + static_cast<size_t>(b)] = static_cast<unsigned char>(v >> (8 * b));
    }

    // The writers below are given no end of the buffer, so it has to be large enough beforehand.
    // The texts and the block that can grow are added by their length; everything else shares the
    // 16384 bytes.
    std::vector<unsigned char> buffer(16384 + block.size() + g.includeText.size() + g.excludeText.size() +
                                      std::strlen(g.extensionList));
    unsigned char* p = buffer.data();
    const bool scramble = g.namesScrambled != 0;
    auto text = [&](int tag, const char* value, bool scrambled) {
        // Each writer returns the position after its entry, and the next one continues there.
        p = scrambled ? putzenc(p, tag, value) : TioPutString(p, tag, value);
    };
    auto put = [&](int tag, int32_t value) { p = TioPutInt(p, tag, value); };

    put(70, g.namesScrambled);
    text(10, g.name, scramble);
    text(80, g.displayName, true);
    // Count and block come from the same vector, so they agree when they are loaded.
    put(11, static_cast<int32_t>(numbers.size()));
    p = TioPutBlob(p, 12, block.data(), static_cast<int>(block.size()));
    put(16, g.attachmentChoice);
    put(21, g.fileTypeRule);
    put(17, g.enabled);
    put(18, g.maximumSize);
    put(19, g.minimumSize);
    put(78, g.backgroundBookkeeping);
    put(79, g.listStale.load());
    put(38, g.headerCount);
    put(39, g.headerLimit);
    put(41, g.displayFilterKind);
    put(47, g.displayFilterOption13);
    put(48, g.displayFilterOption16);
    put(67, g.noGrayscale);
    p = TioPutDouble(p, 68, g.keptNumber68);
    put(90, g.headerCountLimit);
    put(65, g.headersChosen);
    put(52, g.gallerySortKey);
    put(53, g.gallerySortAscending);
    put(58, g.filesSortKey);
    put(59, g.filesSortAscending);
    put(83, g.autoFetchHeaders);
    put(45, g.displayFilterType);
    text(46, g.displayFilterName, false);
    text(50, g.keptText50, false);
    text(60, g.keptText60, false);
    put(74, static_cast<int32_t>(g.serverMask));
    put(75, g.allServers);
    text(73, g.identity, false);
    put(33, g.storeInSaveFolder);
    put(34, g.deleteFilesWithMessages);
    text(20, g.saveFolder, false);
    text(57, g.favoriteFolder, false);
    put(89, g.askFileName);
    put(44, g.taggedMark.load());
    put(22, g.keptFlag22);
    put(23, g.keptNumber23);
    put(71, g.subjectAsFileName);
    put(72, g.newsgroupSubfolders);
    put(25, g.crosspostLimit);
    put(26, g.crosspostLimitOn);
    put(42, g.newCount.load());
    put(49, static_cast<int32_t>(g.messageCount.load()));
    put(43, g.currentMessage.load());
    put(87, g.currentRow);
    put(24, g.scope);
    put(28, g.fileNameRequired);
    put(29, g.priority);
    put(31, g.expiryOn);
    put(77, g.deleteDownloaded);
    put(40, g.expireWithAttachments);
    put(54, g.passwordProtected);
    put(55, g.encryptAttachments);
    put(56, g.protectedSwitch ? 1 : 0);
    put(69, g.headersOnly);
    put(30, g.expiryDays);
    put(27, g.kind);
    put(32, g.baseCreated.load() ? 1 : 0);
    put(36, g.newsgroupIndex);
    p = TioPutInt64(p, 84, g.lastArticle);
    // The low 32 bits for readers of tag 37. Article 5000000000 appears here as 705032704, while
    // tag 84 keeps it whole.
    put(37, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(g.lastArticle))));
    put(35, g.serverId);
    put(61, g.handheldOn);
    put(62, g.handheldMessages);
    put(63, g.handheldDays);
    put(64, g.handheldChars);
    put(81, g.recordFileId);
    put(82, g.sideFileLayout);
    put(88, g.syntax);
    // Empty texts are left out; LoadProject reads a missing tag as an empty text.
    if (!g.includeText.empty())
        text(13, g.includeText.c_str(), scramble);
    if (!g.excludeText.empty())
        text(14, g.excludeText.c_str(), scramble);
    if (g.extensionList[0] != '\0')
        text(15, g.extensionList, false);
    p = TioPutEnd(p);
    // Only the bytes up to the end mark are written, not the whole buffer.
    const size_t length = static_cast<size_t>(p - buffer.data());

    char folder[kPathSize];
    bool ok = g.GetFolder(folder, sizeof folder);
    const std::string path = std::string(folder) + "/Project.tio";
    if (ok) {
        ok = ReplaceGroupFile(path, buffer.data(), length);
        // A missing folder is the one failure that is tried again: it is created and the file
        // written once more. Any other error is reported at once.
        if (!ok && errno == ENOENT && CreatePath(folder, false))
            ok = ReplaceGroupFile(path, buffer.data(), length);
    }
    if (!ok) {
        // Kept before the following calls can change errno.
        const int error = errno;
        // The change is still unsaved: the next commit tries again.
        group->changed = true;
        LogEvent(g_EventLog.load(), kEventError, "Unable to write %s: %s", path.c_str(), std::strerror(error));
    }
    return ok ? 1 : 0;
}
