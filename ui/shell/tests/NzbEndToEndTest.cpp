// An .nzb from posting to download, with the real programs: files split,
// covered by PAR2 and posted by uuenview to the test news server; an .nzb
// made from the group's overview by the program's .nzb writer; the running
// Vantle (one server: that news server) takes it from VantleNzb over the local
// channel, queues every file into the "Newsgroup Search" group and downloads
// them; the writer's whole file queued with the file-set options has the
// split file joined. Each .nzb's files land in a folder of its name, where
// its RAR set is extracted too. A second Vantle on another data folder leaves
// the channel to the first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/CRCclass.h"
#include "core/Dates.h"
#include "core/NumberFormat.h"
#include "core/SubjectMatch.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/tests/OutsideTools.h"
#include "decoding/NzbClass.h"
#include "decoding/NzbWriter.h"
#include "decoding/tests/RarTestWriter.h"
#include "postproc/tests/NzbRequestBytes.h"
#include "transfer/tests/NntpReader.h"
#include "transfer/tests/TestPeers.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

constexpr const char* kInews = "/usr/lib/news/bin/inews";

// The overview lines of the group on the news server, empty on any failure.
std::vector<std::string> GroupOverview(const std::string& group)
{
    NntpReader reader(TestPeers::Port(TestPeer::Inn));
    if (!reader.IsConnected() || reader.Command("GROUP " + group).compare(0, 3, "211") != 0 ||
        reader.Command("XOVER 1-").compare(0, 3, "224") != 0)
        return {};
    return reader.DataLines();
}

std::string Sha1OfFile(const std::string& path)
{
    CRCclass digest;
    char hex[64] = {};
    if (!digest.DigestFile(path.c_str(), CRCclass::KindSha1))
        return "(unreadable)";
    digest.GetHexDigest(CRCclass::KindSha1, hex, sizeof hex);
    return hex;
}

std::string Sha1OfBytes(const std::string& bytes)
{
    CRCclass digest;
    digest.SetKinds(CRCclass::KindSha1);
    digest.Add(bytes.data(), bytes.size());
    digest.Finish();
    char hex[64] = {};
    digest.GetHexDigest(CRCclass::KindSha1, hex, sizeof hex);
    return hex;
}

// One queueing request over the local channel with the bytes VantleNzb
// sends; the reply's status (1 queued, 2 failed, -1 none) and text.
int RequestQueue(const std::string& socketPath, const std::string& nzbPath, int options, std::string* text)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const std::vector<unsigned char> request = NzbRequestBytes(nzbPath, options);
    const size_t size = request.size();
    std::string reply;
    if (::send(fd, request.data(), size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)) {
        // The whole reply: Vantle closes after it (bounded wait).
        pollfd wait = {fd, POLLIN, 0};
        char chunk[4096];
        while (::poll(&wait, 1, 60000) == 1) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            reply.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (reply.size() < 8 || static_cast<unsigned char>(reply[0]) != 0x13)
        return -1;
    int32_t status = -1;
    char message[1000] = {};
    TioTableEntry table[] = {
        {10, kTioTableInt, &status, 0}, {14, kTioTableText, message, sizeof message}, {0, 0, nullptr, 0}};
    TioReadTable(reinterpret_cast<const unsigned char*>(reply.data()) + 8, table, static_cast<int>(reply.size() - 8));
    *text = message;
    return status;
}

class NzbEndToEnd : public VantleProcess
{
protected:
    // The one server is the test news server.
    void ConfigureServer()
    {
        cfg.LoadConfig();
        ASSERT_NE(GetSibList(), nullptr);
        CopyString(GetSibList()->address, "127.0.0.1", kSibTextSize);
        GetSibList()->port = TestPeers::Port(TestPeer::Inn);
        ASSERT_TRUE(cfg.SaveConfig());
    }

    // Runs the built VantleNzb with the words and box answers as the desktop
    // would (the fixture's environment) and waits for its end.
    Child& RunVantleNzb(const std::string& name, const std::vector<std::string>& words, const std::string& answers)
    {
        const std::string vantle = m_binary;
        m_binary = std::string(VANTLE_BINARY_DIR) + "/VantleNzb";
        Child& child = Start(name, answers, {}, words);
        m_binary = vantle;
        EXPECT_TRUE(WaitForExit(child, 60000)) << "VantleNzb did not end\n" << ReadText(child.errPath);
        return child;
    }

