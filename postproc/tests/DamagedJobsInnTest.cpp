// .nzb jobs whose articles are partly gone from the news server, from posting
// to their end state, with the real tools: files posted by uuenview to the
// test news server (Inn), PAR2 files made by par2 create, RAR volumes by the
// test writer, articles removed with "ctlinnd cancel". The .nzb goes to
// QueueNzbFile with the option bits VantleNzb sends for a plain set (none);
// the download engine fetches, writes each post with its gaps, and the
// post-processing verifies, repairs and extracts. Each job ends complete,
// repaired or failed with its reason, and no raw article is left in the data
// folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "core/tests/OutsideTools.h"
#include "decoding/PendingFileSets.h"
#include "decoding/tests/RarTestWriter.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/JobOutcomes.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/tests/DownloadPosts.h"
#include "download/tests/DownloadTestTools.h"
#include "interest/OnlineContexts.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "postproc/NzbOrders.h"
#include "postproc/PostProcessing.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/MsgBase.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFrom = "Vantle Tests <tests@vantle.invalid>";

bool WaitFor(const std::function<bool()>& condition, int seconds = 300)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

int Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()); }

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// One posted file: its articles (as posted, in part order) and their Message-IDs.
struct Posted
{
    std::string name;
    std::string subject;  // of its first article
    std::vector<std::string> articles;
    std::vector<std::string> ids;
};

// The place of a yEnc article's data in its file: [begin, end).
std::pair<int64_t, int64_t> YencPlace(const std::string& article)
{
    const size_t at = article.find("=ypart begin=");
    long long begin = 0, end = 0;
    if (at == std::string::npos || std::sscanf(article.c_str() + at, "=ypart begin=%lld end=%lld", &begin, &end) != 2)
        return {-1, -1};
    return {begin - 1, end};
}

