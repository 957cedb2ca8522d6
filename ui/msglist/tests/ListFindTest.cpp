// The list's find over subjects, senders and message bodies (Find next, and
// the search the find dialog starts), and the group-event count file of F8.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "interest/IgEvents.h"
#include "msglist/HeaderSearch.h"
#include "ui/msglist/tests/CRowListViewTest.h"

using namespace view_test;

namespace {

// A message of the shown group: header only (body null) or downloaded.
struct Post
{
    const char* subject;
    const char* body;
};

class ListFind : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        // The find settings are the program's: the next test starts without them.
        SharedFindOptions() = FindOptions{};
        ViewFixture::TearDown();
    }

    // A shown group of the posts in order received, none selected.
    CRowListView& Show(const std::vector<Post>& posts)
    {
        CRowListView& view = MakeView();
        m_group = NewGroup(kIgInterest);
        m_group->displayFilterKind = 0;
        m_group->displayFilterOption13 = 1;
        m_group->displayFilterOption16 = 0;
        for (const Post& post : posts) {
            Message* m = MessageGet(0);
            m->SetSubject(post.subject);
            m->SetFrom("Ann <ann@example.com>");
            m->SetMessageId((std::string("<") + post.subject + "@test>").c_str());
            m->SetDate(kBaseDate);
            m->SetLines(2);
            m->SetBytes(90);
            m->SetFlags(post.body == nullptr ? 0x3 : 0x1);
            m->SetHeaderOnly(post.body == nullptr);
            if (post.body != nullptr)
                m->AppendString(post.body);
            m->EndWrite();
            EXPECT_NE(m_group->AddMessage(m, false), 0);
            MessageRelease(m);
        }
        EXPECT_EQ(1, view.SetIG(m_group, false, 0));
        view.Rows().SelectAll(false);
        return view;
    }

    static void SetFind(HeaderSearchState& state, const char* text, int field, bool up = false)
    {
        SetFindText(&state, text);
        state.field = field;
        state.searchUp = up;
        state.matchCase = false;
        state.wholeWord = false;
        state.stopAtFound = true;
        state.filter = false;
        state.findNext = false;
    }

    // The subject of the selected row, or "none" after the failure box.
    std::string Found()
    {
        const QList<ShownBox> boxes = TakeShownBoxes();
        if (!boxes.isEmpty())
            return boxes.front().caption.toStdString() + ": " + boxes.front().text.toStdString();
        const int row = m_view->Rows().NextSelectedItem(-1);
        return row >= 0 ? Subjects()[static_cast<size_t>(row)] : "nothing selected";
    }

    igclass* m_group = nullptr;
};

const char* const kNoMore = "Search failure: There are no more matching items";

const std::vector<Post> kPosts = {
    {"alpha", nullptr},                            // header only
    {"beta", "nothing to see\r\n"},                // downloaded
    {"gamma", "the quick\r\n\t  brown fox\r\n"},   // downloaded, text over a line end
    {"delta brown", nullptr},                      // header only, the text in the subject
    {"epsilon", "Brown bread and the quick\r\n"},  // downloaded
};

}  // namespace

