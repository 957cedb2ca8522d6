#pragma once
// A temporary HOME with its own XDG configuration, machine configuration and
// data folders, a data folder and a fixed clock; the variables in force before
// come back at the end. Shared by the registry, start-up log, open-file,
// password and system-integration tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/ConfigPlaceholders.h"
#include "core/Dates.h"

class RegistryFixture : public ::testing::Test
{
protected:
    // 5 January 2009, 14:03:11 UTC.
    static double FixedNow() { return DateTimeToSeconds(2009, 1, 5, 14, 3, 11); }
    // Unix seconds of FixedNow.
    static constexpr long long kFixedUnixSeconds = 1231164191;

    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "vantle-reg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "home"},
            {"XDG_CONFIG_HOME", "home/.config"},
            {"XDG_CONFIG_DIRS", "machine"},
            {"XDG_DATA_HOME", "home/.local/share"},
        };
        for (const auto& [variable, folder] : folders) {
            std::filesystem::create_directories(Path(folder));
            SetVariable(variable, Path(folder).c_str());
        }
        std::filesystem::create_directories(Path("data"));
        SetDataFolder(Path("data").c_str());
        SetUtcClockSource(&FixedNow);
    }

    void TearDown() override
    {
        SetUtcClockSource(nullptr);
        SetDataFolder("");
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        std::filesystem::remove_all(m_folder);
    }

    // Sets an environment variable (null unsets it) until the end of the test.
    void SetVariable(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::string UserRegistry() const { return Path("home/.config/Tolvane/Vantle/registry"); }
    std::string MachineRegistry() const { return Path("machine/Tolvane/Vantle/registry"); }

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteText(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string m_folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