class DamagedJobs : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        dl_test::UseDownloadTestSettings(30);
        dl_test::QuietDecoderSettings();
        cfg.sessionRetries = 2;
        cfg.outputFolderOptions = 0;
        SetEventLoggingEnabled(true);
        m_log = std::make_unique<evlclass>(2000);
        g_EventLog.store(m_log.get());
        SetTransferWaitScale(0.001);
        FreeSibList();
        GetCombineStatus().Clear();
        ClearJobOutcomes();
        InstallDispatcher();
        InstallOnlineContexts(true);
        InstallGroupDownloads();
        InstallFileSetPostProcessing(nullptr, nullptr);
    }

    void TearDown() override
    {
        EXPECT_TRUE(KillDispatcher(10000));
        StopCombineThread();
        EXPECT_TRUE(StopRdcWorkers(10000));
        FreeRdcSets();
        InstallPendingFileSets(nullptr);
        igDeleteAll();
        InstallOnlineContexts(false);
        InstallRequestDispatch(nullptr);
        FreeAllSessions();
        FreeSibList();
        SetTransferWaitScale(1.0);
        cfg.sessionRetries = 10;
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        IgFixture::TearDown();
    }

    // The test news server as the program's one server.
    static void UseInn()
    {
        auto* server = new sib();
        std::snprintf(server->address, kSibTextSize, "%s", "127.0.0.1");
        server->port = TestPeers::Port(TestPeer::Inn);
        server->id = 0;
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        server->maxOnline = 4;
        server->maxTotal = 4;
        server->scanPriority = 10;
        server->Append();
        SetCurrentSib(server);
    }

    // A server of the program: Inn, or InnAuth with the given password.
    static sib* AddServer(int id, TestPeer peer, const char* nickname, const char* password, int scanPriority)
    {
        auto* server = new sib();
        std::snprintf(server->address, kSibTextSize, "%s", "127.0.0.1");
        std::snprintf(server->nickname, kSibTextSize, "%s", nickname);
        server->port = TestPeers::Port(peer);
        server->id = id;
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        server->maxOnline = 2;
        server->maxTotal = 2;
        server->scanPriority = scanPriority;
        if (peer == TestPeer::InnAuth) {
            server->logonRequired = 1;
            std::snprintf(server->logon, kSibTextSize, "%s", TestPeers::kNewsUser);
            std::snprintf(server->password, kSibTextSize, "%s", password);
        }
        server->Append();
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(server);
        return server;
    }

    // Posts the file at folder/name with uuenview (options "-y -200": yEnc,
    // 200 lines a part) to newsgroup through a capture script, then to Inn
    // with fixed Message-IDs.
    Posted Post(const std::string& folder, const std::string& name, const std::string& options,
                const std::string& newsgroup, bool alsoInnAuth = false)
    {
        const std::string into = folder + "/capture-" + name;
        fs::create_directories(into);
        const std::string script = folder + "/inews.sh";
        WriteAll(script, "#!/bin/sh\n"
                         "n=$(cat \"$CAPTURE_INTO/next\" 2>/dev/null || echo 0)\n"
                         "echo $((n + 1)) >\"$CAPTURE_INTO/next\"\n"
                         "cat >\"$CAPTURE_INTO/$(printf %05d \"$n\").art\"\n");
        fs::permissions(script, fs::perms::owner_all);
        EXPECT_EQ(0, Shell("cd '" + folder + "' && CAPTURE_INTO='" + into + "' INEWS='" + script + "' uuenview " +
                           options + " -p " + newsgroup + " -f '" + kFrom + "' -s 'Job test' '" + name + "'"));
        return PostCaptured(name, into, alsoInnAuth);
    }

    // Posts the articles written as files "*.art" into folder into, in the
    // order of their names, with fixed Message-IDs; to InnAuth as well when asked.
    Posted PostCaptured(const std::string& name, const std::string& into, bool alsoInnAuth = false)
    {
        Posted posted;
        posted.name = name;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(into))
            if (entry.path().extension() == ".art")
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        std::string list;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string id = "<job" + std::to_string(getpid()) + "." + std::to_string(m_serial) + "-" + name +
                                   "-" + std::to_string(i + 1) + "@vantle.test>";
            posted.ids.push_back(id);
            posted.articles.push_back(ReadAll(files[i]));
            list += files[i] + "\t" + id + "\n";
        }
        if (!posted.articles.empty()) {
            const std::string& first = posted.articles.front();
            const size_t at = first.find("Subject: ");
            posted.subject = first.substr(at + 9, first.find('\n', at) - at - 9);
            while (!posted.subject.empty() && (posted.subject.back() == '\r' || posted.subject.back() == ' '))
                posted.subject.pop_back();
        }
        WriteAll(into + ".list", list);
        const std::string poster =
            "perl '" + std::string(VANTLE_SOURCE_DIR) + "/tools/testpeers/nntp-post.pl' --files ";
        EXPECT_EQ(0, Shell(poster + std::to_string(TestPeers::Port(TestPeer::Inn)) + " '' '' '" + into + ".list'"));
        if (alsoInnAuth) {
            EXPECT_EQ(0, Shell(poster + std::to_string(TestPeers::Port(TestPeer::InnAuth)) + " " +
                               TestPeers::kNewsUser + " " + TestPeers::kNewsPassword + " '" + into + ".list'"));
        }
        return posted;
    }

    // The .nzb of the posted files.
    static std::string Nzb(const std::vector<Posted>& files, const std::string& newsgroup)
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb>\n";
        for (const Posted& file : files) {
            text += "<file poster=\"" + Escape(kFrom) + "\" date=\"1700000000\" subject=\"" + Escape(file.subject) +
                    "\">\n<groups><group>" + newsgroup + "</group></groups>\n<segments>\n";
            for (size_t i = 0; i < file.ids.size(); ++i)
                text += "<segment bytes=\"" + std::to_string(file.articles[i].size()) + "\" number=\"" +
                        std::to_string(i + 1) + "\">" + Escape(file.ids[i].substr(1, file.ids[i].size() - 2)) +
                        "</segment>\n";
            text += "</segments>\n</file>\n";
        }
        return text + "</nzb>\n";
    }

    // Removes the articles from the news server.
    static void Cancel(const std::vector<std::string>& ids)
    {
        for (const std::string& id : ids)
            EXPECT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"cancel", id})) << id;
    }

    // Queues the .nzb as VantleNzb hands it over (by default without option
    // bits) and waits for the outcome of the job named name and for every
    // worker to be idle.
    bool RunJob(const std::string& nzbPath, const std::string& name, JobOutcome* outcome, int options = 0)
    {
        int files = 0, parts = 0;
        int64_t size = 0;
        char text[kNzbReplyTextSize] = {};
        EXPECT_TRUE(QueueNzbFile(nzbPath.c_str(), options, &files, &parts, &size, text, sizeof text)) << text;
        const bool ended = WaitFor([&] {
            bool found = false;
            for (const JobOutcome& o : GetJobOutcomes())
                found = found || o.name == name;
            return found && !AnyDownloadPending() && !AnyRdcPending() && CountMultipartRequests() == 0 &&
                   CountPartArrivals() == 0 && CountDecodeThreads() == 0;
        });
        for (const JobOutcome& o : GetJobOutcomes())
            if (o.name == name)
                *outcome = o;
        return ended;
    }

    std::string FilesFolder()
    {
        igclass* group = GetNewsgroupSearchGroup();
        char folder[kPathSize] = {};
        EXPECT_TRUE(group != nullptr && group->MakeFilesFolder(folder, -1));
        return folder;
    }

    // Raw article files left anywhere in the data folder: the bodies of
    // stored articles and the pending parts.
    std::vector<std::string> RawArticleFiles()
    {
        if (igclass* group = GetNewsgroupSearchGroup())
            if (MsgBase* base = group->OpenMessageBase(kMbPriority))
                base->WaitBodyRemovals();
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_data, ignored)) {
            const std::string parent = entry.path().parent_path().filename().string();
            if (entry.is_regular_file() && (parent == "Msg" || parent == "Parts") && entry.path().extension() == ".tmp")
                found.push_back(fs::relative(entry.path(), m_data).string());
        }
        return found;
    }

    // Whether the event log's ring holds an entry with text, and whether it is
    // marked as an error.
    bool Logged(const std::string& text, bool* error)
    {
        for (int i = 0; i < m_log->GetSize(); ++i) {
            char entry[kEventRingTextSize] = {};
            bool marked = false;
            m_log->GetEvent(i, entry, sizeof entry, &marked);
            if (std::string(entry).find(text) != std::string::npos) {
                *error = marked;
                return true;
            }
        }
        return false;
    }

    std::string NewNewsgroup()
    {
        const std::string name = "vantle.test.jobs." + std::to_string(getpid()) + "." + std::to_string(++m_serial);
        EXPECT_TRUE(TestPeers::NewGroup(name)) << name;
        return name;
    }

    std::unique_ptr<evlclass> m_log;
    // Counts over every test of the process: newsgroups and Message-IDs are new in each.
    static inline int m_serial = 0;
};

