// The list's join commands in the window: "Combine split-file messages"
// through a scripted ordering dialog, and "Decompress RAR archive" on a real
// RAR set extracted on its worker and compared with bsdtar's extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/tests/OutsideTools.h"
#include "decoding/tests/RarFixtures.h"
#include "msglist/tests/JoinTestFiles.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/msglist/tests/ManSortScript.h"

namespace {

namespace fs = std::filesystem;
using join_test::ReadFile;
using join_test::WriteFile;
using view_test::ViewFixture;

class ListJoinCommandsTest : public ViewFixture
{
protected:
    std::string FilesFolder() const
    {
        char folder[kPathSize];
        EXPECT_TRUE(m_group->MakeFilesFolder(folder, -1));
        return folder;
    }

    // A downloaded message holding the file name (already in the files folder).
    int32_t StoreFile(const std::string& name, const std::string& subject)
    {
        return join_test::StoreFileMessage(m_group, FilesFolder(), name, subject, "Posted file", 0x2001,
                                           view_test::kBaseDate);
    }

    bool Exists(int32_t record) { return join_test::RecordExists(m_group, record); }

    // The RAR fixture set of six volumes, named kRarSet.partN.rar.
    static constexpr const char* kRarSet = "test_rar_multivolume_multiple_files";

    // A new group (m_group) with the volumes of kRarSet decoded into its files
    // folder, each held by a downloaded message; their records in volume order.
    void StoreRarSet(std::vector<int32_t>* records)
    {
        m_group = NewGroup(kIgInterest);
        const std::string fixtures = rarfixtures::Folder() + "/";
        for (int i = 1; i <= 6; ++i) {
            const std::string name = std::string(kRarSet) + ".part" + std::to_string(i) + ".rar";
            ASSERT_EQ(std::system(("uudecode -o '" + FilesFolder() + name + "' '" + fixtures + name + ".uu'").c_str()),
                      0);
            records->push_back(StoreFile(name, "Pages - \"" + name + "\" yEnc (1/1)"));
        }
    }

    void Show()
    {
        CRowListView& view = MakeView();
        ASSERT_EQ(1, view.SetIG(m_group, false, 0));
    }

    // The list's timer until its rows are subjects (bounded).
    bool RowsBecome(const std::vector<std::string>& subjects)
    {
        return RunEventsUntil(
            [&] {
                m_view->OnTimer();
                std::vector<std::string> now = Subjects();
                std::sort(now.begin(), now.end());
                std::vector<std::string> wanted = subjects;
                std::sort(wanted.begin(), wanted.end());
                return now == wanted;
            },
            20000);
    }

    igclass* m_group = nullptr;
};

// 3881 on one section: every section of its sender goes to the ordering
// dialog; OK joins them in the order chosen there, Cancel changes nothing.
TEST_F(ListJoinCommandsTest, CombineSplitFileThroughTheOrderingDialog)
{
    struct Case
    {
        const char* what;
        bool ok;
        bool swapFirstTwo;  // the user moves the first entry down
        bool deleteAfter;   // "Delete original messages after combining"
        std::vector<int> order;
    };
    // The delete choice is remembered by the dialog: its case comes last.
    const Case cases[] = {
        {"cancel", false, false, false, {}},
        {"slot order, sections kept", true, false, false, {0, 1, 2}},
        {"first two swapped, sections deleted", true, true, true, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedBoxScript boxes;
        m_group = NewGroup(kIgInterest);
        view_test::ViewFixture::Store(m_group, view_test::Header("another post"));
        std::vector<std::string> pieces;
        std::vector<int32_t> records;
        for (int i = 0; i < 3; ++i) {
            const std::string name = "x.avi.00" + std::to_string(i + 1);
            pieces.push_back(std::string(50000 + i, static_cast<char>('a' + i)));
            WriteFile(FilesFolder() + name, pieces.back());
            records.push_back(StoreFile(name, "Holiday - \"" + name + "\" yEnc (1/1)"));
        }
        Show();
        std::vector<std::string> offered;
        view_test::QueueManSortAnswer({.moveFirstDown = c.swapFirstTwo, .ok = c.ok, .deleteAfter = c.deleteAfter},
                                      &offered);
        m_view->Rows().Store().SelectOneItem(m_view->Core().FindRow(records[1]));

        m_view->OnCommand(3881, 0, 0);
        ASSERT_EQ(offered.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(offered[static_cast<size_t>(i)].find("x.avi.00" + std::to_string(i + 1)), std::string::npos);
        if (!c.ok) {
            EXPECT_FALSE(fs::exists(FilesFolder() + "x.avi"));
        } else {
            std::string whole;
            for (int i : c.order)
                whole += pieces[static_cast<size_t>(i)];
            EXPECT_EQ(ReadFile(FilesFolder() + "x.avi"), whole);
            std::vector<std::string> rows = {"another post", "Holiday - \"x.avi\" yEnc"};
            if (!c.deleteAfter)
                for (int i = 0; i < 3; ++i)
                    rows.push_back("Holiday - \"x.avi.00" + std::to_string(i + 1) + "\" yEnc (1/1)");
            EXPECT_TRUE(RowsBecome(rows)) << ::testing::PrintToString(Subjects());
        }
        for (int32_t record : records)
            EXPECT_EQ(Exists(record), !c.ok || !c.deleteAfter);
        // Only the ordering dialog was shown.
        EXPECT_EQ(TakeShownBoxes().size(), 1);
        m_view.reset();
        m_pane.reset();
    }
}

// 3882 on one volume: the set of its sender is extracted on a worker into the
// files folder; the files equal bsdtar's extraction of the whole set, the
// volumes go and the new message lists the files.
TEST_F(ListJoinCommandsTest, DecompressRarSetFromTheList)
{
    REQUIRE_TOOL("bsdtar");
    REQUIRE_TOOL("uudecode");
    // Boxes of the join go through the window services: none may show.
    ScriptWindows();
    std::vector<int32_t> records;
    ASSERT_NO_FATAL_FAILURE(StoreRarSet(&records));
    const std::string set = kRarSet;
    // The reference: bsdtar over the volumes in order, flattened by name.
    const std::string reference = FilesFolder() + "../reference";
    fs::create_directories(reference);
    std::string command = "cd '" + reference + "' && cat";
    for (int i = 1; i <= 6; ++i)
        command += " '" + FilesFolder() + set + ".part" + std::to_string(i) + ".rar'";
    ASSERT_EQ(std::system((command + " | bsdtar -xf - 2>/dev/null").c_str()), 0);
    std::map<std::string, std::string> expected;
    for (const auto& entry : fs::recursive_directory_iterator(reference))
        if (entry.is_regular_file())
            expected[entry.path().filename().string()] = ReadFile(entry.path().string());
    ASSERT_FALSE(expected.empty());
    Show();
    m_view->Rows().Store().SelectOneItem(m_view->Core().FindRow(records[2]));

    m_view->OnCommand(3882, 0, 0);
    const QList<ShownBox> shown = TakeShownBoxes();
    for (const ShownBox& box : shown)
        ADD_FAILURE() << box.caption.toStdString() << ": " << box.text.toStdString();
    std::map<std::string, std::string> extracted;
    for (const auto& entry : fs::recursive_directory_iterator(FilesFolder()))
        if (entry.is_regular_file() && entry.path().extension() != ".rar")
            extracted[entry.path().filename().string()] = ReadFile(entry.path().string());
    EXPECT_EQ(extracted, expected);
    for (int32_t record : records)
        EXPECT_FALSE(Exists(record));
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            m_view->OnTimer();
            return Subjects().size() == 1;
        },
        20000))
        << ::testing::PrintToString(Subjects());
    ASSERT_EQ(Subjects().size(), 1u);
    EXPECT_NE(Subjects()[0].find(".html"), std::string::npos) << Subjects()[0];
    EndScriptedWindows();
}

