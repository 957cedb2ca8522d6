#pragma once
// A temporary home and data folder, a clock the test moves, an event log that
// keeps every line, and the settings the databases read at their defaults with
// every check switched on. Every database is closed again at the end.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ActiveFile.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/BlockDb.h"
#include "interest/DbActivity.h"
#include "interest/DupDb.h"

class DupDbFixture : public TempFolderFixture
{
protected:
    static constexpr int kRingSize = 2000;

    // 5 January 2009, 14:03:11 UTC; the tests move it.
    static double& Now()
    {
        static double now = 0;
        return now;
    }
    // The monotonic clock of the open-file records; the tests move it.
    static double& ActivityClock()
    {
        static double seconds = 0;
        return seconds;
    }

    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_data = Path("data");
        std::filesystem::create_directories(m_data);
        UseDataFolder("data");
        Now() = DateTimeToSeconds(2009, 1, 5, 14, 3, 11);
        SetUtcClockSource([] { return Now(); });
        ActivityClock() = 1000.0;
        SetDbActivityClock([] { return ActivityClock(); });
        g_Stopping.store(false);
        g_Terminating.store(false);
        SetEventLoggingEnabled(true);
        m_log = std::make_unique<evlclass>(kRingSize);
        g_EventLog.store(m_log.get());
        // The file keeps whole lines; the ring cuts them.
        SetEventFileSwitch(true);
        ASSERT_TRUE(OpenEventFile(Path("Event.log").c_str()));
        cfg.gleanorDuplicateChecks = 3;
        cfg.duplicateFileDays = 3;
        cfg.fileSignatureDays = 3;
        cfg.duplicateMessageExclusion = 1;
        cfg.duplicateMessageDays = 3;
        cfg.blockedSenderChecks = 0;
    }

    void TearDown() override
    {
        undup::Close();
        undupcrc::Close();
        undupmsg::Close();
        BlockDb::Close();
        BlockDb::ClearChanged();
        g_Stopping.store(false);
        g_Terminating.store(false);
        CloseEventFile();
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        SetDbActivityClock(nullptr);
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }

    std::string DataPath(const char* name) const { return m_data + "/" + name; }

    // The event-log lines written so far, oldest first, as "Prefix: text"
    // without their time stamps.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(Path("Event.log")));
        std::string line;
        while (std::getline(in, line)) {
            // "HH:MM:SS  Prefix:  text"
            const size_t start = line.find("  ");
            if (start == std::string::npos)
                continue;
            line = line.substr(start + 2);
            const size_t gap = line.find(":  ");
            if (gap != std::string::npos)
                line.erase(gap + 1, 1);
            lines.push_back(line);
        }
        return lines;
    }

    bool Logged(const std::string& text) const
    {
        for (const std::string& line : LogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string StartupLogText() const { return ReadText(DataPath("Startup.log")); }

    // Runs one statement on a connection of the test's own and returns the
    // first column of every row joined by '|'.
    static std::string Query(const std::string& path, const std::string& sql)
    {
        sqlite3* db = nullptr;
        std::string result;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                bool first = true;
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    const unsigned char* text = sqlite3_column_text(statement, 0);
                    if (!first)
                        result += "|";
                    result += text != nullptr ? reinterpret_cast<const char*>(text) : "(null)";
                    first = false;
                }
            } else {
                result = std::string("error: ") + sqlite3_errmsg(db);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db);
        return result;
    }

    std::string m_data;
    std::unique_ptr<evlclass> m_log;
};
