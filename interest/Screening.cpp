// Screening of overview messages and fetched articles against the enabled
// interest groups, with the program-wide exclusions, blocked senders and
// duplicate checks; and the groups' compiled filters.
#include "interest/Screening.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <utility>
#include <vector>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/HeaderWords.h"
#include "core/RexClass.h"
#include "core/SearchExpr.h"
#include "core/StatusInfo.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "decoding/PartsDb.h"
#include "interest/igclass.h"
#include "storage/Message.h"
#include "storage/RexMessage.h"

namespace {

constexpr int kSubjectSize = 600;      // the subject screened
constexpr int kSenderSize = 150;       // the sender of the filter text
constexpr int kLongFieldSize = 500;    // Message-ID and From of the sender test
constexpr int kHeaderLineSize = 4096;  // a header line read; longer ones are cut
constexpr int kBytesPerLine = 45;

evlclass* Log() { return g_EventLog.load(std::memory_order_acquire); }

// Every refusal counts the article as scanned and in the screened-out total.
void CountRefusal()
{
    g_StatusInfo.AddMessagesScanned(1);
    g_Statistics.screenedOut.fetch_add(1, std::memory_order_relaxed);
}

void Count(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// ---- Header lines ------------------------------------------------------------------------

struct HeaderWant
{
    const char* name;  // with its colon
    char* out;
    int size;
    bool found;
};

// One pass over the header lines of message, filling every wanted value as
// GetHeaderField would.
void ReadHeaderFields(Message* message, HeaderWant* wants, int count)
{
    // Every output is emptied first, so a null message or a missing header leaves an empty string
    // and not old buffer contents.
    for (int i = 0; i < count; ++i) {
        wants[i].found = false;
        if (wants[i].size > 0)
            wants[i].out[0] = '\0';
    }
    if (message == nullptr)
        return;
    // The message is rewound here and again at the end, so the result does not depend on where the
    // last reader stopped, and the next one starts at the top.
    message->Rewind();
    char line[kHeaderLineSize];
    int missing = count;
    while (missing > 0) {
        int length = message->ReadLine(line, sizeof line);
        if (length <= 0)
            break;
        // The line end is cut before the length test below, so a line of only CR LF counts as
        // empty. That is the blank line that ends the header, and the body is not searched.
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        if (length == 0)
            break;
        // One line is offered to every want, which lets a caller ask for the same header twice
        // with different buffer sizes, as ScreenOverview does with "From:". The first matching
        // line fills a want and later ones are ignored.
        for (int i = 0; i < count; ++i) {
            HeaderWant& want = wants[i];
            const size_t nameLength = std::strlen(want.name);
            if (want.found || strncasecmp(line, want.name, nameLength) != 0)
                continue;
            const char* p = line + nameLength;
            // Blanks and hyphens before the value are dropped: "Subject: - test" gives "test".
            while (*p == ' ' || *p == '-')
                ++p;
            int used = 0;
            // The value ends at the first control character or when the buffer is full, so a size
            // of 600 holds 599 characters. The cast keeps bytes from 0x80 up; as negative chars
            // they would end the value.
            while (used < want.size - 1 && static_cast<unsigned char>(p[used]) >= 0x20 && p[used] != 0x7F) {
                want.out[used] = p[used];
                ++used;
            }
            if (want.size > 0)
                want.out[used] = '\0';
            // A header that is there but empty counts as found too, so SubjectAndSender does not
            // fall back to the message's own field for it.
            want.found = true;
            --missing;
        }
    }
    message->Rewind();
}

// The subject and sender of a filter text: the header lines, else the
// message's own fields.
void SubjectAndSender(Message* message, char* subject, char* sender)
{
    HeaderWant wants[] = {{"Subject:", subject, kSubjectSize, false}, {"From:", sender, kSenderSize, false}};
    ReadHeaderFields(message, wants, 2);
    if (!wants[0].found)
        CopyString(subject, message->Subject(), kSubjectSize);
    if (!wants[1].found)
        CopyString(sender, message->From(), kSenderSize);
}

// The filter text of a scope from 1 to 3: the subject (1, 3), then a blank
// and the sender (2, 3), cut to the buffer.
constexpr int kFilterTextSize = kSubjectSize + kLongFieldSize + 2;
// The buffer out must hold kFilterTextSize bytes, 1102 in all. Subject "abc" and sender "joe" give
// "abc" for scope 1, " joe" with its leading blank for scope 2 and "abc joe" for scope 3. Any
// other scope gives an empty text.
const char* FilterText(int scope, const char* subject, const char* sender, char* out)
{
    int used = 0;
    const auto append = [&](const char* text) {
        while (*text != '\0' && used < kFilterTextSize - 1)
            out[used++] = *text++;
    };
    if (scope == 1 || scope == 3)
        append(subject);
    if (scope == 2 || scope == 3) {
        append(" ");
        append(sender);
    }
    out[used] = '\0';
    return out;
}

// The global exclude filter tested the way PassesGlobalExclude does, on the
// filter text of scope (the subject and sender given) or, for scope 0, on the
// message itself. True when it passes.
bool PassesGlobal(int scope, Message* message, const char* subject, const char* sender)
{
    // This setting turns off only the test made for a group's scope. ScreenOverview and
    // ScreenArticle check the bare subject against the exclusion whatever it says.
    if (cfg.exclusionSearchesBody == 0)
        return true;
    bool matched = false;
    if (scope < 1 || scope > 3) {
        // The regular expression is used when there is one, else the search expression. With
        // neither, the answer is no match, and the message passes.
        matched = cfg.WithExclusion([message](RexClass* rex, SearchExpr* expr) {
            if (rex != nullptr)
                return MatchMessageBody(*rex, message);
            return expr != nullptr && expr->Find(*message);
        });
    } else {
        char text[kFilterTextSize];
        matched = cfg.ExclusionMatches(FilterText(scope, subject, sender, text));
    }
    if (!matched)
        return true;
    // The refusal itself is not counted here, because another group may still take the message.
    LogEvent(Log(), kEventMessage, "Discarding message due to global exclusion filter");
    Count(g_Statistics.excludeFilter);
    return false;
}

// ---- The rules of one group ------------------------------------------------------------

// What screening reads of a group, copied when the snapshot is built.
struct ScreenRules
{
    // A plain pointer that keeps nothing alive. In a snapshot the reference beside it in
    // ScreenEntry does that; in MatchOverview and MatchArticle it is the group the call is made
    // on.
    igclass* group = nullptr;
    Bitvec newsgroups;
    int allServers = 1;
    // Bit n stands for server n; read only when allServers is 0.
    uint32_t serverMask = 0;
    int headersOnly = 0;
    int fileNameRequired = 0;
    // Used as two bits: 2 lets in messages with a file name in the subject, subject to the file
    // type test, and 1 those without. The value 3 takes both; 1 alone refuses any message with a
    // file name.
    int attachmentChoice = 3;
    int scope = 1;
    int crosspostLimitOn = 0;
    int crosspostLimit = 0;
    // In estimated bytes, as EstimateMessageBytes gives them; 0 means no limit, here and for the
    // maximum.
    int32_t minimumSize = 0;
    int32_t maximumSize = 0;
    // Shared with the group and not changed in place: CompileFilters swaps in a new object, so a
    // test that is under way keeps the filters it began with. RulesOf sets it to a non-null
    // pointer, which the match functions rely on.
    std::shared_ptr<const IgFilters> filters;
};

// Copies the newsgroup set as well, which is why the stages go through a snapshot and do not call
// this for every message and group.
ScreenRules RulesOf(igclass* group)
{
    ScreenRules rules;
    rules.group = group;
    rules.newsgroups = igCopyNewsgroupSet(group);
    rules.allServers = group->allServers;
    rules.serverMask = group->serverMask;
    rules.headersOnly = group->headersOnly;
    rules.fileNameRequired = group->fileNameRequired;
    rules.attachmentChoice = group->attachmentChoice;
    rules.scope = group->scope;
    rules.crosspostLimitOn = group->crosspostLimitOn;
    rules.crosspostLimit = group->crosspostLimit;
    rules.minimumSize = group->minimumSize;
    rules.maximumSize = group->maximumSize;
    rules.filters = group->GetFilters();
    return rules;
}

bool ScansOnServer(const ScreenRules& rules, int serverId)
{
    if (rules.allServers != 0)
        return true;
    // The range test comes first because shifting a 32-bit value by 32 or more, or by a negative
    // count, is undefined. Server 5 is tested against mask bit 0x20; an id outside 0 to 31 matches
    // only groups that scan all servers.
    return serverId >= 0 && serverId < 32 && (rules.serverMask & (1u << serverId)) != 0;
}

// The raw subject and the sender of the overview message, for the global
// filter's text; read when first needed.
struct GlobalTextSource
{
    Message* message;
    bool read = false;
    char subject[kSubjectSize] = {};
    char sender[kSenderSize] = {};

    // The header is read at most once per message, however many groups ask. ScreenOverview fills
    // the texts itself and sets read beforehand, so there this does nothing.
    void Need()
    {
        if (!read)
            SubjectAndSender(message, subject, sender);
        read = true;
    }
};

int MatchOverviewRules(const ScreenRules& rules, Message* message, GlobalTextSource& global, const char* subject,
                       const char* sender, int stage, const char* fileName, int serverId, int newsgroup,
                       uint32_t* reasons, int* duplicateTested)
{
    // A group that does not scan this newsgroup or server, or that works at the other stage, says
    // no without a reason. The log then names only rules of groups the message really concerned.
    if (!rules.newsgroups.Test(newsgroup) || !ScansOnServer(rules, serverId) || stage != rules.headersOnly)
        return 0;
    const bool hasFileName = fileName != nullptr && fileName[0] != '\0';
    // A missing file name counts against the message only when the group both requires one and
    // takes nothing but attachments (choice 2). With choice 3 a message without a name goes on to
    // the filters.
    if (rules.fileNameRequired != 0 && rules.attachmentChoice == 2 && !hasFileName) {
        *reasons |= kScreenNoFileName;
        return 0;
    }
    if (hasFileName) {
        if ((rules.attachmentChoice & 2) != 0) {
            if (!rules.group->IsFileTypeWanted(fileName)) {
                *reasons |= kScreenFileType;
                return 0;
            }
        } else if (rules.attachmentChoice == 1) {
            *reasons |= kScreenHasFileName;
            return 0;
        }
    }
    const IgFilters& filters = *rules.filters;
    // The text is built only when the group has a filter of its own.
    if (filters.include || filters.exclude) {
        // Scope 0 (the whole message) leaves the text empty here: its include
        // filter waits for the download, and an exclude filter is tested on
        // the empty text all the same.
        char text[kFilterTextSize];
        FilterText(rules.scope, subject, sender, text);
        const bool textScope = rules.scope >= 1 && rules.scope <= 3;
        // Include is tested before exclude, so a message failing both is reported under the
        // include filter alone.
        if (textScope && filters.include && !filters.include->MatchesText(text)) {
            *reasons |= kScreenInclude;
            return 0;
        }
        if (filters.exclude && filters.exclude->MatchesText(text)) {
            *reasons |= kScreenExclude;
            return 0;
        }
    }
    if (cfg.exclusionSearchesBody != 0) {
        // The global filter works on the raw header texts, while subject and sender above are
        // those the caller passed, the subject already decoded in ScreenOverview.
        global.Need();
        if (!PassesGlobal(rules.scope, message, global.subject, global.sender)) {
            *reasons |= kScreenExclude;
            return 0;
        }
    }
    // The duplicate file test is left for groups that want only named attachments, and for
    // messages that are more than a header. Everyone else accepts here.
    if (!hasFileName || rules.fileNameRequired == 0 || (rules.attachmentChoice & 1) != 0 || message->IsHeaderOnly())
        return 1;
    // The duplicate question is asked once per message. Later groups read the answer from the
    // kScreenDuplicate bit, so reasons and duplicateTested must live across the whole loop over
    // the groups and must not be reset between them.
    if (*duplicateTested != 0)
        return (*reasons & kScreenDuplicate) == 0 ? 1 : 0;
    *duplicateTested = 1;
    if (undup::Check(fileName, 0, 0)) {
        *reasons |= kScreenDuplicate;
        return 0;
    }
    return 1;
}

// True when the subject's file name is a section of a split file, a ".ts"
// file, a RAR volume or a PAR file: such parts may be small.
bool IsSetMember(const char* fileName)
{
    if (fileName[0] == '\0')
        return false;
    if (IsSplitFileName(fileName) || IsTsFileName(fileName))
        return true;
    char extension[kFileNameSize];
    // The two tests below look at the extension alone, not at the whole name.
    FileSetExtension(fileName, extension, sizeof extension, false);
    return IsRarExtension(extension) || IsParFileName(extension, false);
}

int MatchArticleRules(const ScreenRules& rules, Message* article, int newsgroup, uint32_t* reasons)
{
    // As in the overview test, a group that does not scan the newsgroup leaves no reason behind.
    if (!rules.newsgroups.Test(newsgroup))
        return 0;
    // The exclude filter sees the header lines themselves, whatever the scope.
    if (rules.filters->exclude && rules.filters->exclude->MatchesMessage(article)) {
        *reasons |= kScreenExclude;
        return 0;
    }
    if (cfg.exclusionSearchesBody != 0) {
        char subject[kSubjectSize];
        char sender[kSenderSize];
        // Read again for each group that gets this far, as nothing is carried over between groups
        // here.
        SubjectAndSender(article, subject, sender);
        if (!PassesGlobal(rules.scope, article, subject, sender)) {
            *reasons |= kScreenExclude;
            return 0;
        }
    }
    // The limit itself is still allowed: with a limit of 5, an article posted to 5 newsgroups
    // passes and one posted to 6 is refused. A limit of 0 or less refuses nothing.
    if (rules.crosspostLimitOn != 0 && rules.crosspostLimit > 0 &&
        CountCrosspostGroups(article) > rules.crosspostLimit) {
        *reasons |= kScreenCrossposted;
        return 0;
    }
    // Without limits the header need not be read for its line count.
    if (rules.minimumSize == 0 && rules.maximumSize == 0)
        return 1;
    const int64_t bytes = EstimateMessageBytes(article);
    // The maximum holds for every article, part of a set or not. With a maximum of 9000, 200 lines
    // (9000 bytes) pass and 201 lines (9045) do not.
    if (rules.maximumSize > 0 && bytes > rules.maximumSize) {
        *reasons |= kScreenSize;
        return 0;
    }
    // Being small is a reason only for a complete, single-part post: the last part of a split file
    // or a small PAR file must get through, or the set could not be completed. An article without
    // a "Lines:" header is estimated at 0 bytes and so falls below any minimum.
    if (bytes < rules.minimumSize) {
        char subject[kSubjectSize];
        char fileName[kFileNameSize] = {};
        int part = 0;
        int total = 0;
        GetHeaderField(article, "Subject:", subject, sizeof subject);
        SubjectFileName(subject, fileName, &part, &total);
        // The total starts at 0 here, not at 1, so the article is refused only when
        // SubjectFileName reports exactly one part.
        if (total == 1 && !IsSetMember(fileName)) {
            *reasons |= kScreenSize;
            return 0;
        }
    }
    return 1;
}

// ---- The snapshot ------------------------------------------------------------------------

struct ScreenEntry
{
    // Keeps the group alive as long as the snapshot exists, even after it has left the group list,
    // so rules.group stays valid for every reader.
    IgRef ref;
    ScreenRules rules;
};

struct ScreenSnapshot
{
    // The value of g_generation read before the walk over the groups. That counter starts at 1, so
    // the default 0 does not pass for current.
    uint64_t generation = 0;
    std::vector<ScreenEntry> groups;
};

// Raised by every PublishGroupChanges. A snapshot is current exactly while its own number equals
// this one.
std::atomic<uint64_t> g_generation{1};
// Lets one thread build while others that find the snapshot stale wait and then use its result.
std::mutex g_buildLock;

// The published snapshot, swapped and copied under its own small lock. Never
// destroyed: at exit its references would reach a group list that may be
// gone; igDeleteAll lets them go in an orderly end.
struct SnapshotSlot
{
    std::mutex lock;
    std::shared_ptr<const ScreenSnapshot> snapshot;

    // Hands out a counted copy, so the caller can go on using the snapshot after another thread
    // has replaced it.
    std::shared_ptr<const ScreenSnapshot> Load()
    {
        std::lock_guard<std::mutex> hold(lock);
        return snapshot;
    }
    // The old snapshot goes back to the caller, so it is destroyed after the lock is released.
    // Destroying it in here could complete a group's removal and come back to this lock through
    // PublishGroupChanges.
    std::shared_ptr<const ScreenSnapshot> Exchange(std::shared_ptr<const ScreenSnapshot> next)
    {
        std::lock_guard<std::mutex> hold(lock);
        snapshot.swap(next);
        return next;
    }
    // Empties the slot when it still holds expected.
    void ClearIf(const std::shared_ptr<const ScreenSnapshot>& expected)
    {
        // Declared before the guard and therefore destroyed after it, so the slot's reference is
        // dropped with the lock free.
        std::shared_ptr<const ScreenSnapshot> old;
        std::lock_guard<std::mutex> hold(lock);
        if (snapshot == expected)
            old.swap(snapshot);
    }
};

SnapshotSlot& PublishedSnapshot()
{
    // Created on first use, so it does not depend on the order in which static objects are
    // initialised.
    static auto* slot = new SnapshotSlot();
    return *slot;
}

std::shared_ptr<const ScreenSnapshot> BuildSnapshot(uint64_t generation)
{
    auto snapshot = std::make_shared<ScreenSnapshot>();
    snapshot->generation = generation;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        // A removed group can still turn up in the walk and must not get into a new snapshot,
        // which would hold it longer.
        if (group->kind != kIgInterest || group->enabled == 0 || igIsRemoved(group))
            continue;
        ScreenEntry entry;
        entry.ref = IgRef::Hold(group);
        entry.rules = RulesOf(group);
        snapshot->groups.push_back(std::move(entry));
    }
    return snapshot;
}

// The snapshot of the groups as last published, built when stale.
std::shared_ptr<const ScreenSnapshot> Snapshot()
{
    // The usual path: when nothing has changed since the last build, this takes only the slot's
    // small lock.
    std::shared_ptr<const ScreenSnapshot> snapshot = PublishedSnapshot().Load();
    if (snapshot && snapshot->generation == g_generation.load(std::memory_order_acquire))
        return snapshot;
    std::lock_guard<std::mutex> hold(g_buildLock);
    // Looked at again under the build lock, because another thread may have finished the same
    // build while this one waited.
    snapshot = PublishedSnapshot().Load();
    // Read before the walk. Read after it, a change made during the walk would go unnoticed, and a
    // half-old snapshot would be served as current.
    const uint64_t generation = g_generation.load(std::memory_order_acquire);
    if (snapshot && snapshot->generation == generation)
        return snapshot;
    snapshot = BuildSnapshot(generation);
    // The one it replaces goes when this call's copy of it does.
    std::shared_ptr<const ScreenSnapshot> replaced = PublishedSnapshot().Exchange(snapshot);
    // A change published while it was built: let it go again, so it keeps
    // no removed group; this call still uses it.
    if (g_generation.load(std::memory_order_acquire) != generation)
        PublishedSnapshot().ClearIf(snapshot);
    // May already be out of date when a change came in during the build; the next call then builds
    // afresh.
    return snapshot;
}

// One shared empty pair of filters, so GetFilters need not return null and callers can use the
// result without a test.
std::shared_ptr<const IgFilters> NoFilters()
{
    static const std::shared_ptr<const IgFilters> none = std::make_shared<const IgFilters>();
    return none;
}

int ScreenSenderAndIdValues(Message* message, bool checkMessageId, const char* messageId, char* from);

const char* const kEndings[] = {"htm", "html", "com", "org", "edu", "irc", "net", "gov", "uk", "co", "dk"};

// Looks at the last extension of a subject's file name: digits after a name
// ending in a digit are cut off; a web or site ending means no file name.
void ReviewFileName(char* fileName)
{
    // Only the last extension decides: "site.com" is emptied, while "site.com.jpg" is left as it
    // is.
    char* dot = std::strrchr(fileName, '.');
    if (dot == nullptr)
        return;
    const char* extension = dot + 1;
    // A name ending in a dot has an empty extension, which must not count as digits; it matches no
    // ending either and stays unchanged.
    bool digits = extension[0] != '\0';
    for (const char* p = extension; *p != '\0' && digits; ++p)
        digits = *p >= '0' && *p <= '9';
    if (digits) {
        // "disk1.25" becomes "disk1", but "movie.001" keeps its number because no digit stands
        // before the dot.
        if (dot > fileName && dot[-1] >= '0' && dot[-1] <= '9')
            *dot = '\0';
        return;
    }
    for (const char* ending : kEndings) {
        // Compared without regard to case, so "SITE.COM" is emptied as well.
        if (strcasecmp(extension, ending) == 0) {
            fileName[0] = '\0';
            return;
        }
    }
}

}  // namespace