// 3882 on a set whose third volume was overwritten by garbage: the extraction
// fails with one box naming the set, the volumes stay and no message is
// added.
TEST_F(ListJoinCommandsTest, DecompressingADamagedRarSetSaysWhy)
{
    REQUIRE_TOOL("uudecode");
    // The join's boxes go through the window services, as in the program.
    ScriptWindows();
    std::vector<int32_t> records;
    ASSERT_NO_FATAL_FAILURE(StoreRarSet(&records));
    const std::string set = kRarSet;
    const std::string damaged = FilesFolder() + set + ".part3.rar";
    std::string garbage(ReadFile(damaged).size(), '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919u) >> 3);
    WriteFile(damaged, garbage);
    Show();
    const std::vector<std::string> before = Subjects();
    m_view->Rows().Store().SelectOneItem(m_view->Core().FindRow(records[0]));

    m_view->OnCommand(3882, 0, 0);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption.toStdString(), "Error decoding RAR file");
    // The extraction layer's reason, then the set it concerns.
    EXPECT_EQ(shown[0].text.toStdString(),
              "The RAR archive is incomplete or damaged\r\n\r\nThe problem was encountered "
              "while working on " +
                  set + ".part1.rar");
    for (int32_t record : records)
        EXPECT_TRUE(Exists(record));
    EXPECT_EQ(Subjects(), before);
    EndScriptedWindows();
}
}  // namespace

namespace {

// The folder a subject names: counters go, every component is one safe name,
// and the length is bounded.
TEST_F(ListJoinCommandsTest, SubjectFolderNameGivesOneSafeNamePerComponent)
{
    m_group = NewGroup(kIgInterest);
    struct Case
    {
        const char* subject;
        bool cutFileName;
        const char* folder;  // null: none
    };
    const Case cases[] = {
        {"Holiday pictures [01/10] - \"beach.part01.rar\" yEnc (1/3)", true, "Holiday pictures - yEnc"},
        {"\"beach.part01.rar\" (1/3)", true, "beach"},
        {"Holiday pictures (2/5)", false, "Holiday pictures"},
        {"../../etc/passwd", false, "etc/passwd"},
        {"a\\..\\b", false, "a/b"},
        {"..", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        char out[396];
        const bool made = m_group->SubjectFolderName(c.subject, c.cutFileName, out, sizeof out);
        EXPECT_EQ(made, c.folder != nullptr) << c.subject;
        if (c.folder != nullptr)
            EXPECT_STREQ(out, c.folder) << c.subject;
        if (made)
            EXPECT_EQ(std::string(out).find(".."), std::string::npos) << c.subject;
    }
    const std::string longSubject(1000, 'n');
    char out[396];
    ASSERT_TRUE(m_group->SubjectFolderName(longSubject.c_str(), false, out, sizeof out));
    EXPECT_LE(std::strlen(out), 395u);
}

}  // namespace
