// Joins that meet hostile or failing sections: a result name taken from
// names a post chose stays one clean name inside the group's files folder,
// and a section that cannot be read while the join runs stores nothing,
// leaves no partial file and keeps every section.
//
// A close that fails on its own (after every write succeeded) has no portable
// cause on a local file system, so it is not tried here; a full disk is a
// failed write and is covered with the other joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "msglist/tests/JoinTestFiles.h"
#include "msglist/tests/ListFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace join_test;
using Box = ListCore::JoinWindow::BoxKind;

class ListJoinsFailures : public JoinFixture
{
protected:
    // A stored section whose file list holds entry exactly as given; its
    // bytes are where the group looks for a listed file (the files folder
    // plus the entry's last component).
    int32_t Section(const std::string& entry, const std::string& bytes)
    {
        WriteFile(FilesFolder() + FileNameFromPath(entry.c_str()), bytes);
        Message* m = MessageGet(0);
        m->SetSubject(("Film - \"" + entry + "\" yEnc (1/1)").c_str());
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId(("<section" + std::to_string(m_records.size()) + "@test>").c_str());
        m->SetDate(list_test::kBaseDate);
        m->SetFlags(0x1);
        m->AppendString(("Film section\r\n<< Attached file: " + entry + " >>\r\n").c_str());
        m->AddAttachedFile(entry.c_str(), static_cast<double>(bytes.size()));
        m->EndWrite();
        const int32_t record = m_group->AddMessage(m, true);
        MessageRelease(m);
        EXPECT_NE(record, 0) << entry;
        return record;
    }

    // A newly shown group of sections listed under entries, in that order.
    void ShowSections(const std::vector<std::string>& entries)
    {
        if (m_group != nullptr)
            m_core->SetIG(nullptr, false, 0);
        m_group = NewGroup(kIgInterest);
        SetOrder(m_group, 0, true, false);
        m_records.clear();
        m_pieces.clear();
        ui = RecordingJoinWindow();
        for (size_t i = 0; i < entries.size(); ++i) {
            m_pieces.push_back(Bytes(50000 + i * 1000, static_cast<unsigned>(i)));
            m_records.push_back(Section(entries[i], m_pieces.back()));
        }
        ASSERT_EQ(1, m_core->SetIG(m_group, false, 0));
    }

    // Every file under the test's folder and at the places the hostile names
    // point to (the file system root and /etc) whose name holds one of the
    // words; the files folder itself is left out.
    std::set<std::string> FilesNamedOutside(const std::vector<std::string>& words) const
    {
        const std::string inside = fs::path(FilesFolder()).lexically_normal().string();
        auto named = [&](const fs::path& path) {
            const std::string name = path.filename().string();
            return std::any_of(words.begin(), words.end(),
                               [&](const std::string& w) { return name.find(w) != std::string::npos; });
        };
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(m_folder)) {
            const std::string path = entry.path().lexically_normal().string();
            if (path.rfind(inside, 0) != 0 && named(entry.path()))
                found.insert(path);
        }
        for (const char* top : {"/", "/etc"})
            for (const auto& entry : fs::directory_iterator(top))
                if (named(entry.path()))
                    found.insert(entry.path().string());
        return found;
    }
};