// ---- Compiled filters -----------------------------------------------------------------------

CompiledFilter::~CompiledFilter() = default;

std::shared_ptr<const CompiledFilter> CompiledFilter::Compile(const std::string& text, int syntax)
{
    // Null stands for no filter. Text that does not parse gives null too, so the match functions
    // then behave as if the group had no such filter.
    if (text.empty())
        return nullptr;
    std::shared_ptr<CompiledFilter> filter(new CompiledFilter());
    // Syntax 1 is a regular expression, every other value a search expression. Exactly one of the
    // two members is set in a filter that is returned, and the match methods choose by that.
    if (syntax == 1) {
        auto rex = std::make_unique<RexClass>();
        if (rex->rex_parse(text.c_str()) != kRexOk)
            return nullptr;
        filter->m_rex = std::move(rex);
    } else {
        auto expr = std::make_unique<SearchExpr>();
        if (expr->Parse(text.c_str()) != kSearchExprOk)
            return nullptr;
        filter->m_expr = std::move(expr);
    }
    return filter;
}

bool CompiledFilter::MatchesText(const char* text) const
{
    if (m_rex)
        return m_rex->rex_cmp(text != nullptr ? text : "");
    return m_expr && m_expr->FindText(text);
}

bool CompiledFilter::MatchesMessage(Message* message) const
{
    // A null message matches nothing, so an exclude filter lets it through.
    if (message == nullptr)
        return false;
    if (m_rex)
        return MatchMessageBody(*m_rex, message);
    return m_expr && m_expr->Find(*message);
}

