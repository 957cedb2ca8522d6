// The message-processing worker on hand-made articles: the three kinds of
// group, the refusals of one group in a table with their log lines and
// counters, the duplicate databases, shared save folders, end-of-pass
// markers, multipart hand-offs and the worker's start and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "interest/PictureServices.h"
#include "interest/tests/ProcessingFixture.h"

namespace proc_test {
namespace {

// Each test makes its groups with NewGroup, gives articles to ProcessQueuedMessage on its own
// thread or queues them for the running worker, and then reads back what was stored, counted,
// logged and notified. Statistics, log lines, duplicate databases and the message pool are shared,
// so table tests reset the counters, drain the log and remove their group around each row. The
// recurring check that the pool has no message in use shows that every article was given back,
// whether it was stored, refused or handed on. Tests that run the worker stop it in a fixed order:
// set g_Stopping, wake, join, clear the flag.
const std::string kPicture(3000, 'p');

// Waits (bounded) until test holds.
template <typename Test>
bool WaitFor(Test test)
{
    // A steady clock keeps the limit at 20 seconds even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!test()) {
        // The condition is tried before the clock, so it is evaluated at least once, and a result
        // that came true during the last sleep still counts as success.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using ProcessingTest = ProcessingFixture;

// One article meets three groups in a single call, so every total below is per group and not per
// article.
TEST_F(ProcessingTest, AnArticleGoesAsHeadersToOneGroupAndWithItsFileToTwoOthers)
{
    igclass* headers = NewGroup("Headers", [](igclass& g) { g.headersOnly = 1; });
    igclass* bodies = NewGroup("Bodies");
    const std::string save = Temp() + "/save";
    igclass* saver = NewGroup("Saver", [&](igclass& g) {
        g.storeInSaveFolder = 1;
        g.newsgroupSubfolders = 1;
        CopyString(g.saveFolder, save.c_str(), sizeof g.saveFolder);
    });
    RequestNotifications(headers, kObserverMessageList);
    RequestNotifications(bodies, kObserverMessageList);

    ProcessQueuedMessage(
        Article(FileArticle("Beach photo - \"beach.jpg\" yEnc", "<beach@example.org>", "beach.jpg", kPicture), 0, 501),
        false);

    const auto h = StoredIn(headers);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(h[0].files.empty());
    EXPECT_NE(h[0].flags & 0x2u, 0u);  // no body
    const auto b = StoredIn(bodies);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].files.size(), 1u);
    EXPECT_EQ(config_test::ReadText(FilesFolder(bodies) + "beach.jpg"), kPicture);
    const auto s = StoredIn(saver);
    ASSERT_EQ(s.size(), 1u);
    // The newsgroup's name becomes a folder below the save folder because newsgroupSubfolders is
    // set.
    EXPECT_EQ(config_test::ReadText(save + "/alt.binaries.pictures/beach.jpg"), kPicture);
    EXPECT_EQ(FilesFolder(saver), save + "/alt.binaries.pictures/");

    for (igclass* g : {headers, bodies, saver})
        EXPECT_EQ(g->messageCount.load(), 1) << g->name;
    // Three groups stored the one article, but only the two that keep bodies stored its file,
    // hence 3 messages and 2 files.
    EXPECT_EQ(g_Statistics.messagesStored.load(), 3u);
    EXPECT_EQ(g_Statistics.filesStored.load(), 2u);
    // Scanning is counted once for each group that looks at the article, so one article gives 3.
    EXPECT_EQ(g_StatusInfo.GetMessagesScanned(), 3u);
    EXPECT_TRUE(headers->refreshPending.load());
    const auto he = TakeEvents(headers);
    ASSERT_EQ(he.size(), 1u);
    EXPECT_EQ(he[0].code, static_cast<uint32_t>(kIgnMessageStored));
    EXPECT_EQ(he[0].value, 16);
    EXPECT_NE(undupmsg::GetSibMask("<beach@example.org>"), 0u);
    // The file name is remembered together with its decoded size, here the 3000 bytes of kPicture.
    EXPECT_TRUE(undup::Check("beach.jpg", 3000, 1));

