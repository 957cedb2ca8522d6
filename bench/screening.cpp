// Overview screening of a large scan, beside two reference runs over the
// same lines in the same process.
//
// 1,000,000 seeded overview lines (--short: 20,000): yEnc binaries in RAR and
// PAR2 sets, single pictures, text posts and replies from 200 senders, with a
// few known Message-IDs, known file names, blocked senders and spam subjects.
// The groups: 20 interest groups with newsgroup sets, attachment and file-type
// rules, word filters and two regular expressions, beside 200 subscribed
// newsgroups (kind 8, never screened); a global exclude filter; the
// Message-ID check on. "DupMsg.db" holds 1,000,000 rows, "DupFiles.db"
// 100,000, "Block.db" 10,000 (--short: 20,000, 2,000 and 1,000).
//
// Three runs over the same lines, each the best of three passes:
//   build      the header Message of each line (made beforehand), as the scan
//              makes it, released again: the scan's own work without screening;
//   no SQLite  the same, screened, with the Message-ID and file-name checks
//              off, so no database is asked;
//   full       the same, screened with every check on.
// Printed: lines per second of the full run (the aim is 200,000 or more on
// one core), of screening alone (full minus build), the share of the full
// run's screening time spent in the databases ((full - no SQLite) / (full -
// build)), and the share of lines accepted (about a fifth). Timing never fails
// the run; a wrong share of accepted lines does.
//
//   screening [--short]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/ParseOverviewField.h"
#include "core/cfgclass.h"
#include "interest/BlockDb.h"
#include "interest/DupDb.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "storage/Message.h"

namespace {

int g_lines = 1000000;
int g_messageRows = 1000000;
int g_fileRows = 100000;
int g_blockRows = 10000;
std::string g_folder;

constexpr int kSenders = 200;
constexpr int kBlockedPosters = 10;  // of the 200 senders, blocked
constexpr int kNewsgroups = 60;
constexpr int kInterestGroups = 20;
constexpr int kSubscribed = 200;

const char* const kWords[] = {"holiday", "summer",  "beach",  "mountain", "city",  "night",    "concert", "garden",
                              "family",  "wedding", "travel", "sunset",   "river", "festival", "winter",  "island"};
constexpr int kWordCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);

// A small seeded generator: cheap enough that making a line costs little
// beside the Message the scan builds from it.
struct SplitMix
{
    uint64_t state;
    uint32_t operator()()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
};

// Overview line i, the same on every call.
std::string Line(int i, int* newsgroup)
{
    SplitMix rng{static_cast<uint64_t>(i) * 2654435761u + 17u};
    const int sender = static_cast<int>(rng() % kSenders);
    const char* w1 = kWords[rng() % kWordCount];
    const char* w2 = kWords[rng() % kWordCount];
    const int set = static_cast<int>(rng() % 50000);
    const int kind = static_cast<int>(rng() % 100);
    char subject[300];
    if (kind < 40) {
        const int total = 20 + static_cast<int>(rng() % 30);
        const int part = 1 + static_cast<int>(rng() % total);
        std::snprintf(subject, sizeof subject, "%s %s [%d/30] - \"set%d.part%02d.rar\" yEnc (%d/%d)", w1, w2,
                      static_cast<int>(rng() % 30) + 1, set, static_cast<int>(rng() % 30) + 1, part, total);
    } else if (kind < 55) {
        std::snprintf(subject, sizeof subject, "%s %s - \"set%d.vol%02d+%02d.par2\" yEnc (1/%d)", w1, w2, set,
                      static_cast<int>(rng() % 50), 2, 2 + static_cast<int>(rng() % 4));
    } else if (kind < 65) {
        std::snprintf(subject, sizeof subject, "%s at the %s \"pic%d.jpg\" yEnc (1/1)", w1, w2, set);
    } else if (kind < 90) {
        std::snprintf(subject, sizeof subject, "Thoughts on %s and %s%s", w1, w2,
                      rng() % 100 == 0 ? " casino bonus" : "");
    } else {
        std::snprintf(subject, sizeof subject, "Re: Thoughts on %s and %s", w1, w2);
    }
    // A few Message-IDs are known already.
    char messageId[80];
    if (rng() % 20 == 0)
        std::snprintf(messageId, sizeof messageId, "<%d.seen@news.example>",
                      1 + static_cast<int>(rng() % static_cast<uint32_t>(g_messageRows)));
    else
        std::snprintf(messageId, sizeof messageId, "<%d.line@news.example>", i);
    *newsgroup = 1 + static_cast<int>(rng() % kNewsgroups);
    char line[700];
    std::snprintf(line, sizeof line,
                  "%d\t%s\tPoster %d <poster%d@host%d.example>\tMon, 5 Jan 2009 14:03:11 +0000\t%s\t%s\t%d\t%d", i + 1,
                  subject, sender, sender, sender % 37, messageId, kind >= 90 ? "<parent@news.example>" : "",
                  100000 + static_cast<int>(rng() % 300000), 800 + static_cast<int>(rng() % 3000));
    return line;
}