// The result takes the first section's name: whatever folder parts, escapes
// or leading dots the post put there, the file is created directly in the
// files folder under one clean name (a separator left inside the name
// becomes '-', a leading dot '_'), and that is the name the new message lists.
TEST_F(ListJoinsFailures, HostileSectionNamesGiveOneCleanNameInTheFilesFolder)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> entries;  // the sections' listed names
        const char* defaultName;           // the caller's name when none is left
        const char* expected;
    };
    const Case cases[] = {
        {"parent folders", {"../../evil.avi.001", "..\\..\\evil.avi.002", "/etc/evil.avi.003"}, "joined", "evil.avi"},
        {"backslashes first", {"..\\..\\evil.avi.002", "../../evil.avi.001"}, "joined", "evil.avi"},
        {"absolute first", {"/etc/evil.avi.003", "../../evil.avi.001"}, "joined", "evil.avi"},
        {"escaped separators", {"%2E%2E%2Fevil.avi.001", "%2e%2e%2fevil.avi.002"}, "joined", "_.-evil.avi"},
        {"drive letter", {"C:evil.avi.001", "C:evil.avi.002"}, "joined", "evil.avi"},
        {"leading dot", {".evil.avi.001", ".evil.avi.002"}, "joined", "_evil.avi"},
        {"nothing but dots", {"..001", "..002"}, "../../evil-default", "_.-..-evil-default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowSections(c.entries);
        if (HasFatalFailure())
            return;
        const std::vector<std::string> words = {"evil", c.expected};
        const std::set<std::string> before = FilesNamedOutside(words);
        const std::set<std::string> namesBefore = FolderNames();

        const int32_t record = Join(c.defaultName, false);
        ASSERT_NE(record, 0);
        EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;

        std::string whole;
        for (const std::string& piece : m_pieces)
            whole += piece;
        EXPECT_TRUE(ReadFile(FilesFolder() + c.expected) == whole) << c.expected;
        std::set<std::string> added;
        for (const std::string& name : FolderNames())
            if (namesBefore.count(name) == 0)
                added.insert(name);
        EXPECT_EQ(added, std::set<std::string>{c.expected});
        EXPECT_EQ(FilesNamedOutside(words), before);

        // The new message lists the file of the files folder by that name.
        char listed[kPathSize];
        MsgBase* base = m_group->OpenMessageBase(kMbPriority);
        ASSERT_TRUE(base->GetFirstFileName(record, listed, sizeof listed, true));
        EXPECT_EQ(std::string(listed), FilesFolder() + c.expected);
        char path[kPathSize];
        ASSERT_TRUE(m_group->GetStoredFilePath(record, listed, path, true));
        EXPECT_EQ(std::string(path), FilesFolder() + c.expected);
    }
    m_core->SetIG(nullptr, false, 0);
}

// A section that cannot be read when its turn comes (a directory has taken
// its file's place while the sections before it were copied): nothing is
// stored, the partial file goes, every section stays, and the box names the
// section that failed rather than blaming the written file.
TEST_F(ListJoinsFailures, ASectionUnreadableMidJoinStoresNothing)
{
    const std::vector<std::string> entries = {"x.avi.001", "x.avi.002", "x.avi.003"};
    for (size_t failing = 0; failing < entries.size(); ++failing) {
        SCOPED_TRACE(entries[failing]);
        ShowSections(entries);
        if (HasFatalFailure())
            return;
        const std::string folder = FilesFolder();
        const std::string victim = folder + entries[failing];
        auto replaceByFolder = [victim] {
            fs::remove(victim);
            fs::create_directory(victim);
            WriteFile(victim + "/inside", "not a section");
        };
        // Progress n is reported once section n's file was copied.
        if (failing == 0)
            replaceByFolder();
        else
            ui.onProgress = [&, failing](int position) {
                if (position == static_cast<int>(failing))
                    replaceByFolder();
            };
        const std::set<std::string> namesBefore = FolderNames();

        EXPECT_EQ(Join("joined", false), 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].title, "Error concatenating files");
        EXPECT_EQ(ui.boxes[0].kind, Box::Error);
        const std::string& text = ui.boxes[0].text;
        EXPECT_NE(text.find(entries[failing]), std::string::npos) << text;
        for (size_t other = 0; other < entries.size(); ++other)
            if (other != failing)
                EXPECT_EQ(text.find(entries[other]), std::string::npos) << text;
        EXPECT_EQ(text.find("Writing"), std::string::npos) << text;
        EXPECT_EQ(FolderNames(), namesBefore);
        for (size_t i = 0; i < m_records.size(); ++i)
            EXPECT_TRUE(join_test::RecordExists(m_group, m_records[i])) << "section " << i;
        for (size_t i = 0; i < entries.size(); ++i)
            if (i != failing)
                EXPECT_TRUE(ReadFile(folder + entries[i]) == m_pieces[i]) << entries[i];
    }
    m_core->SetIG(nullptr, false, 0);
}

}  // namespace
