#pragma once
// The file-set tests of the message list over the real news server: the
// list's INN fixture with the post-processing wired as the program's
// start-up wires it, and the RAR set posted as yEnc multipart posts by
// uuenview with the PAR2 files of "par2 create", one volume left off.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decoding/PendingFileSets.h"
#include "download/Multipart.h"
#include "postproc/RdcSet.h"
#include "ui/msglist/tests/MessageListInnFixture.h"

namespace list_inn {

class SetsInn : public MessageListInn
{
protected:
    void SetUp() override
    {
        MessageListInn::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // Set members end into the post-processing's sets.
        InstallFileSetPostProcessing(nullptr, nullptr);
        m_setsWired = true;
    }
    void TearDown() override
    {
        if (m_setsWired) {
            EXPECT_TRUE(StopRdcWorkers(30000));
            FreeRdcSets();
            InstallPendingFileSets(nullptr);
        }
        MessageListInn::TearDown();
        if (m_setsWired)
            StopCombineThread();
    }

    // A newsgroup of the RAR set's volumes and PAR2 files, posted by uuenview
    // as yEnc multipart posts; volume skipped is left off.
    bool PostRarSet(int skipped, std::string* failure)
    {
        m_work = Path("sets");
        std::filesystem::create_directories(m_work + "/files");
        m_names.name = "vantle.test.sets." + std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
        if (!TestPeers::NewGroup(m_names.name)) {
            *failure = "ctlinnd newgroup failed";
            return false;
        }
        std::vector<std::string> files;
        for (int v = 1; v <= inn_list::kRarVolumes; ++v) {
            char volume[128];
            std::snprintf(volume, sizeof volume, "%s.part%02d.rar", inn_list::kRarName, v);
            *failure = inn_list::RunShell("cd '" + m_work + "/files' && uudeview -i -o -q '" +
                                              inn_list::FixtureFolder() + "/" + volume + ".uu'",
                                          m_work + "/uudeview.log");
            if (!failure->empty())
                return false;
            files.push_back(volume);
        }
        *failure =
            inn_list::RunShell("cd '" + m_work + "/files' && par2 create -q -q -t1 -r20 -n2 '" +
                                   std::string(inn_list::kRarName) + ".par2' " + inn_list::kRarName + ".part*.rar",
                               m_work + "/par2.log");
        if (!failure->empty())
            return false;
        for (const auto& entry : std::filesystem::directory_iterator(m_work + "/files"))
            if (entry.path().extension() == ".par2")
                files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        // What the whole set holds, as bsdtar extracts it (the volumes in
        // order on its input).
        std::filesystem::create_directories(m_work + "/expected");
        *failure = inn_list::RunShell("cd '" + m_work + "/expected' && cat ../files/" +
                                          std::string(inn_list::kRarName) + ".part*.rar | bsdtar -xf -",
                                      m_work + "/bsdtar.log");
        if (!failure->empty())
            return false;
        std::vector<inn_list::Article> articles;
        time_t when = time(nullptr) - 86400;
        int n = 0;
        for (const std::string& file : files) {
            char skippedName[128];
            std::snprintf(skippedName, sizeof skippedName, "%s.part%02d.rar", inn_list::kRarName, skipped);
            if (file == skippedName)
                continue;
            const std::vector<std::string> captured =
                inn_list::Uuenview(m_work, file, m_names.name, std::string("Archive ") + inn_list::kRarName, failure);
            if (captured.empty())
                return false;
            for (const std::string& part : captured)
                articles.push_back(inn_list::FeedArticle(
                    part, "<set" + std::to_string(++n) + "." + m_names.name + "@vantle.test>", when += 7));
        }
        *failure = inn_list::StreamArticles(static_cast<uint16_t>(TestPeers::Port(TestPeer::Inn)), articles);
        return failure->empty();
    }