    const auto lines = TakeLogLines();
    EXPECT_TRUE(HasLine(lines, "Begin processing message 501"));
    EXPECT_TRUE(HasLine(lines, "Completed processing message 501"));
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);
}

// One group refuses the article; the log line and counter of each refusal.
struct RefusalRow
{
    const char* name;
    // Rows with an empty setup use a plain group; their refusal comes from the blocked sender or
    // the known Message-ID entered before the loop.
    std::function<void(igclass&)> setup;
    std::string article;
    // The server the article is said to come from. In the last row it is 1 while the group's mask
    // 1u << 2 admits only server 2, so the group is passed over without a line or a counter.
    int serverId;
    const char* line;  // null: no line
    // A pointer to a member, so that each row can name the one counter it must raise; null where
    // no counter is checked.
    std::atomic<uint32_t> ProgramStatistics::*counter;
};

TEST_F(ProcessingTest, EachRefusalOfAGroupIsLoggedCountedAndLeavesNothing)
{
    // These two entries are not tied to a group and hold for every row, so the other rows must use
    // different senders and Message-IDs.
    BlockDb::AddSender("spam@example.com", false);
    undupmsg::Add("<seen@example.org>", 3);
    const std::string pic = FileArticle("photo \"a.jpg\" yEnc", "<a@example.org>", "a.jpg", kPicture);
    // Several rows share this article and its Message-ID. That works because an article no group
    // keeps is not remembered; otherwise the later rows would be refused as duplicates instead of
    // by their own filter.
    const std::string text = TextArticle("A plain note", "<note@example.net>");
    const RefusalRow rows[] = {
        {"crossposted", [](igclass& g) { g.crosspostLimitOn = 1, g.crosspostLimit = 1; },
         TextArticle("Two groups", "<two@example.net>", "Ann <ann@example.net>", "alt.binaries.pictures,alt.test"), 0,
         "Message excluded because of excessive crossposting", &ProgramStatistics::excessiveCrossposting},
        {"include", [](igclass& g) { g.includeText = "holiday"; }, text, 0, "Message does not match Include filter",
         &ProgramStatistics::includeFilter},
        {"exclude", [](igclass& g) { g.excludeText = "plain"; }, text, 0, "Message excluded because of exclude filter",
         &ProgramStatistics::excludeFilter},
        {"exclude on the whole message", [](igclass& g) { g.excludeText = "second", g.scope = 0; }, text, 0,
         "Message excluded because of exclude filter", &ProgramStatistics::excludeFilter},
        {"blocked sender",
         {},
         TextArticle("Cheap", "<spam@example.com>", "Spam <spam@example.com>"),
         0,
         "Discarding message from spam@example.com",
         &ProgramStatistics::blockedSender},
        {"seen Message-ID",
         {},
         TextArticle("Seen", "<seen@example.org>"),
         0,
         "Discarding duplicate message",
         &ProgramStatistics::duplicateMessageId},
        {"files wanted", [](igclass& g) { g.attachmentChoice = 2; }, text, 0,
         "Message excluded because it has no attached files", &ProgramStatistics::noFileAttachment},
        {"other server", [](igclass& g) { g.allServers = 0, g.serverMask = 1u << 2; }, text, 1, nullptr, nullptr},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        igclass* group = NewGroup(row.name, row.setup);
        ResetCounters();
        // The returned lines are dropped on purpose: this empties the log so that the search below
        // sees only this row's lines.
        TakeLogLines();
        ProcessQueuedMessage(Article(row.article, row.serverId), false);
        EXPECT_TRUE(StoredIn(group).empty());
        EXPECT_EQ(group->messageCount.load(), 0);
        EXPECT_EQ(g_Statistics.messagesStored.load(), 0u);
        const auto lines = TakeLogLines();
        if (row.line != nullptr) {
            EXPECT_TRUE(HasLine(lines, row.line)) << ::testing::PrintToString(lines);
        }
        if (row.counter != nullptr) {
            EXPECT_EQ((g_Statistics.*row.counter).load(), 1u);
        }
        // Nothing decoded stays: no file in the group's files folder.
        EXPECT_FALSE(std::filesystem::exists(FilesFolder(group) + "a.jpg"));
        // Without the removal the next row's article would also meet this group, and its refusal
        // would be counted and logged there too.
        igRemove(group);
    }
    // The same three articles pass an open group.
    igclass* open = NewGroup("open");
    ResetCounters();
    ProcessQueuedMessage(Article(pic), false);
    ProcessQueuedMessage(Article(TextArticle("A plain note", "<note2@example.net>")), false);
    EXPECT_EQ(StoredIn(open).size(), 2u);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);
}

