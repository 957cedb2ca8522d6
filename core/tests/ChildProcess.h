#pragma once
// Starting a built program from a test: the test's own environment to change,
// and a child started with stdin on /dev/null, stderr in a file and stdout on
// /dev/null or in a file of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace child_process {

// The environment of the test process, by name.
inline std::map<std::string, std::string> Environment()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals)
            variables[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    return variables;
}

// Starts argv[0] with the words of argv and exactly variables as its
// environment, stderr written to errPath, stdout to outPath when it is not
// empty, in folder when it is not empty. The child's pid, or -1 after a
// failure the test is told of.
inline pid_t Spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& variables,
                   const std::string& errPath, const std::string& folder = "", const std::string& outPath = "")
{
    std::vector<std::string> texts;
    for (const auto& [key, value] : variables)
        texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& word : argv)
        args.push_back(word.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return error == 0 ? pid : -1;
}

}  // namespace child_process
