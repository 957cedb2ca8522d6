// Every download job ends with an outcome the user sees: .nzb orders of
// plain files only (no PAR2 files, volumes or pieces), whole or with an
// article gone, and MIME message/partial posts with a part gone, ordered by
// .nzb or queued from a subscribed newsgroup's list. The files are posted to
// the test news server (Inn) by uuenview or mpack, articles removed with
// "ctlinnd cancel"; the .nzb goes to QueueNzbFile as VantleNzb hands it over.
// After each job no raw article is left in the data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/HeaderDownload.h"
#include "download/JobOutcomes.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/Smi.h"
#include "download/tests/DownloadPosts.h"
#include "download/tests/DownloadTestTools.h"
#include "interest/OnlineContexts.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "postproc/ListQueueJob.h"
#include "postproc/NzbOrders.h"
#include "postproc/PostProcessing.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/StorageHooks.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFrom = "Vantle Tests <tests@vantle.invalid>";
// The folder option that gives each .nzb a folder of its own.
constexpr int kFolderForNzb = 0x4;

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
    std::vector<int> numbers;  // the parts' numbers, from 1
};

// As the program does: a deleted record's cached .nzb item goes with it, so
// that a record stored later under its number fetches its own articles.
class ForwardingHooks : public StorageHooks
{
public:
    void DeleteSmi(IgBase* group, int32_t record) override { ::DeleteSmi(group, record); }
};

// The one newsgroup a subscribed group of the tests reads, by its number.
constexpr int kListedNewsgroup = 41;

class ListedNewsgroup : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        if (id != kListedNewsgroup || name.empty())
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
        return true;
    }
    std::string name;
};

