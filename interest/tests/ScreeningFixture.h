#pragma once
// The group model's fixture with what screening reads besides the groups: an
// event log that keeps every line, the duplicate and blocked-sender databases
// created empty, counters at 0, fixed TZ and LC_ALL. Helpers list interest
// groups and build the header Messages the scan hands to screening: from an
// overview line, as the scanner does, or from fetched header lines.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/ParseOverviewField.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "decoding/PartsDb.h"
#include "interest/BlockDb.h"
#include "interest/DupDb.h"
#include "interest/Screening.h"
#include "interest/tests/IgFixture.h"
#include "storage/Message.h"

namespace screen_test {

// A Message from the pool, released at the end of its scope.
struct MessageDeleter
{
    void operator()(Message* m) const { MessageRelease(m); }
};
using MessagePtr = std::unique_ptr<Message, MessageDeleter>;

// Settings of a group made for a case, before it is listed.
using GroupSetup = std::function<void(igclass&)>;

class ScreeningFixture : public ig_test::IgFixture
{
protected:
    static constexpr int kRingSize = 2000;

    void SetUp() override
    {
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetVariable("TZ", "UTC");
        SetVariable("LC_ALL", "C");
        tzset();
        g_Stopping.store(false);
        g_Terminating.store(false);
        SetEventLoggingEnabled(true);
        m_log = std::make_unique<evlclass>(kRingSize);
        g_EventLog.store(m_log.get());
        SetEventFileSwitch(true);
        ASSERT_TRUE(OpenEventFile(Path("Event.log").c_str()));
        cfg.gleanorDuplicateChecks = 1;  // file names
        cfg.duplicateFileDays = 3;
        cfg.duplicateMessageExclusion = 1;
        cfg.duplicateMessageDays = 3;
        cfg.blockedSenderChecks = 0;
        cfg.multipartReconstruction = 1;
        cfg.exclusionSearchesBody = 0;
        cfg.exclusionIsRegex = 0;
        cfg.SetExclusionText("");
        ASSERT_TRUE(undup::Create());
        ASSERT_TRUE(undupmsg::Create());
        ASSERT_TRUE(BlockDb::Create());
        ResetCounters();
        TakeLogLines();
    }

    void TearDown() override
    {
        SetPartsQuery(nullptr);
        undup::Close();
        undupmsg::Close();
        BlockDb::Close();
        cfg.SetExclusionText("");
        cfg.exclusionSearchesBody = 0;
        cfg.exclusionIsRegex = 0;
        CloseEventFile();
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        IgFixture::TearDown();
    }

    static void ResetCounters()
    {
        g_StatusInfo.ResetScanCounters();
        ResetStatistics();
    }

    // Lists a new enabled interest group scanning newsgroup, set up by setup
    // before it is listed (its filters compiled afterwards).
    igclass* AddGroup(int newsgroup, const std::function<void(igclass&)>& setup = {})
    {
        auto group = std::make_unique<igclass>(0);
        group->kind = kIgInterest;
        group->enabled = 1;
        group->headersOnly = 0;
        group->newsgroupSet.SetGrow(newsgroup, 1000);
        if (setup)
            setup(*group);
        group->CompileFilters();
        return igInsert(std::move(group));
    }

    // The header Message the scan builds from an overview line: its fields,
    // article number and server id, and the header lines Subject, From,
    // Message-ID and References.
    static MessagePtr OverviewMessage(const std::string& line, int serverId, bool headerOnly = false)
    {
        Message* message = MessageGet(0);
        message->SetFromOverview(line.c_str());
        char field[1024];
        ParseOverviewField(line.c_str(), field, sizeof field, 0);
        message->SetArticleNumber(std::strtoll(field, nullptr, 10));
        message->SetTag21(serverId);
        message->SetHeaderOnly(headerOnly);
        static const std::pair<const char*, int> kFields[] = {
            {"Subject: ", 1}, {"From: ", 2}, {"Message-ID: ", 4}, {"References: ", 5}};
        for (const auto& [name, index] : kFields) {
            ParseOverviewField(line.c_str(), field, sizeof field, index);
            const std::string header = std::string(name) + field + "\r\n";
            message->AppendString(header.c_str());
        }
        message->AppendString("\r\n");
        message->EndWrite();
        return MessagePtr(message);
    }

    // A tab-separated overview line.
    static std::string Overview(int64_t number, const std::string& subject, const std::string& from,
                                const std::string& messageId, const std::string& references = "", int64_t bytes = 1000,
                                int lines = 20)
    {
        return std::to_string(number) + "\t" + subject + "\t" + from + "\tMon, 5 Jan 2009 14:03:11 +0000\t" +
               messageId + "\t" + references + "\t" + std::to_string(bytes) + "\t" + std::to_string(lines);
    }

    // A fetched article's header lines (CR LF ended) as a Message.
    static MessagePtr ArticleMessage(const std::vector<std::string>& headerLines, int64_t number, int serverId)
    {
        Message* message = MessageGet(0);
        for (const std::string& line : headerLines)
            message->AppendString((line + "\r\n").c_str());
        message->AppendString("\r\n");
        message->EndWrite();
        message->SetArticleNumber(number);
        message->SetTag21(serverId);
        return MessagePtr(message);
    }

    // The event-log lines written since the last call, oldest first, as
    // "Prefix: text" without their time stamps.
    std::vector<std::string> TakeLogLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(Path("Event.log")));
        std::string line;
        size_t index = 0;
        while (std::getline(in, line)) {
            const size_t start = line.find("  ");
            if (start == std::string::npos)
                continue;
            line = line.substr(start + 2);
            const size_t gap = line.find(":  ");
            if (gap != std::string::npos)
                line.erase(gap + 1, 1);
            if (index++ >= m_logTaken)
                lines.push_back(line);
        }
        m_logTaken = index;
        return lines;
    }

    std::unique_ptr<evlclass> m_log;
    size_t m_logTaken = 0;
};

}  // namespace screen_test