// ---- The group's filters ----------------------------------------------------------------

void igclass::CompileFilters()
{
    // Both texts are compiled before the lock is taken, so a slow compile does not hold up threads
    // that call GetFilters.
    auto filters = std::make_shared<IgFilters>();
    filters->include = CompiledFilter::Compile(includeText, syntax);
    filters->exclude = CompiledFilter::Compile(excludeText, syntax);
    // Declared outside the locked block so that the old filters, when this was their last user,
    // are destroyed after the lock is released.
    std::shared_ptr<const IgFilters> old;
    {
        std::lock_guard<std::mutex> hold(m_filtersLock);
        old = std::exchange(m_filters, std::move(filters));
    }
    // Must follow the swap. Published earlier, a snapshot could be built with the old filters
    // under the new generation and stay in use.
    PublishGroupChanges();
}

std::shared_ptr<const IgFilters> igclass::GetFilters() const
{
    std::shared_ptr<const IgFilters> filters;
    {
        std::lock_guard<std::mutex> hold(m_filtersLock);
        // Copied under the lock because CompileFilters may be replacing the pointer on another
        // thread.
        filters = m_filters;
    }
    return filters ? filters : NoFilters();
}

// Goes by the compiled filter, not by the text: a text that fails to compile counts as no filter.
bool igclass::HasIncludeFilter() const { return GetFilters()->include != nullptr; }