class JobEnds : public ig_test::IgFixture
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
        InstallStorageHooks(&m_hooks);
        auto* server = new sib();
        std::snprintf(server->address, kSibTextSize, "%s", "127.0.0.1");
        server->port = TestPeers::Port(TestPeer::Inn);
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        server->maxOnline = 4;
        server->maxTotal = 4;
        server->scanPriority = 10;
        server->Append();
        SetCurrentSib(server);
    }

    void TearDown() override
    {
        EXPECT_TRUE(KillDispatcher(10000));
        StopCombineThread();
        EXPECT_TRUE(StopRdcWorkers(10000));
        FreeRdcSets();
        InstallPendingFileSets(nullptr);
        igDeleteAll();
        InstallStorageHooks(nullptr);
        InstallOnlineContexts(false);
        InstallRequestDispatch(nullptr);
        FreeAllSessions();
        FreeSibList();
        SetTransferWaitScale(1.0);
        cfg.sessionRetries = 10;
        cfg.outputFolderOptions = 0;
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        IgFixture::TearDown();
    }

    // Posts the file at folder/name with uuenview (options: its encoding and
    // lines a part) through a capture script.
    Posted PostUuenview(const std::string& folder, const std::string& name, const std::string& options,
                        const std::string& newsgroup)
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
        return PostCaptured(name, into);
    }

    // Posts the file at folder/name as a MIME message/partial set by mpack
    // under subject, parts of at most maxBytes.
    Posted PostMpack(const std::string& folder, const std::string& name, const std::string& subject, int maxBytes,
                     const std::string& newsgroup)
    {
        const std::string made = folder + "/mpack-" + name;
        const std::string into = folder + "/capture-" + name;
        fs::create_directories(made);
        fs::create_directories(into);
        EXPECT_EQ(0, Shell("cd '" + folder + "' && mpack -s '" + subject + "' -m " + std::to_string(maxBytes) +
                           " -o '" + made + "/part' '" + name + "'"));
        std::vector<std::string> parts;
        for (const auto& entry : fs::directory_iterator(made))
            parts.push_back(entry.path().string());
        std::sort(parts.begin(), parts.end());
        for (size_t i = 0; i < parts.size(); ++i) {
            char art[16];
            std::snprintf(art, sizeof art, "%05zu.art", i);
            WriteAll(into + "/" + art,
                     "From: " + std::string(kFrom) + "\nNewsgroups: " + newsgroup + "\n" + ReadAll(parts[i]));
        }
        return PostCaptured(name, into);
    }

    // Posts the articles written as files "*.art" into folder into, in the
    // order of their names, with fixed Message-IDs.
    Posted PostCaptured(const std::string& name, const std::string& into)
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
            const std::string id = "<ends" + std::to_string(getpid()) + "." + std::to_string(m_serial) + "-" + name +
                                   "-" + std::to_string(i + 1) + "@vantle.test>";
            posted.ids.push_back(id);
            posted.numbers.push_back(static_cast<int>(i + 1));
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
                        std::to_string(file.numbers[i]) + "\">" +
                        Escape(file.ids[i].substr(1, file.ids[i].size() - 2)) + "</segment>\n";
            text += "</segments>\n</file>\n";
        }
        return text + "</nzb>\n";
    }

    static void Cancel(const std::vector<std::string>& ids)
    {
        for (const std::string& id : ids)
            EXPECT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"cancel", id})) << id;
    }

    // Queues the .nzb as VantleNzb hands it over (no option bits) and waits
    // for a job's outcome and for every worker to be idle. Every outcome
    // recorded, oldest first; empty when none came in time.
    std::vector<JobOutcome> RunJob(const std::string& nzbPath)
    {
        int files = 0, parts = 0;
        int64_t size = 0;
        char text[kNzbReplyTextSize] = {};
        EXPECT_TRUE(QueueNzbFile(nzbPath.c_str(), 0, &files, &parts, &size, text, sizeof text)) << text;
        const bool ended = WaitFor([&] {
            return !GetJobOutcomes().empty() && !AnyDownloadPending() && !AnyRdcPending() &&
                   CountMultipartRequests() == 0 && CountPartArrivals() == 0 && CountDecodeThreads() == 0;
        });
        return ended ? GetJobOutcomes() : std::vector<JobOutcome>{};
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
        const std::string name = "vantle.test.ends." + std::to_string(getpid()) + "." + std::to_string(++m_serial);
        EXPECT_TRUE(TestPeers::NewGroup(name)) << name;
        return name;
    }

    std::unique_ptr<evlclass> m_log;
    ForwardingHooks m_hooks;
    // Counts over every test of the process: newsgroups and Message-IDs are new in each.
    static inline int m_serial = 0;
};