    // A newsgroup of two section sets, posted by uuenview as yEnc multipart
    // posts: "x.avi" cut by split into "x.avi.001" ... with the PAR2 files of
    // "par2 create" over the sections, and "clip.ts" cut into "clip.NNN.ts".
    // The originals stay in m_work + "/originals".
    bool PostSectionSets(std::string* failure)
    {
        m_work = Path("sections");
        const std::string files = m_work + "/files";
        std::filesystem::create_directories(files);
        std::filesystem::create_directories(m_work + "/originals");
        m_names.name =
            "vantle.test.sections." + std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
        if (!TestPeers::NewGroup(m_names.name)) {
            *failure = "ctlinnd newgroup failed";
            return false;
        }
        std::mt19937 rng(24);
        const auto writeRandom = [&](const std::string& path, size_t bytes) {
            std::string data(bytes, '\0');
            for (char& c : data)
                c = static_cast<char>(rng());
            std::ofstream(path, std::ios::binary) << data;
        };
        writeRandom(m_work + "/originals/x.avi", 2 * 1024 * 1024 + 300000);
        writeRandom(m_work + "/originals/clip.ts", 3 * 150000 + 7000);
        *failure = inn_list::RunShell(
            "cd '" + files + "' && split -b 1M -a 3 --numeric-suffixes=1 ../originals/x.avi x.avi. && " +
                "par2 create -q -q -t1 -r20 -n2 x.avi.par2 x.avi.0* && " +
                "split -b 150000 -a 3 --numeric-suffixes=1 --additional-suffix=.ts ../originals/clip.ts clip.",
            m_work + "/split.log");
        if (!failure->empty())
            return false;
        std::vector<std::pair<std::string, std::string>> posts;  // file, subject
        for (const auto& entry : std::filesystem::directory_iterator(files)) {
            const std::string name = entry.path().filename().string();
            posts.emplace_back(name, name.rfind("x.avi", 0) == 0 ? "Video in sections" : "Clip in sections");
        }
        std::sort(posts.begin(), posts.end());
        std::vector<inn_list::Article> articles;
        time_t when = time(nullptr) - 86400;
        int n = 0;
        for (const auto& [file, subject] : posts) {
            const std::vector<std::string> captured = inn_list::Uuenview(m_work, file, m_names.name, subject, failure);
            if (captured.empty())
                return false;
            for (const std::string& part : captured)
                articles.push_back(inn_list::FeedArticle(
                    part, "<sec" + std::to_string(++n) + "." + m_names.name + "@vantle.test>", when += 7));
        }
        *failure = inn_list::StreamArticles(static_cast<uint16_t>(TestPeers::Port(TestPeer::Inn)), articles);
        return failure->empty();
    }

    // The RAR set posted with volume skipped left off, its headers fetched
    // into a subscribed newsgroup shown in the list (m_view).
    void ShowRarSet(int skipped, igclass** group)
    {
        std::string failure;
        ASSERT_TRUE(PostRarSet(skipped, &failure)) << failure;
        *group = Subscribed();
        ASSERT_TRUE(FetchAll(*group));
        CRowListView& view = MakeView(1000, 600);
        ASSERT_EQ(view.SetIG(*group, false, 0), 1);
    }

    // Rows whose subject names the RAR set.
    int SetRows(CRowListView& view)
    {
        int rows = 0;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[700];
            view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
            rows += std::strstr(text, ".part") != nullptr || std::strstr(text, ".par2") != nullptr ? 1 : 0;
        }
        return rows;
    }

    // The bytes of every regular file under folder by bare name. Links are
    // left out: the extraction makes none from a post.
    static std::map<std::string, std::string> FilesByName(const std::string& folder)
    {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> files;
        if (!fs::exists(folder))
            return files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_symlink() && entry.is_regular_file())
                files[entry.path().filename().string()] = inn_list::ReadWhole(entry.path().string());
        return files;
    }

    std::string m_work;
    bool m_setsWired = false;
};

}  // namespace list_inn
