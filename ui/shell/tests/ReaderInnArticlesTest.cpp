// Reading windows over real articles: a text file posted by "uuenview -u"
// and a hand-written article go through INN's inews to the transfer tests'
// news server, come back whole with ARTICLE through the program's session,
// are decoded into an interest group as the processing worker does, and are
// shown in reading windows: the looks at the spans, the decoded characters,
// and markers that open only the files the decoder saved.
#include <QTextBlock>
#include <QTextLayout>
#include <filesystem>
#include <unistd.h>

#include "core/tests/OutsideTools.h"
#include "decoding/DecodeMessage.h"
#include "interest/tests/InnPosting.h"
#include "reader/MessageAttributes.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"
#include "ui/base/RecordingOpener.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/CMsgView.h"
#include "ui/reader/ReadingWindow.h"

namespace {

// Lends a reading window one group and its message base. Base() asks the group each time, and the
// lock and unlock calls both go through it. The group is held by plain pointer and not owned, so
// it must outlive this object.
class GroupOwner : public ReadingWindowOwner
{
public:
    explicit GroupOwner(igclass* group) : m_group(group) {}
    QWidget* OwnerWidget() override { return &widget; }
    igclass* Group() override { return m_group; }
    MsgBase* Base() override { return m_group->OpenMessageBase(kMbPriority); }
    bool LockBase(const char* label) override { return Base()->MbLock(label, false, 6); }
    void UnlockBase() override { Base()->MbUnlock(); }
    QWidget widget;

private:
    igclass* m_group;
};

class ReaderInnArticles : public InnPosting<view_test::ViewFixture>
{
protected:
    // Every article of the group, whole, decoded into group; the records.
    std::vector<int32_t> FetchAndDecode(igclass* group)
    {
        // Filled in the order FetchArticles gives the articles. An article that fails to decode
        // adds no record, so the caller must check the size.
        std::vector<int32_t> records;
        for (const auto& [number, text] : FetchArticles()) {
            Message* source = MessageGet(0);
            source->Append(text.data(), static_cast<int64_t>(text.size()));
            source->EndWrite();
            Message* decoded = DecodeMessage(source, group, 0, 1);
            // Released before the result is looked at, so the path that skips a failed article
            // does not keep the source.
            MessageRelease(source);
            if (decoded == nullptr) {
                ADD_FAILURE() << "article " << number << " did not decode";
                continue;
            }
            // The record number returned here is what OpenReadingWindow later takes to find the
            // message.
            records.push_back(group->AddMessage(decoded, false));
            MessageRelease(decoded);
        }
        return records;
    }
};

// Looks the colour up in the formats laid over the character's block. Their ranges count from the
// start of the block, so c is made relative first; a range with start 4 and length 3 covers 4 to
// 6. A character under no range gives an invalid colour, which the tests read as "no look".
QColor ColourAt(CMsgView* view, int c)
{
    const QTextBlock block = view->document()->findBlock(c);
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (c - block.position() >= r.start && c - block.position() < r.start + r.length)
            return r.format.foreground().color();
    return {};
}

TEST_F(ReaderInnArticles, DecodedArticlesShowTheirSpansAndOpenOnlyTheirSavedFiles)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_CONDITION(access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    // The process id gives each run a group of its own, so articles from earlier runs cannot upset
    // the count of two.
    m_group = "vantle.test.reading" + std::to_string(getpid());
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    SetVariable("INEWS", InewsScript().c_str());
    std::ofstream(Path("notes.txt")) << "Notes of the owl meeting.\n";
    Uuenview("-u", "Jo <jo@example.org>", "Meeting notes", "notes.txt");
    // News servers refuse a Message-ID they already hold, so the id must differ from run to run as
    // well.
    const std::string pid = std::to_string(getpid());
    // One line for each case checked below: two web addresses, a quotation whose second line has
    // no ">", an attribution, accented UTF-8 text, and a typed marker naming a path outside the
    // folder.
    PostByHand({"From: Ann <ann@example.net>", "Newsgroups: " + m_group, "Subject: Owl talk",
                "Message-ID: <owl-" + pid + "@example.net>", "Content-Type: text/plain; charset=utf-8"},
               {"See http://owls.example/page and www.owls.example too.", "> quoted first", "quoted second", "",
                "In <a@b.example>, X wrote:", "caf\xc3\xa9 cr\xc3\xa8me", "<< Attached file: ../../x  (1 bytes) >>"});

    igclass* group = NewGroup(kIgInterest);
    const std::vector<int32_t> records = FetchAndDecode(group);
    ASSERT_EQ(records.size(), 2u);
    RecordingOpener opener;
    ScopedBoxScript boxes;
    GroupOwner owner(group);
    int markers = 0;
    for (int32_t record : records) {
        CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
        ASSERT_NE(window, nullptr);
        CMsgView* view = window->View();
        // Comes before the text, spans and colours are read, since all the checks below rest on
        // them.
        view->FinishFill();
        const std::string& text = view->Bytes();
        SCOPED_TRACE(window->Subject());
        // Every span has its look at its first and last character.
        for (const msgview::Span& span : view->Spans()) {
            const QColor first = ColourAt(view, span.start);
            // A span's end is exclusive: one from 10 to 14 has its last character at 13.
            const QColor last = ColourAt(view, span.end - 1);
            EXPECT_EQ(first, last);
            EXPECT_TRUE(first.isValid()) << span.start;
        }
        if (window->Subject() == "Owl talk") {
            // find() gives a byte offset while the document counts characters, and an accented
            // letter takes two bytes but one character. CharOfByte converts for the colour lookup;
            // AttachmentPathAt and ClickAt are given the byte offset itself.
            EXPECT_EQ(ColourAt(view, view->CharOfByte(text.find("http://owls"))), QColor(0, 140, 0));
            EXPECT_EQ(ColourAt(view, view->CharOfByte(text.find("www.owls"))), QColor(0, 140, 0));
            // This line carries no ">" of its own, yet is expected in the quotation colour because
            // it follows a quoted line.
            EXPECT_EQ(ColourAt(view, view->CharOfByte(text.find("quoted second"))), QColor(15, 15, 150));
            // An attribution line names an article, not an address.
            EXPECT_FALSE(ColourAt(view, view->CharOfByte(text.find("a@b.example"))).isValid());
            EXPECT_NE(view->toPlainText().indexOf(QString::fromUtf8("caf\xc3\xa9 cr\xc3\xa8me")), -1);
            // The fake marker opens nothing.
            const size_t opened = opener.OpenedFiles().size();
            EXPECT_TRUE(view->AttachmentPathAt(text.find("../../x")).empty());
            view->ClickAt(text.find("../../x"));
            // Compared with the count from before the click, not with zero: both windows share the
            // opener, and the other article may already have opened its file.
            EXPECT_EQ(opener.OpenedFiles().size(), opened);
        } else {
            const size_t at = text.find("<< Attached file: notes.txt");
            ASSERT_NE(at, std::string::npos) << text;
            ++markers;
            EXPECT_EQ(ColourAt(view, view->CharOfByte(at)), QColor(255, 0, 0));
            // "<< Attached file: " is 18 characters long, so 20 further on lies inside the name,
            // at the "t" of "notes.txt".
            const std::string path = view->AttachmentPathAt(at + 20);
            ASSERT_FALSE(path.empty());
            // The same text as was written to notes.txt, so the file survived encoding, posting,
            // fetching and decoding.
            EXPECT_EQ(ReadText(path), "Notes of the owl meeting.\n");
            view->ClickAt(at + 20);
            ASSERT_FALSE(opener.OpenedFiles().empty());
            EXPECT_EQ(opener.OpenedFiles().back(), path);
        }
        delete window;
    }
    // Shows that the marker branch ran for exactly one article; without it, a loop that never got
    // there would still pass.
    EXPECT_EQ(markers, 1);
}

}  // namespace
