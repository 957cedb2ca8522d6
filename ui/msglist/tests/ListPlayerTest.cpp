// "Send files to portable media player": the player must be chosen and
// reachable; every stored file of the selected messages goes to it in list
// order, each message done is marked seen and no longer new, and a failed
// file ends the transfer with the player's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "interest/GroupStorage.h"
#include "msglist/PlayerServices.h"
#include "msglist/RowStatus.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/tests/CRowListViewTest.h"

using namespace view_test;

namespace {

struct RecordingPlayer : PlayerServices
{
    bool SelectPmpDevice(bool) override { return chosen; }
    bool GetPmpFolder(char* error, size_t size) override
    {
        if (!reachable)
            std::snprintf(error, size, "The player is not connected.");
        return reachable;
    }
    bool SendFileToPmp(int kind, igclass*, const char* path, char* error, size_t size) override
    {
        sent.push_back(std::filesystem::path(path).filename().string());
        if (kind != 1 || sent.back() == failOn) {
            std::snprintf(error, size, "The player is full.");
            return false;
        }
        return true;
    }
    void BeginProgress(int count) override { progress.push_back(-count); }
    void SetProgress(int done) override { progress.push_back(done); }
    void EndProgress() override { progress.push_back(0); }

    bool chosen = true;
    bool reachable = true;
    std::string failOn;
    std::vector<std::string> sent;
    std::vector<int> progress;  // -count at the start, each step, 0 at the end
};

class ListPlayer : public ViewFixture
{
protected:
    void TearDown() override
    {
        InstallPlayerServices(nullptr);
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        ViewFixture::TearDown();
    }
};

TEST_F(ListPlayer, SelectedFilesGoToThePlayerUntilOneFails)
{
    struct Case
    {
        const char* name;
        bool chosen;
        bool reachable;
        const char* failOn;
        std::vector<std::string> sent;
        const char* caption;  // the box shown, "" none
        const char* text;
        std::vector<bool> seen;  // first and second message
        std::vector<int> progress;
    };
    const Case cases[] = {
        {"every file sent", true, true, "", {"a1.mp3", "a2.mp3", "b1.mp3"}, "", "", {true, true}, {-2, 1, 2, 0}},
        {"no player chosen", false, true, "", {}, "", "", {false, false}, {}},
        {"player unreachable",
         true,
         false,
         "",
         {},
         "Error connecting to media server",
         "The player is not connected.",
         {false, false},
         {}},
        {"a failed file ends it",
         true,
         true,
         "b1.mp3",
         {"a1.mp3", "a2.mp3", "b1.mp3"},
         "Error transfering file",
         "The player is full.",
         {true, false},
         {-2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = NewGroup(kIgInterest);
        const int32_t a = StoreWithFiles(group, "first album", {{"a1.mp3", "a1.mp3"}, {"a2.mp3", "a2.mp3"}});
        const int32_t b = StoreWithFiles(group, "second album", {{"b1.mp3", "b1.mp3"}});
        CRowListView& view = MakeView();
        ASSERT_EQ(view.SetIG(group, false, 0), 1);
        view.Rows().Store().SelectAll(true);
        RecordingPlayer player;
        player.chosen = c.chosen;
        player.reachable = c.reachable;
        player.failOn = c.failOn;
        InstallPlayerServices(&player);
        ScopedBoxScript boxes;
        view.SendToPlayer();
        EXPECT_EQ(player.sent, c.sent);
        EXPECT_EQ(player.progress, c.progress);
        const QList<ShownBox> shown = TakeShownBoxes();
        if (c.caption[0] == '\0') {
            EXPECT_TRUE(shown.isEmpty());
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].caption.toStdString(), c.caption);
            EXPECT_EQ(shown[0].text.toStdString(), c.text);
        }
        const int32_t records[] = {a, b};
        for (int i = 0; i < 2; ++i) {
            const uint32_t flags = StoredFlags(group, records[i]);
            EXPECT_EQ((flags & 0xC000) == 0xC000 && (flags & kStatusUnread) == 0, c.seen[static_cast<size_t>(i)])
                << i << " " << std::hex << flags;
        }
        InstallPlayerServices(nullptr);
        view.SetIG(nullptr, false, 0);
        m_view.reset();
    }
}

}  // namespace