// The header Message the scan makes of an overview line.
Message* OverviewMessage(const char* line)
{
    Message* message = MessageGet(0);
    message->SetFromOverview(line);
    message->SetArticleNumber(std::strtoll(line, nullptr, 10));
    message->SetTag21(0);
    char field[1024];
    static const std::pair<const char*, int> kFields[] = {
        {"Subject: ", 1}, {"From: ", 2}, {"Message-ID: ", 4}, {"References: ", 5}};
    std::string header;
    for (const auto& [name, index] : kFields) {
        ParseOverviewField(line, field, sizeof field, index);
        header += name;
        header += field;
        header += "\r\n";
    }
    header += "\r\n";
    message->AppendString(header.c_str());
    message->EndWrite();
    return message;
}

bool Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error != nullptr ? error : "?");
    sqlite3_free(error);
    return false;
}

// Fills a file the program made with rows 1..count in one transaction.
bool Fill(const char* file, int count, const std::string& insert, const std::string& extra = "")
{
    sqlite3* db = nullptr;
    const std::string path = g_folder + "/" + file;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK && Exec(db, "BEGIN") &&
              Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(count) + ") " + insert) &&
              (extra.empty() || Exec(db, extra)) && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

bool MakeDatabases()
{
    char now[32];
    FormatCompactDate(GetUtcNow(), now);
    const std::string date = std::string("'") + now + "'";
    if (!undupmsg::Create() || !undup::Create() || !BlockDb::Create())
        return false;
    undupmsg::Close();
    undup::Close();
    BlockDb::Close();
    std::string blocked = "INSERT INTO Blocking (Name, Date, Count) VALUES ";
    for (int s = 0; s < kBlockedPosters; ++s) {
        const int sender = s * (kSenders / kBlockedPosters);
        blocked += (s > 0 ? ", ('poster" : "('poster") + std::to_string(sender) + "@host" +
                   std::to_string(sender % 37) + ".example', " + date + ", 0)";
    }
    return Fill("DupMsg.db", g_messageRows,
                "INSERT INTO DupMessage (MessageID, Date, SibMask) SELECT '<' || i || '.seen@news.example>', " + date +
                    ", 1 FROM n") &&
           Fill("DupFiles.db", g_fileRows,
                "INSERT INTO DupFiles (FileName, Date, FileSize) SELECT 'set' || (i * 7 % 50000) || '.part' || "
                "substr('0' || (i % 30 + 1), -2) || '.rar', " +
                    date + ", 0 FROM n") &&
           Fill("Block.db", g_blockRows - kBlockedPosters,
                "INSERT INTO Blocking (Name, Date, Count) SELECT 'spammer' || i || '@junk' || (i % 100) || "
                "'.example', " +
                    date + ", 0 FROM n",
                blocked) &&
           undupmsg::Open() && undup::Open() && BlockDb::Open();
}