// The PAR2 blocks of blockSize bytes that the byte ranges touch.
int64_t BlocksTouched(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t blockSize)
{
    std::set<int64_t> blocks;
    for (const auto& [begin, end] : ranges)
        for (int64_t b = begin / blockSize; b * blockSize < end; ++b)
            blocks.insert(b);
    return static_cast<int64_t>(blocks.size());
}

// A plain yEnc set with about 3 % of its data articles cancelled: whole it
// is verified complete; with enough recovery blocks it is repaired in place
// to the original; with too
// few it fails with the exact counts and keeps its marked file and its PAR2
// files; without PAR2 files it fails with the articles it lacks and keeps
// the file with its gaps. No raw article is left in any case.
TEST_F(DamagedJobs, APlainSetWithCancelledArticlesEndsInItsState)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("par2");
    REQUIRE_TOOL("perl");
    UseInn();
    const struct
    {
        const char* name;
        const char* par2;  // par2 create options; null: no PAR2 files
        std::vector<int> cancelled;
        JobState state;
    } cases[] = {
        {"nothing cancelled", "-b200 -c4", {}, JobState::Complete},
        {"enough recovery blocks", "-b200 -c24", {9, 40, 71, 102}, JobState::Repaired},
        {"too few recovery blocks", "-b200 -c4", {9, 40, 71, 102}, JobState::Failed},
        {"no PAR2 files", nullptr, {20, 60}, JobState::Failed},
    };
    const size_t size = 3000000;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "plain" + std::to_string(++n);
        const std::string file = name + ".bin";
        const std::string work = Path("work-" + name);
        fs::create_directories(work);
        const std::string original = RandomBytes(size, 70 + n);
        WriteAll(work + "/" + file, original);
        std::vector<std::string> toPost = {file};
        if (c.par2 != nullptr) {
            ASSERT_EQ(0, Shell("cd '" + work + "' && par2 create -q -q -t1 " + c.par2 + " " + name + ".par2 " + file));
            std::vector<std::string> pars;
            for (const auto& entry : fs::directory_iterator(work))
                if (entry.path().extension() == ".par2")
                    pars.push_back(entry.path().filename().string());
            std::sort(pars.begin(), pars.end());
            toPost.insert(toPost.end(), pars.begin(), pars.end());
        }
        const std::string newsgroup = NewNewsgroup();
        std::vector<Posted> posted;
        for (const std::string& each : toPost)
            posted.push_back(Post(work, each, "-y -200", newsgroup));
        const Posted& data = posted[0];
        ASSERT_GT(data.ids.size(), 110u);
        std::vector<std::string> gone;
        std::vector<std::pair<int64_t, int64_t>> gaps;
        for (int part : c.cancelled) {
            gone.push_back(data.ids[static_cast<size_t>(part - 1)]);
            gaps.push_back(YencPlace(data.articles[static_cast<size_t>(part - 1)]));
            ASSERT_GE(gaps.back().first, 0);
        }
        if (!gone.empty())
            Cancel(gone);
        const std::string nzb = work + "/" + name + ".nzb";
        WriteAll(nzb, Nzb(posted, newsgroup));

        JobOutcome outcome;
        const std::string jobName = c.par2 != nullptr ? name : file;
        ASSERT_TRUE(RunJob(nzb, jobName, &outcome)) << DescribeJobOutcome(outcome);
        EXPECT_EQ(c.state, outcome.state) << DescribeJobOutcome(outcome);
        EXPECT_EQ(static_cast<int>(c.cancelled.size()), outcome.missingArticles);
        const std::string folder = FilesFolder();
        bool error = true;
        EXPECT_TRUE(Logged("Download of " + jobName + " " + DescribeJobOutcome(outcome).substr(0, 40), &error));
        EXPECT_EQ(c.state == JobState::Failed, error);
        if (c.state != JobState::Failed) {
            EXPECT_EQ(c.state == JobState::Complete ? "complete" : "repaired", DescribeJobOutcome(outcome));
            EXPECT_EQ(dl_posts::FileSha1(work + "/" + file), dl_posts::FileSha1(folder + file));
            EXPECT_FALSE(fs::exists(folder + file + ".incomplete"));
        } else {
            std::string reason = MissingArticlesText(static_cast<int>(c.cancelled.size()));
            if (c.par2 != nullptr)
                reason += "; " + std::to_string(BlocksTouched(gaps, static_cast<int64_t>(size) / 200)) +
                          " recovery blocks needed, 4 available";
            EXPECT_EQ("failed: " + reason, DescribeJobOutcome(outcome));
            // The file is kept with its gaps, marked; the PAR2 files stay.
            EXPECT_FALSE(fs::exists(folder + file));
            EXPECT_EQ(std::vector<std::string>{folder + file + ".incomplete"}, outcome.IncompletePaths());
            std::vector<ByteRange> ranges;
            for (const auto& [begin, end] : gaps)
                ranges.push_back({begin, end});
            if (!outcome.incompleteFiles.empty()) {
                EXPECT_EQ(ranges, outcome.incompleteFiles[0].missing);
            }
            std::string expected = original;
            for (const auto& [begin, end] : gaps)
                std::fill(expected.begin() + begin, expected.begin() + end, '\0');
            EXPECT_TRUE(ReadAll(folder + file + ".incomplete") == expected)
                << "the parts at their places, zeros between";
            for (size_t i = 1; i < posted.size(); ++i)
                EXPECT_TRUE(fs::exists(folder + posted[i].name)) << posted[i].name;
        }
        EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
    }
}