// Decoding records a file's name before the groups have decided, so the record has to be taken
// back when no group keeps the file. The three cases are refused by all, kept by one, and kept
// only as header lines.
TEST_F(ProcessingTest, FileNamesAreForgottenOnlyWhenNoGroupKeepsTheArticle)
{
    // Refused by every group: the name may be fetched again.
    igclass* refusing = NewGroup("refusing", [](igclass& g) { g.excludeText = "photo"; });
    ProcessQueuedMessage(Article(FileArticle("photo \"one.jpg\" yEnc", "<one@x>", "one.jpg", kPicture)), false);
    EXPECT_FALSE(undup::Check("one.jpg", 3000, 1));
    // The Message-ID is not remembered either, so the same article could be accepted when it comes
    // again.
    EXPECT_FALSE(undupmsg::GetSibMask("<one@x>") != 0);

    // Stored by a group listed before the refusing one: the name stays.
    igRemove(refusing);
    igclass* keeping = NewGroup("keeping");
    NewGroup("refusing 2", [](igclass& g) { g.excludeText = "photo"; });
    ProcessQueuedMessage(Article(FileArticle("photo \"two.jpg\" yEnc", "<two@x>", "two.jpg", kPicture)), false);
    EXPECT_EQ(StoredIn(keeping).size(), 1u);
    // The later refusal must not erase the name, because the first group's stored message still
    // lists that file.
    EXPECT_TRUE(undup::Check("two.jpg", 3000, 1));
    EXPECT_NE(undupmsg::GetSibMask("<two@x>"), 0u);

    // Header lines kept by a header-only group list no file: a body group's
    // refusal still forgets the name its decode recorded.
    igDeleteAll();
    igclass* headers = NewGroup("headers", [](igclass& g) { g.headersOnly = 1; });
    NewGroup("refusing 3", [](igclass& g) { g.excludeText = "photo"; });
    ProcessQueuedMessage(Article(FileArticle("photo \"three.jpg\" yEnc", "<three@x>", "three.jpg", kPicture)), false);
    EXPECT_EQ(StoredIn(headers).size(), 1u);
    EXPECT_FALSE(undup::Check("three.jpg", 3000, 1));
    // Message-ID and file name part ways here: the header group stored the message, so the ID is
    // known, while no group holds three.jpg, so its name is not.
    EXPECT_NE(undupmsg::GetSibMask("<three@x>"), 0u);
}