    // Posts the files of folder "posted" with uuenview (yEnc) to group, in
    // articles of lines lines.
    void Post(const std::string& group, const std::vector<std::string>& names, int lines = 1000)
    {
        const std::string script = Path("inews.sh");
        WriteText(script, "#!/bin/sh\nINNCONF='" + TestPeers::InnConf(TestPeer::Inn) + "' exec " + kInews + " -p " +
                              std::to_string(TestPeers::Port(TestPeer::Inn)) + " -S -h \"$@\"\n");
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        SetVariable("INEWS", script.c_str());
        for (const std::string& name : names) {
            const std::string command = "cd '" + Path("posted") + "' && uuenview -y -" + std::to_string(lines) +
                                        " -p " + group + " -f 'Jo <jo@example.org>' -s 'Test post' " + name +
                                        " >../uuenview.log 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(Path("uuenview.log"));
        }
    }

    struct Posted
    {
        NzbWriterResult result;
        std::map<int, std::string> ids;
        int total = 0;
    };

    // The posts of group by file name, from the overview as the search
    // screens see found posts: their parts' Message-IDs in part order and
    // their bytes summed.
    std::map<std::string, Posted> ReadOverview(const std::string& group)
    {
        std::map<std::string, Posted> posts;
        for (const std::string& line : GroupOverview(group)) {
            const std::vector<std::string> fields = SplitTabs(line);
            EXPECT_GE(fields.size(), 7u) << line;
            if (fields.size() < 7)
                continue;
            char name[kFileNameSize];
            int part = 0;
            int total = 0;
            EXPECT_TRUE(SubjectFileName(fields[1].c_str(), name, &part, &total)) << fields[1];
            Posted& post = posts[name];
            std::string subject = fields[1];
            CutPartCounter(subject.data(), true);
            post.result.subject = subject.c_str();
            post.result.sender = fields[2];
            post.result.date = ParseRfc822Date(fields[3].c_str(), 1);
            post.result.totalSize += std::atoll(fields[6].c_str());
            post.result.groups = group + "|";
            post.ids[part] = fields[4];
            post.total = total;
        }
        for (auto& [name, post] : posts)
            for (const auto& [number, id] : post.ids)
                post.result.messageIds += id;
        return posts;
    }

