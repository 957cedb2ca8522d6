#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "core/WorkFile.h"
#include "core/tests/TempFolderFixture.h"

namespace fs = std::filesystem;

namespace {

std::atomic<double> g_now{1000000.0};
double FakeNow() { return g_now.load(); }

void MakeFile(const std::string& path) { std::ofstream(path) << "x"; }
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

class ErasingFiles : public TempFolderFixture
{};

TEST_F(ErasingFiles, GoneFilesReportTwoAndThree)
{
    MakeFile(Path("file"));
    fs::create_directory(Path("folder"));
    struct Case
    {
        std::string path;
        bool result;
        int error;
    };
    const Case cases[] = {
        {Path("file"), true, 0},
        {Path("file"), false, kEraseFileNotFound},           // deleted just before
        {Path("missing/inner"), false, kEraseFileNotFound},  // missing folder
        {Path("folder"), false, EISDIR},                     // not gone: must not pass for 2 or 3
    };
    for (const Case& c : cases) {
        int error = -1;
        EXPECT_EQ(EraseFile(c.path.c_str(), &error), c.result) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    MakeFile(Path("plain"));
    int error = -1;
    EXPECT_FALSE(EraseFile((Path("plain") + "/inner").c_str(), &error));
    EXPECT_EQ(error, kErasePathNotFound);
    EXPECT_TRUE(Exists(Path("plain")));
    EXPECT_TRUE(Exists(Path("folder")));
}

class WorkFiles : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        g_now = 1000000.0;
        SetWorkFileClock(FakeNow);
        DeleteAllWorkFiles(false);
    }
    void TearDown() override
    {
        DeleteAllWorkFiles(false);
        SetWorkFileClock(nullptr);
        TempFolderFixture::TearDown();
    }
    // One pass of the work-file thread at time t.
    static void PassAt(double t)
    {
        g_now = t;
        CheckWorkFileTimeout();
    }
};

TEST_F(WorkFiles, DeletedOnTheFirstPassAfterThirtySeconds)
{
    const double t = g_now;
    MakeFile(Path("attachment.jpg"));
    ASSERT_TRUE(AddWorkFile(Path("attachment.jpg").c_str()));
    for (double pass = t + 5; pass < t + 30; pass += 5) {
        PassAt(pass);
        ASSERT_TRUE(Exists(Path("attachment.jpg"))) << "pass at t+" << pass - t;
    }
    PassAt(t + 29.999);
    EXPECT_TRUE(Exists(Path("attachment.jpg")));
    PassAt(t + 30);
    EXPECT_FALSE(Exists(Path("attachment.jpg")));
    EXPECT_EQ(DeleteAllWorkFiles(true), 0);  // and the entry went with it
}

TEST_F(WorkFiles, AFileAlreadyGoneIsDropped)
{
    const double t = g_now;
    MakeFile(Path("plain"));
    ASSERT_TRUE(AddWorkFile(Path("gone").c_str()));
    ASSERT_TRUE(AddWorkFile(Path("never/there").c_str()));
    ASSERT_TRUE(AddWorkFile((Path("plain") + "/under-a-file").c_str()));
    PassAt(t + 30);
    // Files made under those names now are not touched by later passes.
    MakeFile(Path("gone"));
    for (double pass = t + 35; pass <= t + 90; pass += 5)
        PassAt(pass);
    EXPECT_TRUE(Exists(Path("gone")));
    EXPECT_EQ(DeleteAllWorkFiles(true), 0);
    EXPECT_TRUE(Exists(Path("gone")));
}

TEST_F(WorkFiles, AFileThatCannotBeDeletedIsTriedAgainTenSecondsLater)
{
    // unlink refuses a folder whatever the user's rights, so a folder stands in
    // for a file held open by a viewer.
    const double t = g_now;
    const std::string held = Path("held");
    fs::create_directories(held + "/content");
    ASSERT_TRUE(AddWorkFile(held.c_str()));
    PassAt(t + 30);
    ASSERT_TRUE(Exists(held));

    // The viewer lets go: the next try comes at t + 40, not before.
    fs::remove_all(held);
    MakeFile(held);
    PassAt(t + 35);
    PassAt(t + 39.9);
    EXPECT_TRUE(Exists(held));
    PassAt(t + 40);
    EXPECT_FALSE(Exists(held));
    EXPECT_EQ(DeleteAllWorkFiles(true), 0);
}

