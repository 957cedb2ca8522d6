/*
 * Tests the record of a running scan: its texts, counters, open connections and transfer rate.
 * Several calls raise a counter in the record and one in the global g_Statistics, so the tests
 * look at both. The fixture's record is new for each test, but the global counters and the status
 * text sink outlive it, so SetUp and TearDown both reset them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/StatusInfo.h"

namespace {

std::vector<std::string> g_taskLine;
// The sink is a plain function without an object, so the lines go to a global that SetUp empties.
void RecordTaskLine(const char* text) { g_taskLine.push_back(text); }

class StatusRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetStatistics();
        g_taskLine.clear();
        SetStatusTextSink(&RecordTaskLine);
    }
    void TearDown() override
    {
        SetStatusTextSink(nullptr);
        ResetStatistics();
    }

    StatusInfo m_status;
};

// A text is compared with the one before it alone: "Idle" lies between, so the fourth call is
// passed on again, while the second is not.
TEST_F(StatusRecord, RepeatedStatusTextDoesNotTouchTheTaskLine)
{
    m_status.SetStatusText("Scanning alt.binaries.test");
    m_status.SetStatusText("Scanning alt.binaries.test");
    m_status.SetStatusText("Idle");
    m_status.SetStatusText("Scanning alt.binaries.test");
    EXPECT_EQ(g_taskLine,
              (std::vector<std::string>{"Scanning alt.binaries.test", "Idle", "Scanning alt.binaries.test"}));

    // A text past the kept size is passed on cut, and counts as a repeat when given again.
    const std::string longText(1000, 'x');
    m_status.SetStatusText(longText.c_str());
    m_status.SetStatusText(longText.c_str());
    ASSERT_EQ(g_taskLine.size(), 4u);
    EXPECT_EQ(g_taskLine[3], longText.substr(0, StatusInfo::kStatusTextSize - 1));

    // A fresh record starts with the empty text; null stands for it.
    StatusInfo fresh;
    fresh.SetStatusText(nullptr);
    fresh.SetStatusText("");
    EXPECT_EQ(g_taskLine.size(), 4u);
}

TEST_F(StatusRecord, ActionTextIsKeptCut)
{
    char text[StatusInfo::kActionTextSize];
    m_status.GetActionText(text, sizeof(text));
    EXPECT_STREQ(text, "");
    m_status.SetActionText("Downloading headers");
    m_status.GetActionText(text, sizeof(text));
    EXPECT_STREQ(text, "Downloading headers");
    // 12 bytes hold the 11 letters of "Downloading" and the terminator.
    m_status.GetActionText(text, 12);
    EXPECT_STREQ(text, "Downloading");
    m_status.SetActionText(std::string(300, 'a').c_str());
    m_status.GetActionText(text, sizeof(text));
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(StatusInfo::kActionTextSize - 1));
}

TEST_F(StatusRecord, CountersReachScanAndProgramCounters)
{
    struct Case
    {
        const char* name;
        void (StatusInfo::*add)(uint32_t);
        uint32_t (StatusInfo::*scan)() const;
        std::atomic<uint32_t>* program;  // null: the scan counter only
    };
    // AddDuplicateParts and AddDuplicates feed the same scan counter, but only the first also
    // raises a program counter.
    const Case cases[] = {
        {"files kept", &StatusInfo::AddFilesKept, &StatusInfo::GetFilesKept, &g_Statistics.filesStored},
        {"messages scanned", &StatusInfo::AddMessagesScanned, &StatusInfo::GetMessagesScanned,
         &g_Statistics.messagesScanned},
        {"newsgroups scanned", &StatusInfo::AddNewsgroupsScanned, &StatusInfo::GetNewsgroupsScanned,
         &g_Statistics.newsgroupsScanned},
        {"files completed", &StatusInfo::AddFilesCompleted, &StatusInfo::GetFilesCompleted,
         &g_Statistics.filesCompleted},
        {"duplicate parts", &StatusInfo::AddDuplicateParts, &StatusInfo::GetDuplicates,
         &g_Statistics.duplicatePartsRejected},
        {"duplicates", &StatusInfo::AddDuplicates, &StatusInfo::GetDuplicates, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record and zeroed globals for each case; otherwise the two duplicate rows would
        // add up.
        StatusInfo status;
        ResetStatistics();
        (status.*c.add)(0);
        (status.*c.add)(3);
        (status.*c.add)(4);
        EXPECT_EQ((status.*c.scan)(), 7u);
        if (c.program) {
            EXPECT_EQ(c.program->load(), 7u);
        }
        // Nothing else moved.
        EXPECT_EQ(status.GetMessagesKept(), 0u);
        EXPECT_EQ(g_Statistics.messagesStored.load(), 0u);
    }

    m_status.AddMessageKept();
    m_status.AddMessageKept();
    EXPECT_EQ(m_status.GetMessagesKept(), 2u);
    EXPECT_EQ(g_Statistics.messagesStored.load(), 2u);
    // More than 32 bits can hold (4,294,967,295), so both byte counters must be wider.
    m_status.AddBytesReceived(5000000000ull);
    EXPECT_EQ(m_status.GetBytesReceived(), 5000000000ull);
    EXPECT_EQ(g_Statistics.bytesReceived.load(), 5000000000ull);
}

TEST_F(StatusRecord, RateIsBytesPerSecondOfConnectedTime)
{
    EXPECT_EQ(m_status.GetRate(), 0u);
    m_status.AddBytesReceived(1000000);
    EXPECT_EQ(m_status.GetRate(), 0u);  // no connected time yet

    // Connected time counts only while a connection is open.
    m_status.TickConnected();
    EXPECT_EQ(m_status.GetConnectedTenths(), 0u);
    m_status.ChangeConnections(true);
    m_status.ChangeConnections(true);
    m_status.ChangeConnections(false);
    EXPECT_EQ(m_status.GetOpenConnections(), 1);
    // A tick is a tenth of a second: 50 make 5 seconds, and 1,000,000 bytes over 5 seconds give
    // the 200,000 below. The tick after the last connection closes does not count.
    for (int i = 0; i < 50; ++i)
        m_status.TickConnected();
    m_status.ChangeConnections(false);
    m_status.TickConnected();
    EXPECT_EQ(m_status.GetConnectedTenths(), 50u);
    EXPECT_EQ(m_status.GetRate(), 200000u);

    // The rate never exceeds 1,000,000,000, even for absurd counts.
    m_status.AddBytesReceived(UINT64_MAX - 1000000);
    EXPECT_EQ(m_status.GetRate(), 1000000000u);
}

TEST_F(StatusRecord, ResetClearsEverythingAndCountingGoesOnFromZero)
{
    m_status.AddMessageKept();
    m_status.AddFilesKept(2);
    m_status.AddMessagesScanned(3);
    m_status.AddDuplicateParts(4);
    m_status.AddBytesReceived(5);
    m_status.ChangeConnections(true);
    m_status.TickConnected();
    // Raised directly, not through the record, to show that ResetScanCounters clears the program's
    // counters too.
    g_Statistics.thumbnailPictures += 9;
    g_Statistics.messageSize += 9;

    m_status.ResetScanCounters();
    EXPECT_EQ(m_status.GetMessagesKept(), 0u);
    EXPECT_EQ(m_status.GetFilesKept(), 0u);
    EXPECT_EQ(m_status.GetMessagesScanned(), 0u);
    EXPECT_EQ(m_status.GetDuplicates(), 0u);
    EXPECT_EQ(m_status.GetBytesReceived(), 0u);
    EXPECT_EQ(m_status.GetConnectedTenths(), 0u);
    EXPECT_EQ(m_status.GetRate(), 0u);
    // Open connections are a state, not a count of the run: they stay.
    EXPECT_EQ(m_status.GetOpenConnections(), 1);
    for (const std::atomic<uint32_t>* counter :
         {&g_Statistics.messagesStored, &g_Statistics.filesStored, &g_Statistics.messagesScanned,
          &g_Statistics.duplicatePartsRejected, &g_Statistics.thumbnailPictures, &g_Statistics.messageSize})
        EXPECT_EQ(counter->load(), 0u);
    EXPECT_EQ(g_Statistics.bytesReceived.load(), 0u);

    m_status.AddMessageKept();
    EXPECT_EQ(m_status.GetMessagesKept(), 1u);
    EXPECT_EQ(g_Statistics.messagesStored.load(), 1u);
}

TEST_F(StatusRecord, ConcurrentWritersLoseNoCountAndReadersSeeWholeTexts)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    // The threads only set a flag, and the test reports once after they have all ended.
    std::atomic<bool> mixed{false};
    std::vector<std::thread> threads;
    // t is captured by value, as the loop changes it while threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string text(150, static_cast<char>('a' + t));
            char seen[StatusInfo::kActionTextSize];
            for (int i = 0; i < kEach; ++i) {
                m_status.AddMessageKept();
                m_status.AddFilesKept(1);
                m_status.ChangeConnections(true);
                // The thread's own connection is open here, so at least one is, and no tick is
                // lost: 8 times 5000 gives 40000.
                m_status.TickConnected();
                m_status.ChangeConnections(false);
                // Each thread sets a text before it reads one, so the text read is never the empty
                // start value.
                m_status.SetActionText(text.c_str());
                m_status.GetActionText(seen, sizeof(seen));
                // A text is one writer's: 150 equal characters.
                if (std::strlen(seen) != 150 || std::strspn(seen, std::string(1, seen[0]).c_str()) != 150)
                    mixed = true;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(mixed.load());
    EXPECT_EQ(m_status.GetMessagesKept(), static_cast<uint32_t>(kThreads * kEach));
    EXPECT_EQ(g_Statistics.filesStored.load(), static_cast<uint32_t>(kThreads * kEach));
    // Opening and closing balance out, whatever the order between threads.
    EXPECT_EQ(m_status.GetOpenConnections(), 0);
    EXPECT_EQ(m_status.GetConnectedTenths(), static_cast<uint32_t>(kThreads * kEach));
}

}  // namespace
