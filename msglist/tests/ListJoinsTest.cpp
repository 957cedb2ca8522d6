// Joining split-file sections from the list: the joined file and its
// message, an existing result or temporary name left alone, and the joins that
// must store nothing (a section gone from disk, a full disk, a failed PAR2
// check) keeping every section.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/memalloc.h"
#include "core/tests/OutsideTools.h"
#include "msglist/tests/JoinTestFiles.h"
#include "msglist/tests/ListFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace join_test;
using Box = ListCore::JoinWindow::BoxKind;

class ListJoinsTest : public JoinFixture
{
protected:
    void TearDown() override
    {
        if (!m_mount.empty())
            ::umount2(m_mount.c_str(), MNT_DETACH);
        JoinFixture::TearDown();
    }

    // One stored section message holding the file name of the files folder.
    int32_t Section(const std::string& name, const std::string& bytes)
    {
        const std::string folder = FilesFolder();
        WriteFile(folder + name, bytes);
        return join_test::StoreFileMessage(m_group, folder, name, "Holiday film - \"" + name + "\" yEnc (1/1)",
                                           "Film section", 0x1, list_test::kBaseDate);
    }

    // A shown group holding x.avi.001 .. .003 (sizes 70000, 70000, 1234).
    void ShowSections()
    {
        m_group = NewGroup(kIgInterest);
        SetOrder(m_group, 0, true, false);
        const size_t sizes[] = {70000, 70000, 1234};
        for (int i = 0; i < 3; ++i) {
            const std::string name = "x.avi.00" + std::to_string(i + 1);
            m_pieces.push_back(Bytes(sizes[i], static_cast<unsigned>(i)));
            m_records.push_back(Section(name, m_pieces.back()));
        }
        ASSERT_EQ(1, m_core->SetIG(m_group, false, 0));
    }

    // A table's next case: a fresh window script over newly shown sections.
    void ShowSectionsForNextCase()
    {
        m_records.clear();
        m_pieces.clear();
        ui = RecordingJoinWindow();
        ShowSections();
    }

    std::string Body(int32_t record)
    {
        MsgBase* base = m_group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        Message* m = base->LoadMessage(record, true);
        base->MbUnlock();
        if (m == nullptr)
            return "";
        char* text = m->GetText(0);
        std::string body = text != nullptr ? text : "";
        memfree(text);
        MessageRelease(m);
        return body;
    }

    bool Exists(int32_t record) { return join_test::RecordExists(m_group, record); }

    void ExpectSectionsKept()
    {
        for (size_t i = 0; i < m_records.size(); ++i)
            EXPECT_TRUE(Exists(m_records[i])) << "section " << i;
    }

    std::string m_mount;
};

// The joins that succeed: the file, its name, the message's file line and
// what happens to the sections and to files already in the folder.
TEST_F(ListJoinsTest, JoinGivesTheWholeFileUnderAFreeName)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;  // files already there
        bool deleteSections;
        const char* expected;
    };
    const Case cases[] = {
        {"fresh folder", {}, false, "x.avi"},
        {"x.avi exists", {{"x.avi", "older film"}}, false, "x-1.avi"},
        {"x.tmp exists", {{"x.tmp", "someone's work file"}}, false, "x.avi"},
        {"sections deleted", {}, true, "x.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowSectionsForNextCase();
        for (const auto& [name, bytes] : c.before)
            WriteFile(FilesFolder() + name, bytes);

        const int32_t record = Join("joined", c.deleteSections);
        ASSERT_NE(record, 0);
        EXPECT_TRUE(ui.boxes.empty());
        const std::string whole = m_pieces[0] + m_pieces[1] + m_pieces[2];
        EXPECT_EQ(ReadFile(FilesFolder() + c.expected), whole);
        for (const auto& [name, bytes] : c.before)
            EXPECT_EQ(ReadFile(FilesFolder() + name), bytes) << name;
        const std::string line = std::string("<< Attached file: ") + c.expected + "  (141,234 bytes) >>\n";
        EXPECT_EQ(Body(record), "Film section\r\n" + line);
        EXPECT_EQ(ui.progress, std::vector<ListCore::JoinWindow::Progress>{ListCore::JoinWindow::Progress::Concat});
        EXPECT_EQ(ui.lastPosition, 3);
        for (int32_t section : m_records)
            EXPECT_EQ(Exists(section), !c.deleteSections);
        // No temporary file is left behind.
        for (const std::string& name : FolderNames())
            EXPECT_TRUE(name.find(".tmp") == std::string::npos || name == "x.tmp") << name;
        m_core->SetIG(nullptr, false, 0);
    }
}

// A section whose file is gone from disk: nothing is stored, the partial
// file goes, the sections stay and the box names the section.
TEST_F(ListJoinsTest, MissingSectionFileStoresNothing)
{
    ShowSections();
    fs::remove(FilesFolder() + "x.avi.002");
    const std::set<std::string> before = FolderNames();

    EXPECT_EQ(Join("joined", true), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].title, "Error concatenating files");
    EXPECT_EQ(ui.boxes[0].kind, Box::Error);
    EXPECT_NE(ui.boxes[0].text.find("x.avi.002"), std::string::npos) << ui.boxes[0].text;
    EXPECT_EQ(ui.boxes[0].text.find("x.avi.001"), std::string::npos) << ui.boxes[0].text;
    EXPECT_EQ(FolderNames(), before);
    ExpectSectionsKept();
}