    // Every file named name below the data folder.
    std::vector<std::string> FindData(const std::string& name)
    {
        std::vector<std::string> found;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(DataFile(""), error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error)
                break;
            if (it->is_regular_file(error) && it->path().filename() == name)
                found.push_back(it->path().string());
        }
        return found;
    }

    // The folder a queued reply names ("" when it names none), and whether it
    // is the data folder's files folder of a group, followed by name.
    static std::string ReplyFolder(const std::string& text)
    {
        static const std::string kSaved = "The files will be saved in the folder ";
        const size_t at = text.find(kSaved);
        if (at == std::string::npos)
            return "";
        // The sentence ends with a full stop, then the text or the box line.
        const size_t from = at + kSaved.size();
        size_t end = text.size();
        for (const char* after : {"\r\n", " -> OK", "\n"})
            end = std::min(end, text.find(after, from));
        std::string folder = text.substr(from, end - from);
        if (!folder.empty() && folder.back() == '.')
            folder.pop_back();
        return folder;
    }
    bool IsJobFolder(const std::string& folder, const std::string& name)
    {
        const std::string projects = DataFile("Projects/");
        const std::string tail = "/Files/" + name;
        return folder.rfind(projects, 0) == 0 && folder.size() > projects.size() + tail.size() &&
               folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0 &&
               std::filesystem::is_directory(folder);
    }

    // The names of the entries of folder, sorted.
    static std::set<std::string> Entries(const std::string& folder)
    {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Bounded wait until a file named name with the digest is below the data
    // folder; the last paths seen when it does not come.
    bool WaitForFile(const std::string& name, const std::string& sha1, int timeoutMs, std::string* seen)
    {
        const auto start = Clock::now();
        for (;;) {
            seen->clear();
            for (const std::string& path : FindData(name)) {
                const std::string digest = Sha1OfFile(path);
                if (digest == sha1)
                    return true;
                *seen += path + " " + digest + "\n";
            }
            if (MsSince(start) > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

// Three pieces of a split file and their PAR2 files go through the whole
// road: VantleNzb's reply gives the .nzb's counts, every file arrives with its
// original's SHA-1, and the pieces are joined into the original file.
TEST_F(NzbEndToEnd, PostedFilesComeDownThroughVantleNzbAndAreJoined)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("par2");
    REQUIRE_CONDITION(::access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    const std::string group = "vantle.test.nzbe" + std::to_string(::getpid());
    ASSERT_TRUE(TestPeers::NewGroup(group));

    // 600 KB of random data in three pieces, and PAR2 over them.
    std::filesystem::create_directories(Path("posted"));
    std::mt19937 random(18);
    std::string whole(600 * 1024, '\0');
    for (char& c : whole)
        c = static_cast<char>(random());
    std::vector<std::string> names;
    for (int piece = 0; piece < 3; ++piece) {
        const std::string name = "x.bin.00" + std::to_string(piece + 1);
        WriteText(Path("posted/" + name), whole.substr(static_cast<size_t>(piece) * 200 * 1024, 200 * 1024));
        names.push_back(name);
    }
    const std::string par2 = "cd '" + Path("posted") +
                             "' && par2 create -q -q -t1 -b60 -r10 -n1 x.bin.par2 x.bin.001 x.bin.002 x.bin.003 "
                             ">../par2.log 2>&1";
    ASSERT_EQ(std::system(par2.c_str()), 0) << ReadText(Path("par2.log"));
    std::map<std::string, std::string> sha1;  // file name -> SHA-1 of the original
    for (const auto& entry : std::filesystem::directory_iterator(Path("posted"))) {
        const std::string name = entry.path().filename().string();
        sha1[name] = Sha1OfFile(entry.path().string());
        if (name.find(".par2") != std::string::npos)
            names.push_back(name);
    }
    ASSERT_GE(names.size(), 5u) << "the pieces, the index and at least one recovery file";
    Post(group, names);
    if (HasFatalFailure())
        return;

    // The .nzb from the overview: the writer's file elements, with the
    // document type and a comment as other writers put them.
    const std::map<std::string, Posted> posts = ReadOverview(group);
    ASSERT_EQ(posts.size(), names.size());
    std::string nzb = std::string(kNzbWriterHeader);
    nzb.insert(nzb.find("<nzb "), "<!-- made from the overview of " + group + " -->\n");
    int parts = 0;
    int64_t size = 0;
    for (const auto& [name, post] : posts) {
        ASSERT_EQ(static_cast<int>(post.ids.size()), post.total) << name;
        parts += post.total;
        // Each segment's bytes are the file's share: its total over its parts.
        size += post.result.totalSize / post.total * post.total;
        ASSERT_GT(WriteFileElement(nzb, post.result), 0) << name;
    }
    nzb += kNzbWriterFooter;
    EXPECT_GT(parts, static_cast<int>(names.size())) << "the pieces are posted in several parts";
    const std::string nzbPath = Path("posted.nzb");
    WriteText(nzbPath, nzb);
    char sizeText[64];
    FormatSize(size, sizeText, false);
    // The reply as Vantle sends it, and as VantleNzb's box shows it: the
    // counts, then the folder of the .nzb's name in the group's files folder.
    const std::string begun = "Vantle has begun downloading " + std::to_string(names.size()) + " files with " +
                              std::to_string(parts) + " parts and a total size of " + sizeText +
                              ".\r\nThe downloaded files will be in the Newsgroup Search message group.\r\nThe files "
                              "will be saved in the folder ";
    std::string shown = begun;
    shown.replace(shown.find("\r\n"), 2, "\\n");
    shown.replace(shown.find("\r\n"), 2, "\\n");
    const std::string reply = "box: Files were queued for download by Vantle | " + shown;

    // Without Vantle: nothing listens.
    Child& alone = RunVantleNzb("alone", {nzbPath}, "1001");
    EXPECT_NE(ReadText(alone.errPath)
                  .find("box: Error queueing files for download by Vantle | Unable to connect to Vantle.  Is Vantle "
                        "running? -> OK"),
              std::string::npos)
        << ReadText(alone.errPath);

    // Vantle with the news server, until the test is done.
    ConfigureServer();
    if (HasFatalFailure())
        return;
    const std::string done = Path("done");
    const std::string script = Path("vantle.script");
    const std::string events = Path("events.log");
    WriteText(script, "wait-ready 60000\nset event-file " + events + "\nreport online-sessions\nwait-file " +
                          Path("queued") + " 180000\nwait-value search-messages " + std::to_string(names.size()) +
                          " 60000\nreport search-messages\nwait-file " + done + " 180000\nclose\n");
    Child& vantle = Start("vantle", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForLine(vantle, "script: report online-sessions", 60000)) << ReadText(vantle.errPath);
    const std::string socket = Path("run/vantle/nzb.sock");
    const auto listening = Clock::now();
    while (!std::filesystem::exists(socket) && MsSince(listening) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(socket)) << ReadText(vantle.errPath);

    // "Queue for download": the .nzb has neither a RAR nor a ".ts" set, so
    // VantleNzb sends the option bits 0 (files only) and keeps them.
    Child& queue = RunVantleNzb("queue", {nzbPath}, "1001");
    EXPECT_NE(ReadText(queue.errPath).find("dialog: CVantleNzbDlg -> 1001"), std::string::npos)
        << ReadText(queue.errPath);
    const std::string shownReply = ReadText(queue.errPath);
    const size_t replyAt = shownReply.find(reply);
    EXPECT_NE(replyAt, std::string::npos) << reply << "\n" << shownReply;
    // The first order of this name: a folder of that name, no number.
    const std::string folder = replyAt == std::string::npos ? "" : ReplyFolder(shownReply.substr(replyAt));
    EXPECT_TRUE(IsJobFolder(folder, "posted")) << folder;
    EXPECT_NE(shownReply.find(reply + folder + ". -> OK"), std::string::npos) << shownReply;
    uint32_t flags = 99;
    EXPECT_EQ(GetRegDword("NzbFlags", &flags), 1);
    EXPECT_EQ(flags, 0u);

    // One stored message per file of the .nzb in the search group.
    WriteText(Path("queued"), "");
    EXPECT_TRUE(WaitForLine(vantle, "script: report search-messages = " + std::to_string(names.size()) + "\n", 60000))
        << ReadText(vantle.errPath);

    // Every file with its SHA-1, in the .nzb's own folder.
    for (const auto& [name, digest] : sha1) {
        std::string seen;
        EXPECT_TRUE(WaitForFile(name, digest, 60000, &seen)) << name << " not downloaded; seen:\n"
                                                             << seen << ReadText(vantle.errPath);
        EXPECT_EQ(FindData(name), std::vector<std::string>{folder + "/" + name});
    }
    EXPECT_TRUE(FindData("x.bin").empty());

    // The posts' records through the writer's own file, with options 3 as
    // VantleNzb sends them for a RAR set: the pieces become a split set,
    // joined into the original once all are in.
    std::vector<NzbWriterResult> results;
    for (const auto& [name, post] : posts)
        results.push_back(post.result);
    const std::string written = Path("written.nzb");
    ASSERT_TRUE(WriteNzbFile(written.c_str(), results, nullptr, nullptr));
    std::string answer;
    EXPECT_EQ(RequestQueue(socket, written, 3, &answer), 1) << answer;
    const std::string writtenFolder = ReplyFolder(answer);
    EXPECT_TRUE(IsJobFolder(writtenFolder, "written")) << answer;
    EXPECT_EQ(answer, begun + writtenFolder + ".");
    std::string seen;
    EXPECT_TRUE(WaitForFile("x.bin", Sha1OfBytes(whole), 60000, &seen)) << "x.bin not joined; seen:\n"
                                                                        << seen << ReadText(vantle.errPath);
    EXPECT_EQ(FindData("x.bin"), std::vector<std::string>{writtenFolder + "/x.bin"}) << "joined in its job's folder";

    WriteText(done, "");
    ASSERT_TRUE(WaitForExit(vantle, 60000)) << ReadText(vantle.errPath);
    EXPECT_TRUE(WIFEXITED(vantle.status) && WEXITSTATUS(vantle.status) == 0) << vantle.status;
}

// A RAR set handed over by VantleNzb as a new user does it, on a fresh data
// folder: the .nzb's files land in a folder of the .nzb's name, without a
// number, which the reply names; the archive is extracted into that same
// folder with its originals' SHA-1 and its volumes go, so that the folder
// holds the files and nothing else.
TEST_F(NzbEndToEnd, ARarSetLandsAndIsExtractedInAFolderOfTheNzbsName)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_CONDITION(::access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    const std::string group = "vantle.test.nzbr" + std::to_string(::getpid());
    ASSERT_TRUE(TestPeers::NewGroup(group));

    // Four volumes of a stored archive with two files.
    std::filesystem::create_directories(Path("posted"));
    const std::vector<rartest::StoredFile> archived = {rartest::SeededFile("film.bin", 350001, 11),
                                                       rartest::TextFile("film.nfo", "about the film")};
    const std::vector<std::string> volumes = rartest::WriteStoredRar4(Path("posted/rar100"), archived, 100000, true);
    ASSERT_GE(volumes.size(), 4u);
    std::vector<std::string> names;
    for (const std::string& volume : volumes)
        names.push_back(std::filesystem::path(volume).filename().string());
    std::map<std::string, std::string> sha1;  // file name -> SHA-1 of the original
    for (const rartest::StoredFile& file : archived) {
        std::string bytes(static_cast<size_t>(file.size), '\0');
        file.fill(0, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
        sha1[file.name] = Sha1OfBytes(bytes);
    }
    Post(group, names);
    if (HasFatalFailure())
        return;
    const std::map<std::string, Posted> posts = ReadOverview(group);
    ASSERT_EQ(posts.size(), names.size());
    std::string nzb = std::string(kNzbWriterHeader);
    for (const auto& [name, post] : posts) {
        ASSERT_EQ(static_cast<int>(post.ids.size()), post.total) << name;
        ASSERT_GT(WriteFileElement(nzb, post.result), 0) << name;
    }
    nzb += kNzbWriterFooter;
    const std::string nzbPath = Path("rar100.nzb");
    WriteText(nzbPath, nzb);

    ConfigureServer();
    if (HasFatalFailure())
        return;
    const std::string done = Path("done");
    const std::string script = Path("vantle.script");
    WriteText(script, "wait-ready 60000\nreport online-sessions\nwait-file " + done + " 300000\nclose\n");
    Child& vantle = Start("vantle", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForLine(vantle, "script: report online-sessions", 60000)) << ReadText(vantle.errPath);
    const std::string socket = Path("run/vantle/nzb.sock");
    const auto listening = Clock::now();
    while (!std::filesystem::exists(socket) && MsSince(listening) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(socket)) << ReadText(vantle.errPath);

    // "Queue for download" with the dialog's own options for a RAR set:
    // process the set and delete its parts.
    Child& queue = RunVantleNzb("queue", {nzbPath}, "1001");
    const std::string shown = ReadText(queue.errPath);
    const size_t at = shown.find("box: Files were queued for download by Vantle | ");
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string folder = ReplyFolder(shown.substr(at));
    EXPECT_TRUE(IsJobFolder(folder, "rar100")) << shown;
    uint32_t flags = 99;
    EXPECT_EQ(GetRegDword("NzbFlags", &flags), 1);
    EXPECT_EQ(flags, 3u);

    // The archive's files with their originals' bytes, in the job's folder.
    for (const auto& [name, digest] : sha1) {
        std::string seen;
        EXPECT_TRUE(WaitForFile(name, digest, 120000, &seen)) << name << " not extracted; seen:\n"
                                                              << seen << ReadText(vantle.errPath);
        EXPECT_EQ(FindData(name), std::vector<std::string>{folder + "/" + name});
    }
    // The volumes go once the files are out; no folder below the job's.
    const std::set<std::string> extracted = {"film.bin", "film.nfo"};
    const auto start = Clock::now();
    while (Entries(folder) != extracted && MsSince(start) < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Entries(folder), extracted);
    // The only folder of that name in the files folder.
    for (const std::string& entry : Entries(std::filesystem::path(folder).parent_path().string()))
        EXPECT_TRUE(entry == "rar100" || entry.rfind("rar100", 0) != 0) << entry;

    WriteText(done, "");
    ASSERT_TRUE(WaitForExit(vantle, 60000)) << ReadText(vantle.errPath);
    EXPECT_TRUE(WIFEXITED(vantle.status) && WEXITSTATUS(vantle.status) == 0) << vantle.status;
}

// A plain set whose data file lost an article on the news server, handed
// over by VantleNzb with the option bits it sends for such a set (none): the
// running Vantle writes the file with its gap, repairs it in place from the
// PAR2 files, says so in the event log, and leaves no raw article behind.
TEST_F(NzbEndToEnd, ADamagedSetHandedOverIsRepairedAndLeavesNoArticle)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("par2");
    REQUIRE_CONDITION(::access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    const std::string group = "vantle.test.nzbd" + std::to_string(::getpid());
    ASSERT_TRUE(TestPeers::NewGroup(group));
    std::filesystem::create_directories(Path("posted"));
    std::mt19937 random(27);
    std::string whole(1500 * 1000, '\0');
    for (char& c : whole)
        c = static_cast<char>(random());
    WriteText(Path("posted/set.bin"), whole);
    const std::string par2 =
        "cd '" + Path("posted") + "' && par2 create -q -q -t1 -b100 -c20 set.par2 set.bin >../par2.log 2>&1";
    ASSERT_EQ(std::system(par2.c_str()), 0) << ReadText(Path("par2.log"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("posted")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    Post(group, names);
    if (HasFatalFailure())
        return;
    const std::map<std::string, Posted> posts = ReadOverview(group);
    ASSERT_EQ(posts.size(), names.size());
    const Posted& data = posts.at("set.bin");
    ASSERT_GE(data.ids.size(), 10u);
    ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"cancel", data.ids.at(5)}));
    std::string nzb = std::string(kNzbWriterHeader);
    for (const auto& [name, post] : posts)
        ASSERT_GT(WriteFileElement(nzb, post.result), 0) << name;
    nzb += kNzbWriterFooter;
    const std::string nzbPath = Path("set.nzb");
    WriteText(nzbPath, nzb);

    ConfigureServer();
    if (HasFatalFailure())
        return;
    const std::string done = Path("done");
    const std::string script = Path("vantle.script");
    const std::string events = Path("events.log");
    WriteText(script, "wait-ready 60000\nset event-file " + events + "\nreport online-sessions\nwait-file " + done +
                          " 240000\nclose\n");
    Child& vantle = Start("vantle", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForLine(vantle, "script: report online-sessions", 60000)) << ReadText(vantle.errPath);
    const std::string socket = Path("run/vantle/nzb.sock");
    const auto listening = Clock::now();
    while (!std::filesystem::exists(socket) && MsSince(listening) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(socket)) << ReadText(vantle.errPath);

    Child& queue = RunVantleNzb("queue", {nzbPath}, "1001");
    EXPECT_NE(ReadText(queue.errPath).find("box: Files were queued for download by Vantle"), std::string::npos)
        << ReadText(queue.errPath);
    std::string seen;
    EXPECT_TRUE(WaitForFile("set.bin", Sha1OfBytes(whole), 180000, &seen)) << "set.bin not repaired; seen:\n"
                                                                           << seen << ReadText(vantle.errPath);
    // The end is in the event log, and the articles went (their removal
    // follows the deletion of their records).
    const auto start = Clock::now();
    auto articlesLeft = [&] {
        std::vector<std::string> left;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(DataFile(""), error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error)
                break;
            if (it->is_regular_file(error) && it->path().parent_path().filename() == "Msg")
                left.push_back(it->path().string());
        }
        return left;
    };
    while ((ReadText(events).find("Download of set repaired") == std::string::npos || !articlesLeft().empty()) &&
           MsSince(start) < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(ReadText(events).find("Download of set repaired"), std::string::npos) << ReadText(events);
    EXPECT_EQ(articlesLeft(), std::vector<std::string>{});
    EXPECT_TRUE(FindData("set.bin.incomplete").empty());

    WriteText(done, "");
    ASSERT_TRUE(WaitForExit(vantle, 60000)) << ReadText(vantle.errPath);
    EXPECT_TRUE(WIFEXITED(vantle.status) && WEXITSTATUS(vantle.status) == 0) << vantle.status;
}

// Two damaged plain sets handed over by VantleNzb, each with 3 % of its data
// file's articles cancelled on the news server: one with recovery data
// enough, one with too little. The Download Queue window, open all along,
// lists each job as it ends: the first "repaired", its file whole in the
// folder of its name, the second "failed" with the articles it lacked and
// the recovery blocks it was short of. No raw article stays.
TEST_F(NzbEndToEnd, TheDownloadQueueShowsARepairedAndAFailedJob)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("par2");
    REQUIRE_CONDITION(::access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    const std::string group = "vantle.test.nzbq" + std::to_string(::getpid());
    ASSERT_TRUE(TestPeers::NewGroup(group));
    std::filesystem::create_directories(Path("posted"));
    // Each set: 2 MB of data in articles of 200 lines (about 80), PAR2 blocks
    // of 20,000 bytes; a missing article spoils at most three blocks.
    const struct
    {
        const char* name;
        int recoveryBlocks;
    } sets[] = {{"mended", 20}, {"lost", 2}};
    std::map<std::string, std::string> whole;
    std::vector<std::string> names;
    std::mt19937 random(31);
    for (const auto& set : sets) {
        std::string bytes(2000 * 1000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        whole[set.name] = bytes;
        WriteText(Path(std::string("posted/") + set.name + ".bin"), bytes);
        const std::string par2 = "cd '" + Path("posted") + "' && par2 create -q -q -t1 -b100 -c" +
                                 std::to_string(set.recoveryBlocks) + " " + set.name + ".par2 " + set.name +
                                 ".bin >../par2.log 2>&1";
        ASSERT_EQ(std::system(par2.c_str()), 0) << ReadText(Path("par2.log"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(Path("posted")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    Post(group, names, 200);
    if (HasFatalFailure())
        return;
    const std::map<std::string, Posted> posts = ReadOverview(group);
    ASSERT_EQ(posts.size(), names.size());
    int cancelled = 0;
    for (const auto& set : sets) {
        // 3 % of the data file's articles, spread over it, are cancelled.
        const Posted& data = posts.at(std::string(set.name) + ".bin");
        const int articles = static_cast<int>(data.ids.size());
        ASSERT_GE(articles, 60) << set.name;
        cancelled = (articles * 3 + 99) / 100;
        for (int i = 0; i < cancelled; ++i) {
            const int part = 1 + (i * 2 + 1) * articles / (cancelled * 2);
            ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"cancel", data.ids.at(part)}));
        }
        // The set's .nzb: its data file and its PAR2 files.
        std::string nzb = std::string(kNzbWriterHeader);
        for (const auto& [name, post] : posts)
            if (name.rfind(std::string(set.name) + ".", 0) == 0)
                ASSERT_GT(WriteFileElement(nzb, post.result), 0) << name;
        nzb += kNzbWriterFooter;
        WriteText(Path(std::string(set.name) + ".nzb"), nzb);
    }

    ConfigureServer();
    if (HasFatalFailure())
        return;
    // The window opens before the jobs are queued and stays open; the script
    // reports what its finished jobs show.
    const std::string done = Path("done");
    const std::string script = Path("vantle.script");
    WriteText(script, "wait-ready 60000\nreport online-sessions\ncommand 33037\n"
                      "wait-value queue-title \"Vantle Download Queue\" 10000\n"
                      "wait-value finished-job:mended repaired 240000\nreport finished-folder:mended\n"
                      "wait-value finished-job:lost failed 240000\nreport finished-reason:lost\n"
                      "report finished-rows\nreport queue-rows\nwait-value queue-rows 0 60000\n"
                      "set grab-folder " VANTLE_BINARY_DIR "\ngrab-queue vantle-finished-jobs-run.png\nwait-file " +
                          done + " 240000\nclose\n");
    Child& vantle = Start("vantle", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForLine(vantle, "script: report online-sessions", 60000)) << ReadText(vantle.errPath);
    const std::string socket = Path("run/vantle/nzb.sock");
    const auto listening = Clock::now();
    while (!std::filesystem::exists(socket) && MsSince(listening) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(socket)) << ReadText(vantle.errPath);
    for (const auto& set : sets) {
        Child& queue = RunVantleNzb(std::string("queue-") + set.name, {Path(std::string(set.name) + ".nzb")}, "1001");
        EXPECT_NE(ReadText(queue.errPath).find("box: Files were queued for download by Vantle"), std::string::npos)
            << ReadText(queue.errPath);
    }

    // What the window's list shows, read from its rows.
    const std::string folderLine = "script: report finished-folder:mended = ";
    ASSERT_TRUE(WaitForLine(vantle, folderLine, 300000)) << ReadText(vantle.errPath);
    std::string log = ReadText(vantle.errPath);
    const size_t at = log.find(folderLine) + folderLine.size();
    std::string folder = log.substr(at, log.find('\n', at) - at);
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    EXPECT_TRUE(IsJobFolder(folder, "mended")) << folder;
    EXPECT_EQ(Sha1OfFile(folder + "/mended.bin"), Sha1OfBytes(whole["mended"])) << folder;
    EXPECT_EQ(FindData("mended.bin"), std::vector<std::string>{folder + "/mended.bin"});

    const std::string reasonLine = "script: report finished-reason:lost = ";
    ASSERT_TRUE(WaitForLine(vantle, reasonLine, 300000)) << ReadText(vantle.errPath);
    log = ReadText(vantle.errPath);
    const size_t from = log.find(reasonLine) + reasonLine.size();
    const std::string reason = log.substr(from, log.find('\n', from) - from);
    const std::string missing = std::to_string(cancelled) + " articles missing on every server; ";
    EXPECT_EQ(reason.rfind(missing, 0), 0u) << reason;
    EXPECT_NE(reason.find(" recovery blocks needed, 2 available"), std::string::npos) << reason;
    EXPECT_NE(log.find("script: report finished-rows = 2\n"), std::string::npos) << log;
    // The failed job keeps its data file, marked incomplete.
    EXPECT_FALSE(FindData("lost.bin.incomplete").empty());

    // No raw article is left: their removal follows the end of the jobs.
    auto articlesLeft = [&] {
        std::vector<std::string> left;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(DataFile(""), error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error)
                break;
            if (it->is_regular_file(error) && it->path().parent_path().filename() == "Msg")
                left.push_back(it->path().string());
        }
        return left;
    };
    const auto start = Clock::now();
    while (!articlesLeft().empty() && MsSince(start) < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(articlesLeft(), std::vector<std::string>{});

    WriteText(done, "");
    ASSERT_TRUE(WaitForExit(vantle, 60000)) << ReadText(vantle.errPath);
    EXPECT_TRUE(WIFEXITED(vantle.status) && WEXITSTATUS(vantle.status) == 0) << vantle.status;
}

// A second Vantle of another home and data folder on the same runtime folder
// finds the channel taken: while it runs and after it ended, the first one
// answers every request.
TEST_F(NzbEndToEnd, ASecondVantleOnAnotherDataFolderLeavesTheFirstServing)
{
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());
    const std::string socket = Path("run/vantle/nzb.sock");
    const std::string missing = Path("missing.nzb");
    const std::string unable = "Unable to open " + missing;
    auto answered = [&] {
        std::string text;
        const int status = RequestQueue(socket, missing, 3, &text);
        return status == 2 && text == unable;
    };
    auto waitAnswered = [&](int timeoutMs) {
        const auto start = Clock::now();
        while (!answered()) {
            if (MsSince(start) > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };

    const std::string script = Path("first.script");
    WriteText(script, "wait-ready 60000\nreport online-sessions\nwait-file " + Path("done") + " 120000\nclose\n");
    Child& first = Start("first", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForLine(first, "script: report online-sessions", 60000)) << ReadText(first.errPath);
    ASSERT_TRUE(waitAnswered(20000)) << ReadText(first.errPath);

    // The second home names its own data folder.
    std::filesystem::create_directories(Path("home2/.config/Tolvane/Vantle"));
    std::filesystem::create_directories(Path("data2"));
    WriteText(Path("home2/.config/Tolvane/Vantle/registry"), "[SOFTWARE\\Tolvane\\Vantle\\1.0]\n\"DataPath\"=sz:\"" +
                                                                 Path("data2") +
                                                                 "\"\n\"SeparateDataDir\"=dword:00000001\n");
    const std::string secondScript = Path("second.script");
    WriteText(secondScript,
              "wait-ready 60000\nreport online-sessions\nwait-file " + Path("second-done") + " 120000\nclose\n");
    Child& second = Start("second", "",
                          {{"VANTLE_UI_SCRIPT", secondScript},
                           {"HOME", Path("home2")},
                           {"XDG_CONFIG_HOME", Path("home2/.config")},
                           {"XDG_DATA_HOME", Path("home2/.local/share")},
                           {"XDG_CACHE_HOME", Path("home2/.cache")}});
    ASSERT_TRUE(WaitForLine(second, "script: report online-sessions", 60000)) << ReadText(second.errPath);
    EXPECT_TRUE(config_test::Exists(Path("data2/ig.tio"))) << "the second runs on its own data folder";
    EXPECT_TRUE(answered()) << "while the second runs";

    WriteText(Path("second-done"), "");
    ASSERT_TRUE(WaitForExit(second, 60000)) << ReadText(second.errPath);
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
    EXPECT_TRUE(answered()) << "after the second ended";

    WriteText(Path("done"), "");
    ASSERT_TRUE(WaitForExit(first, 60000)) << ReadText(first.errPath);
    EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status;
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the first removes its socket";
}

}  // namespace
