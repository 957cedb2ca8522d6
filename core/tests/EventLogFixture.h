#pragma once
// A temporary home and data folder, a fixed clock and an event log of the
// program's size installed as the program's log, with logging off and no event
// file running. Shared by the event-log and window-services tests.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/tests/TempFolderFixture.h"

// The ring of log from the newest entry back, stopping at the first
// never-written entry.
inline std::vector<std::string> RingTexts(const evlclass& log)
{
    std::vector<std::string> texts;
    for (int i = 0; i < log.GetSize(); ++i) {
        char text[kEventRingTextSize];
        bool error = false;
        log.GetEvent(i, text, sizeof(text), &error);
        if (!*text)
            break;
        texts.push_back(text);
    }
    return texts;
}

class EventLogFixture : public TempFolderFixture
{
protected:
    // 5 January 2009, 14:03:11 UTC (the core tests run under TZ=UTC).
    static double FixedNow() { return DateTimeToSeconds(2009, 1, 5, 14, 3, 11); }

    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        UseDataFolder();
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
        TempFolderFixture::TearDown();
    }

    static std::vector<std::string> ReadLines(const std::string& path)
    {
        std::vector<std::string> lines;
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<std::string> Ring() const { return RingTexts(*m_log); }

    std::unique_ptr<evlclass> m_log;
};