// A RAR set whose volumes each lost an article: the incomplete volumes are
// written, repaired in place from the PAR2 files and extracted; the
// extracted file equals the original. No raw article is left.
TEST_F(DamagedJobs, ARarSetWithCancelledArticlesIsRepairedAndExtracted)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("par2");
    REQUIRE_TOOL("perl");
    UseInn();
    const std::string work = Path("work-rar");
    fs::create_directories(work);
    const rartest::StoredFile inside = rartest::SeededFile("film.mkv", 2400000, 31);
    std::string original(static_cast<size_t>(inside.size), '\0');
    inside.fill(0, reinterpret_cast<unsigned char*>(original.data()), original.size());
    const std::vector<std::string> volumes = rartest::WriteStoredRar4(work + "/film", {inside}, 800000, true);
    ASSERT_EQ(3u, volumes.size());
    std::vector<std::string> names;
    for (const std::string& volume : volumes)
        names.push_back(fs::path(volume).filename().string());
    std::string create = "cd '" + work + "' && par2 create -q -q -t1 -b300 -c30 film.par2";
    for (const std::string& volume : names)
        create += " '" + volume + "'";
    ASSERT_EQ(0, Shell(create));
    std::vector<std::string> toPost = names;
    for (const auto& entry : fs::directory_iterator(work))
        if (entry.path().extension() == ".par2")
            toPost.push_back(entry.path().filename().string());
    std::sort(toPost.begin() + static_cast<std::ptrdiff_t>(names.size()), toPost.end());

    const std::string newsgroup = NewNewsgroup();
    std::vector<Posted> posted;
    for (const std::string& each : toPost)
        posted.push_back(Post(work, each, "-y -200", newsgroup));
    // One article of each volume: about 3 % of the volumes' articles.
    std::vector<std::string> gone;
    for (size_t v = 0; v < names.size(); ++v) {
        ASSERT_GE(posted[v].ids.size(), 20u);
        gone.push_back(posted[v].ids[posted[v].ids.size() / 2]);
    }
    Cancel(gone);
    const std::string nzb = work + "/film.nzb";
    WriteAll(nzb, Nzb(posted, newsgroup));

    JobOutcome outcome;
    ASSERT_TRUE(RunJob(nzb, "film", &outcome)) << DescribeJobOutcome(outcome);
    EXPECT_EQ("repaired", DescribeJobOutcome(outcome));
    EXPECT_EQ(3, outcome.missingArticles);
    const std::string folder = FilesFolder();
    std::vector<std::string> extracted;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename() == "film.mkv")
            extracted.push_back(entry.path().string());
    ASSERT_EQ(1u, extracted.size());
    EXPECT_TRUE(ReadAll(extracted[0]) == original) << "the extracted file equals the original";
    EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
}