bool igclass::HasExcludeFilter() const { return GetFilters()->exclude != nullptr; }

Message* igclass::MakeFilterText(Message* message)
{
    if (message == nullptr)
        return nullptr;
    const std::shared_ptr<const IgFilters> filters = GetFilters();
    // The message itself is returned when there is no text scope or nothing to test, which saves
    // building a second message.
    if (scope < 1 || scope > 3 || (!filters->include && !filters->exclude && !cfg.HasCompiledExclusion()))
        return message;
    char subject[kSubjectSize];
    char sender[kSenderSize];
    SubjectAndSender(message, subject, sender);
    // From here on the result may be a different message from the one passed in, so a caller must
    // compare the two pointers to know which it got. If none can be had, the original serves in
    // its place.
    Message* text = MessageGet(message->GetGroupNumber());
    if (text == nullptr)
        return message;
    char filterText[kFilterTextSize];
    text->AppendString(FilterText(scope, subject, sender, filterText));
    text->EndWrite();
    return text;
}

bool igclass::PassesGlobalExclude(Message* message)
{
    // With the setting off, or without a message, there is nothing to exclude and the answer is
    // yes.
    if (cfg.exclusionSearchesBody == 0 || message == nullptr)
        return true;
    char subject[kSubjectSize];
    char sender[kSenderSize];
    SubjectAndSender(message, subject, sender);
    return PassesGlobal(scope, message, subject, sender);
}