// The save folder already holds a pic.jpg that belongs to the user, so the decoded file of the
// same name must get another name, and a refusal may remove only what the decode itself wrote.
TEST_F(ProcessingTest, AGroupRefusingInASharedSaveFolderLeavesTheOthersFileAndTheUsersFile)
{
    const std::string save = Temp() + "/shared";
    std::filesystem::create_directories(save);
    const std::string users = "the user's own picture, not to be touched";
    config_test::WriteBytes(save + "/pic.jpg", std::vector<unsigned char>(users.begin(), users.end()));
    const auto saveTo = [&](igclass& g) {
        g.storeInSaveFolder = 1;
        CopyString(g.saveFolder, save.c_str(), sizeof g.saveFolder);
    };
    // Both orders: the refusing group first and second.
    for (const bool refuserFirst : {true, false}) {
        SCOPED_TRACE(refuserFirst ? "refuser first" : "keeper first");
        // The comma runs saveTo first, so the refusing group differs from the keeper only in its
        // exclude text.
        const auto refuse = [&](igclass& g) { saveTo(g), g.excludeText = "shared"; };
        // Groups are visited in the order they are made, so making the refuser before or after the
        // keeper selects which of the two decides first.
        igclass* refuser = refuserFirst ? NewGroup("refuser", refuse) : nullptr;
        igclass* keeper = NewGroup("keeper", saveTo);
        if (!refuserFirst)
            refuser = NewGroup("refuser", refuse);
        // Each round needs its own Message-ID, since the keeper's copy from the first round makes
        // "<s1@x>" a known one.
        const std::string id = refuserFirst ? "<s1@x>" : "<s2@x>";
        ProcessQueuedMessage(Article(FileArticle("shared \"pic.jpg\" yEnc", id, "pic.jpg", kPicture)), false);

        EXPECT_TRUE(StoredIn(refuser).empty());
        const auto kept = StoredIn(keeper);
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(kept[0].files.size(), 1u);
        char path[kPathSize];
        // The path has to be asked for, because the name on disk is no longer the one in the
        // article.
        ASSERT_TRUE(keeper->GetStoredFilePath(kept[0].record, kept[0].files[0].c_str(), path, true));
        EXPECT_NE(std::string(path), save + "/pic.jpg");
        EXPECT_EQ(config_test::ReadText(path), kPicture);
        EXPECT_EQ(config_test::ReadText(save + "/pic.jpg"), users);
        // Only the user's file and the keeper's are there.
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(save))
            files += entry.is_regular_file() ? 1 : 0;
        // The first round leaves the user's file and one kept copy, 2 in all. Removing the keeper
        // does not delete its saved file, so the second round adds a copy and finds 3.
        EXPECT_EQ(files, refuserFirst ? 2u : 3u);
        igRemove(refuser);
        igRemove(keeper);
    }
}

// Pictures without colour are those whose name says "gray".
class GrayPictures : public PictureServices
{
public:
    // The search covers the whole path, so a folder with "gray" in its name would make every
    // picture in it count as one without colour.
    int JpegToRgb(const char* path, IgBase*) override { return std::strstr(path, "gray") != nullptr ? 0 : 1; }
};