// An order of a RAR set and a plain file beside it (an .nfo) is one job: the
// set waits for the .nfo, its outcome covers it, and the .nfo is neither
// extracted nor deleted with the volumes. An .nfo that lost an article fails
// the job with the article it lacks and is kept under its marked name, the
// volumes extracted all the same; PAR2 files that describe the .nfo repair
// it. No raw article is left.
TEST_F(DamagedJobs, AnOrdersPlainFileBelongsToItsSetsJob)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("par2");
    REQUIRE_TOOL("perl");
    UseInn();
    const struct
    {
        const char* name;
        int options;  // the queueing request's option bits
        bool par2;    // PAR2 files of the volumes are posted too
        bool par2OfNfo;
        bool nfoDamaged;  // an article of the .nfo is cancelled
        const char* state;
    } cases[] = {
        {"whole, with PAR2", 0, true, false, false, "complete"},
        {"whole, parts deleted after the extraction", kNzbDefaultOptions, false, false, false, "complete"},
        {"the .nfo lost an article, PAR2 of the volumes", 0, true, false, true,
         "failed: 1 article missing on every server"},
        {"the .nfo lost an article, no PAR2", kNzbDefaultOptions, false, false, true,
         "failed: 1 article missing on every server"},
        {"the .nfo lost an article, PAR2 of the volumes and the .nfo", 0, true, true, true, "repaired"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearJobOutcomes();
        const std::string set = "clip" + std::to_string(++n);
        const std::string work = Path("work-" + set);
        fs::create_directories(work);
        const rartest::StoredFile inside = rartest::SeededFile(set + ".mkv", 500000, 40 + n);
        std::string original(static_cast<size_t>(inside.size), '\0');
        inside.fill(0, reinterpret_cast<unsigned char*>(original.data()), original.size());
        const std::vector<std::string> volumes = rartest::WriteStoredRar4(work + "/" + set, {inside}, 200000, true);
        ASSERT_EQ(3u, volumes.size());
        const std::string nfo = set + ".nfo";
        const std::string info = RandomBytes(60000, 70 + n);
        WriteAll(work + "/" + nfo, info);
        std::vector<std::string> toPost;
        for (const std::string& volume : volumes)
            toPost.push_back(fs::path(volume).filename().string());
        if (c.par2) {
            std::string create = "cd '" + work + "' && par2 create -q -q -t1 -b300 -c30 " + set + ".par2";
            for (const std::string& each : toPost)
                create += " '" + each + "'";
            if (c.par2OfNfo)
                create += " '" + nfo + "'";
            ASSERT_EQ(0, Shell(create));
            std::vector<std::string> pars;
            for (const auto& entry : fs::directory_iterator(work))
                if (entry.path().extension() == ".par2")
                    pars.push_back(entry.path().filename().string());
            std::sort(pars.begin(), pars.end());
            toPost.insert(toPost.end(), pars.begin(), pars.end());
        }
        toPost.push_back(nfo);

        const std::string newsgroup = NewNewsgroup();
        std::vector<Posted> posted;
        for (const std::string& each : toPost)
            posted.push_back(Post(work, each, "-y -200", newsgroup));
        ASSERT_EQ(3u, posted.back().ids.size());
        if (c.nfoDamaged)
            Cancel({posted.back().ids[1]});
        const std::string nzb = work + "/" + set + ".nzb";
        WriteAll(nzb, Nzb(posted, newsgroup));

        JobOutcome outcome;
        ASSERT_TRUE(RunJob(nzb, set, &outcome, c.options)) << DescribeJobOutcome(outcome);
        EXPECT_EQ(1u, GetJobOutcomes().size()) << "one job, one outcome";
        EXPECT_EQ(c.state, DescribeJobOutcome(outcome));
        EXPECT_EQ(c.nfoDamaged ? 1 : 0, outcome.missingArticles);
        std::vector<std::string> extracted;
        std::vector<std::string> infos;
        for (const auto& entry : fs::recursive_directory_iterator(FilesFolder())) {
            const std::string name = entry.path().filename().string();
            if (name == set + ".mkv")
                extracted.push_back(entry.path().string());
            if (name.rfind(nfo, 0) == 0)
                infos.push_back(entry.path().string());
        }
        ASSERT_EQ(1u, extracted.size()) << "the volumes are extracted";
        EXPECT_TRUE(ReadAll(extracted[0]) == original) << "the extracted file equals the original";
        ASSERT_EQ(1u, infos.size()) << "the .nfo stays";
        const bool failed = c.state[0] == 'f';
        EXPECT_EQ(nfo + (failed ? ".incomplete" : ""), fs::path(infos[0]).filename().string());
        if (failed) {
            EXPECT_EQ(std::vector<std::string>{infos[0]}, outcome.IncompletePaths());
            EXPECT_EQ(info.size(), ReadAll(infos[0]).size());
        } else {
            EXPECT_TRUE(ReadAll(infos[0]) == info) << "the .nfo equals its original";
        }
        EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
    }
}