int igclass::MatchOverview(Message* message, const char* subject, const char* sender, int stage, const char* fileName,
                           int serverId, int newsgroup, uint32_t* reasons, int* duplicateTested)
{
    if (message == nullptr || reasons == nullptr || duplicateTested == nullptr)
        return 0;
    // Left unread, so the header is read only if the global filter is needed.
    GlobalTextSource global{message};
    // Uses the group's settings as they are now, not the published snapshot, and copies them on
    // every call, newsgroup set included. To test many groups, ScreenOverview is the cheaper way.
    return MatchOverviewRules(RulesOf(this), message, global, subject != nullptr ? subject : "",
                              sender != nullptr ? sender : "", stage, fileName, serverId, newsgroup, reasons,
                              duplicateTested);
}

int igclass::MatchArticle(Message* article, int newsgroup, uint32_t* reasons)
{
    if (article == nullptr || reasons == nullptr)
        return 0;
    return MatchArticleRules(RulesOf(this), article, newsgroup, reasons);
}

// ---- Snapshot ------------------------------------------------------------------------------

void PublishGroupChanges()
{
    // Raised before the slot is emptied. A builder that stores its snapshot after the exchange
    // below then sees the new number and clears it again; in the opposite order an old snapshot
    // could stay in the slot and hold on to removed groups.
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    // Dropped here, with no lock held: its references may complete removals.
    std::shared_ptr<const ScreenSnapshot> old = PublishedSnapshot().Exchange(nullptr);
}