TEST_F(ProcessingTest, GrayscalePicturesAreRefusedOnlyWhenEveryFileIsOne)
{
    GrayPictures pictures;
    // All articles of this test are processed on its own thread, so the local object outlives the
    // calls made to it.
    InstallPictureServices(&pictures);
    struct Row
    {
        const char* name;
        int noGrayscale;
        std::vector<std::string> files;
        // False only if the group asks for it and every file is a JPEG without colour. The endings
        // .JPEG and .jpe count as JPEG; a .png does not, so gray5.png is kept although its name
        // says gray.
        bool kept;
    } rows[] = {
        // Names differ from row to row: a refused picture's name stays known.
        {"one gray", 1, {"gray1.jpg"}, false},
        {"two gray", 1, {"gray2.JPEG", "gray3.jpe"}, false},
        {"gray and colour", 1, {"gray4.jpg", "colour4.jpg"}, true},
        {"gray png", 1, {"gray5.png"}, true},
        {"not asked", 0, {"gray6.jpg"}, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        igclass* group = NewGroup(row.name, [&](igclass& g) { g.noGrayscale = row.noGrayscale; });
        ResetCounters();
        TakeLogLines();
        std::string body;
        // Appending the file name makes the contents differ in bytes and usually in size:
        // gray1.jpg has 3000 + 9 = 3009 bytes.
        for (const std::string& file : row.files)
            body += YencBody(file, kPicture + file);
        const std::string id = "<g" + std::to_string(++n) + "@x>";
        ProcessQueuedMessage(Article("From: Jo <jo@example.org>\r\nSubject: pictures " + std::to_string(n) +
                                     "\r\nMessage-ID: " + id + "\r\n\r\n" + body),
                             false);
        EXPECT_EQ(StoredIn(group).size(), row.kept ? 1u : 0u);
        // The counter goes up once per message: the row with two gray pictures also gives 1.
        EXPECT_EQ(g_Statistics.blackAndWhiteJpg.load(), row.kept ? 0u : 1u);
        const auto lines = TakeLogLines();
        EXPECT_EQ(HasLine(lines, "Discarding message with black and white JPG picture"), !row.kept)
            << ::testing::PrintToString(lines);
        // The pictures must be decoded before they can be judged, so a refusal has to delete them
        // again from the group's folder.
        for (const std::string& file : row.files)
            EXPECT_EQ(std::filesystem::exists(FilesFolder(group) + file), row.kept) << file;
        igRemove(group);
    }
}

// A thumbnail maker that succeeds for names without "bad".
class Thumbnails : public PictureServices
{
public:
    // Tells the processing that thumbnails can be made.
    bool MakesThumbnails() const override { return true; }
    int JpegToThumbnail(const char* source, IgBase*, const char* thumbnail, int width, int height) override
    {
        // The size is noted before the name is looked at, so calls that then fail are checked for
        // their size as well.
        sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
        if (std::strstr(source, "bad") != nullptr)
            return 0;
        // Two bytes are enough, as the test only looks whether the thumbnail file exists.
        config_test::WriteBytes(thumbnail, {'B', 'M'});
        return 1;
    }
    std::vector<std::string> sizes;
};

// Which sound is played depends on whether a thumbnail was made, so both are tested in one table.
TEST_F(ProcessingTest, ThumbnailsAndSoundsOfStoredMessages)
{
    Thumbnails pictures;
    InstallPictureServices(&pictures);
    cfg.thumbnailWidth = 20;  // at least 50 wide
    struct Row
    {
        const char* name;
        int gallery, pictureSound, messageSound;
        std::string file;  // empty: a text article
        bool headersOnly;
        uint32_t thumbnails;
        // A message with a thumbnail uses the picture sound, and stays silent if that is off, as
        // in the second row, instead of falling back to the message sound. Without a thumbnail, be
        // it gallery off, a failed conversion or plain text, the message sound is used. Header
        // lines alone play nothing.
        const char* sound;  // null: none
    } rows[] = {
        {"picture with sound", 1, 1, 1, "t1.jpg", false, 1, "newpic.wav"},
        {"picture, picture sound off", 1, 0, 1, "t2.jpg", false, 1, nullptr},
        {"gallery off", 0, 1, 1, "t3.jpg", false, 0, "newmsg.wav"},
        {"picture that cannot be converted", 1, 1, 1, "bad4.jpg", false, 0, "newmsg.wav"},
        {"text article", 1, 1, 1, "", false, 0, "newmsg.wav"},
        {"headers only", 1, 1, 1, "t6.jpg", true, 0, nullptr},
        {"sounds off", 1, 0, 0, "", false, 0, nullptr},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        igclass* group = NewGroup(row.name, [&](igclass& g) { g.headersOnly = row.headersOnly ? 1 : 0; });
        cfg.generateThumbnails = row.gallery;
        cfg.soundNewPicture = row.pictureSound;
        cfg.soundNewMessage = row.messageSound;
        ResetCounters();
        TakeLogLines();
        const std::string id = "<t" + std::to_string(++n) + "@x>";
        ProcessQueuedMessage(Article(row.file.empty() ? TextArticle("words " + std::to_string(n), id)
                                                      : FileArticle("pic " + row.file, id, row.file, kPicture)),
                             false);
        ASSERT_EQ(StoredIn(group).size(), 1u);
        EXPECT_EQ(g_Statistics.thumbnailPictures.load(), row.thumbnails);
        const auto lines = TakeLogLines();
        size_t sounds = 0;
        // rfind with position 0 can match only at the start of the line, which makes it a test for
        // the prefix.
        for (const std::string& line : lines)
            sounds += line.rfind("Sound: Playing file ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(sounds, row.sound != nullptr ? 1u : 0u) << ::testing::PrintToString(lines);
        if (row.sound != nullptr) {
            // The slash ties the match to the start of the file name within the logged path.
            EXPECT_TRUE(HasLine(lines, std::string("/") + row.sound)) << ::testing::PrintToString(lines);
        }
        if (row.thumbnails != 0) {
            char thumbnail[kPathSize];
            ASSERT_TRUE(GalleryFilePath(group, false, row.file.c_str(), thumbnail));
            EXPECT_TRUE(std::filesystem::exists(thumbnail));
        }
        igRemove(group);
    }
    // The width of 20 set above never reaches the converter; every call asks for 50 by 37.
    for (const std::string& size : pictures.sizes)
        EXPECT_EQ(size, "50x37");
}

// A marker carries no article. It wakes the combines each time, but a group hears of it only if it
// is the one shown.
TEST_F(ProcessingTest, EndOfPassMarkersWakeTheCombinesAndTellTheShownGroup)
{
    static std::atomic<int> wakes{0};
    // A static keeps its value when the test is repeated in one process, so it has to start from
    // zero here.
    wakes = 0;
    InstallGroupCombineWaker([] { wakes.fetch_add(1); });
    igclass* headers = NewGroup("Headers", [](igclass& g) { g.headersOnly = 1; });
    RequestNotifications(headers, kObserverMessageList);
    // Starts from a known 0, so that the 1 at the end can only come from the second marker.
    headers->SetListStale(0);

    // No group shown: only the combines.
    Message* marker = MessageGet(0);
    marker->SetEndOfPass(true);
    ProcessQueuedMessage(marker, false);
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(TakeEvents(headers).empty());
    EXPECT_EQ(headers->listStale.load(), 0);

    static igclass* shown = nullptr;
    // The query has no capture, so the group reaches it through a static.
    shown = headers;
    InstallShownGroupQuery([] { return IgRef::Hold(shown); });
    marker = MessageGet(0);
    marker->SetEndOfPass(true);
    ProcessQueuedMessage(marker, false);
    EXPECT_EQ(wakes.load(), 2);
    const auto events = TakeEvents(headers);
    ASSERT_EQ(events.size(), 1u);
    // The shown group gets a batch-end event, not a stored event, as no message was added.
    EXPECT_EQ(events[0].code, static_cast<uint32_t>(kIgnBatchEnd));
    EXPECT_EQ(headers->listStale.load(), 1);
    EXPECT_EQ(StoredIn(headers).size(), 0u);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);
}

TEST_F(ProcessingTest, APartOfAMultipartPostIsHandedOnAndComesBackCombined)
{
    static std::atomic<int> parts{0};
    parts = 0;
    // The sink becomes the owner of the part and must release it; the pool would otherwise count
    // it as in use. Returning 1 accepts the part.
    SetPartsSink([](Message* part, const char*, int, int, const char*, const char*) {
        parts.fetch_add(1);
        MessageRelease(part);
        return 1;
    });
    igclass* headers = NewGroup("Headers", [](igclass& g) { g.headersOnly = 1; });
    igclass* bodies = NewGroup("Bodies");
    // The headers announce a file of 9000 bytes in three parts, of which this is bytes 1 to 10,
    // matching the ten digits in the body and the size in the end line.
    const std::string part = "From: Jo <jo@example.org>\r\nSubject: film \"movie.avi\" yEnc (1/3)\r\n"
                             "Message-ID: <part1@x>\r\n\r\n=ybegin part=1 total=3 line=128 size=9000 name=movie.avi\r\n"
                             "=ypart begin=1 end=10\r\n" +
                             YencLines("0123456789") + "=yend size=10 part=1 pcrc32=00000000\r\n";
    ProcessQueuedMessage(Article(part), false);
    EXPECT_EQ(parts.load(), 1);
    EXPECT_EQ(StoredIn(headers).size(), 1u);  // the header lines, before the body groups
    EXPECT_TRUE(StoredIn(bodies).empty());
    const auto lines = TakeLogLines();
    EXPECT_TRUE(HasLine(lines, "Message was held for multi-part processing"));
    // A part that is held is not finished, so the completed line must be missing.
    EXPECT_FALSE(HasLine(lines, "Completed processing message"));
    // A mask of 1 is bit 0, the bit of server 0.
    EXPECT_EQ(undupmsg::GetSibMask("<part1@x>"), 1u);  // the header group stored it

    // The combined message comes back through the hand-over slot to the worker.
    Message* combined = Article("From: Jo <jo@example.org>\r\nSubject: film \"movie.avi\" yEnc (1/3)\r\n"
                                "Message-ID: <combined@x>\r\n\r\n" +
                                YencBody("movie.avi", std::string(9000, 'm')));
    // The subject still says (1/3), so this mark is what keeps the message from being handed on as
    // a part again. Its own Message-ID matters too, since the part's is already known.
    combined->SetCombined(true);
    // Filled before the worker starts, so the worker must find the message by looking at the slot
    // and not only by being woken.
    PutCompletedMultipart(combined);
    ASSERT_TRUE(StartMessageProcessingThread());
    EXPECT_TRUE(WaitFor([&] { return StoredIn(bodies).size() == 1; }));
    // The flag is set before the wake, so the worker sees it when it comes round, and is cleared
    // only after the join; cleared sooner, the worker could miss it and go on waiting.
    g_Stopping = true;
    WakeMessageProcessingThread();
    EXPECT_TRUE(JoinMessageProcessingThread(10000));
    g_Stopping = false;
    EXPECT_EQ(config_test::ReadText(FilesFolder(bodies) + "movie.avi"), std::string(9000, 'm'));
    EXPECT_TRUE(HasLine(TakeLogLines(), "Processing message from multi-part reconstruction"));
}

TEST_F(ProcessingTest, TheWorkerTakesQueuedArticlesAndStopsWithOthersStillQueued)
{
    igclass* bodies = NewGroup("Bodies");
    MsgList& list = GetMsgList();
    ASSERT_TRUE(StartMessageProcessingThread());
    // A second start is refused while the worker is running.
    EXPECT_FALSE(StartMessageProcessingThread());
    for (int i = 0; i < 30; ++i)
        list.AddMessage(Article(TextArticle("note " + std::to_string(i), "<n" + std::to_string(i) + "@x>")));
    Message* marker = MessageGet(0);
    marker->SetEndOfPass(true);
    list.AddMessage(marker);
    // An empty list alone is not enough: the last message leaves the list before it has been
    // processed. Only a worker that is waiting again has finished it.
    ASSERT_TRUE(WaitFor([&] { return list.Count() == 0 && list.IsConsumerWaiting(); }));
    EXPECT_EQ(StoredIn(bodies).size(), 30u);
    EXPECT_EQ(bodies->messageCount.load(), 30);

    // Once stopping, the worker takes nothing more, though articles wait.
    g_Stopping = true;
    // Queued after the flag is set, so that none of these 50 may be taken.
    for (int i = 0; i < 50; ++i)
        list.AddMessage(Article(TextArticle("late " + std::to_string(i), "<l" + std::to_string(i) + "@x>")));
    WakeMessageProcessingThread();
    EXPECT_TRUE(JoinMessageProcessingThread(10000));
    EXPECT_EQ(list.Count(), 50);
    // Taking from the list gives null while stopping, even with 50 messages in it.
    EXPECT_EQ(list.GetMessage(), nullptr);
    // The messages left over still belong to the list; deleting them returns them to the pool,
    // which the check of its use below relies on.
    list.DelAllMessages();
    EXPECT_EQ(list.Count(), 0);
    g_Stopping = false;
    EXPECT_EQ(StoredIn(bodies).size(), 30u);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);
    EXPECT_TRUE(JoinMessageProcessingThread(10));  // joined once, nothing left to wait for
}

