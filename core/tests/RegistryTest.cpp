#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RegistryFixture.h"
#include "core/Registry.h"

namespace {

using RegistryTest = RegistryFixture;

std::string ReadString(RegRoot root, const char* name, int size = 4096)
{
    std::vector<char> buffer(static_cast<size_t>(size), 'Z');
    ReadRegString(root, name, buffer.data(), size);
    return buffer.data();
}

TEST_F(RegistryTest, TextValuesRoundTripWhateverBytesTheyHold)
{
    std::string everyByte;
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"quotes", "say \"hello\" \"\""},
        {"backslashes", "C:\\Vantle\\\\share\\"},
        {"equals", "a=b==\"=\"c"},
        {"brackets", "[SOFTWARE\\Other]"},
        {"comment look-alike", "; not a comment"},
        {"line breaks", "one\r\ntwo\nthree\r"},
        {"control bytes", "\x01\x02\t\x1f\x7f end"},
        {"high bytes", "caf\xe9 \x80\xff \xc3\xa9"},
        {"escape look-alike", "\\x41 \\\" \\n"},
        {"every byte", everyByte},
        {"quote at end\"", "trailing backslash\\"},
    };
    for (const auto& c : cases)
        ASSERT_EQ(WriteRegString(c.name, c.text.c_str()), 1) << c.name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.text.size() + 1, 'Z');
        EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, c.name, buffer.data(), static_cast<int>(buffer.size())), 1);
        EXPECT_EQ(std::string(buffer.data()), c.text);
    }
    // Every line of the file is one value or one section: no raw line break
    // or control byte escapes into it.
    std::string file = ReadText(UserRegistry());
    int lines = 0;
    for (char ch : file) {
        lines += ch == '\n';
        unsigned char c = static_cast<unsigned char>(ch);
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "raw byte " << int(c);
    }
    EXPECT_EQ(lines, 1 + static_cast<int>(std::size(cases)));
}

TEST_F(RegistryTest, FileIsReadableTextInTheAgreedForm)
{
    ASSERT_EQ(WriteRegString("Path", "/opt/vantle"), 1);
    ASSERT_EQ(WriteRegString("Odd", "a\"b\\c\x01\x7f\xe9"), 1);
    ASSERT_EQ(WriteRegDword("TrackMemory", 0xFFFFFFFFu), 1);
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    ASSERT_EQ(WriteRegBinary("Blob", bytes, sizeof bytes), 1);
    ASSERT_EQ(WriteRegBinary("Nothing", nullptr, 0), 1);
    EXPECT_EQ(ReadText(UserRegistry()), "[SOFTWARE\\Tolvane\\Vantle\\1.0]\n"
                                        "\"Path\"=sz:\"/opt/vantle\"\n"
                                        "\"Odd\"=sz:\"a\\\"b\\\\c\\x01\\x7F\xe9\"\n"
                                        "\"TrackMemory\"=dword:ffffffff\n"
                                        "\"Blob\"=bin:00abff\n"
                                        "\"Nothing\"=bin:\n");
    struct stat info;
    ASSERT_EQ(stat(UserRegistry().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(UserRegistry() + ".tmp"));
}

TEST_F(RegistryTest, NumbersAndBytesRoundTrip)
{
    const uint32_t numbers[] = {0, 1, static_cast<uint32_t>(-1), 0xFFFFFFFFu, 0x80000000u, 0x12345678u};
    for (uint32_t n : numbers) {
        ASSERT_EQ(WriteRegDword("Number", n), 1);
        uint32_t out = 7;
        EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "Number", &out), 1);
        EXPECT_EQ(out, n);
    }
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    const std::vector<unsigned char> blobs[] = {{}, {0}, {0xFF, 0x00, 0x0A, 0x0D}, all};
    for (const auto& blob : blobs) {
        ASSERT_EQ(WriteRegBinary("Blob", blob.data(), blob.size()), 1);
        std::vector<unsigned char> out = {9, 9};
        EXPECT_EQ(ReadRegBinary(RegRoot::CurrentUser, "Blob", &out), 1);
        EXPECT_EQ(out, blob);
    }
}

