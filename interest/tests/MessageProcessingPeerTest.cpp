// The message-processing worker on real articles: posted by uuenview (yEnc
// single and multipart, UU) and by hand through INN's own inews to the
// transfer tests' news server, fetched with ARTICLE through a session's
// io_write, io_readsts and data-line reader, queued in the program's MsgList
// behind an end-of-pass marker and processed by the running worker into three
// groups: headers only, bodies, and bodies into a save folder with newsgroup
// sub-folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "core/tests/OutsideTools.h"
#include "interest/tests/InnPosting.h"
#include "interest/tests/ProcessingFixture.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace proc_test {
namespace {

class ProcessingPeer : public InnPosting<ProcessingFixture>
{
protected:
    // Every article of the group, fetched whole with ARTICLE: the data lines
    // (dot-stuffing undone, CR LF ended) become the body of a Message of
    // newsgroup kPictures from server 0.
    std::vector<Message*> FetchAll()
    {
        std::vector<Message*> articles;
        for (auto& [number, text] : FetchArticles()) {
            Message* article = Article(text);
            article->SetArticleNumber(number);
            articles.push_back(article);
        }
        return articles;
    }
};

TEST_F(ProcessingPeer, PostedArticlesGoThroughTheQueueIntoThreeKindsOfGroup)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_CONDITION(access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    m_group = "vantle.test.proc" + std::to_string(getpid());
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    SetVariable("INEWS", InewsScript().c_str());

    const std::string photo = WriteRandomFile("photo.jpg", 3000, 1);
    WriteRandomFile("movie.avi", 300000, 2);
    const std::string notes = WriteRandomFile("notes.zip", 5000, 3);
    Uuenview("-y -1000", "Jo <jo@example.org>", "Beach photo", "photo.jpg");
    Uuenview("-y -1000", "Jo <jo@example.org>", "Holiday film", "movie.avi");
    Uuenview("-u -1000", "Ann <ann@example.net>", "Meeting notes", "notes.zip");
    const std::string pid = std::to_string(getpid());
    PostByHand({"From: Ann <ann@example.net>", "Newsgroups: " + m_group, "Subject: Plain words",
                "Message-ID: <plain-" + pid + "@example.net>"},
               {"Nothing attached.", ".leading dot kept", ".."});
    PostByHand({"From: Spammer <spam@example.com>", "Newsgroups: " + m_group, "Subject: Cheap offers",
                "Message-ID: <spam-" + pid + "@example.com>"},
               {"Buy now."});
    BlockDb::AddSender("spam@example.com", false);

    static std::atomic<int> parts{0};
    static std::atomic<int> wakes{0};
    parts = 0;
    wakes = 0;
    SetPartsSink([](Message* part, const char*, int, int, const char*, const char*) {
        parts.fetch_add(1);
        MessageRelease(part);
        return 1;
    });
    InstallGroupCombineWaker([] { wakes.fetch_add(1); });

    igclass* headers = NewGroup("Headers", [](igclass& g) { g.headersOnly = 1; });
    igclass* bodies = NewGroup("Bodies");
    const std::string save = Temp() + "/save";
    igclass* saver = NewGroup("Saver", [&](igclass& g) {
        g.storeInSaveFolder = 1;
        g.newsgroupSubfolders = 1;
        CopyString(g.saveFolder, save.c_str(), sizeof g.saveFolder);
    });
    for (igclass* g : {headers, bodies, saver})
        RequestNotifications(g, kObserverMessageList);

    std::vector<Message*> articles = FetchAll();
    ASSERT_EQ(articles.size(), 7u);  // photo, three film parts, notes, two by hand
    MsgList& list = GetMsgList();
    for (Message* article : articles)
        list.AddMessage(article);
    Message* marker = MessageGet(0);
    marker->SetEndOfPass(true);
    list.AddMessage(marker);
    ResetCounters();
    TakeLogLines();
    ASSERT_TRUE(StartMessageProcessingThread());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(wakes.load() == 1 && list.Count() == 0 && list.IsConsumerWaiting()) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_Stopping = true;
    WakeMessageProcessingThread();
    ASSERT_TRUE(JoinMessageProcessingThread(10000));
    g_Stopping = false;
    ASSERT_EQ(wakes.load(), 1);

    // Headers only: every article but the blocked sender's, without files.
    const auto h = StoredIn(headers);
    EXPECT_EQ(h.size(), 6u);
    for (const auto& s : h)
        EXPECT_TRUE(s.files.empty());
    // Bodies: the film's parts went to the pending parts, the rest decoded.
    EXPECT_EQ(parts.load(), 3);
    const auto b = StoredIn(bodies);
    EXPECT_EQ(b.size(), 3u);  // photo, notes, plain words
    EXPECT_EQ(config_test::ReadText(FilesFolder(bodies) + "photo.jpg"), photo);
    EXPECT_EQ(config_test::ReadText(FilesFolder(bodies) + "notes.zip"), notes);
    // The save folder: the files in the newsgroup's sub-folder.
    const auto s = StoredIn(saver);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(config_test::ReadText(save + "/alt.binaries.pictures/photo.jpg"), photo);
    EXPECT_EQ(config_test::ReadText(save + "/alt.binaries.pictures/notes.zip"), notes);

    EXPECT_EQ(headers->messageCount.load(), 6);
    EXPECT_EQ(bodies->messageCount.load(), 3);
    EXPECT_EQ(saver->messageCount.load(), 3);
    EXPECT_EQ(g_Statistics.messagesStored.load(), 12u);
    EXPECT_EQ(g_Statistics.filesStored.load(), 4u);
    EXPECT_EQ(g_Statistics.blockedSender.load(), 3u);  // each group refuses it
    const auto headerEvents = TakeEvents(headers);
    EXPECT_EQ(headerEvents.size(), 6u);
    for (const IgnEvent& e : headerEvents)
        EXPECT_EQ(e.value, 16);
    EXPECT_TRUE(TakeEvents(bodies).empty());  // a body's row is added when the list reloads

    // "DupMsg.db" knows every stored article, from server 0, and not the blocked one.
    for (const auto& article : {"<plain-" + pid + "@example.net>"})
        EXPECT_EQ(undupmsg::GetSibMask(article.c_str()), 1u);
    EXPECT_EQ(undupmsg::GetSibMask(("<spam-" + pid + "@example.com>").c_str()), 0u);
    const auto lines = TakeLogLines();
    EXPECT_TRUE(HasLine(lines, "Block: Discarding message from spam@example.com"));
    EXPECT_TRUE(HasLine(lines, "Message was held for multi-part processing"));
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);

    // The same articles again: every group refuses them as seen before.
    ResetCounters();
    for (Message* article : FetchAll())
        ProcessQueuedMessage(article, false);
    EXPECT_EQ(StoredIn(headers).size(), 6u);
    EXPECT_EQ(StoredIn(bodies).size(), 3u);
    EXPECT_EQ(g_Statistics.messagesStored.load(), 0u);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);
}

}  // namespace
}  // namespace proc_test
