#pragma once
// Tests that check the program against something it does not ship — another
// program on PATH, a mount, a time zone file — begin with one of these:
//
//   REQUIRE_TOOL("par2");                       // an executable found on PATH
//   REQUIRE_CONDITION(ok, "a 1 MiB tmpfs");     // any other outside condition
//
// When the thing is missing the test is skipped with a line naming it, so a
// developer without the package sees what the run did not check. With CI=true
// in the environment it fails instead: CI installs packages-test.txt, and a
// skip there would hide a broken install behind a green run.
//
// Header only, so every test executable can include it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace outside {

// True with CI=true in the environment: a missing outside thing fails the test.
inline bool MissingFails()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// The full path of an executable regular file named name in a folder of PATH,
// empty when there is none. A name holding '/' is taken as a path. An empty
// entry of PATH is the current folder, as the shell reads it.
inline std::string FindOnPath(const char* name)
{
    auto executable = [](const std::string& path) {
        struct stat st
        {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (std::strchr(name, '/'))
        return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    const std::string folders = path;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : std::string(".");
        const std::string candidate = folder + "/" + name;
        if (executable(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace outside

// Ends the test (skip, or failure under CI=true) when ready is false. what
// names the missing thing; it may be a chain of << operands.
#define REQUIRE_CONDITION(ready, what)                                                                                 \
    do {                                                                                                               \
        if (!(ready)) {                                                                                                \
            if (::outside::MissingFails())                                                                             \
                GTEST_FAIL() << "missing outside condition (fails with CI=true): " << what;                            \
            GTEST_SKIP() << "missing outside condition: " << what;                                                     \
        }                                                                                                              \
    } while (0)

// Ends the test (skip, or failure under CI=true) when no executable named
// tool is on PATH.
#define REQUIRE_TOOL(tool)                                                                                             \
    REQUIRE_CONDITION(!::outside::FindOnPath(tool).empty(),                                                            \
                      "the program " << (tool) << " is not on PATH (packages-test.txt installs it)")
