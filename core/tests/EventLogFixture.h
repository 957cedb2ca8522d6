#pragma once
// A temporary home and data folder, a fixed clock and an event log of the
// program's size installed as the program's log, with logging off and no event
// file running. Shared by the event-log and window-services tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ConfigPlaceholders.h"
#include "core/Dates.h"
#include "core/EventLog.h"

class EventLogFixture : public ::testing::Test
{
protected:
    // 5 January 2009, 14:03:11 UTC (the core tests run under TZ=UTC).
    static double FixedNow() { return DateTimeToSeconds(2009, 1, 5, 14, 3, 11); }

    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "vantle-evl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const std::string path = m_folder + "/" + name;
            std::filesystem::create_directory(path);
            setenv(name, path.c_str(), 1);
        }
        SetDataFolder(m_folder.c_str());
        SetUtcClockSource(&FixedNow);
        CloseEventFile();
        SetEventLoggingEnabled(false);
        SetEventFileSwitch(false);
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
    }

    void TearDown() override
    {
        g_EventLog.store(nullptr);
        CloseEventFile();
        m_log.reset();
        SetEventLoggingEnabled(false);
        SetEventFileSwitch(false);
        SetEventFileName("");
        SetUtcClockSource(nullptr);
        SetDataFolder("");
        std::filesystem::remove_all(m_folder);
    }

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::vector<std::string> ReadLines(const std::string& path)
    {
        std::vector<std::string> lines;
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The ring from the newest entry back, stopping at the first never-written entry.
    std::vector<std::string> Ring() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < m_log->GetSize(); ++i) {
            char text[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, text, sizeof(text), &error);
            if (!*text)
                break;
            texts.push_back(text);
        }
        return texts;
    }

    std::string m_folder;
    std::unique_ptr<evlclass> m_log;
};
