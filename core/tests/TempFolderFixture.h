#pragma once
// A fresh folder for each test with the user's home and XDG folders inside it,
// so that nothing a test writes through the configuration or the registry
// reaches the real home. Every variable, the data folder and the folder itself
// are put back or removed in TearDown.
//
// Layout below Path(""):
//   home/                HOME
//   home/.config/        XDG_CONFIG_HOME
//   home/.local/share/   XDG_DATA_HOME
//   machine/             XDG_CONFIG_DIRS
//   run/                 XDG_RUNTIME_DIR (the local channel's socket)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ConfigAccessors.h"

class TempFolderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The suite name keeps folders left by a killed run recognisable.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string suite = test ? test->test_suite_name() : "test";
        for (char& c : suite)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '-';
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-" + suite + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
        m_folder = pattern;
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "home"},
            {"XDG_CONFIG_HOME", "home/.config"},
            {"XDG_DATA_HOME", "home/.local/share"},
            {"XDG_CONFIG_DIRS", "machine"},
            {"XDG_RUNTIME_DIR", "run"},
        };
        for (const auto& [variable, folder] : folders) {
            std::filesystem::create_directories(Path(folder));
            SetVariable(variable, Path(folder).c_str());
        }
    }

    void TearDown() override
    {
        if (m_dataFolderSet)
            SetDataFolder(m_oldDataFolder.c_str());
        m_dataFolderSet = false;
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        m_saved.clear();
        if (m_folder.empty())
            return;
        // Folders made read-only by a test must not stop the clean-up.
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(m_folder, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (!it->is_symlink())
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Points the program's data folder at Path(name), which is not made here;
    // an empty name means the test folder itself. TearDown puts the old one back.
    void UseDataFolder(const std::string& name = "")
    {
        const std::string folder = name.empty() ? m_folder : Path(name);
        if (!m_dataFolderSet)
            m_oldDataFolder = GetDataFolder();
        m_dataFolderSet = true;
        SetDataFolder(folder.c_str());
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

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes text as the whole file, making its folders first.
    static void WriteText(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::string m_folder;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    std::string m_oldDataFolder;
    bool m_dataFolderSet = false;
};
