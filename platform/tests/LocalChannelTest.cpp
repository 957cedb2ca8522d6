/*
 * Checks where the local channel puts its socket and lock and which folders it turns down. The
 * fixture points XDG_RUNTIME_DIR at a fresh folder, so the first two tests can make, spoil and
 * remove the channel's folder inside it. The last test overrides that variable and so reaches a
 * folder under /tmp that the fixture does not own.
 */
#include "platform/LocalChannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/tests/Privilege.h"
#include "platform/tests/RuntimeFolderFixture.h"

namespace {

class LocalChannelTest : public RuntimeFolderFixture
{
protected:
    LocalChannelTest() : RuntimeFolderFixture("/tmp/vantle-channel-XXXXXX") {}

    std::string Folder() const { return m_root + "/vantle"; }
};

TEST_F(LocalChannelTest, MissingFolderIsMadePrivateAndNamesTheSocketAndLock)
{
    LocalChannelPaths paths;
    std::string error;
    ASSERT_TRUE(GetLocalChannelPaths(paths, error)) << error;
    EXPECT_EQ(paths.folder, Folder());
    EXPECT_EQ(paths.socketPath, Folder() + "/nzb.sock");
    EXPECT_EQ(paths.lockPath, Folder() + "/nzb.lock");
    struct stat info
    {};
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
    ASSERT_EQ(lstat(Folder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A second call accepts the folder it made.
    ASSERT_TRUE(GetLocalChannelPaths(paths, error)) << error;
}

// Each way the folder may be open to someone else, and each stops the channel.
TEST_F(LocalChannelTest, FolderNotPrivateIsRefused)
{
    enum class Make
    {
        Mode0755,
        Mode0711,
        LinkToPrivateFolder,
        PlainFile,
        OtherOwner,
    };
    const struct
    {
        const char* name;
        Make make;
    } cases[] = {
        {"mode 0755", Make::Mode0755},
        {"mode 0711", Make::Mode0711},
        {"link to a private folder", Make::LinkToPrivateFolder},
        {"plain file", Make::PlainFile},
        {"owned by uid 65534", Make::OtherOwner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // remove_all takes away a link itself and not what it points to, so the target needs its
        // own removal.
        std::filesystem::remove_all(Folder(), ignored);
        std::filesystem::remove_all(m_root + "/target", ignored);
        switch (c.make) {
        case Make::Mode0755:
            ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
            // chmod sets the mode whatever the umask is, which a mode given to mkdir would not.
            ASSERT_EQ(chmod(Folder().c_str(), 0755), 0);
            break;
        case Make::Mode0711:
            ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
            ASSERT_EQ(chmod(Folder().c_str(), 0711), 0);
            break;
        case Make::LinkToPrivateFolder:
            // The target has mode 0700, so a refusal can only be due to the link.
            ASSERT_EQ(mkdir((m_root + "/target").c_str(), 0700), 0);
            ASSERT_EQ(symlink((m_root + "/target").c_str(), Folder().c_str()), 0);
            break;
        case Make::PlainFile: ASSERT_EQ(close(creat(Folder().c_str(), 0600)), 0); break;
        case Make::OtherOwner:
            // Only a privileged process may give a folder away, so this case stands last, after
            // those that an ordinary user can run.
            REQUIRE_ROOT("to give a folder to another user");
            ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
            ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
            break;
        }
        LocalChannelPaths paths;
        std::string error;
        EXPECT_FALSE(GetLocalChannelPaths(paths, error));
        EXPECT_EQ(error, "The folder " + Folder() + " is not private to you");
        EXPECT_TRUE(paths.socketPath.empty());
    }
}

TEST_F(LocalChannelTest, WithoutAnAbsoluteRuntimeFolderTheUsersTmpFolderIsUsed)
{
    const std::string expected = "/tmp/vantle-" + std::to_string(getuid());
    for (const char* value : {"", "relative/run"}) {
        SCOPED_TRACE(value);
        setenv("XDG_RUNTIME_DIR", value, 1);
        LocalChannelPaths paths;
        std::string error;
        // This folder outlives the test and may have been left in any state, so both outcomes pass
        // as long as they name the expected path.
        if (GetLocalChannelPaths(paths, error))
            EXPECT_EQ(paths.socketPath, expected + "/nzb.sock");
        else
            EXPECT_EQ(error, "The folder " + expected + " is not private to you");
    }
}

}  // namespace