// The groups: interest groups with rules over the newsgroups, and the
// subscribed newsgroups beside them.
void MakeGroups()
{
    struct Rule
    {
        int choice;
        int required;
        int typeRule;
        const char* extensions;
        int syntax;
        const char* include;
        const char* exclude;
        int scope;
    };
    const Rule rules[] = {
        {2, 1, 0, "rar par2", 0, "holiday OR summer OR beach", "", 1},
        {2, 1, 0, "rar", 0, "beach OR city OR night", "winter", 1},
        {2, 1, 0, "jpg", 0, "", "", 1},
        {2, 1, 2, "par2", 0, "concert OR festival OR island", "", 1},
        {2, 1, 0, "rar par2", 1, "mountain", "", 1},
        {2, 1, 0, "rar", 0, "\"family\" OR wedding OR travel", "", 3},
        {2, 1, 1, "", 0, "travel OR island OR river", "night", 1},
        {2, 1, 0, "jpg rar", 0, "sunset OR garden", "", 1},
        {2, 1, 0, "par2", 0, "river BEFORE garden", "", 1},
        {2, 1, 0, "rar", 0, "city", "NOT city", 1},
        {1, 0, 1, "", 0, "holiday OR winter", "", 1},
        {1, 0, 1, "", 0, "beach AND summer", "", 3},
        {1, 0, 1, "", 1, "Re: Thoughts on garden", "", 1},
        {1, 0, 1, "", 0, "poster7", "", 2},
        {3, 0, 1, "", 0, "festival OR concert", "", 1},
        {3, 0, 1, "", 0, "winter NEAR(2) night", "", 1},
        {1, 0, 1, "", 0, "mountain OR river", "Re", 1},
        {3, 0, 1, "", 0, "island OR sunset", "", 1},
        {2, 1, 0, "jpg", 0, "wedding OR family", "", 1},
        {2, 1, 0, "rar", 0, "concert OR festival", "", 1},
    };
    static_assert(sizeof rules / sizeof rules[0] == kInterestGroups);
    int number = 1;
    for (int g = 0; g < kInterestGroups; ++g) {
        auto group = std::make_unique<igclass>(number++);
        const Rule& r = rules[g];
        group->kind = kIgInterest;
        group->enabled = 1;
        group->headersOnly = 0;
        group->attachmentChoice = r.choice;
        group->fileNameRequired = r.required;
        group->fileTypeRule = r.typeRule;
        std::snprintf(group->extensionList, sizeof group->extensionList, "%s", r.extensions);
        group->syntax = r.syntax;
        group->includeText = r.include;
        group->excludeText = r.exclude;
        group->scope = r.scope;
        for (int k = 0; k < 8; ++k)
            group->newsgroupSet.SetGrow(1 + (g * 3 + k * 7) % kNewsgroups, 1000);
        group->CompileFilters();
        igInsert(std::move(group));
    }
    for (int s = 0; s < kSubscribed; ++s) {
        auto group = std::make_unique<igclass>(number++);
        group->InitSubscribed(s % 4, 1 + s % kNewsgroups);
        igInsert(std::move(group));
    }
}

// Every line, made before the timed runs: a scan reads them from the server.
std::string g_text;
std::vector<size_t> g_offsets;  // start of line i; one more for the end
std::vector<int> g_newsgroups;

void MakeLines()
{
    g_offsets.reserve(static_cast<size_t>(g_lines) + 1);
    g_newsgroups.reserve(static_cast<size_t>(g_lines));
    for (int i = 0; i < g_lines; ++i) {
        int newsgroup = 0;
        g_offsets.push_back(g_text.size());
        g_text += Line(i, &newsgroup);
        g_text += '\0';
        g_newsgroups.push_back(newsgroup);
    }
    g_offsets.push_back(g_text.size());
}

struct Run
{
    double seconds = 0;
    int accepted = 0;
};