// Counts the enabled interest groups of the snapshot, and may have to build it first.
int ScreenedGroupCount() { return static_cast<int>(Snapshot()->groups.size()); }

// ---- Newsgroup questions ---------------------------------------------------------------

namespace {

template <typename Test>
int AnyGroupScanning(int newsgroup, Test test)
{
    // This copy keeps the rules valid during the loop even if changes are published meanwhile.
    const std::shared_ptr<const ScreenSnapshot> snapshot = Snapshot();
    for (const ScreenEntry& entry : snapshot->groups)
        if (entry.rules.newsgroups.Test(newsgroup) && test(entry.rules))
            return 1;
    return 0;
}

}  // namespace

int NewsgroupHasHeaderLimits(int newsgroup)
{
    // These limits are tested in MatchArticleRules from the "Newsgroups:" and "Lines:" headers.
    return AnyGroupScanning(newsgroup, [](const ScreenRules& r) {
        return (r.crosspostLimitOn != 0 && r.crosspostLimit != 0) || r.minimumSize != 0 || r.maximumSize != 0;
    });
}

int NewsgroupWantsBodies(int newsgroup)
{
    // This and NewsgroupWantsHeadersOnly can both answer 1 for a newsgroup, when one group wants
    // bodies and another only headers.
    return AnyGroupScanning(newsgroup, [](const ScreenRules& r) { return r.headersOnly == 0; });
}

int NewsgroupWantsHeadersOnly(int newsgroup)
{
    return AnyGroupScanning(newsgroup, [](const ScreenRules& r) { return r.headersOnly == 1; });
}

// ---- Stages ------------------------------------------------------------------------------

