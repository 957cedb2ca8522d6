/*
 * Drives LogEvent against an in-memory ring and an event file, then compares both with literal
 * text. The fixture's fixed clock makes each stamp 14:03:11, so whole lines can be checked. An
 * event is handled when either general logging or the event file switch is on: tests that need a
 * file start one, and tests of the ring alone turn logging on. CloseEventFile writes the closing
 * line and turns the switch off, so a test that wants another file must start it again. The later
 * tests hold the log's busy mark while other threads wait, or write from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VantleVersion.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/tests/EventLogFixture.h"

namespace {

// Builds the version from the same macros as the program, so a new version number does not break
// the expected opening line.
std::string VersionText()
{
    return std::to_string(VANTLE_VERSION_MAJOR) + "." + std::to_string(VANTLE_VERSION_MINOR) + "." +
           std::to_string(VANTLE_VERSION_REVISION);
}

// The fixture leaves logging off and no file running, so a test that logs must first call
// StartEventFile or SetEventLoggingEnabled(true); otherwise its events are dropped.
class EventLog : public EventLogFixture
{
protected:
    // Starts an event file the way the debugging settings page does.
    std::string StartEventFile()
    {
        const std::string path = Path("Event.log");
        // The switch has to be on before the first event: LogEvent closes an open file whose
        // switch is off, and with logging off as well it would do nothing at all.
        SetEventFileSwitch(true);
        EXPECT_TRUE(OpenEventFile(path.c_str()));
        return path;
    }
};

TEST_F(EventLog, EventFileHasOpeningLineStampedLinesAndClosingLine)
{
    const std::string path = StartEventFile();
    // CR and LF each become one blank, which is why the expected line has two blanks before
    // "retrying". Without that, one event would take up two lines of the file.
    LogEvent(m_log.get(), kEventError, "Unable to open %s\r\nretrying in %d s", "New.vtl", 5);
    LogEvent(m_log.get(), kEventNote, "Downloads have been paused");
    LogEvent(m_log.get(), kEventServerInput, "221 0 1 2\tbody");
    CloseEventFile();

    const std::string expected = "-----  Event file opened  5-Jan-2009 14:03  Version " + VersionText() +
                                 "  -----\n"
                                 "14:03:11  Error:  Unable to open New.vtl  retrying in 5 s\n"
                                 "14:03:11  Note:  Downloads have been paused\n"
                                 "14:03:11  In:   221 0 1 2\tbody\n"
                                 "-----  Event file closed   5-Jan-2009 14:03  -----\n";
    EXPECT_EQ(ReadText(path), expected);
    // Closing turns the switch off too, so an event logged after this would not reach a file.
    EXPECT_FALSE(IsEventFileSwitchOn());
    EXPECT_FALSE(IsEventFileOpen());

    // The ring keeps the same text with the tab turned into a blank; only the error is marked.
    char text[kEventRingTextSize];
    // Starts as true so that the check below proves GetEvent writes false for a server line
    // instead of leaving the variable alone.
    bool error = true;
    m_log->GetEvent(0, text, sizeof(text), &error);
    EXPECT_STREQ(text, "14:03:11  In:   221 0 1 2 body");
    EXPECT_FALSE(error);
    // Index 0 is the newest entry, so index 2 is the first of the three events.
    m_log->GetEvent(2, text, sizeof(text), &error);
    EXPECT_STREQ(text, "14:03:11  Error:  Unable to open New.vtl  retrying in 5 s");
    EXPECT_TRUE(error);
}

// Checks which categories depend on the mask. Each case uses a new log and a newly truncated file,
// so counts and contents come from one event alone.
TEST_F(EventLog, MaskAndCategoryDecideRingAndFile)
{
    constexpr uint32_t kAll = kEventAllCategories;
    struct Case
    {
        uint32_t mask;
        uint32_t category;
        bool inFile;
        bool inRing;
        // Holds the padding up to the common blank added below: "In:  " plus " event 7" gives
        // three blanks after the colon, "Note: " gives two.
        const char* prefix;
    };
    const Case cases[] = {
        // Errors and notes always reach both.
        {0, kEventError, true, true, "Error: "},
        {0, kEventNote, true, true, "Note: "},
        // Server input and output always reach the file, the ring only by mask.
        {0, kEventServerInput, true, false, "In:  "},
        {0, kEventServerOutput, true, false, "Out: "},
        {kAll & ~kEventServerInput, kEventServerInput, true, false, "In:  "},
        {kEventServerInput, kEventServerInput, true, true, "In:  "},
        {kEventServerOutput, kEventServerOutput, true, true, "Out: "},
        // Every other category needs its mask bit for both.
        {0, kEventDuplicate, false, false, "Dup: "},
        {kEventDuplicate, kEventDuplicate, true, true, "Dup: "},
        {kEventDuplicate, kEventNntp, false, false, "NNTP: "},
        {kAll, kEventNntp, true, true, "NNTP: "},
        {kAll, kEventParts, true, true, "Parts: "},
        {kAll, kEventMessage, true, true, "Message: "},
        {kAll, kEventNewsgroup, true, true, "Newsgroup: "},
        {kAll, kEventDialUp, true, true, "Dial: "},
        {kAll, kEventBlockedSender, true, true, "Block: "},
        {kAll, kEventSound, true, true, "Sound: "},
        {kAll, kEventSession, true, true, "Session: "},
        {kAll, kEventEmail, true, true, "Email: "},
        {kEventNzbRequest, kEventNzbRequest, true, true, "NZB file: "},
        {kAll & ~kEventNzbRequest, kEventNzbRequest, false, false, "NZB file: "},
        // Several bits: the first in the fixed order names the line; a note bit never does.
        {kAll, kEventNote | kEventNntp, true, true, "NNTP: "},
        {kAll, kEventSession | kEventDuplicate, true, true, "Dup: "},
        {kAll, kEventServerOutput | kEventError, true, true, "Error: "},
        // A bit without a prefix of its own is written as a note.
        {kAll, 0x100, true, true, "Note: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << std::hex << c.mask << " category " << c.category);
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        // Needed in each round because the CloseEventFile of the previous round turned the switch
        // off.
        const std::string path = StartEventFile();
        m_log->SetMask(c.mask);
        LogEvent(m_log.get(), c.category, "event %d", 7);
        CloseEventFile();

        const std::vector<std::string> lines = ReadLines(path);
        ASSERT_GE(lines.size(), 2u);
        const std::string expected = std::string("14:03:11  ") + c.prefix + " event 7";
        // A file with the event has three lines: opening, event, closing. With the event kept out
        // there are two, and the comparison is false without reading a wrong line as the event.
        EXPECT_EQ(lines.size() == 3 && lines[1] == expected, c.inFile);
        EXPECT_EQ(lines.size(), c.inFile ? 3u : 2u);
        const std::vector<std::string> ring = Ring();
        EXPECT_EQ(ring.size(), c.inRing ? 1u : 0u);
        if (c.inRing && !ring.empty()) {
            EXPECT_EQ(ring[0], expected);
        }
        // The total counts events that entered the ring, so an event written just to the file
        // leaves it at 0.
        EXPECT_EQ(m_log->GetTotalCount(), c.inRing ? 1u : 0u);
    }
}

// Writes one event more than the ring holds, so event 1 is overwritten and events 2 to 26 remain.
TEST_F(EventLog, RingKeepsTheLast25)
{
    SetEventLoggingEnabled(true);
    for (int i = 1; i <= 26; ++i)
        LogEvent(m_log.get(), i % 5 == 0 ? kEventError : kEventNote, "event %d", i);

    const std::vector<std::string> ring = Ring();
    ASSERT_EQ(ring.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        // Index 0 gives event 26 and index 24 gives event 2. The error mark must move along with
        // its text when entries are overwritten, hence the check on multiples of five.
        const int event = 26 - i;
        EXPECT_EQ(ring[i], std::string("14:03:11  ") + (event % 5 == 0 ? "Error: " : "Note: ") + " event " +
                               std::to_string(event));
        char text[kEventRingTextSize];
        bool error = false;
        m_log->GetEvent(i, text, sizeof(text), &error);
        EXPECT_EQ(error, event % 5 == 0) << event;
    }
    EXPECT_EQ(m_log->GetTotalCount(), 26u);
    // The new count covers all events since the last call, including the one already overwritten,
    // and taking it sets it back to zero.
    EXPECT_EQ(m_log->TakeNewCount(), 26);
    EXPECT_EQ(m_log->TakeNewCount(), 0);

    // Outside the ring, and cut to the caller's size.
    char text[kEventRingTextSize] = "x";
    bool error = true;
    // Valid indexes run from 0 to 24. Outside them the text is emptied and the error flag cleared,
    // so a caller never sees what its buffer held before.
    m_log->GetEvent(25, text, sizeof(text), &error);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(error);
    m_log->GetEvent(-1, text, sizeof(text), &error);
    EXPECT_STREQ(text, "");
    // The size includes the terminator: 9 bytes leave room for the 8 characters of the stamp.
    m_log->GetEvent(0, text, 9, &error);
    EXPECT_STREQ(text, "14:03:11");
}

// With logging and the switch both off, LogEvent has to leave before the step that closes a file
// whose switch is off. SwitchOffClosesTheFileAtTheNextEvent is the same situation with logging on,
// where the file does get closed.
TEST_F(EventLog, LoggingOffChangesNothing)
{
    // An open file whose switch was turned off stays as it is while logging is off.
    const std::string path = StartEventFile();
    SetEventFileSwitch(false);
    const std::string before = ReadText(path);
    for (uint32_t category : {kEventError, kEventNote, kEventServerInput, kEventNntp})
        LogEvent(m_log.get(), category, "not logged");
    EXPECT_EQ(m_log->GetTotalCount(), 0u);
    EXPECT_EQ(m_log->TakeNewCount(), 0);
    EXPECT_TRUE(Ring().empty());
    EXPECT_TRUE(IsEventFileOpen());
    EXPECT_EQ(ReadText(path), before);
}

TEST_F(EventLog, OutsideTextIsLoggedVerbatim)
{
    const std::string path = StartEventFile();
    // Holds sequences that mean something to a formatter. Passed as an argument to "%s" they come
    // out unchanged, "%%" included; as the format itself they would be interpreted.
    const char* subject = "100%n done %s%s%x %%";
    LogEvent(m_log.get(), kEventMessage, "%s", subject);
    CloseEventFile();
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string("14:03:11  Message:  ") + subject);
    // The ring can equal the file line here because the text has no tab and is shorter than a ring
    // entry.
    EXPECT_EQ(Ring()[0], lines[1]);
}

TEST_F(EventLog, LongMessagesAreCutAtTheLineNotAtTheRing)
{
    const std::string path = StartEventFile();
    // 300 characters fit a file line but not a ring entry, while the 50,000 below fit neither.
    // That separates the two limits.
    const std::string medium(300, 'm');
    const std::string huge(50000, 'h');
    LogEvent(m_log.get(), kEventNote, "%s", medium.c_str());
    // The "|42" after the long text is a marker: finding '|' in the file would mean the end of the
    // event survived the cut.
    LogEvent(m_log.get(), kEventNote, "%s|%d", huge.c_str(), 42);
    CloseEventFile();

    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "14:03:11  Note:  " + medium);
    // The line holds at most 19,999 characters; the rest of the event is dropped.
    EXPECT_EQ(lines[2].size(), static_cast<size_t>(kEventLineSize - 1));
    EXPECT_EQ(lines[2].find('|'), std::string::npos);

    const std::vector<std::string> ring = Ring();
    ASSERT_EQ(ring.size(), 2u);
    // A ring entry keeps 119 characters, stamp and prefix included. Entry 0 is the long event and
    // entry 1 the medium one, which must match the start of its file line.
    EXPECT_EQ(ring[0].size(), 119u);
    EXPECT_EQ(ring[1], lines[1].substr(0, 119));
}

TEST_F(EventLog, SwitchOffClosesTheFileAtTheNextEvent)
{
    SetEventLoggingEnabled(true);
    const std::string path = StartEventFile();
    LogEvent(m_log.get(), kEventNote, "written");
    // Clearing the switch does not touch the file; the next LogEvent notices it and closes the
    // file. That event goes to the ring but not to the file, so the file ends with three lines.
    SetEventFileSwitch(false);
    EXPECT_TRUE(IsEventFileOpen());
    LogEvent(m_log.get(), kEventNote, "closes the file");
    EXPECT_FALSE(IsEventFileOpen());
    LogEvent(m_log.get(), kEventNote, "after");

    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "14:03:11  Note:  written");
    EXPECT_EQ(lines[2], "-----  Event file closed   5-Jan-2009 14:03  -----");
    // The events still reach the ring, logging being on.
    EXPECT_EQ(Ring().size(), 3u);
}

TEST_F(EventLog, OpeningTheEventFile)
{
    // A file that cannot be created turns the switch off.
    SetEventFileSwitch(true);
    // The folder "missing" does not exist and is not created by the call, so the opening fails.
    EXPECT_FALSE(OpenEventFile(Path("missing/Event.log").c_str()));
    EXPECT_FALSE(IsEventFileSwitchOn());
    EXPECT_FALSE(IsEventFileOpen());
    EXPECT_FALSE(OpenEventFile(""));

    // Each opening truncates; a second opening while one runs changes nothing.
    const std::string path = Path("Event.log");
    {
        // The inner block closes this stream before OpenEventFile runs, so the old contents are
        // really on disk when the file is truncated.
        std::ofstream old(path);
        old << "old contents\n";
    }
    // The failed opening above left the switch off and this one still succeeds, so opening does
    // not depend on the switch.
    ASSERT_TRUE(OpenEventFile(path.c_str()));
    // Returns true because a file is running, although it is not the one asked for. The check
    // below shows that the other path was not created.
    EXPECT_TRUE(OpenEventFile(Path("other.log").c_str()));
    EXPECT_FALSE(std::filesystem::exists(Path("other.log")));
    CloseEventFile();
    CloseEventFile();  // nothing open: nothing written
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("-----  Event file opened", 0), 0u);
    EXPECT_EQ(lines[1].rfind("-----  Event file closed", 0), 0u);

    // The destructor of the log closes a running file.
    SetEventFileSwitch(true);
    ASSERT_TRUE(OpenEventFile(path.c_str()));
    m_log.reset();
    EXPECT_FALSE(IsEventFileOpen());
    // Two lines show that the destructor wrote the closing line as well as closing the file, and
    // that the earlier contents were truncated.
    EXPECT_EQ(ReadLines(path).size(), 2u);
}

TEST_F(EventLog, DefaultEventFilePath)
{
    char path[kEventFilePathSize];
    ASSERT_TRUE(GetEventFilePath(path, sizeof(path)));
    EXPECT_EQ(std::string(path), m_folder + "/Event.log");

    // A path that does not fit is refused rather than cut into another file's name.
    char small[12];
    EXPECT_FALSE(GetEventFilePath(small, sizeof(small)));
    EXPECT_STREQ(small, "");
    SetDataFolder("");
    EXPECT_FALSE(GetEventFilePath(path, sizeof(path)));

    SetEventFileName("/tmp/chosen.log");
    // The chosen name is kept apart from the default path and can be read back when no default
    // path is available.
    GetEventFileName(path, sizeof(path));
    EXPECT_STREQ(path, "/tmp/chosen.log");
}

TEST_F(EventLog, MissingLogsAndEmptyRingsAreIgnored)
{
    SetEventLoggingEnabled(true);
    LogEvent(nullptr, kEventError, "no log %d", 1);
    // A ring without entries has no slot to write to, so LogEvent must return before it computes
    // one, and the total stays 0.
    evlclass empty(0);
    LogEvent(&empty, kEventError, "no entries");
    EXPECT_EQ(empty.GetTotalCount(), 0u);
    char text[8] = "x";
    // The error pointer may be null for callers that need just the text.
    empty.GetEvent(0, text, sizeof(text), nullptr);
    EXPECT_STREQ(text, "");
    // The program's pointer is what call sites pass; null before start-up.
    g_EventLog.store(nullptr);
    LogEvent(g_EventLog, kEventError, "before start-up");
}

TEST_F(EventLog, WritersWaitForTheBusyMark)
{
    SetEventLoggingEnabled(true);
    // The test thread holds the mark, so the writer's LogEvent has to wait inside the call.
    ASSERT_TRUE(m_log->Lock());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        LogEvent(m_log.get(), kEventNote, "waited");
        done = true;
    });
    // Gives the writer time to reach its wait. If the thread starts late the checks below still
    // hold, so a slow machine cannot make them fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(m_log->GetTotalCount(), 0u);
    // Taken before Unlock so that the measured time covers the whole wake-up of the writer.
    const auto released = std::chrono::steady_clock::now();
    m_log->Unlock();
    writer.join();
    // Woken by the release, not by the next poll.
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(400));
    EXPECT_EQ(m_log->GetTotalCount(), 1u);
}

TEST_F(EventLog, TryLockTakesOnlyAFreeMark)
{
    ASSERT_TRUE(m_log->TryLock());
    // The mark does not count its holder: a second attempt fails even on the thread that has it.
    EXPECT_FALSE(m_log->TryLock());
    m_log->Unlock();
    ASSERT_TRUE(m_log->Lock());
    EXPECT_FALSE(m_log->TryLock());
    m_log->Unlock();
    EXPECT_TRUE(m_log->TryLock());
    m_log->Unlock();
}

TEST_F(EventLog, StoppingEndsWaitsAndLogging)
{
    SetEventLoggingEnabled(true);
    ASSERT_TRUE(m_log->Lock());
    // Starts as true, so false afterwards can come only from Lock giving up.
    std::atomic<bool> locked{true};
    std::thread viewer([&] { locked = m_log->Lock(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The mark is still held here, so the viewer can return only because its wait checks this
    // flag.
    g_Stopping = true;
    viewer.join();  // within one bounded wait
    EXPECT_FALSE(locked.load());
    // The test thread holds the mark itself, so this call would wait for ever if stopping did not
    // end it. The event is dropped.
    LogEvent(m_log.get(), kEventError, "while stopping");
    // The flag is shared by the whole program; left on, it would keep later tests from logging.
    g_Stopping = false;
    m_log->Unlock();
    EXPECT_EQ(m_log->GetTotalCount(), 0u);
}

TEST_F(EventLog, ConcurrentWritersLoseNoEvent)
{
    const std::string path = StartEventFile();
    constexpr int kThreads = 8;
    constexpr int kEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i)
                LogEvent(m_log.get(), kEventSession, "(%d) line %d", t, i);
        });
    // Reads the ring while the writers fill it. GetEvent is called under the mark so that an entry
    // is not copied half written; TakeNewCount is called without it.
    std::thread viewer([this] {
        for (int i = 0; i < 200; ++i) {
            if (m_log->Lock()) {
                char text[kEventRingTextSize];
                m_log->GetEvent(i % 25, text, sizeof(text), nullptr);
                m_log->Unlock();
            }
            m_log->TakeNewCount();
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    viewer.join();
    // Comes after all joins, since closing turns the switch off and later events would be lost.
    CloseEventFile();

    const std::vector<std::string> lines = ReadLines(path);
    // 8 writers with 250 events each give 2,000 lines, plus the opening and closing lines.
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach + 2));
    EXPECT_EQ(m_log->GetTotalCount(), static_cast<uint64_t>(kThreads * kEach));
    // Every line arrived whole, and each writer's lines in its own order.
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "14:03:11  Session:  (%d) line %d", &t, &n), 2) << lines[i];
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Lines of different writers may mix in any order, so each writer has its own expected
        // number. A lost, repeated or swapped line breaks the sequence.
        EXPECT_EQ(n, next[t]++);
    }
}

}  // namespace
