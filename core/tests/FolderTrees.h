#pragma once
// Folder trees in tests: what a tree holds, and a tree deeper than PATH_MAX.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace folder_trees {

// Every entry below folder, as paths relative to it ("sub/file"); links are
// listed, not followed.
inline std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        found.insert(std::filesystem::relative(it->path(), folder).string());
    return found;
}

// Below the existing folder top, levels nested folders of a 20-character name
// and "bottom.txt" in the deepest, made through descriptors: with 300 levels
// the deepest path is longer than PATH_MAX. Call it in ASSERT_NO_FATAL_FAILURE.
inline void MakeDeepTree(const std::string& top, int levels)
{
    const std::string name(20, 'd');
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0) << level;
        int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(sub, 0) << level;
        fd = sub;
    }
    int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(fd);
}

}  // namespace folder_trees