int ScreenOverview(Message* message, int serverId, int newsgroup, bool checkMessageId, int stage)
{
    // Returns 1 to take the message and 0 to refuse it. Apart from a null message, each way out
    // with 0 counts one refusal, either here or in the function that refused, so a new early
    // return must count its own.
    if (message == nullptr)
        return 0;
    const int64_t article = message->GetArticleNumber();
    char subject[kSubjectSize];
    char sender[kSenderSize];
    char messageId[kLongFieldSize];
    char from[kLongFieldSize];
    {
        // One pass for every value, the sender test's included.
        HeaderWant wants[] = {{"Subject:", subject, kSubjectSize, false},
                              {"From:", sender, kSenderSize, false},
                              {"From:", from, kLongFieldSize, false},
                              {"Message-ID:", messageId, kLongFieldSize, false}};
        // "Message-ID:" has to stay last in the array, because a count of 3 is what leaves it out.
        // Its buffer is then untouched by the read and is emptied below.
        ReadHeaderFields(message, wants, checkMessageId ? 4 : 3);
        if (!checkMessageId)
            messageId[0] = '\0';
    }
    // Tested on the subject as it stands in the header, before any decoding.
    if (cfg.ExclusionMatches(subject)) {
        LogEvent(Log(), kEventMessage, "Message %" PRId64 " excluded: Global exclude filter", article);
        Count(g_Statistics.excludeFilter);
        CountRefusal();
        return 0;
    }
    GlobalTextSource global{message};
    // The raw texts are saved now because the subject is decoded in place below. Setting read
    // keeps Need from reading the header a second time.
    CopyString(global.subject, subject, sizeof global.subject);
    CopyString(global.sender, sender, sizeof global.sender);
    global.read = true;

    DecodeHeaderWords(subject, sizeof subject);
    char fileName[kFileNameSize] = {};
    // One part of one is the starting point for a subject that names no parts.
    int part = 1;
    int total = 1;
    SubjectFileName(subject, fileName, &part, &total);
    const bool headerOnly = message->IsHeaderOnly();
    if (fileName[0] != '\0') {
        ReviewFileName(fileName);
        // With reconstruction off, part 2 of 5 is refused before any group is asked. A message
        // that is only a header passes, since there is no part to join.
        if (fileName[0] != '\0' && total >= 2 && cfg.multipartReconstruction == 0 && !headerOnly) {
            LogEvent(Log(), kEventParts,
                     "Skipping part %d of %s that has %d total parts because multipart construction is turned off.",
                     part, fileName, total);
            CountRefusal();
            return 0;
        }
    }

    // Collects the reasons of all groups asked, but they are used only when none takes the
    // message: one group's refusal means nothing once another accepts.
    uint32_t reasons = 0;
    int duplicateTested = 0;
    bool taken = false;
    {
        // Scoped to this block so that the snapshot, with its references on the groups, is let go
        // before the rest of the screening.
        const std::shared_ptr<const ScreenSnapshot> snapshot = Snapshot();
        for (const ScreenEntry& entry : snapshot->groups) {
            if (MatchOverviewRules(entry.rules, message, global, subject, sender, stage, fileName, serverId, newsgroup,
                                   &reasons, &duplicateTested) != 0) {
                // The first group that accepts settles it; the groups after it are not asked.
                taken = true;
                break;
            }
        }
    }
    if (!taken) {
        // Also called with no reasons at all, when no group covered the newsgroup, server and
        // stage. The refusal is still counted.
        LogExclusions(reasons, article, fileName);
        return 0;
    }
    if (total > 1) {
        // The pending parts are keyed by the subject with its part counter cut.
        if (!headerOnly && PartsDb::GetPartsOfFile(subject, part, total) == 1) {
            if (part != 0) {
                g_StatusInfo.AddDuplicates(1);
                Count(g_Statistics.duplicateFileName);
            }
            CountRefusal();
            return 0;
        }
        // Part 0 of a multipart post is dropped even when a group wants the file.
        if (part == 0 && !headerOnly) {
            LogEvent(Log(), kEventParts, "Ignoring %s part 0", fileName);
            Count(g_Statistics.part0Rejects);
            CountRefusal();
            return 0;
        }
    }
    // Also refuses a part number above the total, such as part 7 of 5.
    if (total > kScreenMostParts || total < part) {
        LogEvent(Log(), kEventParts, "Total parts %d exceeds limit of %d", total, kScreenMostParts);
        CountRefusal();
        return 0;
    }
    // The sense turns round here: the sender test returns nonzero to discard, this function 1 to
    // keep.
    return ScreenSenderAndIdValues(message, checkMessageId, messageId, from) != 0 ? 0 : 1;
}

namespace {

// ScreenSenderAndId on values already read: the Message-ID and the From text
// (kLongFieldSize, changed in place).
int ScreenSenderAndIdValues(Message* message, bool checkMessageId, const char* messageId, char* from)
{
    // IsDuplicateMessageId has already logged and counted the refusal, so nothing is added here.
    if (checkMessageId && messageId[0] != '\0' &&
        IsDuplicateMessageId(messageId, message->GetTag21(), message->GetArticleNumber()) != 0)
        return 1;
    // Decoded and unescaped before the address is taken out, so the block list is asked about the
    // plain address. When no address can be extracted, the whole text is used, cut to 149
    // characters.
    DecodeHeaderWords(from, kLongFieldSize);
    UnescapeQuotes(from);
    char address[kSenderSize];
    if (ExtractEmailAddress(from, address, sizeof address) == nullptr)
        CopyString(address, from, sizeof address);
    if (!BlockDb::IsBlocked(address))
        return 0;
    LogEvent(Log(), kEventBlockedSender, "Discarding message from %s", address);
    Count(g_Statistics.blockedSender);
    CountRefusal();
    return 1;
}

}  // namespace

int ScreenSenderAndId(Message* message, bool checkMessageId)
{
    // A result of 0 means keep and 1 means discard, the reverse of ScreenOverview and
    // ScreenArticle.
    if (message == nullptr)
        return 0;
    char messageId[kLongFieldSize];
    char from[kLongFieldSize];
    // "Message-ID:" stands second so that a count of 1 leaves it out.
    HeaderWant wants[] = {{"From:", from, kLongFieldSize, false}, {"Message-ID:", messageId, kLongFieldSize, false}};
    ReadHeaderFields(message, wants, checkMessageId ? 2 : 1);
    if (!checkMessageId)
        messageId[0] = '\0';
    return ScreenSenderAndIdValues(message, checkMessageId, messageId, from);
}

int IsDuplicateMessageId(const char* messageId, int serverId, int64_t articleNumber)
{
    // A message without an ID is not treated as a duplicate, or all such messages would count as
    // copies of one another.
    if (messageId == nullptr || messageId[0] == '\0' || !undupmsg::Check(messageId, serverId, false))
        return 0;
    LogEvent(Log(), kEventDuplicate, "Message %" PRId64 " excluded: Duplicate message", articleNumber);
    g_StatusInfo.AddDuplicates(1);
    Count(g_Statistics.duplicateMessageId);
    CountRefusal();
    return 1;
}