// The keeper is listed throughout while 200 other groups come and go beside it, so the worker
// often stands in a list that is changing.
TEST_F(ProcessingTest, GroupsRemovedWhileTheWorkerVisitsThemStayAliveUntilItLeavesThem)
{
    MsgList& list = GetMsgList();
    ASSERT_TRUE(StartMessageProcessingThread());
    igclass* keeper = NewGroup("keeper");
    for (int i = 0; i < 200; ++i) {
        // Message-ID and file name differ in each round; a repeated one could be refused as a
        // duplicate and spoil the count of 200.
        list.AddMessage(Article(FileArticle("round " + std::to_string(i), "<r" + std::to_string(i) + "@x>",
                                            "r" + std::to_string(i) + ".jpg", kPicture)));
        // The window thread lists and removes groups while the worker walks them.
        igclass* passing =
            NewGroup(("passing " + std::to_string(i)).c_str(), [i](igclass& g) { g.headersOnly = i % 2; });
        igRemove(passing);
    }
    ASSERT_TRUE(WaitFor([&] { return list.Count() == 0 && list.IsConsumerWaiting(); }));
    g_Stopping = true;
    WakeMessageProcessingThread();
    EXPECT_TRUE(JoinMessageProcessingThread(10000));
    g_Stopping = false;
    // Nothing is checked about the passing groups, since it depends on timing whether one sees an
    // article. The keeper must have all 200.
    EXPECT_EQ(StoredIn(keeper).size(), 200u);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);
}

