#pragma once
// Screening: whether any enabled interest group wants an article, asked while
// a newsgroup is scanned. The overview stage tests the overview message
// (subject, sender, part numbers) against every enabled interest group and the
// program-wide exclusions before anything more is fetched; the article stage
// tests the fetched header lines (crossposting, size) before the body. Each
// refusal carries reason bits, logged once per article with all refusing
// groups' bits merged, and counted in g_Statistics.
//
// Screening threads read a published snapshot of the enabled interest groups:
// a reference on each, a copy of its newsgroup set and rules and its compiled
// filters of the moment. Any change of the groups (listing, removal, a
// setting, filters compiled again) publishes itself through
// PublishGroupChanges, and no screening call that starts afterwards sees the
// old snapshot: a removed or disabled group is screened no more.
//
// The global exclude filter is the configuration's compiled one: replaced by
// a swap under its lock, which a test of it holds while the test runs.
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bitvec.h"

class Message;
class RexClass;
class SearchExpr;
class igclass;

// Reason bits of a refusal.
constexpr uint32_t kScreenInclude = 0x01;      // the include filter did not match
constexpr uint32_t kScreenExclude = 0x02;      // an exclude filter matched
constexpr uint32_t kScreenNoFileName = 0x04;   // no file name in the subject, one required
constexpr uint32_t kScreenFileType = 0x08;     // the file type is not wanted
constexpr uint32_t kScreenDuplicate = 0x10;    // the file name is a known duplicate
constexpr uint32_t kScreenCrossposted = 0x20;  // crossposted to too many newsgroups
constexpr uint32_t kScreenSize = 0x40;         // outside the size limits
constexpr uint32_t kScreenHasFileName = 0x80;  // a file name, but only messages without files wanted

// Subjects with more parts are refused.
constexpr int kScreenMostParts = 9000;

// One compiled filter, of either syntax; immutable once made.
class CompiledFilter
{
public:
    // Compiles text as a word expression (syntax 0) or a regular expression
    // (syntax 1). Null for an empty text or one that does not compile.
    static std::shared_ptr<const CompiledFilter> Compile(const std::string& text, int syntax);
    ~CompiledFilter();
    CompiledFilter(const CompiledFilter&) = delete;
    CompiledFilter& operator=(const CompiledFilter&) = delete;

    // True when the filter matches text (null as empty).
    bool MatchesText(const char* text) const;
    // True when it matches the body of message read as one text.
    bool MatchesMessage(Message* message) const;

private:
    CompiledFilter() = default;
    std::unique_ptr<SearchExpr> m_expr;
    std::unique_ptr<RexClass> m_rex;
};

// A group's include and exclude filters, swapped together.
struct IgFilters
{
    std::shared_ptr<const CompiledFilter> include;
    std::shared_ptr<const CompiledFilter> exclude;
};

// --- Questions of the scan about one newsgroup ---
// Whether an enabled interest group scanning the newsgroup uses a crossposting
// limit (tags 26 and 25 both set) or a size limit (tag 19 or 18).
int NewsgroupHasHeaderLimits(int newsgroup);
// Whether one scanning it downloads bodies.
int NewsgroupWantsBodies(int newsgroup);
// Whether one scanning it keeps headers only.
int NewsgroupWantsHeadersOnly(int newsgroup);

// --- The two stages ---
// 1 when the overview message (its header lines, article number and server id)
// should be fetched for the groups of stage (0 bodies, 1 headers only).
int ScreenOverview(Message* message, int serverId, int newsgroup, bool checkMessageId, int stage);
// 1 when the message is to be discarded: a duplicate Message-ID (when asked)
// or a blocked sender.
int ScreenSenderAndId(Message* message, bool checkMessageId);
// 1 (logged and counted) when "DupMsg.db" knows the Message-ID.
int IsDuplicateMessageId(const char* messageId, int serverId, int64_t articleNumber);
// 1 when some enabled interest group takes the fetched article.
int ScreenArticle(Message* article, int newsgroup);
// Counts the article as scanned and screened out, then logs and counts each
// reason bit in the order 0x01, 0x02, 0x80, 0x04, 0x08, 0x10, 0x20, 0x40.
void LogExclusions(uint32_t reasons, int64_t articleNumber, const char* fileName);

// --- Header lines ---
// The value of the first header line of message beginning with name (with its
// colon, any case): blanks and '-' after the name skipped, copied up to a
// control character or size - 1 characters. 1 when found; else 0 and an empty
// buffer. The message is rewound before and after.
int GetHeaderField(Message* message, const char* name, char* buffer, int size);
// 1 + the commas of the "Newsgroups:" line.
int CountCrosspostGroups(Message* message);
// The "Lines:" value times 45.
int64_t EstimateMessageBytes(Message* message);

// --- The snapshot ---
// Tells screening that the groups changed: the next call builds a new
// snapshot, and the old one is let go at once, so no reference of it keeps a
// removed group alive. Safe from any thread holding no group-list lock.
void PublishGroupChanges();
// The group's newsgroup set, copied under the group-list lock, which guards
// the growth of every set (igExpandbv).
Bitvec igCopyNewsgroupSet(const igclass* group);
// Enabled interest groups in the snapshot screening uses now (tests).
int ScreenedGroupCount();
