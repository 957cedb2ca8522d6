// Failures in use: the process is killed while it fetches the 5,000 headers
// of "vantle.test.dl.5000" and downloads the single articles of
// "vantle.test.dl.single" (a UU post and text articles) from Inn, at a file
// change drawn from a printed seed (storage/tests/CrashSupport.h). After each
// kill the bases open; every article up to the group's committed last article
// number has its record (the server's overview says which); every record that
// claims its body (no header-only bit) holds it whole; a file a record lists,
// and any file under the UU post's final name, equals the original. Then the
// fetch and the downloads, started again, complete: a kill may fetch headers
// again after the committed number, never lose one.
//
// 20 kills by default; VANTLE_CRASH_RUNS scales them (a tenth of it, see
// DownloadTestTools.h); VANTLE_CRASH_SEED fixes the first seed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "core/eioclass.h"
#include "core/memalloc.h"
#include "core/tests/OutsideTools.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/HeaderDownload.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/tests/DownloadPosts.h"
#include "download/tests/DownloadTestTools.h"
#include "interest/GroupStorage.h"
#include "interest/OnlineContexts.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/MsgBase.h"
#include "storage/tests/CrashSupport.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace {

namespace fs = std::filesystem;

constexpr int kServer = 0;
// Each run's two groups take newsgroup ids of their own: even ids name the
// 5,000-article newsgroup, odd ones the single articles'.
constexpr int kFirstNewsgroup = 100;
// The 5,000 headers come in five requests.
constexpr int kHeadersPerRequest = 1000;
constexpr int kBigGroupRequests = 5;

class RunNames : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        if (id < kFirstNewsgroup || id >= 1000)
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", id % 2 == 0 ? dl_posts::kBigGroup : dl_posts::kSingleGroup);
        return true;
    }
};

