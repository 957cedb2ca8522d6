#pragma once
// A temporary home, XDG folders, data and program folders and a fixed clock
// for configuration tests, with the program-wide configuration state put back
// to a fresh start before and after each test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "transfer/sib.h"

namespace config_test {

inline double g_fixedNow = 0;
inline double FixedClock() { return g_fixedNow; }

inline std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Puts the configuration, its server and dial-up lists and the save seams back
// to the state of a program that has not loaded yet.
inline void ResetConfigState()
{
    FreeSibList();
    FreeDusList();
    cfg.SetNewInstallationValues();
    cfg.SetExclusionText(nullptr);
    cfg.loaded = 0;
    cfg.saveNeeded = 0;
    cfg.skipRotation = 0;
    ResetRotationTime();
    SetConfigSaveHook(nullptr);
    g_StartupFailed.store(false);
}

class ConfigFixture : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("data"));
        std::filesystem::create_directories(Path("program"));
        m_data = Path("data");
        SetDataFolderTo(m_data);
        // A fixed clock 30 days ahead of the real one, so that backups written
        // now count as old.
        SetUtcClockSource(nullptr);
        g_fixedNow = static_cast<double>(static_cast<int64_t>(GetUtcNow())) + 30 * 86400.0;
        SetUtcClockSource(&FixedClock);
        ResetConfigState();
        cfg.programFolder.Set(Path("program").c_str());
    }

    void TearDown() override
    {
        ResetConfigState();
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }

    void SetDataFolderTo(const std::string& folder)
    {
        ASSERT_EQ(WriteRegString("DataPath", folder.c_str()), 1);
        m_data = folder;
    }

    std::string DataFile(const char* name) const { return m_data + "/" + name; }

    // Loads with no file, names the one server and saves.
    void MakeFirstConfiguration(const char* address = "news.example.com")
    {
        cfg.LoadConfig();
        ASSERT_NE(GetSibList(), nullptr);
        CopyString(GetSibList()->address, address, kSibTextSize);
        ASSERT_TRUE(cfg.SaveConfig());
    }

    // A fresh start followed by a load.
    void Reload()
    {
        ResetConfigState();
        cfg.LoadConfig();
    }

    std::string m_data;
};

}  // namespace config_test