// An .nzb of plain files only is one job with one outcome, named after the
// .nzb (a one-file order after its file) and naming the folder that holds
// the files: complete when every article came, else failed with the
// articles it lacks, the damaged file kept under its marked name and the
// others as they came. No raw article stays.
TEST_F(JobEnds, AnOrderOfPlainFilesEndsWithOneOutcome)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("perl");
    const struct
    {
        const char* name;
        int files;
        int cancelled;  // the data article of the first file taken off; 0 none
        bool folderForNzb;
        const char* state;
    } cases[] = {
        {"two files, whole", 2, 0, false, "complete"},
        {"two files in the order's folder, whole", 2, 0, true, "complete"},
        {"one file, whole", 1, 0, false, "complete"},
        {"two files, one article gone", 2, 3, false, "failed: 1 article missing on every server"},
        {"two files in the order's folder, one article gone", 2, 5, true, "failed: 1 article missing on every server"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearJobOutcomes();
        cfg.outputFolderOptions = c.folderForNzb ? kFolderForNzb : 0;
        const std::string order = "order" + std::to_string(++n);
        const std::string work = Path("work-" + order);
        fs::create_directories(work);
        const std::string newsgroup = NewNewsgroup();
        std::vector<Posted> posted;
        std::vector<std::string> originals;
        for (int f = 0; f < c.files; ++f) {
            const std::string file = order + (f == 0 ? "-data.bin" : "-notes.bin");
            originals.push_back(RandomBytes(f == 0 ? 400000 : 30000, 10 * n + f));
            WriteAll(work + "/" + file, originals.back());
            posted.push_back(PostUuenview(work, file, "-y -200", newsgroup));
        }
        ASSERT_GT(posted[0].ids.size(), 5u);
        if (c.cancelled > 0)
            Cancel({posted[0].ids[static_cast<size_t>(c.cancelled - 1)]});
        const std::string nzb = work + "/" + order + ".nzb";
        WriteAll(nzb, Nzb(posted, newsgroup));

        const std::vector<JobOutcome> outcomes = RunJob(nzb);
        ASSERT_EQ(1u, outcomes.size()) << "one job, one outcome";
        const JobOutcome& outcome = outcomes[0];
        EXPECT_EQ(c.state, DescribeJobOutcome(outcome));
        EXPECT_EQ(c.files == 1 ? posted[0].name : order, outcome.name);
        EXPECT_EQ(c.cancelled > 0 ? 1 : 0, outcome.missingArticles);
        ASSERT_FALSE(outcome.folder.empty());
        EXPECT_EQ('/', outcome.folder.back());
        if (c.folderForNzb)
            EXPECT_EQ(order + "/", outcome.folder.substr(outcome.folder.size() - order.size() - 1));
        bool error = c.cancelled == 0;
        // The ring keeps the entry's start; the outcome holds the folder.
        EXPECT_TRUE(Logged("Download of " + outcome.name + " " + c.state, &error));
        EXPECT_EQ(c.cancelled > 0, error) << "a failed job is an error the user sees";
        for (size_t f = 0; f < posted.size(); ++f) {
            const std::string path = outcome.folder + posted[f].name;
            if (f == 0 && c.cancelled > 0) {
                EXPECT_FALSE(fs::exists(path));
                EXPECT_EQ(std::vector<std::string>{path + ".incomplete"}, outcome.IncompletePaths());
                EXPECT_EQ(originals[f].size(), ReadAll(path + ".incomplete").size());
            } else {
                EXPECT_TRUE(ReadAll(path) == originals[f]) << path << " equals its original";
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
    }
}

// A MIME message/partial set (mpack) with a part gone from the server: the
// job ends, once, failed with the article it lacks; no raw article stays.
TEST_F(JobEnds, AMessagePartialSetWithAPartGoneEndsFailed)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("mpack");
    REQUIRE_TOOL("perl");
    const struct
    {
        const char* name;
        size_t bytes;  // of the file; parts of at most 60,000 bytes
        size_t parts;
        size_t gone;          // the part taken off, from 1
        const char* subject;  // null: the file's name
        bool unlisted;        // the .nzb lacks the part's segment too
    } cases[] = {
        {"the middle part of three", 100000, 3, 2, nullptr, false},
        {"a middle part of five", 200000, 5, 3, nullptr, false},
        {"the first part", 200000, 5, 1, nullptr, false},
        {"the last part", 200000, 5, 5, nullptr, false},
        {"a middle part, a subject without the name", 200000, 5, 3, "Holiday pictures", false},
        {"a middle part, not in the .nzb", 200000, 5, 3, nullptr, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearJobOutcomes();
        const std::string name = "partial" + std::to_string(++n) + ".bin";
        const std::string work = Path("work-partial" + std::to_string(n));
        fs::create_directories(work);
        WriteAll(work + "/" + name, RandomBytes(c.bytes, 5 + n));
        const std::string newsgroup = NewNewsgroup();
        const Posted posted = PostMpack(work, name, c.subject != nullptr ? c.subject : name, 60000, newsgroup);
        ASSERT_EQ(c.parts, posted.ids.size());
        Posted listed = posted;
        if (c.unlisted) {
            // The .nzb lacks the part's segment, as a list made after it was gone does.
            listed.ids.erase(listed.ids.begin() + static_cast<std::ptrdiff_t>(c.gone - 1));
            listed.articles.erase(listed.articles.begin() + static_cast<std::ptrdiff_t>(c.gone - 1));
            listed.numbers.erase(listed.numbers.begin() + static_cast<std::ptrdiff_t>(c.gone - 1));
        }
        Cancel({posted.ids[c.gone - 1]});
        const std::string nzb = work + "/" + name + ".nzb";
        WriteAll(nzb, Nzb({listed}, newsgroup));

        const std::vector<JobOutcome> outcomes = RunJob(nzb);
        ASSERT_EQ(1u, outcomes.size()) << "the job ends, once";
        EXPECT_EQ("failed: 1 article missing on every server", DescribeJobOutcome(outcomes[0]));
        if (c.subject == nullptr)
            EXPECT_EQ(name, outcomes[0].name);
        EXPECT_EQ(1, outcomes[0].missingArticles);
        EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
    }
}

// A message/partial post (mpack) queued from a subscribed newsgroup's list
// with a part gone from the server, before its headers were read (the list
// shows the post short of a part) or after (the server answers 430): the
// post's job ends, once, failed with the article it lacks.
TEST_F(JobEnds, AMessagePartialPostFromTheListWithAPartGoneEndsFailed)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("mpack");
    REQUIRE_TOOL("perl");
    ListedNewsgroup names;
    InstallTransferHooks(&names);
    StartHeaderThread();
    for (const bool beforeHeaders : {false, true}) {
        SCOPED_TRACE(beforeHeaders ? "gone before the headers were read" : "gone after the headers were read");
        ClearJobOutcomes();
        const std::string name = std::string("listed-") + (beforeHeaders ? "early" : "late") + ".bin";
        const std::string work = Path("work-" + name);
        fs::create_directories(work);
        WriteAll(work + "/" + name, RandomBytes(200000, beforeHeaders ? 61 : 62));
        names.name = NewNewsgroup();
        const Posted posted = PostMpack(work, name, name, 60000, names.name);
        ASSERT_EQ(5u, posted.ids.size());
        if (beforeHeaders)
            Cancel({posted.ids[2]});

        auto made = std::make_unique<igclass>(0);
        made->InitSubscribed(0, kListedNewsgroup);
        ASSERT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        ASSERT_NE(nullptr, group->OpenMessageBase(kMbPriority));
        ASSERT_TRUE(group->FetchHeaders(10000, false));
        Oig* context = group->GetSession();
        ASSERT_NE(nullptr, context);
        ASSERT_TRUE(WaitFor([&] {
            char text[kTaskTextSize];
            context->GetStatus()->GetText(text, sizeof text);
            return context->headerRequestPending.load() == 0 && CountQueuedHeaders(context->GetId()) == 0 &&
                   std::string(text).rfind("Finished getting", 0) == 0;
        }));
        if (!beforeHeaders)
            Cancel({posted.ids[2]});

        // The list's grouping: the parts go into one head.
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        const std::vector<std::pair<int32_t, uint32_t>> records = dl_test::RecordsOf(group);
        ASSERT_EQ(beforeHeaders ? 4u : 5u, records.size());
        {
            MdList list(group);
            std::vector<Md*> mds;
            for (const auto& [record, flags] : records) {
                Md* md = MdGet(&list);
                base->MbLock("test");
                EXPECT_EQ(1, md->Load(base, record, group));
                base->MbUnlock();
                mds.push_back(md);
            }
            std::vector<int> results(mds.size(), -1);
            list.AddManyToList(mds.data(), mds.size(), results.data());
            for (size_t i = 0; i < mds.size(); ++i)
                if (results[i] != kMdListed)
                    MdRelease(mds[i]);
            TaskStatus status;
            list.ProcessPendingParts(&status);
        }
        int32_t head = 0;
        for (const auto& [record, flags] : dl_test::RecordsOf(group))
            if ((flags & kMsgMultipartHead) != 0)
                head = record;
        ASSERT_NE(0, head) << "one head for the post";
        MultipartRequest* list = nullptr;
        ASSERT_NE(nullptr, BuildMultipartRequest(group, context, head, nullptr, 0, 0, &list));
        // As the list queues a post short of parts once the user agreed.
        if (list->partsPresent < list->GetLastIndex())
            list->forced = true;
        EXPECT_EQ(beforeHeaders, list->forced);
        QueueMultipartRequests(context, list);

        const bool ended = WaitFor([&] {
            return !GetJobOutcomes().empty() && !AnyDownloadPending() && CountMultipartRequests() == 0 &&
                   CountPartArrivals() == 0 && CountDecodeThreads() == 0;
        });
        const std::vector<JobOutcome> outcomes = GetJobOutcomes();
        ASSERT_TRUE(ended) << "the job ends";
        ASSERT_EQ(1u, outcomes.size()) << "once";
        EXPECT_EQ("failed: 1 article missing on every server", DescribeJobOutcome(outcomes[0]));
        EXPECT_EQ(1, outcomes[0].missingArticles);
        ASSERT_EQ(1u, outcomes[0].incompleteFiles.size());
        EXPECT_EQ(name + ".incomplete", fs::path(outcomes[0].incompleteFiles[0].path).filename().string());
        EXPECT_TRUE(fs::exists(outcomes[0].incompleteFiles[0].path));
        base->WaitBodyRemovals();
        EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
    }
    EXPECT_TRUE(StopHeaderThread());
    InstallTransferHooks(nullptr);
}

// The posts one queue command of the message list sends (the tagged or
// selected rows of a subscribed newsgroup) are one job: it ends once, named
// after its first post's file with the count of the others, complete when
// every article came, else failed with the articles it lacks, the damaged
// file kept under its marked name and the others whole. No raw article stays.
TEST_F(JobEnds, PostsQueuedTogetherFromTheListEndAsOneJob)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("perl");
    ListedNewsgroup names;
    InstallTransferHooks(&names);
    StartHeaderThread();
    const struct
    {
        const char* name;
        int posts;
        int cancelled;  // the post whose second article is taken off, from 1; 0 none
        const char* state;
    } cases[] = {
        {"three posts, whole", 3, 0, "complete"},
        {"three posts, an article of the second gone", 3, 2, "failed: 1 article missing on every server"},
        {"one post, whole", 1, 0, "complete"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearJobOutcomes();
        const std::string prefix = "queued" + std::to_string(++n);
        const std::string work = Path("work-" + prefix);
        fs::create_directories(work);
        names.name = NewNewsgroup();
        std::vector<Posted> posted;
        std::vector<std::string> originals;
        for (int p = 0; p < c.posts; ++p) {
            const std::string file = prefix + "-" + std::to_string(p + 1) + ".bin";
            originals.push_back(RandomBytes(60000, 100 * n + p));
            WriteAll(work + "/" + file, originals.back());
            posted.push_back(PostUuenview(work, file, "-y -200", names.name));
            ASSERT_EQ(3u, posted.back().ids.size());
        }

        auto made = std::make_unique<igclass>(0);
        made->InitSubscribed(0, kListedNewsgroup);
        ASSERT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        ASSERT_NE(nullptr, base);
        ASSERT_TRUE(group->FetchHeaders(10000, false));
        Oig* context = group->GetSession();
        ASSERT_NE(nullptr, context);
        ASSERT_TRUE(WaitFor([&] {
            char text[kTaskTextSize];
            context->GetStatus()->GetText(text, sizeof text);
            return context->headerRequestPending.load() == 0 && CountQueuedHeaders(context->GetId()) == 0 &&
                   std::string(text).rfind("Finished getting", 0) == 0;
        }));
        if (c.cancelled > 0)
            Cancel({posted[static_cast<size_t>(c.cancelled - 1)].ids[1]});

        // The list's grouping: the parts of each post go into one head.
        const std::vector<std::pair<int32_t, uint32_t>> records = dl_test::RecordsOf(group);
        ASSERT_EQ(static_cast<size_t>(3 * c.posts), records.size());
        {
            MdList list(group);
            std::vector<Md*> mds;
            for (const auto& [record, flags] : records) {
                Md* md = MdGet(&list);
                base->MbLock("test");
                EXPECT_EQ(1, md->Load(base, record, group));
                base->MbUnlock();
                mds.push_back(md);
            }
            std::vector<int> results(mds.size(), -1);
            list.AddManyToList(mds.data(), mds.size(), results.data());
            for (size_t i = 0; i < mds.size(); ++i)
                if (results[i] != kMdListed)
                    MdRelease(mds[i]);
            TaskStatus status;
            list.ProcessPendingParts(&status);
        }
        // The heads in the order of the posts, with their subjects.
        std::vector<std::pair<int32_t, std::string>> heads(posted.size());
        for (const auto& [record, flags] : dl_test::RecordsOf(group)) {
            if ((flags & kMsgMultipartHead) == 0)
                continue;
            char subject[kMbSubjectSize] = {};
            base->MbLock("test");
            EXPECT_TRUE(base->ReadRecord(record));
            base->GetSubject(subject, sizeof subject);
            base->MbUnlock();
            for (size_t p = 0; p < posted.size(); ++p)
                if (std::string(subject).find(posted[p].name) != std::string::npos)
                    heads[p] = {record, subject};
        }
        for (const auto& [head, subject] : heads)
            ASSERT_NE(0, head) << "one head for each post";

        // As the list queues them: each post joins the job before its
        // request is queued; the job closes once all are.
        {
            ListQueueJob job(group);
            for (const auto& [head, subject] : heads) {
                RdcSet* token = job.Join(head, subject.c_str());
                ASSERT_NE(nullptr, token);
                MultipartRequest* list = nullptr;
                ASSERT_NE(nullptr, BuildMultipartRequest(group, context, head, nullptr, 0, 0, &list));
                list->fileSet = token;
                QueueMultipartRequests(context, list);
            }
        }

        const bool ended = WaitFor([&] {
            return !GetJobOutcomes().empty() && !AnyDownloadPending() && !AnyRdcPending() &&
                   CountMultipartRequests() == 0 && CountPartArrivals() == 0 && CountDecodeThreads() == 0;
        });
        const std::vector<JobOutcome> outcomes = GetJobOutcomes();
        ASSERT_TRUE(ended) << "the job ends";
        ASSERT_EQ(1u, outcomes.size()) << "one job, one outcome";
        const JobOutcome& outcome = outcomes[0];
        EXPECT_EQ(c.state, DescribeJobOutcome(outcome));
        EXPECT_EQ(ListQueueJob::NameFor(posted[0].name, c.posts), outcome.name);
        EXPECT_EQ(c.cancelled > 0 ? 1 : 0, outcome.missingArticles);
        ASSERT_FALSE(outcome.folder.empty());
        for (size_t p = 0; p < posted.size(); ++p) {
            const std::string path = outcome.folder + posted[p].name;
            if (static_cast<int>(p) + 1 == c.cancelled) {
                EXPECT_FALSE(fs::exists(path));
                EXPECT_EQ(std::vector<std::string>{path + ".incomplete"}, outcome.IncompletePaths());
                EXPECT_EQ(originals[p].size(), ReadAll(path + ".incomplete").size());
            } else {
                EXPECT_TRUE(ReadAll(path) == originals[p]) << path << " equals its original";
            }
        }
        base->WaitBodyRemovals();
        EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles());
    }
    EXPECT_TRUE(StopHeaderThread());
    InstallTransferHooks(nullptr);
}