// Sections that are headers only are named, and none downloaded refuses.
TEST_F(ListJoinsTest, HeaderOnlySectionsAreAskedFor)
{
    ShowSections();
    Md* none[2] = {nullptr, nullptr};
    EXPECT_EQ(m_core->ConcatFiles(ui, "joined", 2, none, nullptr, 0, false, false), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "You must download the file sections before you can combine them.");
    EXPECT_EQ(ui.boxes[0].title, "Error concatenating files");

    Md* head = m_core->GetRowMd(m_core->FindRow(m_records[1]));
    head->flags |= 0x2;
    ui = RecordingJoinWindow();
    ui.answerOk = false;
    EXPECT_EQ(Join("joined", false), 0);
    EXPECT_EQ(ui.missingHeading, "The following file parts have not been downloaded: ");
    ASSERT_EQ(ui.missingParts.size(), 1u);
    EXPECT_NE(ui.missingParts[0].find("x.avi.002"), std::string::npos);
    EXPECT_FALSE(fs::exists(FilesFolder() + "x.avi"));
    head->flags &= ~0x2u;
}

// A write that fails on a full disk: nothing is stored, nothing is left.
TEST_F(ListJoinsTest, FullDiskStoresNothing)
{
    m_group = NewGroup(kIgInterest);
    const std::string folder = FilesFolder();
    const bool mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    REQUIRE_CONDITION(mounted, "a 256 KiB tmpfs mounted on the files folder (root)");
    m_mount = folder;
    SetOrder(m_group, 0, true, false);
    for (int i = 0; i < 3; ++i) {
        m_pieces.push_back(Bytes(60000, static_cast<unsigned>(i)));
        m_records.push_back(Section("x.avi.00" + std::to_string(i + 1), m_pieces.back()));
    }
    // Ballast: the sections fit, their join does not.
    WriteFile(folder + "ballast", std::string(256 * 1024 - 3 * 60000 - 40000, 'b'));
    ASSERT_EQ(1, m_core->SetIG(m_group, false, 0));
    const std::set<std::string> before = FolderNames();

    EXPECT_EQ(Join("joined", true), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].title, "Error concatenating files");
    EXPECT_NE(ui.boxes[0].text.find("Writing x.avi failed"), std::string::npos) << ui.boxes[0].text;
    EXPECT_EQ(FolderNames(), before);
    ExpectSectionsKept();
}

// The PAR2 check runs on the joined file: a set that repairs it keeps it, a
// set of another file removes it and keeps the sections.
TEST_F(ListJoinsTest, ParCheckDecidesWhatIsStored)
{
    REQUIRE_TOOL("par2");
    struct Case
    {
        const char* what;
        bool damage;     // one byte of section 2 is changed before the join
        bool otherFile;  // the PAR2 set describes another file
        bool stored;
    };
    const Case cases[] = {
        {"intact", false, false, true},
        {"repaired", true, false, true},
        {"another file's set", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowSectionsForNextCase();
        const std::string folder = FilesFolder();
        const std::string work = folder + "par/";
        fs::create_directories(work);
        const std::string whole = m_pieces[0] + m_pieces[1] + m_pieces[2];
        WriteFile(work + "x.avi", c.otherFile ? Bytes(whole.size(), 99) : whole);
        ASSERT_EQ(
            std::system(("cd '" + work + "' && par2 create -q -q -t1 -s4096 -r10 -n1 x.avi.par2 x.avi >/dev/null 2>&1")
                            .c_str()),
            0);
        std::vector<std::string> parNames;
        for (const auto& entry : fs::directory_iterator(work))
            if (entry.path().extension() == ".par2") {
                fs::copy_file(entry.path(), folder + entry.path().filename().string(),
                              fs::copy_options::overwrite_existing);
                parNames.push_back(entry.path().filename().string());
            }
        fs::remove_all(work);
        if (c.damage) {
            std::string piece = m_pieces[1];
            piece[100] = static_cast<char>(piece[100] ^ 0x55);
            WriteFile(folder + "x.avi.002", piece);
        }

        const int32_t record = Join("joined", true, parNames);
        EXPECT_EQ(record != 0, c.stored);
        if (c.stored) {
            EXPECT_EQ(ReadFile(folder + "x.avi"), whole);
            for (int32_t section : m_records)
                EXPECT_FALSE(Exists(section));
        } else {
            EXPECT_FALSE(fs::exists(folder + "x.avi"));
            ExpectSectionsKept();
            ASSERT_FALSE(ui.boxes.empty());
            EXPECT_EQ(ui.boxes.back().text, "The PAR validation and recovery was unsuccessful.");
            EXPECT_EQ(ui.boxes.back().title, "PAR recovery status");
        }
        EXPECT_EQ(ui.progress.back(), ListCore::JoinWindow::Progress::ParCheck);
        m_core->SetIG(nullptr, false, 0);
    }
}

}  // namespace