TEST_F(RegistryTest, MissingValuesAndOtherTypesLeaveDefaults)
{
    ASSERT_EQ(WriteRegDword("Number", 5), 1);
    ASSERT_EQ(WriteRegString("Text", "five"), 1);

    char buffer[16] = "untouched";
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, "Absent", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, "Number", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    uint32_t out = 42;
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "Absent", &out), 0);
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "Text", &out), 0);
    EXPECT_EQ(ReadRegDword(RegRoot::LocalMachine, "Number", &out), 0);
    EXPECT_EQ(out, 42u);
    std::vector<unsigned char> bytes = {1, 2, 3};
    EXPECT_EQ(ReadRegBinary(RegRoot::CurrentUser, "Text", &bytes), 0);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3}));

    // A value changes type when written as another type.
    ASSERT_EQ(WriteRegString("Number", "now text"), 1);
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "Number", &out), 0);
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, "Number"), "now text");
}

TEST_F(RegistryTest, ReadStringCutsToTheBufferAndAlwaysTerminates)
{
    ASSERT_EQ(WriteRegString("Twenty", "abcdefghijklmnopqrst"), 1);
    const struct
    {
        int size;
        const char* expected;
    } cases[] = {{10, "abcdefghi"}, {1, ""}, {20, "abcdefghijklmnopqrs"}, {21, "abcdefghijklmnopqrst"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[32];
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, "Twenty", buffer, c.size), 1);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], 'Z') << "wrote past the buffer";
    }
    char guard = 'Z';
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, "Twenty", &guard, 0), 0);
    EXPECT_EQ(guard, 'Z');
}

TEST_F(RegistryTest, NamesAndKeysMatchIgnoringAsciiCase)
{
    ASSERT_EQ(WriteRegDword("TrackMemory", 1), 1);
    ASSERT_EQ(WriteRegDword("TRACKMEMORY", 2), 1);
    uint32_t out = 0;
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "trackmemory", &out), 1);
    EXPECT_EQ(out, 2u);
    // One value, keeping the spelling it was first stored with.
    std::string file = ReadText(UserRegistry());
    EXPECT_NE(file.find("\"TrackMemory\"=dword:00000002"), std::string::npos) << file;
    EXPECT_EQ(file.find("TRACKMEMORY"), std::string::npos) << file;

    // Only ASCII letters fold: é and É stay different names.
    ASSERT_EQ(WriteRegString("caf\xe9", "lower"), 1);
    ASSERT_EQ(WriteRegString("CAF\xc9", "upper"), 1);
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, "Caf\xe9"), "lower");
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, "caf\xc9"), "upper");

    WriteText(MachineRegistry(), "[software\\TOLVANE\\vantle\\1.0]\n\"Machine\"=sz:\"yes\"\n");
    EXPECT_EQ(ReadString(RegRoot::LocalMachine, "MACHINE"), "yes");
}

