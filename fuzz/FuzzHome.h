#pragma once
// A temporary home for one fuzzing run: a folder made once, removed when the
// fuzzer exits, and made the user's home and configuration folder so that
// nothing a target does reaches the real ones.
#include <cstdlib>
#include <filesystem>
#include <string>

// Makes the folder (from a mkdtemp pattern) and points HOME and
// XDG_CONFIG_HOME into it; returns its path. Aborts when it cannot be made.
inline std::string MakeFuzzHome(const char* name)
{
    static std::string folder;
    std::string pattern = std::string("/tmp/vantle-fuzz-") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    folder = pattern;
    std::atexit([] { std::filesystem::remove_all(folder); });
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return folder;
}