// One pass over every line; screen = false only builds the Messages.
Run Pass(bool screen)
{
    Run run;
    const bool checkMessageId = cfg.duplicateMessageExclusion != 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < g_lines; ++i) {
        Message* message = OverviewMessage(g_text.c_str() + g_offsets[static_cast<size_t>(i)]);
        if (screen)
            run.accepted += ScreenOverview(message, 0, g_newsgroups[static_cast<size_t>(i)], checkMessageId, 0);
        MessageRelease(message);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// The best of three passes: the machine's other work only ever adds time.
Run Best(bool screen)
{
    Run best;
    for (int k = 0; k < 3; ++k) {
        const Run run = Pass(screen);
        if (k == 0 || run.seconds < best.seconds)
            best = run;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            g_lines = 20000;
            g_messageRows = 20000;
            g_fileRows = 2000;
            g_blockRows = 1000;
        } else {
            std::fprintf(stderr, "usage: screening [--short]\n");
            return 2;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantle-screening-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    g_folder = pattern;
    SetDataFolder(g_folder.c_str());
    // As the program does at start: message bodies stay in memory.
    SetMessageCacheLimits();
    cfg.gleanorDuplicateChecks = 1;
    cfg.duplicateFileDays = 3;
    cfg.duplicateMessageExclusion = 1;
    cfg.duplicateMessageDays = 3;
    cfg.blockedSenderChecks = 0;
    cfg.multipartReconstruction = 1;
    cfg.exclusionSearchesBody = 0;
    cfg.exclusionIsRegex = 0;
    cfg.SetExclusionText("casino OR viagra OR \"free money\"");

    const auto start = std::chrono::steady_clock::now();
    if (!MakeDatabases()) {
        std::fprintf(stderr, "the databases could not be made\n");
        return 1;
    }
    MakeGroups();
    MakeLines();
    std::printf("lines %d; DupMsg.db %d rows, DupFiles.db %d, Block.db %d (name cache: %s); %d interest groups, "
                "%d subscribed newsgroups; set up in %.1f s\n",
                g_lines, g_messageRows, g_fileRows, g_blockRows, BlockDb::HasCache() ? "yes" : "no", kInterestGroups,
                kSubscribed, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    const Run build = Best(false);
    cfg.duplicateMessageExclusion = 0;
    cfg.gleanorDuplicateChecks = 0;
    const Run noDatabase = Best(true);
    cfg.duplicateMessageExclusion = 1;
    cfg.gleanorDuplicateChecks = 1;
    const Run full = Best(true);

    const double lines = static_cast<double>(g_lines);
    const double screening = full.seconds - build.seconds;
    const double inDatabases = full.seconds - noDatabase.seconds;
    std::printf("build only      %8.3f s  %10.0f lines/s\n", build.seconds, lines / build.seconds);
    std::printf("without SQLite  %8.3f s  %10.0f lines/s  accepted %d\n", noDatabase.seconds,
                lines / noDatabase.seconds, noDatabase.accepted);
    std::printf("full            %8.3f s  %10.0f lines/s  accepted %d (%.1f%%)\n", full.seconds, lines / full.seconds,
                full.accepted, 100.0 * full.accepted / lines);
    std::printf("screening alone %10.0f lines/s; SQLite share of screening %.1f%%, of the full run %.1f%%\n",
                screening > 0 ? lines / screening : 0.0, screening > 0 ? 100.0 * inDatabases / screening : 0.0,
                100.0 * inDatabases / full.seconds);
    std::printf("ratio full / build only: %.2f; target 200,000 lines/s: %s\n", full.seconds / build.seconds,
                lines / full.seconds >= 200000 ? "met" : "not met");

    igDeleteAll();
    undupmsg::Close();
    undup::Close();
    BlockDb::Close();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    // About a fifth of the lines should pass; far from it the data or the
    // screening is wrong.
    const double share = full.accepted / lines;
    if (share < 0.1 || share > 0.35) {
        std::fprintf(stderr, "accepted share %.3f is far from a fifth\n", share);
        return 1;
    }
    return 0;
}
