// The real program on a data folder whose "ig.tio" is damaged: the start-up
// rebuilds the lost groups from their numbered folders, rewrites both lists
// and says so in "Startup.log".
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

// One TIO record: tag and length as base-128 numbers, then the value.
void PutRecord(std::vector<unsigned char>& out, uint32_t tag, const std::vector<unsigned char>& value)
{
    for (uint32_t n : {tag, static_cast<uint32_t>(value.size())}) {
        do {
            const unsigned char b = n & 0x7F;
            n >>= 7;
            out.push_back(n != 0 ? (b | 0x80) : b);
        } while (n != 0);
    }
    out.insert(out.end(), value.begin(), value.end());
}

// A list file naming groups in their default folders.
std::vector<unsigned char> ListFile(const std::vector<int>& numbers)
{
    std::vector<unsigned char> file;
    PutRecord(file, 10, {static_cast<unsigned char>(numbers.size())});
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::vector<unsigned char> entry;
        PutRecord(entry, 10, {static_cast<unsigned char>(numbers[i])});
        PutRecord(entry, 11, {});
        entry.push_back(0);
        PutRecord(file, 100 + static_cast<uint32_t>(i), entry);
    }
    file.push_back(0);
    return file;
}

class VantleGroupLists : public VantleProcess
{
protected:
    void WriteProject(int number, const std::vector<unsigned char>& records)
    {
        const std::string folder = DataFile("Projects") + "/" + std::to_string(number);
        std::filesystem::create_directories(folder);
        std::vector<unsigned char> file = records;
        file.push_back(0);
        config_test::WriteBytes(folder + "/Project.tio", file);
    }

    // The texts of "Startup.log" without their time stamps.
    std::vector<std::string> StartupLines()
    {
        std::vector<std::string> lines;
        std::ifstream in(DataFile("Startup.log"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t text = line.find("  ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
        }
        return lines;
    }
};

TEST_F(VantleGroupLists, DamagedIgTioIsRecoveredFromTheGroupFolders)
{
    // A named server subscribed to newsgroup 3, so that the window opens
    // without the set-up questions and the subscription has its group.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    GetSibList()->subscribed.SetGrow(3, 10);
    const int server = GetSibList()->id;
    ASSERT_TRUE(cfg.SaveConfig());

    std::vector<unsigned char> interest;
    PutRecord(interest, 27, {1});  // kind: interest group
    PutRecord(interest, 10, {'P', 'i', 'c', 't', 'u', 'r', 'e', 's'});
    WriteProject(5, interest);
    std::vector<unsigned char> subscribed;
    PutRecord(subscribed, 27, {8});  // kind: subscribed newsgroup
    PutRecord(subscribed, 35, {static_cast<unsigned char>(server)});
    PutRecord(subscribed, 36, {3});
    WriteProject(20, subscribed);
    // "ig.tio" cut in the middle of its first record.
    std::vector<unsigned char> damaged = ListFile({5});
    damaged.resize(damaged.size() - 4);
    config_test::WriteBytes(DataFile("ig.tio"), damaged);
    config_test::WriteBytes(DataFile("pig.tio"), ListFile({20}));

    std::ofstream(Path("groups.script")) << "wait-ready 30000\nclose\n";
    Child& run = Start("groups", "", {{"VANTLE_UI_SCRIPT", Path("groups.script")}});
    ASSERT_TRUE(WaitForExit(run, 40000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << ReadText(run.errPath);

    const std::vector<std::string> lines = StartupLines();
    const std::vector<std::string> expected = {"Opening the interest group file",
                                               "Record is corrupt",
                                               "Setting up 1 groups",
                                               "Attempting to recover lost groups",
                                               "Checking group with ID 20",
                                               "Group/directory match for project # 20",
                                               "Reconstructing lost project 5",
                                               "Successfully read project file for group 5",
                                               "Updating group control file",
                                               "Finished recovering groups"};
    auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end()) << ReadText(DataFile("Startup.log"));
    ASSERT_GE(static_cast<size_t>(lines.end() - first), expected.size());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << ReadText(DataFile("Startup.log"));

    // The recovered group first; then the received-mail and newsgroup-search
    // groups that the navigation tree's first build made. The id counter file
    // is missing, so their numbers follow the highest listed group (20)
    // rather than starting again at 1.
    EXPECT_EQ(config_test::ReadBytes(DataFile("ig.tio")), ListFile({5, 21, 22}));
    EXPECT_EQ(config_test::ReadBytes(DataFile("pig.tio")), ListFile({20}));
    // Both groups are where they were; nothing was removed.
    EXPECT_TRUE(config_test::Exists(DataFile("Projects/5/Project.tio")));
    EXPECT_TRUE(config_test::Exists(DataFile("Projects/20/Project.tio")));
}

}  // namespace