TEST_F(ProcessingTest, TheDiagnosticChoiceKeepsACopyOfEveryProcessedArticle)
{
    NewGroup("Bodies");
    // The choice holds for all processing until it is switched off, so it is cleared right after
    // the one article that needs it.
    SetKeepProcessedMessages(true);
    ProcessQueuedMessage(Article(TextArticle("kept copy", "<copy@x>"), 0, 777), false);
    SetKeepProcessedMessages(false);
    ProcessQueuedMessage(Article(TextArticle("no copy", "<nocopy@x>"), 0, 778), false);
    // The copy is named after the article number, 777 here.
    EXPECT_NE(config_test::ReadText(m_data + "/Messages/777.tmp").find("Subject: kept copy"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_data + "/Messages/778.tmp"));
}

// Every article here ends up in no group, each for a different reason, and must still go back to
// the pool.
TEST_F(ProcessingTest, NothingIsProcessedWhileStoppingOrForAGroupNotScanningTheNewsgroup)
{
    // This group is enabled and has no filter; it scans a different newsgroup from the one the
    // articles belong to.
    igclass* other = NewGroup("Other newsgroup", [](igclass& g) {
        g.newsgroupSet.Clear(kPictures);
        g.newsgroupSet.SetGrow(2, 1000);
    });
    igclass* disabled = NewGroup("Disabled", [](igclass& g) { g.enabled = 0; });
    igclass* bodies = NewGroup("Bodies");
    // A header-only article is not for a group that downloads bodies.
    Message* head = Article(TextArticle("head", "<head@x>"));
    head->SetHeaderOnly(true);
    ProcessQueuedMessage(head, false);
    // A header that never ends: no group takes it, and it goes back to the pool.
    ProcessQueuedMessage(Article("From: Ann <ann@example.net>\r\nSubject: cut off\r\nMessage-ID: <cut@x>\r\n"), false);
    // The article counts as completed although nothing was stored.
    EXPECT_TRUE(HasLine(TakeLogLines(), "Completed processing message"));
    g_Stopping = true;
    // While stopping, the call stores nothing but still takes over the article and releases it, as
    // the pool check at the end shows.
    ProcessQueuedMessage(Article(TextArticle("late", "<late@x>")), false);
    g_Stopping = false;
    for (igclass* g : {other, disabled, bodies})
        EXPECT_TRUE(StoredIn(g).empty()) << g->name;
    EXPECT_EQ(GetMessagePoolStatistics().inUse, 0);
}

}  // namespace
}  // namespace proc_test