TEST_F(RegistryTest, UserScopeBeatsMachineScopeAndWritesNeverReachTheMachine)
{
    const std::string machine = "; installed by the administrator\r\n"
                                "[SOFTWARE\\Tolvane\\Vantle\\1.0]\r\n"
                                "\"DataPath\"=sz:\"/srv/vantle\"\r\n"
                                "\"NzbFlags\"=dword:00000003\r\n"
                                "\"Shared\"=sz:\"machine\"\r\n";
    WriteText(MachineRegistry(), machine);
    ASSERT_EQ(WriteRegString("Shared", "user"), 1);

    char buffer[64];
    EXPECT_EQ(GetRegString("Shared", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "user");
    EXPECT_EQ(GetRegString("DataPath", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/srv/vantle");
    uint32_t flags = 0;
    EXPECT_EQ(GetRegDword("NzbFlags", &flags), 1);
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(ReadString(RegRoot::LocalMachine, "Shared"), "machine");

    // Deleting the user's value uncovers the machine's; the machine file is
    // never changed.
    EXPECT_EQ(DeleteRegValue("Shared"), 1);
    EXPECT_EQ(DeleteRegValue("Shared"), 0);
    EXPECT_EQ(GetRegString("Shared", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "machine");
    EXPECT_EQ(WriteRegValueAt(RegRoot::LocalMachine, kSettingsKey, "Shared", "x"), 0);
    EXPECT_EQ(ReadText(MachineRegistry()), machine);

    // The machine scope is the first folder of XDG_CONFIG_DIRS.
    SetVariable("XDG_CONFIG_DIRS", (Path("machine") + ":" + Path("elsewhere")).c_str());
    EXPECT_EQ(ReadString(RegRoot::LocalMachine, "DataPath"), "/srv/vantle");
    SetVariable("XDG_CONFIG_DIRS", (Path("elsewhere") + ":" + Path("machine")).c_str());
    EXPECT_EQ(ReadString(RegRoot::LocalMachine, "DataPath"), "");
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheRestIsRead)
{
    WriteText(UserRegistry(), "\"Orphan\"=sz:\"before any section\"\n"
                              "[SOFTWARE\\Tolvane\\Vantle\\1.0]\n"
                              "\"Good\"=sz:\"kept\"\n"
                              "\"Unclosed\"=sz:\"no end\n"
                              "\"BadEscape\"=sz:\"\\q\"\n"
                              "\"Nul\"=sz:\"a\\x00b\"\n"
                              "\"TooLong\"=dword:123456789\n"
                              "\"OddHex\"=bin:abc\n"
                              "\"Kind\"=float:1.5\n"
                              "garbage line\n"
                              "\"Number\"=dword:1F\n"
                              "\"Good\"=sz:\"last one wins\"\n"
                              "[Other\\Key]\n"
                              "\"Elsewhere\"=sz:\"not the settings key\"\n");
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, "Good"), "last one wins");
    uint32_t number = 0;
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "Number", &number), 1);
    EXPECT_EQ(number, 0x1Fu);
    for (const char* name : {"Orphan", "Unclosed", "BadEscape", "Nul", "Kind", "Elsewhere"}) {
        char buffer[8];
        EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, name, buffer, sizeof buffer), 0) << name;
    }
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "TooLong", &number), 0);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(ReadRegBinary(RegRoot::CurrentUser, "OddHex", &bytes), 0);

    // A write keeps the readable values of every key.
    ASSERT_EQ(WriteRegString("New", "value"), 1);
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, "Good"), "last one wins");
    EXPECT_NE(ReadText(UserRegistry()).find("[Other\\Key]\n\"Elsewhere\"=sz:\"not the settings key\"\n"),
              std::string::npos);
}

TEST_F(RegistryTest, WriteFailuresAreReportedAndNeverDamageTheFile)
{
    // A registry "file" that cannot be read is not replaced by a new one.
    std::filesystem::create_directories(UserRegistry());
    EXPECT_EQ(WriteRegString("Lost", "x"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(UserRegistry()));
    std::filesystem::remove(UserRegistry());

    // No folder can be made: the configuration folder is a file.
    WriteText(Path("config-file"), "x");
    SetVariable("XDG_CONFIG_HOME", Path("config-file").c_str());
    EXPECT_EQ(WriteRegString("Lost", "x"), 0);
    EXPECT_EQ(WriteRegDword("Lost", 1), 0);
    char buffer[8];
    EXPECT_EQ(GetRegString("Lost", buffer, sizeof buffer), 0);

    // Without HOME and XDG_CONFIG_HOME the home comes from the password database.
    SetVariable("XDG_CONFIG_HOME", nullptr);
    SetVariable("HOME", nullptr);
    EXPECT_FALSE(GetRegistryFilePath(RegRoot::CurrentUser).empty());
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
    SetVariable("HOME", Path("home").c_str());
    SetVariable("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(GetRegistryFilePath(RegRoot::CurrentUser), UserRegistry());
}

TEST_F(RegistryTest, OtherKeysAreCreatedLevelByLevel)
{
    EXPECT_EQ(WriteRegValueAt(RegRoot::CurrentUser, "Software\\Classes\\.nzb", "", "nzb_auto_file"), 0);
    EXPECT_EQ(EnsureRegKey(RegRoot::CurrentUser, "Software\\Classes\\.nzb"), 1);
    EXPECT_EQ(EnsureRegKey(RegRoot::CurrentUser, "SOFTWARE\\classes"), 1);
    EXPECT_EQ(WriteRegValueAt(RegRoot::CurrentUser, "software\\classes\\.NZB", "", "nzb_auto_file"), 1);
    EXPECT_EQ(ReadText(UserRegistry()), "[Software\\Classes\\.nzb]\n\"\"=sz:\"nzb_auto_file\"\n");

    for (const char* bad : {"", "\\Lead", "Trail\\", "Two\\\\Slashes", "Bracket]", "Line\nBreak"}) {
        EXPECT_EQ(EnsureRegKey(RegRoot::CurrentUser, bad), 0) << bad;
        EXPECT_EQ(WriteRegValueAt(RegRoot::CurrentUser, bad, "n", "t"), 0) << bad;
    }
    EXPECT_EQ(EnsureRegKey(RegRoot::LocalMachine, "Software"), 0);
    WriteText(MachineRegistry(), "[Software\\Vendor\\App]\n");
    EXPECT_EQ(EnsureRegKey(RegRoot::LocalMachine, "software\\vendor"), 1);
    EXPECT_EQ(EnsureRegKey(RegRoot::LocalMachine, "Software\\Vend"), 0);
}

TEST_F(RegistryTest, ProgramPathIsWrittenOnlyOnce)
{
    RegisterProgramPath("/opt/vantle");
    RegisterProgramPath("/usr/local/vantle");
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, "Path"), "/opt/vantle");
    ASSERT_EQ(DeleteRegValue("PATH"), 1);
    RegisterProgramPath("/usr/local/vantle");
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, "Path"), "/usr/local/vantle");
}