int ScreenArticle(Message* article, int newsgroup)
{
    // Returns 1 when a group takes the article. A null article gives 0 without being counted.
    if (article == nullptr)
        return 0;
    const int64_t number = article->GetArticleNumber();
    char subject[kSubjectSize];
    GetHeaderField(article, "Subject:", subject, sizeof subject);
    if (cfg.ExclusionMatches(subject)) {
        LogEvent(Log(), kEventMessage, "Message %" PRId64 " excluded: Global exclude filter", number);
        Count(g_Statistics.excludeFilter);
        CountRefusal();
        return 0;
    }
    uint32_t reasons = 0;
    {
        // The return inside the loop releases the snapshot too, as it is a local of this block.
        const std::shared_ptr<const ScreenSnapshot> snapshot = Snapshot();
        for (const ScreenEntry& entry : snapshot->groups)
            if (MatchArticleRules(entry.rules, article, newsgroup, &reasons) != 0)
                return 1;
    }
    // The file name serves only the log entries, so it is worked out after every group has
    // refused. The subject is decoded this late because the exclusion test above wants it raw.
    char fileName[kFileNameSize] = {};
    int part = 1;
    int total = 1;
    DecodeHeaderWords(subject, sizeof subject);
    SubjectFileName(subject, fileName, &part, &total);
    LogExclusions(reasons, number, fileName);
    return 0;
}

void LogExclusions(uint32_t reasons, int64_t articleNumber, const char* fileName)
{
    // One refusal per message, however many reasons are set. With kScreenInclude and kScreenSize
    // both set, for example, two lines are logged and two counters rise, but the message counts
    // once.
    CountRefusal();
    const char* name = fileName != nullptr ? fileName : "";
    evlclass* log = Log();
    if ((reasons & kScreenInclude) != 0) {
        LogEvent(log, kEventMessage, "Message %" PRId64 " excluded: Include filter", articleNumber);
        Count(g_Statistics.includeFilter);
    }
    if ((reasons & kScreenExclude) != 0) {
        LogEvent(log, kEventMessage, "Message %" PRId64 " excluded: Exclude filter", articleNumber);
        Count(g_Statistics.excludeFilter);
    }
    if ((reasons & kScreenHasFileName) != 0) {
        LogEvent(log, kEventMessage, "Message %" PRId64 " excluded: File name in subject", articleNumber);
        Count(g_Statistics.hasFileAttachment);
    }
    if ((reasons & kScreenNoFileName) != 0) {
        LogEvent(log, kEventMessage, "Message %" PRId64 " excluded: No file name in subject", articleNumber);
        Count(g_Statistics.noFileAttachment);
    }
    if ((reasons & kScreenFileType) != 0) {
        LogEvent(log, kEventMessage, "File excluded because of type: %s", name);
        Count(g_Statistics.fileType);
    }
    if ((reasons & kScreenDuplicate) != 0) {
        LogEvent(log, kEventDuplicate, "Discarding duplicate file: %s", name);
        Count(g_Statistics.duplicateFileName);
        // A duplicate file also goes into the status count, beside its own statistics counter.
        g_StatusInfo.AddDuplicates(1);
    }
    if ((reasons & kScreenCrossposted) != 0) {
        LogEvent(log, kEventDuplicate, "Message %" PRId64 " excluded: Excessive crossposting", articleNumber);
        Count(g_Statistics.excessiveCrossposting);
    }
    if ((reasons & kScreenSize) != 0) {
        LogEvent(log, kEventDuplicate, "Message %" PRId64 " excluded: Outside size limits", articleNumber);
        Count(g_Statistics.messageSize);
    }
}

// ---- Header lines --------------------------------------------------------------------------

int GetHeaderField(Message* message, const char* name, char* buffer, int size)
{
    // The name must carry its colon. The result is 1 when the header is there, even with an empty
    // value, so a caller who needs text must look at the buffer.
    if (buffer == nullptr || size <= 0 || name == nullptr)
        return 0;
    HeaderWant want{name, buffer, size, false};
    ReadHeaderFields(message, &want, 1);
    return want.found ? 1 : 0;
}

int CountCrosspostGroups(Message* message)
{
    char newsgroups[kHeaderLineSize];
    GetHeaderField(message, "Newsgroups:", newsgroups, sizeof newsgroups);
    // One more than the commas: "a.b,c.d" counts as 2. A missing header counts as 1, so it stays
    // within any positive limit.
    int count = 1;
    for (const char* p = newsgroups; *p != '\0'; ++p)
        if (*p == ',')
            ++count;
    return count;
}

int64_t EstimateMessageBytes(Message* message)
{
    char lines[64];
    GetHeaderField(message, "Lines:", lines, sizeof lines);
    // A "Lines:" value of 200 gives 9000. A missing header or one without a number gives 0,
    // because strtoll returns 0 when it finds no digits.
    return std::strtoll(lines, nullptr, 10) * kBytesPerLine;
}