TEST_F(WorkFiles, DeleteAllKeepsOrForgetsWhatCannotGo)
{
    const std::string held = Path("held");
    fs::create_directories(held + "/content");
    MakeFile(Path("a"));
    MakeFile(Path("b"));
    ASSERT_TRUE(AddWorkFile(Path("a").c_str()));
    ASSERT_TRUE(AddWorkFile(held.c_str()));
    ASSERT_TRUE(AddWorkFile(Path("b").c_str()));

    // Now, not 30 seconds later; the folder stays registered with onlyDeletable.
    EXPECT_EQ(DeleteAllWorkFiles(true), 3);
    EXPECT_FALSE(Exists(Path("a")));
    EXPECT_FALSE(Exists(Path("b")));
    EXPECT_EQ(DeleteAllWorkFiles(true), 1);
    // Its next try by the thread is 10 seconds after that attempt.
    fs::remove_all(held);
    MakeFile(held);
    PassAt(g_now + 9);
    EXPECT_TRUE(Exists(held));
    fs::remove(held);
    fs::create_directories(held + "/content");

    // At exit it is forgotten and left on the disk.
    EXPECT_EQ(DeleteAllWorkFiles(false), 1);
    EXPECT_EQ(DeleteAllWorkFiles(false), 0);
    EXPECT_TRUE(Exists(held));
}

TEST_F(WorkFiles, AnOverLongPathNeverDeletesAnotherFile)
{
    // A victim whose path is exactly 399 characters: the length a 400-character
    // path field would cut a longer path to.
    std::string folder = m_folder;
    while (folder.size() < 399 - 120) {
        folder += "/" + std::string(60, 'd');
        fs::create_directory(folder);
    }
    std::string victim = folder + "/" + std::string(399 - folder.size() - 1, 'v');
    ASSERT_EQ(victim.size(), 399u);
    MakeFile(victim);
    std::string longer = victim + "-and-the-rest.tmp";
    MakeFile(longer);
    // Longer than the system accepts: the delete fails and is retried, never cut.
    std::string tooLong = victim + "/" + std::string(PATH_MAX, 'x');

    const double t = g_now;
    ASSERT_TRUE(AddWorkFile(longer.c_str()));
    ASSERT_TRUE(AddWorkFile(tooLong.c_str()));
    for (double pass = t + 5; pass <= t + 120; pass += 5)
        PassAt(pass);
    EXPECT_TRUE(Exists(victim));
    EXPECT_FALSE(Exists(longer));
    EXPECT_EQ(DeleteAllWorkFiles(false), 1);
    EXPECT_TRUE(Exists(victim));
}

TEST_F(WorkFiles, AnEmptyPathIsRefused)
{
    EXPECT_FALSE(AddWorkFile(""));
    EXPECT_FALSE(AddWorkFile(nullptr));
    EXPECT_EQ(DeleteAllWorkFiles(true), 0);
}

TEST_F(WorkFiles, RegistrationsFromManyThreadsAreAllKept)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::atomic<bool> done{false};
    std::thread checker([&] {
        while (!done)
            CheckWorkFileTimeout();  // due times are all in the future
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                AddWorkFile(Path("w" + std::to_string(w) + "-" + std::to_string(i)).c_str());
        });
    for (auto& writer : writers)
        writer.join();
    done = true;
    checker.join();
    // Nothing was due yet; none of the files exists, so each entry is examined once and dropped.
    EXPECT_EQ(DeleteAllWorkFiles(true), kThreads * kEach);
    EXPECT_EQ(DeleteAllWorkFiles(true), 0);
}

TEST_F(WorkFiles, StoppingAtExitDeletesWhatItCanAndForgetsTheRest)
{
    const std::string held = Path("held");
    fs::create_directories(held + "/content");
    MakeFile(Path("viewer.tmp"));
    ASSERT_TRUE(StartWorkFiles());
    EXPECT_FALSE(StartWorkFiles());
    ASSERT_TRUE(AddWorkFile(Path("viewer.tmp").c_str()));
    ASSERT_TRUE(AddWorkFile(held.c_str()));

    auto start = std::chrono::steady_clock::now();
    StopWorkFiles();  // the thread sleeps 5 s between passes: stopping must not wait for it
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(Exists(Path("viewer.tmp")));
    EXPECT_TRUE(Exists(held));
    EXPECT_EQ(DeleteAllWorkFiles(true), 0);
}

}  // namespace
