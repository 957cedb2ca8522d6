// The helper tests use for outside tools: how it finds a program on PATH, and
// that a missing one skips the test, or fails it under CI=true.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/tests/OutsideTools.h"

namespace fs = std::filesystem;

namespace {

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv
{
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the tests
    // pass string literals.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        // The old value is copied into a string before Apply runs, since setenv may invalidate
        // what getenv returned. With the variable unset, m_old stays nullopt, and the destructor
        // unsets it again instead of leaving it empty.
        if (const char* old = std::getenv(name))
            m_old = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(m_old); }

private:
    void Apply(const std::optional<std::string>& value)
    {
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

class OutsideTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so it needs a writable buffer; afterwards the same
        // string holds the name of the new folder.
        std::string pattern = (fs::temp_directory_path() / "vantle-outside-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // first/: tool (executable), both (executable), plain (no execute bit),
        // folder (a directory); second/: only-second and both (executables).
        Make("first/tool", true);
        Make("first/both", true);
        Make("first/plain", false);
        fs::create_directories(m_folder / "first/folder");
        Make("second/only-second", true);
        Make("second/both", true);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The parent folder comes first, because an ofstream does not create one. The stream is a
    // temporary, closed at the end of its statement; the mode is then set outright, so the umask
    // has no say in it.
    void Make(const std::string& name, bool executable)
    {
        fs::create_directories((m_folder / name).parent_path());
        std::ofstream(m_folder / name) << "#!/bin/sh\n";
        fs::permissions(m_folder / name,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

    fs::path m_folder;
};

TEST_F(OutsideTools, FindsAnExecutableFileInTheFirstFolderOfPathThatHoldsOne)
{
    // The order matters for "both", which lies in both folders: with first/ listed ahead, its copy
    // must be the one found.
    const ScopedEnv path("PATH", Path("first") + ":" + Path("second"));
    const struct
    {
        std::string name;
        std::string found;  // empty: not found
    } cases[] = {
        {"tool", Path("first/tool")},
        {"only-second", Path("second/only-second")},
        {"both", Path("first/both")},  // the earlier folder wins
        {"plain", ""},                 // not executable
        {"folder", ""},                // a directory is no program
        {"absent", ""},
        {Path("second/both"), Path("second/both")},  // a path is taken as it is
        {Path("first/plain"), ""},
        {Path("first/absent"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outside::FindOnPath(c.name.c_str()), c.found) << c.name;
}

TEST_F(OutsideTools, WithoutPathNothingIsFound)
{
    // The file first/tool is on disk, yet with no PATH there is no folder to look in, and the
    // answer is the empty string.
    const ScopedEnv path("PATH", std::nullopt);
    EXPECT_EQ(outside::FindOnPath("tool"), "");
}

// The value is compared exactly: "TRUE", "1" and an empty CI leave a skip a skip.
TEST(OutsideToolsCi, OnlyCiTrueTurnsASkipIntoAFailure)
{
    const struct
    {
        std::optional<std::string> ci;
        bool fails;
    } cases[] = {
        {std::nullopt, false}, {"true", true}, {"", false}, {"false", false}, {"1", false}, {"TRUE", false},
    };
    for (const auto& c : cases) {
        const ScopedEnv ci("CI", c.ci);
        EXPECT_EQ(outside::MissingFails(), c.fails) << (c.ci ? *c.ci : "(unset)");
    }
}

// Tells whether code after a check ran. The helpers clear it first, so a check that leaves its
// function early is seen as false.
bool g_pastTheCheck = false;

// A function of its own, so that a check which returns early leaves this function and not the test
// that examines it.
void NeedsTool(const char* tool)
{
    g_pastTheCheck = false;
    REQUIRE_TOOL(tool);
    g_pastTheCheck = true;
}

void NeedsCondition(bool ready)
{
    g_pastTheCheck = false;
    // The second argument is a stream expression; its pieces join to "a mount of 1 MiB", the text
    // the cases look for.
    REQUIRE_CONDITION(ready, "a mount of " << 1 << " MiB");
    g_pastTheCheck = true;
}

// What one check reported, captured without ending this test.
struct Outcome
{
    int results = 0;
    ::testing::TestPartResult::Type type = ::testing::TestPartResult::kSuccess;
    std::string message;
    bool pastTheCheck = false;
};

// The inner block ends the fake reporter's life before the results are read. Without it, the
// caller's own assertions could land in the array instead of the real test report.
template <typename Check>
Outcome Capture(Check check)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        check();
    }
    Outcome outcome;
    outcome.results = results.size();
    // Index 0 exists only if something was reported; otherwise type and message keep their
    // defaults.
    if (results.size() > 0) {
        outcome.type = results.GetTestPartResult(0).type();
        outcome.message = results.GetTestPartResult(0).message();
    }
    outcome.pastTheCheck = g_pastTheCheck;
    return outcome;
}

TEST_F(OutsideTools, AMissingThingSkipsOrUnderCiFails)
{
    const ScopedEnv path("PATH", Path("first"));
    using Type = ::testing::TestPartResult::Type;
    const struct
    {
        const char* what;
        // A plain function pointer suffices because the lambdas in the table capture nothing.
        void (*check)();
        const char* ci;  // nullptr: CI unset
        int results;
        Type type;
        const char* named;  // in the message
    } cases[] = {
        {"tool present", [] { NeedsTool("tool"); }, "true", 0, Type::kSuccess, ""},
        {"tool missing", [] { NeedsTool("absent"); }, nullptr, 1, Type::kSkip, "the program absent is not on PATH"},
        {"tool missing, CI", [] { NeedsTool("absent"); }, "true", 1, Type::kFatalFailure,
         "the program absent is not on PATH"},
        {"tool not executable, CI", [] { NeedsTool("plain"); }, "true", 1, Type::kFatalFailure, "plain"},
        {"condition met", [] { NeedsCondition(true); }, "true", 0, Type::kSuccess, ""},
        {"condition missing", [] { NeedsCondition(false); }, "false", 1, Type::kSkip, "a mount of 1 MiB"},
        {"condition missing, CI", [] { NeedsCondition(false); }, "true", 1, Type::kFatalFailure, "a mount of 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null ci has to become nullopt here, as a std::string cannot be built from a null
        // pointer.
        const ScopedEnv ci("CI", c.ci ? std::optional<std::string>(c.ci) : std::nullopt);
        const Outcome outcome = Capture(c.check);
        ASSERT_EQ(outcome.results, c.results) << outcome.message;
        // A reported result and running on exclude each other: one result means the helper stopped
        // at its check, none means it reached its last line.
        EXPECT_EQ(outcome.pastTheCheck, c.results == 0);
        if (c.results) {
            EXPECT_EQ(outcome.type, c.type) << outcome.message;
            EXPECT_NE(outcome.message.find(c.named), std::string::npos) << outcome.message;
        }
    }
}

}  // namespace