bool WaitFor(const std::function<bool()>& condition, int boundMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string StatusText(TaskStatus* status)
{
    char text[kTaskTextSize];
    status->GetText(text, sizeof text);
    return text;
}

// The overview of a newsgroup on a bare socket: Message-ID by article number.
std::map<int64_t, std::string> Overview(uint16_t port, const std::string& newsgroup)
{
    std::map<int64_t, std::string> ids;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return ids;
    }
    std::string pending;
    auto readLine = [&](std::string* line) {
        char buffer[65536];
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                *line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return true;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
    };
    auto send = [&](const std::string& text) { return ::write(fd, text.data(), text.size()) == ssize_t(text.size()); };
    std::string line;
    if (readLine(&line) && send("MODE READER\r\n") && readLine(&line) && send("GROUP " + newsgroup + "\r\n") &&
        readLine(&line) && line.rfind("211", 0) == 0 && send("XOVER 1-\r\n") && readLine(&line) &&
        line.rfind("224", 0) == 0) {
        while (readLine(&line) && line != ".") {
            std::vector<std::string> fields;
            size_t start = 0;
            for (;;) {
                const size_t tab = line.find('\t', start);
                fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            if (fields.size() > 4)
                ids[std::stoll(fields[0])] = fields[4];
        }
        send("QUIT\r\n");
    }
    ::close(fd);
    return ids;
}

// What a record of a base says of itself.
struct Record
{
    int32_t address = 0;
    uint32_t flags = 0;
    int64_t article = 0;
    std::string id;
    std::string body;
    std::vector<std::string> files;
};

std::vector<Record> ReadRecords(igclass* group, bool bodies)
{
    std::vector<Record> records;
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return records;
    base->MbLock("test");
    base->Rewind();
    int32_t address = 0;
    char id[kMbMessageIdSize];
    while (base->ReadNext(&address)) {
        Record r;
        r.address = address;
        r.flags = base->GetFlags();
        r.article = base->GetArticleNumber();
        id[0] = '\0';
        base->GetMessageId(id, sizeof id);
        r.id = id;
        records.push_back(r);
    }
    if (bodies) {
        for (Record& r : records) {
            if (!base->ReadRecord(r.address))
                continue;
            char* text = nullptr;
            if (base->GetBodyText(&text, 0) && text != nullptr)
                r.body = text;
            memfree(text);
            char* names = base->GetFileNames(group);
            r.files = SplitFileList(names);
            memfree(names);
        }
    }
    base->MbUnlock();
    return records;
}

class FailuresKillHeadersTest : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        dl_test::UseDownloadTestSettings(20);
        dl_test::QuietDecoderSettings();
        cfg.sessionRetries = 2;
        cfg.forceGroupSelect = 0;
        cfg.rescanMissingMessages = 0;
        cfg.suppressModeReader = 0;
        InstallTransferHooks(&m_names);
        SetTransferWaitScale(0.001);
        SetUserDownloadPause(0);
        FreeSibList();
        GetCombineStatus().Clear();
        InstallDispatcher();
        InstallOnlineContexts(true);
        InstallGroupDownloads();
        StartHeaderThread();
    }

    void TearDown() override
    {
        EXPECT_TRUE(KillDispatcher(10000));
        EXPECT_TRUE(StopHeaderThread());
        StopCombineThread();
        igDeleteAll();
        InstallOnlineContexts(false);
        InstallRequestDispatch(nullptr);
        FreeAllSessions();
        FreeSibList();
        InstallTransferHooks(nullptr);
        SetTransferWaitScale(1.0);
        cfg.sessionRetries = 10;
        IgFixture::TearDown();
    }

    static int Runs() { return dl_test::CrashRuns(); }
    static uint32_t FirstSeed() { return dl_test::CrashFirstSeed(); }

    static igclass* NewGroup(int newsgroup)
    {
        auto made = std::make_unique<igclass>(0);
        made->InitSubscribed(kServer, newsgroup);
        EXPECT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        EXPECT_NE(nullptr, group->OpenMessageBase(kMbPriority));
        return group;
    }

    // The group's header fetch ended (its context made by FetchHeaders).
    static bool HeadersDone(igclass* group)
    {
        Oig* context = group->GetSession();
        return context != nullptr && context->headerRequestPending.load() == 0 &&
               CountQueuedHeaders(context->GetId()) == 0 &&
               (StatusText(context->GetStatus()).rfind("Finished getting", 0) == 0 ||
                StatusText(context->GetStatus()) == "No new articles have been posted since last scan");
    }

    static bool DownloadsDone()
    {
        LockMrb("test");
        const bool none = GetMasterCount() == 0;
        UnlockMrb();
        return none && !AnyDownloadPending() && CountQueuedHeaders() == 0;
    }

    // Queues every single article whose body is not stored.
    static void QueueSingles(igclass* singles)
    {
        for (const Record& r : ReadRecords(singles, false))
            if ((r.flags & kMsgHeaderOnly) != 0) {
                EXPECT_TRUE(StrtMsgDl(singles, r.address, nullptr, true)) << r.address << " " << r.id;
            }
    }

    // Fetches the group's headers up to the server's last article, a few
    // requests of kHeadersPerRequest each, so a run commits the group's last
    // article number several times.
    bool FetchAll(igclass* big) const
    {
        const int64_t last = m_overview.rbegin()->first;
        for (int request = 0; request < 2 * kBigGroupRequests; ++request) {
            if (std::atomic_ref<int64_t>(big->lastArticle).load() >= last)
                return true;
            // The last request's end text goes first: only this one's counts.
            if (Oig* context = big->GetSession())
                context->GetStatus()->Clear();
            if (!big->FetchHeaders(kHeadersPerRequest, false) || !WaitFor([&] { return HeadersDone(big); }, 60000))
                return false;
        }
        return std::atomic_ref<int64_t>(big->lastArticle).load() >= last;
    }

    // Fetches the headers and downloads the singles in a child killed at
    // its killAt-th file change (0: not killed).
    CrashChildRun Run(igclass* big, igclass* singles, long killAt, uint32_t seed)
    {
        EXPECT_TRUE(dl_test::RestBeforeFork());
        auto body = [&](int pipe) {
            StartHeaderThread();
            QueueSingles(singles);
            const bool done = FetchAll(big) && WaitFor(DownloadsDone, 60000);
            // What failed, for the parent's report.
            for (const std::string& failure : CopyDownloadFailures())
                crash_detail::WritePipe(pipe, (failure + "\n").data(), failure.size() + 1);
            // A run that ends by itself closes what it wrote, as the program
            // does when it quits.
            if (!KillDispatcher(10000) || !StopHeaderThread())
                _exit(4);
            big->CloseMessageBase();
            singles->CloseMessageBase();
            FreeAllEioBuffer();
            _exit(done ? 0 : 3);
        };
        CrashChildRun run = RunCrashChild(body, killAt, 2000 + seed % 100000);
        StartHeaderThread();
        return run;
    }

    // The group's last article number as its project file holds it.
    static int64_t CommittedLast(igclass* group)
    {
        igclass stored(0);
        EXPECT_EQ(1, stored.LoadProject(group->number, group->GetHomeFolder()));
        return stored.lastArticle;
    }

    // What a kill may leave, and what a finished run must have.
    void Verify(igclass* big, igclass* singles, int64_t committed, bool complete, const std::string& where)
    {
        // Headers: every article up to the committed number is there; one
        // after it may be there twice (stored by the killed run and again),
        // one before it never.
        std::map<int64_t, int> seen;
        for (const Record& r : ReadRecords(big, false)) {
            const auto it = m_overview.find(r.article);
            if (it == m_overview.end()) {
                ADD_FAILURE() << where << ": record of article " << r.article << " the server does not list";
                continue;
            }
            EXPECT_EQ(it->second, r.id) << where << ": article " << r.article;
            ++seen[r.article];
        }
        const int64_t upTo = complete ? m_overview.rbegin()->first : committed;
        int missing = 0;
        int repeated = 0;
        for (const auto& [article, id] : m_overview) {
            if (article <= upTo && seen[article] == 0 && ++missing <= 5)
                ADD_FAILURE() << where << ": article " << article << " " << id << " has no record";
            if (seen[article] > (article <= committed ? 1 : 2) && ++repeated <= 5)
                ADD_FAILURE() << where << ": article " << article << " stored " << seen[article] << " times";
        }
        EXPECT_EQ(0, missing) << where << ": articles up to " << upTo << " without a record";

        // Singles: a record that claims its body holds it whole.
        const dl_posts::PostedFile& uu = m_posts->File(dl_posts::kUuFile);
        const std::string original = ReadAllBytes(uu.path);
        for (const Record& r : ReadRecords(singles, true)) {
            if ((r.flags & kMsgHeaderOnly) != 0) {
                EXPECT_FALSE(complete) << where << ": " << r.id << " still lacks its body (flags 0x" << std::hex
                                       << r.flags << std::dec << ")" << Failures();
                continue;
            }
            if (r.id == uu.messageIds[0]) {
                EXPECT_EQ(1u, r.files.size()) << where << ": the UU post's record lists " << r.files.size();
                for (const std::string& name : r.files)
                    EXPECT_TRUE(ReadAllBytes(name) == original) << where << ": " << name;
                continue;
            }
            const dl_posts::TextArticle* text = nullptr;
            for (const dl_posts::TextArticle& t : m_posts->texts)
                if (t.messageId == r.id)
                    text = &t;
            if (text == nullptr) {
                ADD_FAILURE() << where << ": record " << r.id << " is not a posted article";
                continue;
            }
            EXPECT_EQ(Normal(Join(text->body)), Normal(BodyPart(r.body)))
                << where << ": " << text->subject << " (" << r.body.size() << " bytes stored)";
        }
        // No file under the UU post's final name (or a name beside it) is partial.
        char folder[kPathSize];
        ASSERT_TRUE(singles->GetFolder(folder, sizeof folder));
        const std::string stem = fs::path(uu.name).stem().string();
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(folder, ignored)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name.rfind(stem, 0) == 0 && e.path().extension() == ".bin") {
                EXPECT_TRUE(ReadAllBytes(e.path().string()) == original) << where << ": " << e.path();
            }
        }
        if (complete) {
            EXPECT_EQ(m_overview.rbegin()->first, big->lastArticle) << where;
            EXPECT_EQ(m_overview.rbegin()->first, CommittedLast(big)) << where;
        }
    }

    static std::string Failures()
    {
        std::string text;
        for (const std::string& failure : CopyDownloadFailures())
            text += "\n" + failure;
        return text;
    }
    static std::string ReadAllBytes(const std::string& path)
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr)
            return "<unreadable>";
        std::string out;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, n);
        std::fclose(f);
        return out;
    }
    static std::string Join(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    // A stored article's body: what follows its headers.
    static std::string BodyPart(const std::string& stored)
    {
        const size_t crlf = stored.find("\r\n\r\n");
        const size_t lf = stored.find("\n\n");
        if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
            return stored.substr(crlf + 4);
        return lf == std::string::npos ? std::string() : stored.substr(lf + 2);
    }
    static std::string Normal(std::string text)
    {
        std::erase(text, '\r');
        return text;
    }

    RunNames m_names;
    const dl_posts::Posts* m_posts = nullptr;
    std::map<int64_t, std::string> m_overview;
};