// Find next from the first selected row (or the top): by subject only the
// subjects count; over message bodies a downloaded message's body is searched
// with its runs of blanks and line ends as one blank, a header-only message
// by its subject alone; at the end the failure box shows and the selection
// stays.
TEST_F(ListFind, FindNextSearchesSubjectsOrDownloadedBodies)
{
    struct Case
    {
        const char* what;
        const char* text;
        int field;
        bool up;
        std::vector<std::string> visits;
    };
    const Case cases[] = {
        {"subject only", "brown", kFindSubject, false, {"delta brown", kNoMore}},
        {"bodies", "brown", kFindBodies, false, {"gamma", "delta brown", "epsilon", kNoMore}},
        {"over a line end", "quick brown", kFindBodies, false, {"gamma", kNoMore}},
        {"upward", "quick", kFindBodies, true, {"epsilon", "gamma", kNoMore}},
        {"no body of a header", "alpha beta", kFindBodies, false, {kNoMore}},
        {"sender", "ann@", kFindSender, false, {"alpha", "beta", "gamma", "delta brown", "epsilon", kNoMore}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRowListView& view = Show(kPosts);
        SetFind(view.Core().SearchState(), c.text, c.field, c.up);
        std::vector<std::string> visits;
        for (size_t i = 0; i < c.visits.size(); ++i) {
            view.FindNext();
            visits.push_back(Found());
        }
        EXPECT_EQ(visits, c.visits);
        // The failure leaves the last match selected.
        if (c.visits.size() > 1) {
            EXPECT_EQ(view.Rows().GetSelectedCount(), 1);
        }
    }
}

// The find dialog's "Find first" starts over from the top (from the bottom
// upward) whatever is selected; its "Find next" goes on after the selection;
// its filter request shows only the matches instead of selecting one.
TEST_F(ListFind, TheFindDialogStartsOverOrGoesOn)
{
    CRowListView& view = Show(kPosts);
    struct Answer
    {
        const char* text;
        bool up;
        bool findNext;
        bool filter;
    };
    Answer answer{};
    ListPrompts prompts;
    prompts.headerSearch = [&](HeaderSearchState& state, bool) {
        SetFind(state, answer.text, kFindBodies, answer.up);
        state.findNext = answer.findNext;
        state.filter = answer.filter;
        return true;
    };
    view.SetPrompts(prompts);

    answer = {"quick", false, false, false};
    view.Find();
    EXPECT_EQ(Found(), "gamma");
    answer = {"quick", false, true, false};
    view.Find();
    EXPECT_EQ(Found(), "epsilon");
    // "Find first" again: from the top, not after the selection.
    answer = {"quick", false, false, false};
    view.Find();
    EXPECT_EQ(Found(), "gamma");
    answer = {"brown", true, false, false};
    view.Find();
    EXPECT_EQ(Found(), "epsilon");
    view.FindNext();
    EXPECT_EQ(Found(), "delta brown");
    // The filter shows the two matching messages and selects none of them.
    answer = {"quick", false, false, true};
    view.Rows().SelectAll(false);
    view.Find();
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"gamma", "epsilon"}));
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

// F8 opens the count file (created empty), the drain counts the events it
// takes by code, and F8 again writes each non-zero count with thousands
// separators and closes it; the counts start over with the next opening.
TEST_F(ListFind, F8CountsTheGroupEventsTheDrainTakes)
{
    CRowListView& view = Show(kPosts);
    const std::string path = std::string(GetDataFolder()) + "/NotifyEvents.txt";
    std::filesystem::remove(path);
    auto drain = [&] {
        for (int pass = 0; pass < 20; ++pass)
            view.Core().DrainGroupEvents(true);
    };
    auto fileText = [&] {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Not counted: the file is closed.
    EventNotify(m_group, kIgnMessageChanged, 0, 0, nullptr, 0, 0, 0);
    drain();

    view.OnKeyDown(Qt::Key_F8, 0);
    QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption.toStdString(), "Opening notify file");
    EXPECT_EQ(boxes[0].text.toStdString(), "Creating file " + path);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(fileText(), "");

    for (int i = 0; i < 1234; ++i)
        EventNotify(m_group, kIgnMessageChanged, 0, 0, nullptr, 0, 0, 0);
    EventNotify(m_group, kIgnDownloadFailed, 0, 0, "failed", 0, 0, 0);
    drain();

    view.OnKeyDown(Qt::Key_F8, 0);
    boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption.toStdString(), "Notify events closed");
    EXPECT_EQ(boxes[0].text.toStdString(), "Closed file file " + path);
    const std::string text = fileText();
    EXPECT_NE(text.find("  2:            1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  4:        1,234\n"), std::string::npos) << text;
    // Only non-zero counts, one line each of 3 + 2 + 12 characters.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.size(), 17u) << line;

    // Opened again: the file starts empty and the counts at 0.
    view.OnKeyDown(Qt::Key_F8, 0);
    TakeShownBoxes();
    EXPECT_EQ(fileText(), "");
    EventNotify(m_group, kIgnDownloadFailed, 0, 0, "failed", 0, 0, 0);
    drain();
    view.OnKeyDown(Qt::Key_F8, 0);
    TakeShownBoxes();
    EXPECT_EQ(fileText().find("  4:"), std::string::npos);
    EXPECT_NE(fileText().find("  2:            1\n"), std::string::npos);
}