// What python3's email package makes of a file: one MIME article with the
// file as a base64 attachment, its body split over PARTS articles "*.art" of
// equal data lines, the first with the MIME header, subject "NAME (i/PARTS)".
constexpr const char* kMimeSplitScript = R"(import os, sys
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
path, parts, into, newsgroup, poster = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
name = os.path.basename(path)
message = MIMEMultipart()
attachment = MIMEApplication(open(path, 'rb').read(), Name=name)
attachment['Content-Disposition'] = 'attachment; filename="%s"' % name
message.attach(attachment)
text = message.as_string()
header, body = text.split('\n\n', 1)
lines = body.split('\n')
data = [i for i, line in enumerate(lines) if len(line) == 76]
each = (len(data) + parts - 1) // parts
cuts = [0] + [data[each * i] for i in range(1, parts)] + [len(lines)]
os.makedirs(into, exist_ok=True)
for i in range(parts):
    with open(os.path.join(into, '%05d.art' % i), 'w') as out:
        out.write('From: %s\nNewsgroups: %s\nSubject: %s (%d/%d)\n' % (poster, newsgroup, name, i + 1, parts))
        if i == 0:
            out.write(header + '\n')
        out.write('\n' + '\n'.join(lines[cuts[i]:cuts[i + 1]]) + '\n')
)";

// The bytes the base64 data lines of an article give (lines of nothing but
// the alphabet; the email package's other lines all hold some other
// character).
int64_t Base64DataBytes(const std::string& article)
{
    int64_t bytes = 0;
    std::istringstream lines(article);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() ||
            line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                std::string::npos)
            continue;
        const int64_t padding = static_cast<int64_t>(std::count(line.begin(), line.end(), '='));
        bytes += static_cast<int64_t>(line.size()) / 4 * 3 - padding;
    }
    return bytes;
}

enum class Encoder
{
    Uuenview,
    EmailPackage,
};

struct GapCase
{
    const char* name;
    Encoder encoder;
    int missing;  // part number from 1
};

void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }

class DamagedJobsGapJob : public DamagedJobs
{
protected:
    // Posts a file of its own as the case says, removes the part it names,
    // runs the job and checks its end: the file written with its gap, the
    // job failed with the article it lacks, logged, no raw article left.
    void RunGapJob(const GapCase& c);
};

class DamagedJobsGaps : public DamagedJobsGapJob, public ::testing::WithParamInterface<GapCase>
{};

class DamagedJobsGapsInARow : public DamagedJobsGapJob
{};

// Parts that carry no place (UU by uuenview, base64 MIME by the email
// package): one that is gone leaves a gap as long as the other whole parts
// at its place in the part order; a last one that is gone leaves the file
// short, its end unknown. The file is kept marked, the job fails with the
// article it lacks, the user sees it in the event log, and no raw article
// stays. Each case is a test of its own.
TEST_P(DamagedJobsGaps, PartsWithoutPlacesWithOneMissingAreWrittenWithTheGap)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("perl");
    UseInn();
    RunGapJob(GetParam());
}