TEST_F(FailuresKillHeadersTest, KilledHeaderAndArticleDownloadsLoseNothingAndResume)
{
    REQUIRE_DOWNLOAD_POSTS(posts);
    m_posts = posts;
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    m_overview = Overview(port, dl_posts::kBigGroup);
    ASSERT_GE(m_overview.size(), static_cast<size_t>(dl_posts::kBigGroupArticles));
    sib* server = new sib();
    std::strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
    server->port = port;
    server->id = kServer;
    server->idleSeconds = 60;
    server->connectSpacing = 0;
    server->maxOnline = 2;
    server->maxTotal = 2;
    server->scanPriority = 10;
    server->Append();
    SetCurrentSib(server);

    int newsgroup = kFirstNewsgroup;
    // The singles' headers come first, in this process.
    auto makeGroups = [&](igclass** big, igclass** singles) {
        *big = NewGroup(newsgroup++);
        *singles = NewGroup(newsgroup++);
        ASSERT_TRUE((*singles)->FetchHeaders(10000, false));
        ASSERT_TRUE(WaitFor([&] { return HeadersDone(*singles); }, 30000))
            << StatusText((*singles)->GetSession()->GetStatus());
        ASSERT_EQ(posts->CountIn(TestPeer::Inn, dl_posts::kSingleGroup),
                  static_cast<int>(ReadRecords(*singles, false).size()));
    };

    // A whole run, not killed, counts the file changes a kill may hit.
    igclass* big = nullptr;
    igclass* singles = nullptr;
    ASSERT_NO_FATAL_FAILURE(makeGroups(&big, &singles));
    const CrashChildRun whole = Run(big, singles, 0, 0);
    ASSERT_EQ(0, whole.exitCode) << whole.events;
    EXPECT_EQ("", whole.events.size() > 1 ? whole.events.substr(1) : "") << "the downloads' failures";
    for (igclass* group : {big, singles}) {
        group->CloseMessageBase();
        ASSERT_NE(nullptr, group->OpenMessageBase(kMbPriority));
    }
    big->lastArticle = CommittedLast(big);
    Verify(big, singles, big->lastArticle, true, "whole run");
    const long changes = std::max(1L, whole.changes);
    ASSERT_FALSE(HasFailure());

    const int runs = Runs();
    const uint32_t seed0 = FirstSeed();
    std::printf("[ kill     ] first seed %u, %d runs, %ld file changes in a whole run (%s)\n", seed0, runs,
                whole.changes, whole.traced ? "traced" : "timed kills");
    for (int run = 0; run < runs; ++run) {
        const uint32_t seed = seed0 + static_cast<uint32_t>(run);
        std::mt19937 pick(seed);
        const long killAt = 1 + static_cast<long>(pick() % static_cast<uint32_t>(changes));
        const std::string where = "seed " + std::to_string(seed) + " (kill at change " + std::to_string(killAt) + ")";
        ASSERT_NO_FATAL_FAILURE(makeGroups(&big, &singles));
        Run(big, singles, killAt, seed);
        // As a program started again: the bases open (rebuilt when the kill
        // left them dirty) and the group goes on from its committed number.
        for (igclass* group : {big, singles}) {
            group->CloseMessageBase();
            ASSERT_NE(nullptr, group->OpenMessageBase(kMbPriority)) << where;
        }
        const int64_t committed = CommittedLast(big);
        big->lastArticle = committed;
        int stored = 0;
        for (const Record& r : ReadRecords(singles, false))
            stored += (r.flags & kMsgHeaderOnly) == 0 ? 1 : 0;
        std::printf("[ kill     ] %s: committed %lld, %zu header records, %d singles stored\n", where.c_str(),
                    static_cast<long long>(committed), ReadRecords(big, false).size(), stored);
        Verify(big, singles, committed, false, where);
        if (HasFailure())
            return;

        QueueSingles(singles);
        ASSERT_TRUE(FetchAll(big)) << where << ": " << StatusText(big->GetSession()->GetStatus());
        ASSERT_TRUE(WaitFor(DownloadsDone, 60000)) << where << Failures();
        Verify(big, singles, committed, true, where + ", resumed");
        if (HasFailure())
            return;
    }
}

}  // namespace
