#pragma once
// The articles the download tests fetch, posted once per set of test peers.
//
//   vantle.test.dl.bin     "data.bin" (5,000,000 seeded random bytes) and the
//                          files of "par2 create -b100 -r10" (five), each posted by
//                          "uuenview -y -1000" (yEnc, 1000 lines a part; 40
//                          parts for data.bin). InnAuth holds every part; Inn
//                          all but parts 7, 19 and 33 of data.bin.
//   vantle.test.dl.single  "uu.bin" posted by "uuenview -u" in one article,
//                          and text articles whose body lines begin with dots
//                          (".", "..", "..x", ".x") or are 10,000 characters
//                          long; on both servers.
//   vantle.test.dl.5000    5,000 small articles (tools/testpeers/nntp-post.pl)
//                          on both servers, numbered 1 to 5,000. Tests may post
//                          more to it; they come after number 5,000.
//
// uuenview's articles go to a capture script instead of inews; each captured
// article gets a fixed Message-ID and is posted by "nntp-post.pl --files".
// The first process to ask makes the posts under a lock file in the set's
// folder and leaves a marker there; later processes on the same set find the
// marker and only read the description back, so every test sees one set of
// posts whichever test binary ran first.
//
// A test begins with REQUIRE_DOWNLOAD_POSTS(posts) (the shared set) or, on a
// set of its own, REQUIRE_DOWNLOAD_POSTS_ON(posts, set.Info()).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "transfer/tests/TestPeers.h"

namespace dl_posts {

inline constexpr const char* kBinGroup = "vantle.test.dl.bin";
inline constexpr const char* kSingleGroup = "vantle.test.dl.single";
inline constexpr const char* kBigGroup = "vantle.test.dl.5000";
inline constexpr int kBigGroupArticles = 5000;
inline constexpr const char* kDataFile = "data.bin";
inline constexpr size_t kDataBytes = 5000000;
inline constexpr int kDataParts = 40;
// The parts of data.bin that Inn lacks (InnAuth has them).
inline constexpr int kPartsMissingOnInn[] = {7, 19, 33};
inline constexpr const char* kUuFile = "uu.bin";
inline constexpr size_t kLongLineLength = 10000;

// The two news servers of a set of test peers.
struct PeerSetInfo
{
    std::string folder;  // the set's own folder: the posts' files, marker and lock go in it
    uint16_t innPort = 0;
    uint16_t innAuthPort = 0;
    std::string innConf;
    std::string innAuthConf;

    // The transfer tests' shared set (transfer/tests/TestPeers.h).
    static PeerSetInfo Shared();
    // A set started by "testpeers.sh start STATE", read from STATE/peers.env.
    static PeerSetInfo FromState(const std::string& state);

    uint16_t Port(TestPeer peer) const { return peer == TestPeer::InnAuth ? innAuthPort : innPort; }
    bool Running() const { return innPort != 0 && innAuthPort != 0; }
};

// A set of peers of the test's own, for tests that stop a server: started in
// a fresh folder, stopped by the destructor.
class OwnPeerSet
{
public:
    OwnPeerSet() = default;
    OwnPeerSet(const OwnPeerSet&) = delete;
    OwnPeerSet& operator=(const OwnPeerSet&) = delete;
    ~OwnPeerSet();
    // Starts the set; false (with the reason in *failure) when a news server did not start.
    bool Start(std::string* failure);
    const PeerSetInfo& Info() const { return m_info; }
    // Stops the news server (Inn or InnAuth) with every reader it runs.
    bool Down(TestPeer peer);
    // Starts it again on its articles and port; true when it listens.
    bool Restart(TestPeer peer);

private:
    bool Script(const std::string& command, TestPeer peer);
    std::string m_state;
    PeerSetInfo m_info;
};

// One posted file: its original and its articles.
struct PostedFile
{
    std::string name;                     // as posted: "data.bin", "data.vol03+04.par2", "uu.bin"
    std::string group;                    // kBinGroup or kSingleGroup
    std::string path;                     // the original
    std::string sha1;                     // of the original, lower-case hex
    bool yenc = true;                     // false: uuencoded
    std::vector<std::string> messageIds;  // [i] is part i + 1, with angle brackets
};

// One text article: its body lines as a reader gets them back (unstuffed).
struct TextArticle
{
    std::string subject;
    std::string messageId;
    std::vector<std::string> body;
};

class Posts
{
public:
    std::vector<PostedFile> files;  // data.bin, its par2 files in name order, then uu.bin
    std::vector<TextArticle> texts;

    // The posted file of that name (fails the test when there is none).
    const PostedFile& File(const std::string& name) const;
    // The posted file's part numbers (from 1) the server holds.
    std::vector<int> PartsOn(TestPeer peer, const PostedFile& file) const;
    bool IsOn(TestPeer peer, const PostedFile& file, int part) const;
    // How many articles were posted to the group on the server (kBigGroup:
    // its first kBigGroupArticles).
    int CountIn(TestPeer peer, const std::string& group) const;
};

// The posts on the set, made when the set has none yet (needs uuenview, par2
// and perl). Null, with the reason in *failure, when making them failed.
const Posts* MakePosts(const PeerSetInfo& set, std::string* failure);

// Posts count more small articles to a group on the server (Inn or InnAuth)
// with tools/testpeers/nntp-post.pl; empty, or why it failed.
std::string PostSmallArticles(const PeerSetInfo& set, TestPeer peer, const std::string& group, int count);

// The SHA-1 of a file, lower-case hex; empty when it cannot be read.
std::string FileSha1(const std::string& path);

}  // namespace dl_posts

// Ends the test (skip, or failure under CI=true) when a news server or a tool
// the posts need is missing; fails it when making the posts failed. Sets
// posts (const dl_posts::Posts*) otherwise.
#define REQUIRE_DOWNLOAD_POSTS_ON(posts, set)                                                                          \
    REQUIRE_TOOL("uuenview");                                                                                          \
    REQUIRE_TOOL("par2");                                                                                              \
    REQUIRE_TOOL("perl");                                                                                              \
    std::string posts##Failure;                                                                                        \
    const dl_posts::Posts* posts = dl_posts::MakePosts((set), &posts##Failure);                                        \
    ASSERT_NE(posts, nullptr) << posts##Failure

#define REQUIRE_DOWNLOAD_POSTS(posts)                                                                                  \
    REQUIRE_TEST_PEER(TestPeer::Inn);                                                                                  \
    REQUIRE_TEST_PEER(TestPeer::InnAuth);                                                                              \
    REQUIRE_DOWNLOAD_POSTS_ON(posts, dl_posts::PeerSetInfo::Shared())