// Jobs one after another in one run: the parts of a later job get the
// record addresses the parts of a finished one had, and each job still
// fetches and writes its own articles.
TEST_F(DamagedJobsGapsInARow, EachJobWritesItsOwnArticles)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("perl");
    UseInn();
    const GapCase jobs[] = {
        {"UU, a middle part missing", Encoder::Uuenview, 3},
        {"UU, the last part missing", Encoder::Uuenview, 5},
        {"UU, the first part missing", Encoder::Uuenview, 1},
        {"MIME, a middle part missing", Encoder::EmailPackage, 3},
        {"MIME, the last part missing", Encoder::EmailPackage, 5},
    };
    for (const GapCase& c : jobs) {
        SCOPED_TRACE(c.name);
        RunGapJob(c);
        if (HasFatalFailure())
            return;
    }
}

void DamagedJobsGapJob::RunGapJob(const GapCase& c)
{
    const size_t size = 300000;
    const int n = m_serial + 1;
    const std::string name = "gap" + std::to_string(n) + ".bin";
    const std::string work = Path("work-gap" + std::to_string(n));
    fs::create_directories(work);
    const std::string original = RandomBytes(size, 44 + n);
    WriteAll(work + "/" + name, original);
    const std::string newsgroup = NewNewsgroup();
    Posted posted;
    if (c.encoder == Encoder::Uuenview) {
        // 1,400 lines of 45 bytes: 63,000 bytes a part, five parts.
        posted = Post(work, name, "-u -1400", newsgroup);
    } else {
        WriteAll(work + "/split.py", kMimeSplitScript);
        ASSERT_EQ(0, Shell("python3 '" + work + "/split.py' '" + work + "/" + name + "' 5 '" + work + "/capture' " +
                           newsgroup + " '" + kFrom + "'"));
        posted = PostCaptured(name, work + "/capture");
    }
    ASSERT_EQ(5u, posted.ids.size());
    // Where each part's bytes lie in the file.
    std::vector<ByteRange> places;
    int64_t at = 0;
    for (const std::string& article : posted.articles) {
        const int64_t bytes = c.encoder == Encoder::Uuenview ? std::min<int64_t>(63000, static_cast<int64_t>(size) - at)
                                                             : Base64DataBytes(article);
        places.push_back({at, at + bytes});
        at += bytes;
    }
    ASSERT_EQ(static_cast<int64_t>(size), at) << "the parts' data lines hold the file";
    Cancel({posted.ids[static_cast<size_t>(c.missing - 1)]});
    const std::string nzb = work + "/" + name + ".nzb";
    WriteAll(nzb, Nzb({posted}, newsgroup));

    JobOutcome outcome;
    ASSERT_TRUE(RunJob(nzb, name, &outcome)) << DescribeJobOutcome(outcome);
    EXPECT_EQ("failed: 1 article missing on every server", DescribeJobOutcome(outcome));
    EXPECT_EQ(1, outcome.missingArticles);
    const std::string folder = FilesFolder();
    const ByteRange gap = places[static_cast<size_t>(c.missing - 1)];
    std::string expected = original;
    std::fill(expected.begin() + gap.begin, expected.begin() + gap.end, '\0');
    const bool last = c.missing == 5;
    if (last)
        expected.resize(static_cast<size_t>(gap.begin));
    EXPECT_EQ(std::vector<std::string>{folder + name + ".incomplete"}, outcome.IncompletePaths());
    EXPECT_FALSE(fs::exists(folder + name));
    ASSERT_EQ(1u, outcome.incompleteFiles.size());
    EXPECT_EQ((std::vector<ByteRange>{{gap.begin, last ? -1 : gap.end}}), outcome.incompleteFiles[0].missing);
    const std::string written = ReadAll(folder + name + ".incomplete");
    EXPECT_EQ(expected.size(), written.size());
    EXPECT_TRUE(written == expected) << "the parts that came at their places, zeros in the gap";
    // The user sees the end in the event log without privileged mode: an error.
    bool error = false;
    EXPECT_TRUE(Logged("Download of " + name + " failed: 1 article missing on every server", &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
}

INSTANTIATE_TEST_SUITE_P(Encoders, DamagedJobsGaps,
                         ::testing::Values(GapCase{"UuTheFirstPart", Encoder::Uuenview, 1},
                                           GapCase{"UuAMiddlePart", Encoder::Uuenview, 3},
                                           GapCase{"UuTheLastPart", Encoder::Uuenview, 5},
                                           GapCase{"MimeTheFirstPart", Encoder::EmailPackage, 1},
                                           GapCase{"MimeAMiddlePart", Encoder::EmailPackage, 3},
                                           GapCase{"MimeTheLastPart", Encoder::EmailPackage, 5}),
                         [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

// The servers of a job, in order of priority, and what becomes of it.
struct ServerCase
{
    const char* name;
    struct Server
    {
        TestPeer peer;
        const char* nickname;
        bool rightPassword;  // InnAuth's
    };
    std::vector<Server> servers;
    bool cancelOnInn;  // one data article is taken off Inn (InnAuth keeps it)
    JobState state;
    std::vector<std::string> reasons;  // a failed job's: one of these
};

// The test's list shows a case by its name.
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class DamagedJobsServers : public DamagedJobs, public ::testing::WithParamInterface<ServerCase>
{};

// A job takes each article from a server that gives it: one that a server
// lacks (430) comes from the next, and a server that refuses the logon (481
// to AUTHINFO, here InnAuth with a wrong password) is passed over; when every
// server refuses, the job fails at once with a reason that names the server,
// and no raw article is left in any case.
TEST_P(DamagedJobsServers, AJobTakesEachArticleFromAServerThatGivesIt)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("par2");
    REQUIRE_TOOL("perl");
    const ServerCase& c = GetParam();
    int id = 0;
    int priority = 30;
    for (const ServerCase::Server& server : c.servers) {
        AddServer(id++, server.peer, server.nickname, server.rightPassword ? TestPeers::kNewsPassword : "wrong-secret",
                  priority);
        priority -= 10;
    }
    const std::string name = "servers" + std::to_string(++m_serial);
    const std::string file = name + ".bin";
    const std::string work = Path("work-" + name);
    fs::create_directories(work);
    const std::string original = RandomBytes(600000, 90 + static_cast<unsigned>(m_serial));
    WriteAll(work + "/" + file, original);
    ASSERT_EQ(0, Shell("cd '" + work + "' && par2 create -q -q -t1 -b100 -c4 " + name + ".par2 " + file));
    std::vector<std::string> toPost = {file};
    for (const auto& entry : fs::directory_iterator(work))
        if (entry.path().extension() == ".par2")
            toPost.push_back(entry.path().filename().string());
    std::sort(toPost.begin() + 1, toPost.end());
    const std::string newsgroup = NewNewsgroup();
    std::vector<Posted> posted;
    for (const std::string& each : toPost)
        posted.push_back(Post(work, each, "-y -200", newsgroup, true));
    ASSERT_GT(posted[0].ids.size(), 10u);
    if (c.cancelOnInn)
        Cancel({posted[0].ids[3]});
    const std::string nzb = work + "/" + name + ".nzb";
    WriteAll(nzb, Nzb(posted, newsgroup));

    JobOutcome outcome;
    ASSERT_TRUE(RunJob(nzb, name, &outcome)) << DescribeJobOutcome(outcome);
    EXPECT_EQ(c.state, outcome.state) << DescribeJobOutcome(outcome);
    const std::string folder = FilesFolder();
    if (c.state == JobState::Complete) {
        EXPECT_EQ("complete", DescribeJobOutcome(outcome));
        EXPECT_EQ(0, outcome.missingArticles);
        EXPECT_TRUE(ReadAll(folder + file) == original) << "the file equals the original";
    } else {
        EXPECT_NE(c.reasons.end(), std::find(c.reasons.begin(), c.reasons.end(), outcome.reason)) << outcome.reason;
        EXPECT_FALSE(fs::exists(folder + file));
        bool error = false;
        EXPECT_TRUE(Logged("Download of " + name + " failed: " + outcome.reason, &error));
        EXPECT_TRUE(error);
    }
    EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DamagedJobsServers,
    ::testing::Values(ServerCase{"AnArticleOnlyOnTheSecondServer",
                                 {{TestPeer::Inn, "inn", false}, {TestPeer::InnAuth, "inn-auth", true}},
                                 true,
                                 JobState::Complete,
                                 {}},
                      ServerCase{"TheFirstServerRefusesTheLogon",
                                 {{TestPeer::InnAuth, "refusing", false}, {TestPeer::Inn, "inn", false}},
                                 false,
                                 JobState::Complete,
                                 {}},
                      ServerCase{"TheOnlyServerRefusesTheLogon",
                                 {{TestPeer::InnAuth, "refusing", false}},
                                 false,
                                 JobState::Failed,
                                 {"server refusing refused the logon"}},
                      ServerCase{"EveryServerRefusesTheLogon",
                                 {{TestPeer::InnAuth, "refusing-a", false}, {TestPeer::InnAuth, "refusing-b", false}},
                                 false,
                                 JobState::Failed,
                                 {"server refusing-a refused the logon", "server refusing-b refused the logon"}}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

}  // namespace