TEST_F(RegistryTest, DefaultDataFolderIsVantleDataInTheHome)
{
    char out[400];
    EXPECT_STREQ(GetDefaultDataFolder(out, sizeof out), (Path("home") + "/VantleData").c_str());
    SetVariable("HOME", (Path("home") + "/").c_str());
    EXPECT_STREQ(GetDefaultDataFolder(out, sizeof out), (Path("home") + "/VantleData").c_str());
    // Too small a buffer gives an empty text, never a cut path.
    char small[8] = "xxxxxxx";
    EXPECT_STREQ(GetDefaultDataFolder(small, sizeof small), "");
}

TEST_F(RegistryTest, DopFlagIsSetOnceUntilCleared)
{
    EXPECT_TRUE(TestAndSetDopFlag(2));
    EXPECT_FALSE(TestAndSetDopFlag(2));
    EXPECT_TRUE(TestAndSetDopFlag(1));
    uint32_t flags = 0;
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "DOPFLAGS", &flags), 1);
    EXPECT_EQ(flags, 3u);
    ClearDopFlag(2);
    EXPECT_EQ(ReadRegDword(RegRoot::CurrentUser, "DOPFLAGS", &flags), 1);
    EXPECT_EQ(flags, 1u);
    EXPECT_TRUE(TestAndSetDopFlag(2));
    EXPECT_FALSE(TestAndSetDopFlag(2));

    // The marker lives in the file: another process (a later run) sees it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(TestAndSetDopFlag(2) ? 1 : 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two processes each write 500 values at the same time. Every write re-reads
// the file under the lock, so neither loses the other's values.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kPerProcess = 500;
    // Each write syncs the file to disk; a memory file system keeps the
    // 1,000 writes quick where one exists.
    std::string fast = "/dev/shm/vantle-reg-XXXXXX";
    if (mkdtemp(fast.data()))
        SetVariable("XDG_CONFIG_HOME", fast.c_str());
    else
        fast.clear();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            close(ready[1]);
            char go;
            // Both start when the parent closes the pipe.
            if (read(ready[0], &go, 1) < 0)
                _exit(3);
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "P%d-%03d", p, i);
                failures += (p == 0 ? WriteRegDword(name, static_cast<uint32_t>(i))
                                    : WriteRegString(name, std::to_string(i).c_str())) != 1;
            }
            _exit(failures == 0 ? 0 : 1);
        }
    }
    close(ready[0]);
    close(ready[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int missing = 0;
    for (int i = 0; i < kPerProcess; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P0-%03d", i);
        uint32_t value = 0;
        missing += !(ReadRegDword(RegRoot::CurrentUser, name, &value) == 1 && value == static_cast<uint32_t>(i));
        std::snprintf(name, sizeof name, "P1-%03d", i);
        missing += ReadString(RegRoot::CurrentUser, name) != std::to_string(i);
    }
    EXPECT_EQ(missing, 0);
    if (!fast.empty())
        std::filesystem::remove_all(fast);
}

}  // namespace
