// The .nzb writer against a real news server: files posted by uuenview to the
// transfer tests' INN, described from the group's overview as the search
// screens describe found posts, written as an .nzb, read back by the
// program's .nzb reader, and every file fetched part by part with ARTICLE by
// the Message-IDs of the .nzb and decoded by uudeview into its original bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/FileNames.h"
#include "core/SubjectMatch.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/NzbClass.h"
#include "decoding/NzbWriter.h"
#include "transfer/tests/NntpReader.h"
#include "transfer/tests/TestPeers.h"

namespace {

constexpr const char* kInews = "/usr/lib/news/bin/inews";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NzbWriterPeer : public TempFolderFixture
{};

TEST_F(NzbWriterPeer, PostedFilesComeBackWholeThroughTheWrittenNzb)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("uudeview");
    // The script written below execs this inews, so a missing or non-executable one is caught here
    // and not later as a failed post.
    REQUIRE_CONDITION(::access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    // The process id in the name gives each run a group of its own. The counts below rest on this,
    // because XOVER 1- returns whatever the group holds.
    const std::string group = "vantle.test.nzbw" + std::to_string(::getpid());
    ASSERT_TRUE(TestPeers::NewGroup(group));

    // uuenview posts through INN's own inews.
    const std::string script = Path("inews.sh");
    // INNCONF points inews at the test server's configuration, and "$@" hands on uuenview's own
    // arguments unchanged.
    WriteText(script, "#!/bin/sh\nINNCONF='" + TestPeers::InnConf(TestPeer::Inn) + "' exec " + kInews + " -p " +
                          std::to_string(TestPeers::Port(TestPeer::Inn)) + " -S -h \"$@\"\n");
    // uuenview runs the script as a program, so it needs its execute bits.
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    SetVariable("INEWS", script.c_str());
    std::filesystem::create_directories(Path("posted"));
    std::map<std::string, std::string> originals;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(4108);
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, size_t>>{
             {"movie.avi", 300000}, {"notes.zip", 5000}, {"Archive.part01.rar", 200000}}) {
        std::string data(bytes, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        originals[name] = data;
        WriteText(Path("posted/" + name), data);
        // uuenview runs inside the posted folder so that it is given the bare file name, which the
        // subjects then carry. The log therefore goes one level up, to the path read on failure.
        // The argument -1000 limits the lines per part, which splits the larger files.
        const std::string command = "cd '" + Path("posted") + "' && uuenview -y -1000 -p " + group +
                                    " -f 'Jo <jo@example.org>' -s 'Test post' " + name + " >../uuenview.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(Path("uuenview.log"));
    }

    // The overview as the search screens see found posts: one result per
    // file, its parts' Message-IDs in part order and their bytes summed.
    NntpReader reader(TestPeers::Port(TestPeer::Inn));
    ASSERT_TRUE(reader.IsConnected());
    ASSERT_EQ(reader.Command("GROUP " + group).substr(0, 3), "211");
    ASSERT_EQ(reader.Command("XOVER 1-").substr(0, 3), "224");
    struct Post
    {
        NzbWriterResult result;
        // Keyed by part number, so walking the map gives part order whatever order the articles
        // came in.
        std::map<int, std::string> ids;
        int total = 0;
    };
    std::map<std::string, Post> posts;
    for (const std::string& line : reader.DataLines()) {
        const std::vector<std::string> fields = SplitTabs(line);
        // Tab-separated overview fields are number, subject, sender, date, Message-ID, references
        // and bytes. Index 6 is the highest one read, hence at least seven.
        ASSERT_GE(fields.size(), 7u) << line;
        char name[kFileNameSize];
        int part = 0, total = 0;
        ASSERT_TRUE(SubjectFileName(fields[1].c_str(), name, &part, &total)) << fields[1];
        Post& post = posts[name];
        // A copy is cut in place, because fields[1] is still the untouched subject line.
        std::string subject = fields[1];
        CutPartCounter(subject.data(), false);
        // Assigning through c_str() takes the text up to the first zero byte; the string object
        // itself would keep its old length after the cut.
        post.result.subject = subject.c_str();
        post.result.sender = fields[2];
        post.result.date = ParseRfc822Date(fields[3].c_str(), 1);
        post.result.totalSize += std::atoll(fields[6].c_str());
        // Each group name ends in a bar, also when there is just one.
        post.result.groups = group + "|";
        // The ID keeps its angle brackets here, so joining the IDs later gives the "<a><b>" form
        // that messageIds holds.
        post.ids[part] = fields[4];
        post.total = total;
    }
    ASSERT_EQ(posts.size(), originals.size());
    std::vector<NzbWriterResult> results;
    int parts = 0;
    for (auto& [name, post] : posts) {
        // As many distinct part numbers as the subject's total means that no part is missing or
        // counted twice.
        ASSERT_EQ(static_cast<int>(post.ids.size()), post.total) << name;
        for (const auto& [number, id] : post.ids)
            post.result.messageIds += id;
        parts += post.total;
        results.push_back(post.result);
    }
    // Three files in one part each would give exactly 3, so a larger sum proves that at least one
    // was split.
    EXPECT_GT(parts, 3) << "the larger files are posted in several parts";

    const std::string nzbPath = Path("found.nzb");
    ASSERT_TRUE(WriteNzbFile(nzbPath.c_str(), results, nullptr, nullptr));
    const std::string text = ReadAll(nzbPath);
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse(text.c_str(), nullptr, nullptr));
    int files = 0, segments = 0;
    int64_t size = 0;
    ASSERT_TRUE(nzb.Summarize(&files, &segments, &size, nullptr, nullptr));
    EXPECT_EQ(files, static_cast<int>(originals.size()));
    EXPECT_EQ(segments, parts);

    // Each file of the .nzb fetched by its segments' Message-IDs and decoded.
    const std::string fetched = Path("fetched");
    const std::string decoded = Path("decoded");
    std::filesystem::create_directories(fetched);
    std::filesystem::create_directories(decoded);
    int article = 0;
    std::string articles;
    for (NzbElement* file = NzbClass::FindElement(nzb.GetRoot(), "file"); file;
         file = NzbClass::FindNext("file", file)) {
        NzbElement* list = NzbClass::FindChild("segments", file);
        ASSERT_NE(list, nullptr);
        for (NzbElement* segment = NzbClass::FindChild("segment", list); segment;
             segment = NzbClass::FindNext("segment", segment)) {
            const std::string id = NzbClass::GetText(segment);
            // The .nzb holds the ID without its brackets, while ARTICLE needs them, so they are
            // put back.
            ASSERT_EQ(reader.Command("ARTICLE <" + id + ">").substr(0, 3), "220") << id;
            std::string body;
            for (const std::string& line : reader.DataLines())
                body += line + "\n";
            // The counter runs on across files, so no article overwrites another in the shared
            // folder.
            const std::string path = fetched + "/" + std::to_string(++article) + ".txt";
            WriteText(path, body);
            articles += " '" + path + "'";
        }
    }
    // All articles go to a single uudeview run, which has to sort the parts into their files
    // itself.
    const std::string command =
        "uudeview -i -q -p '" + decoded + "/'" + articles + " >'" + Path("uudeview.log") + "' 2>&1";
    // The exit status is not looked at; the comparison with the original bytes decides.
    // EXPECT_TRUE with == keeps binary data out of the failure text.
    std::system(command.c_str());
    for (const auto& [name, data] : originals)
        EXPECT_TRUE(ReadAll(decoded + "/" + name) == data) << name << "\n" << ReadAll(Path("uudeview.log"));
}

}  // namespace
