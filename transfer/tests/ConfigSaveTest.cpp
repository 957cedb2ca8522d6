// Saving "Vantle.cfg": byte-identical reloads, the backup rotation, refusals,
// crashes in the middle of a save and a full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/Tio.h"
#include "core/tests/OutsideTools.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

class ConfigSave : public ConfigFixture
{};

bool SameFiles(const std::string& a, const std::string& b)
{
    const std::string command = "cmp -s '" + a + "' '" + b + "'";
    return std::system(command.c_str()) == 0;
}

TEST_F(ConfigSave, NewInstallationReloadAndResaveIsByteIdentical)
{
    MakeFirstConfiguration();
    const std::string first = m_folder + "/first.cfg";
    std::filesystem::copy_file(DataFile("Vantle.cfg"), first);
    EXPECT_EQ(cfg.saveNeeded, 0);

    Reload();
    EXPECT_EQ(cfg.saveNeeded, 0);
    ASSERT_TRUE(cfg.SaveConfig());
    EXPECT_TRUE(SameFiles(first, DataFile("Vantle.cfg")));

    // The file is private to the user.
    struct stat info;
    ASSERT_EQ(stat(DataFile("Vantle.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(Exists(DataFile("Vantle.cfg.tmp")));
}

TEST_F(ConfigSave, WithoutServerAddressOrAfterFailedStartNothingIsWritten)
{
    cfg.LoadConfig();
    cfg.saveNeeded = 1;
    EXPECT_TRUE(cfg.SaveConfig());
    EXPECT_FALSE(Exists(DataFile("Vantle.cfg")));

    CopyString(GetSibList()->address, "news.example.com", kSibTextSize);
    g_StartupFailed.store(true);
    cfg.saveNeeded = 1;
    EXPECT_TRUE(cfg.SaveConfig());
    EXPECT_EQ(cfg.saveNeeded, 0);
    EXPECT_FALSE(Exists(DataFile("Vantle.cfg")));
    EXPECT_FALSE(Exists(DataFile("Vantle.old")));
}

TEST_F(ConfigSave, NothingIsSavedBeforeLoad)
{
    sib* server = new sib();
    CopyString(server->address, "news.example.com", kSibTextSize);
    server->Append();
    EXPECT_TRUE(cfg.SaveConfig());
    EXPECT_FALSE(Exists(DataFile("Vantle.cfg")));
}

TEST_F(ConfigSave, BackupsRotateOnceADay)
{
    const double start = g_fixedNow;
    MakeFirstConfiguration();  // rotates: there was nothing yet
    EXPECT_FALSE(Exists(DataFile("Vantle.old")));

    g_fixedNow = start + 100;
    cfg.gleanorMinutes = 11;
    ASSERT_TRUE(cfg.SaveConfig());
    EXPECT_FALSE(Exists(DataFile("Vantle.old")));
    const std::vector<unsigned char> second = ReadBytes(DataFile("Vantle.cfg"));

    g_fixedNow = start + 86400;
    cfg.gleanorMinutes = 12;
    ASSERT_TRUE(cfg.SaveConfig());
    EXPECT_EQ(ReadBytes(DataFile("Vantle.old")), second);
    EXPECT_FALSE(Exists(DataFile("Vantle.ol2")));
    const std::vector<unsigned char> third = ReadBytes(DataFile("Vantle.cfg"));

    g_fixedNow = start + 86400 + 86399;
    cfg.gleanorMinutes = 13;
    ASSERT_TRUE(cfg.SaveConfig());
    EXPECT_EQ(ReadBytes(DataFile("Vantle.old")), second);
    EXPECT_FALSE(Exists(DataFile("Vantle.ol2")));
    const std::vector<unsigned char> fourth = ReadBytes(DataFile("Vantle.cfg"));

    g_fixedNow = start + 2 * 86400;
    cfg.gleanorMinutes = 14;
    ASSERT_TRUE(cfg.SaveConfig());
    EXPECT_EQ(ReadBytes(DataFile("Vantle.old")), fourth);
    EXPECT_EQ(ReadBytes(DataFile("Vantle.ol2")), second);
    EXPECT_NE(ReadBytes(DataFile("Vantle.cfg")), fourth);

    // The skip-rotation flag keeps the backups as they are.
    g_fixedNow = start + 5 * 86400;
    cfg.skipRotation = 1;
    cfg.gleanorMinutes = 15;
    ASSERT_TRUE(cfg.SaveConfig());
    EXPECT_EQ(ReadBytes(DataFile("Vantle.old")), fourth);
}

TEST_F(ConfigSave, OversizeConfigurationIsRefusedAndTheOldFileStays)
{
    MakeFirstConfiguration();
    const std::vector<unsigned char> before = ReadBytes(DataFile("Vantle.cfg"));
    cfg.searchHistory.Set(std::string(kMaxConfigFileSize, 'x').c_str());
    cfg.saveNeeded = 1;
    EXPECT_FALSE(cfg.SaveConfig());
    EXPECT_EQ(ReadBytes(DataFile("Vantle.cfg")), before);
    EXPECT_EQ(cfg.saveNeeded, 1);
}

// A child that saves a changed setting and dies at a hook: the file on disk
// must still load, with the settings from before.
struct CrashCase
{
    const char* stage;
    bool rotates;
};

class ConfigCrash : public ConfigSave, public ::testing::WithParamInterface<CrashCase>
{};

const char* g_crashStage = nullptr;
void ExitAtCrashStage(const char* stage)
{
    if (std::strcmp(stage, g_crashStage) == 0)
        _exit(42);
}

TEST_P(ConfigCrash, ChildKilledInsideSaveLeavesLoadableConfiguration)
{
    const CrashCase c = GetParam();
    MakeFirstConfiguration();
    cfg.gleanorMinutes = 77;
    ASSERT_TRUE(cfg.SaveConfig());
    // The next save rotates only when a day has passed.
    g_fixedNow += c.rotates ? 2 * 86400 : 10;

    g_crashStage = c.stage;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetConfigSaveHook(&ExitAtCrashStage);
        cfg.gleanorMinutes = 99;
        cfg.SaveConfig();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "the hook was not reached";

    Reload();
    EXPECT_EQ(cfg.gleanorMinutes, 77);
    EXPECT_STREQ(GetSibList()->address, "news.example.com");
    EXPECT_EQ(std::string(ReadText(DataFile("Startup.log"))).find("failed validation"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stages, ConfigCrash,
                         ::testing::Values(CrashCase{"written", false}, CrashCase{"written", true},
                                           CrashCase{"rotating", true}));

TEST_F(ConfigSave, FullDiskKeepsTheOldFile)
{
    const std::string mountPoint = m_folder + "/small";
    std::filesystem::create_directories(mountPoint);
    const bool mounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0;
    const int mountError = errno;
    REQUIRE_CONDITION(mounted, "a 1 MiB tmpfs mounted at " << mountPoint << " (" << std::strerror(mountError)
                                                           << "; mounting needs root or CAP_SYS_ADMIN)");
    struct Unmount
    {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    SetDataFolderTo(mountPoint);
    MakeFirstConfiguration();
    const std::vector<unsigned char> before = ReadBytes(DataFile("Vantle.cfg"));

    // Fill the file system to the last byte.
    {
        FILE* filler = std::fopen((mountPoint + "/filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        std::vector<char> block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    cfg.gleanorMinutes = 55;
    cfg.saveNeeded = 1;
    EXPECT_FALSE(cfg.SaveConfig());
    EXPECT_EQ(ReadBytes(DataFile("Vantle.cfg")), before);
    EXPECT_EQ(cfg.saveNeeded, 1);
    EXPECT_FALSE(Exists(DataFile("Vantle.cfg.tmp")));
}

TEST_F(ConfigSave, ServerRecordsComeFirstInTheirFixedOrder)
{
    MakeFirstConfiguration();
    const std::vector<unsigned char> bytes = ReadBytes(DataFile("Vantle.cfg"));
    // Tags 89, 115, 87, 88, then the first setting (tag 11).
    const unsigned char* p = bytes.data();
    const int expected[] = {89, 115, 87, 88, 11, 263};
    for (int tag : expected) {
        const unsigned char* value = nullptr;
        const unsigned char* next = nullptr;
        ASSERT_EQ(TioIterate(p, &value, &next), tag);
        p = next;
    }
    int32_t count = 0;
    TioGetInt(bytes.data(), 87, &count);
    EXPECT_EQ(count, 1);
    TioGetInt(bytes.data(), 115, &count);
    EXPECT_EQ(count, 1);
    // The last records are the dial-up list, then the end byte.
    EXPECT_EQ(bytes.back(), 0);
}

}  // namespace

namespace {

// Histories are kept in their stored form after a load: they are unscrambled
// when first read and an unchanged one is written back as it was read.
TEST_F(ConfigSave, ScrambledHistoriesReadBackAndSaveUnchangedOrChanged)
{
    MakeFirstConfiguration();
    const std::string history(5000, 'q');
    cfg.searchHistory.Set((history + "tail").c_str());
    cfg.mp3SearchHistory.Set("mp3 words");
    ASSERT_TRUE(cfg.SaveConfig());
    const std::vector<unsigned char> saved = ReadBytes(DataFile("Vantle.cfg"));

    Reload();
    EXPECT_EQ(cfg.searchHistory.Length(), history.size() + 4);
    ASSERT_TRUE(cfg.SaveConfig());  // nothing read yet: the stored bytes go back
    const std::vector<unsigned char> resaved = ReadBytes(DataFile("Vantle.cfg"));
    for (int tag = 441; tag <= 444; ++tag) {
        const int length = TioValueLength(saved.data(), tag);
        ASSERT_EQ(length, TioValueLength(resaved.data(), tag)) << tag;
        if (length > 0) {
            EXPECT_EQ(std::memcmp(TioFind(saved.data(), tag), TioFind(resaved.data(), tag), length), 0) << tag;
        }
    }
    EXPECT_EQ(cfg.searchHistory.Get(), history + "tail");
    EXPECT_EQ(cfg.mp3SearchHistory.Get(), "mp3 words");

    cfg.mp3SearchHistory.Set("other words");
    ASSERT_TRUE(cfg.SaveConfig());
    const std::vector<unsigned char> changed = ReadBytes(DataFile("Vantle.cfg"));
    char text[64];
    getzenc(changed.data(), 443, text, sizeof text);
    EXPECT_STREQ(text, "other words");
    Reload();
    EXPECT_EQ(cfg.searchHistory.Get(), history + "tail");
    EXPECT_EQ(cfg.mp3SearchHistory.Get(), "other words");
}

// The passwords among the settings (the proxy's, the default mail account's
// POP and SMTP ones) are stored protected: none of them is in the file's
// bytes, and each reads back.
TEST_F(ConfigSave, PasswordsAreNeverStoredInClear)
{
    MakeFirstConfiguration();
    struct Secret
    {
        CfgText<100>* field;
        const char* value;
    };
    const Secret secrets[] = {
        {&cfg.proxyPassword, "proxy-secret-1"},
        {&cfg.accountField51, "pop-secret-2"},
        {&cfg.accountField258, "smtp-secret-3"},
    };
    for (const Secret& s : secrets)
        s.field->Set(s.value);
    cfg.saveNeeded = 1;
    ASSERT_TRUE(cfg.SaveConfig());
    const std::vector<unsigned char> saved = ReadBytes(DataFile("Vantle.cfg"));
    const std::string bytes(saved.begin(), saved.end());
    for (const Secret& s : secrets)
        EXPECT_EQ(bytes.find(s.value), std::string::npos) << s.value;
    Reload();
    for (const Secret& s : secrets)
        EXPECT_EQ(s.field->Get(), s.value);
}

}  // namespace