// A post of the job withdrawn from the queue before its download starts (the
// Download Queue's cancel) ends as one that did not arrive: the job still ends,
// failed, and the other posts are whole in its folder.
TEST_F(JobEnds, APostWithdrawnFromTheQueueEndsItsJob)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("perl");
    ListedNewsgroup names;
    InstallTransferHooks(&names);
    StartHeaderThread();
    ClearJobOutcomes();
    const std::string work = Path("work-withdrawn");
    fs::create_directories(work);
    names.name = NewNewsgroup();
    // Three posts of one article each: each is one request of its own.
    std::vector<Posted> posted;
    std::vector<std::string> originals;
    for (int p = 0; p < 3; ++p) {
        const std::string file = "single-" + std::to_string(p + 1) + ".bin";
        originals.push_back(RandomBytes(3000, 700 + p));
        WriteAll(work + "/" + file, originals.back());
        posted.push_back(PostUuenview(work, file, "-y", names.name));
        ASSERT_EQ(1u, posted.back().ids.size());
    }

    auto made = std::make_unique<igclass>(0);
    made->InitSubscribed(0, kListedNewsgroup);
    ASSERT_TRUE(made->CreateFolder());
    igclass* group = igInsert(std::move(made));
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    ASSERT_NE(nullptr, base);
    ASSERT_TRUE(group->FetchHeaders(10000, false));
    Oig* context = group->GetSession();
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(WaitFor([&] {
        char text[kTaskTextSize];
        context->GetStatus()->GetText(text, sizeof text);
        return context->headerRequestPending.load() == 0 && CountQueuedHeaders(context->GetId()) == 0 &&
               std::string(text).rfind("Finished getting", 0) == 0;
    }));
    std::vector<std::pair<int32_t, std::string>> records(posted.size());
    for (const auto& [record, flags] : dl_test::RecordsOf(group)) {
        char subject[kMbSubjectSize] = {};
        base->MbLock("test");
        EXPECT_TRUE(base->ReadRecord(record));
        base->GetSubject(subject, sizeof subject);
        base->MbUnlock();
        for (size_t p = 0; p < posted.size(); ++p)
            if (std::string(subject).find(posted[p].name) != std::string::npos)
                records[p] = {record, subject};
    }
    for (const auto& [record, subject] : records)
        ASSERT_NE(0, record) << "one record for each post";

    // Queued as one job while the dispatcher waits; the second post is
    // withdrawn before any download starts.
    SetDispatchPause(true);
    {
        ListQueueJob job(group);
        for (const auto& [record, subject] : records) {
            RdcSet* token = job.Join(record, subject.c_str());
            ASSERT_NE(nullptr, token);
            ASSERT_TRUE(StrtMsgDl(group, record, nullptr, true, token));
        }
    }
    EXPECT_TRUE(DeleteDownload("test", group, context, records[1].first, true, false, 1, false, true));
    SetDispatchPause(false);
    DispatcherWake();

    const bool ended = WaitFor([&] {
        return !GetJobOutcomes().empty() && !AnyDownloadPending() && !AnyRdcPending() &&
               CountMultipartRequests() == 0 && CountDecodeThreads() == 0;
    });
    const std::vector<JobOutcome> outcomes = GetJobOutcomes();
    ASSERT_TRUE(ended) << "the job ends";
    ASSERT_EQ(1u, outcomes.size()) << "one job, one outcome";
    EXPECT_EQ("failed: files of the set did not arrive", DescribeJobOutcome(outcomes[0]));
    EXPECT_EQ(ListQueueJob::NameFor(posted[0].name, 3), outcomes[0].name);
    ASSERT_FALSE(outcomes[0].folder.empty());
    EXPECT_TRUE(ReadAll(outcomes[0].folder + posted[0].name) == originals[0]);
    EXPECT_FALSE(fs::exists(outcomes[0].folder + posted[1].name));
    EXPECT_TRUE(ReadAll(outcomes[0].folder + posted[2].name) == originals[2]);
    EXPECT_TRUE(StopHeaderThread());
    InstallTransferHooks(nullptr);
}

// A job's name: its one post's file, else its first with the count of the others.
TEST(ListQueueJobName, NamesTheFirstFileAndCountsTheOthers)
{
    EXPECT_EQ("holiday.jpg", ListQueueJob::NameFor("holiday.jpg", 1));
    EXPECT_EQ("holiday.jpg and 1 more", ListQueueJob::NameFor("holiday.jpg", 2));
    EXPECT_EQ("holiday.jpg and 4 more", ListQueueJob::NameFor("holiday.jpg", 5));
}

}  // namespace
