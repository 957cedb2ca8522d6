// Header download without a server: the range arithmetic, the screen, the
// end texts, and the header thread storing queued lines into a real base.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Dates.h"
#include "core/TaskStatus.h"
#include "download/HeaderDownload.h"
#include "download/Oig.h"
#include "interest/BlockDb.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "storage/MsgBase.h"
#include "transfer/MhdLine.h"

namespace {

// ---- Range arithmetic --------------------------------------------------------------------

struct RangeCase
{
    const char* name;
    // The first group goes into the context and the group record: low, high and estimate are the
    // server's article range and count, and groupLast is the last article already handled, 0 for a
    // group never fetched.
    int64_t low, high, estimate, groupLast;
    int wanted, batch;
    bool newest;
    int result;
    // from and to are compared only when result is 1. expected is compared in every row, so a row
    // without a range must still say 0.
    int64_t from, to, expected;
};

TEST(HeaderRangeTest, ComputeRangeTable)
{
    // expected follows to minus from when the numbers are dense: last article 1000 with a batch of
    // 500 gives 1001 to 1501 and 500. When the estimate is far below the span, the range widens
    // instead: 100 articles spread over 1 to 1000 are asked for in one go, although the batch is
    // 500. Newest first counts back from the high end, 10000 - 200 = 9800, but never starts at or
    // below the last article, so 9950 moves the start to 9951 and leaves 49.
    const RangeCase cases[] = {
        {"continue after the last article", 900, 5000, 4101, 1000, 500, 500, false, 1, 1001, 1501, 500},
        {"newest first on an empty group", 1, 10000, 10000, 0, 200, 200, true, 1, 9800, 10000, 200},
        {"a small estimate lifts the batch", 1, 1000, 100, 0, 500, 500, false, 1, 1, 1000, 100},
        {"last article beyond the high end", 900, 5000, 4101, 6000, 500, 500, false, 0, 0, 0, 0},
        {"the low end wins over an old last", 3000, 5000, 2001, 10, 500, 500, false, 1, 3000, 3500, 500},
        {"the batch is cut at the high end", 1, 120, 120, 100, 500, 500, false, 1, 101, 120, 19},
        {"newest first after the last article", 1, 10000, 10000, 9950, 200, 200, true, 1, 9951, 10000, 49},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Oig, void (*)(Oig*)> context(new Oig, Oig::Destroy);
        context->low = c.low;
        context->high = c.high;
        context->count = c.estimate;
        // Starts at -1 so that the row with result 0 proves ComputeRange writes a zero itself and
        // does not just leave the variable alone.
        int64_t from = 0, to = 0, expected = -1;
        EXPECT_EQ(context->ComputeRange(c.wanted, c.batch, &from, &to, &expected, c.newest, c.groupLast), c.result);
        EXPECT_EQ(expected, c.expected);
        if (c.result == 1) {
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(to, c.to);
        }
    }
}

// ---- Groups with a base --------------------------------------------------------------------

std::string OverviewLine(int64_t article, const std::string& subject, const std::string& from = "Ann <ann@example.com>",
                         int lines = 10, const std::string& date = "Mon, 05 Jan 2009 14:03:11 +0000")
{
    // Eight tab-separated fields in overview order: number, subject, sender, date, message id,
    // empty references, bytes, lines. The byte count is always 50 per line, so the default of 10
    // lines gives 500 bytes; the size rows of the screen table depend on that ratio.
    return std::to_string(article) + "\t" + subject + "\t" + from + "\t" + date + "\t<" + std::to_string(article) +
           "@test.example>\t\t" + std::to_string(lines * 50) + "\t" + std::to_string(lines);
}

// Days from the zero point of GetUtcNow's clock to the Unix epoch. Multiplied by 86400 and
// subtracted, it turns that clock into a time_t.
constexpr double kEpochDay = 719527;

// Formats the moment exactly days * 86400 seconds before now as an overview date. gmtime_r keeps
// it in UTC, which the fixed +0000 suffix requires.
std::string DateDaysAgo(int days)
{
    // The program's clock, which the fixture may have fixed.
    const std::time_t when =
        static_cast<std::time_t>(GetUtcNow() - kEpochDay * 86400.0) - static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return text;
}

// Gives each test a real group with a folder and a context bound to its base, but leaves the
// header thread stopped. Tests start it themselves, so they can fill the queue, or destroy a
// context, before anything is consumed.
class HeaderProcessingTest : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before building on a half-made fixture.
        if (HasFatalFailure())
            return;
        auto group = std::make_unique<igclass>(0);
        group->InitNamed("alt.test.headers");
        ASSERT_TRUE(group->CreateFolder());
        // igInsert takes over the group; m_group is only a borrowed pointer from here on.
        m_group = igInsert(std::move(group));
        m_context = new Oig;
        ASSERT_EQ(m_context->SetGroup(m_group), 0);
        ASSERT_NE(m_context->base, nullptr);
        // The baseline is taken before any line is queued. A test that ends at the same count has
        // given every line back.
        m_inUse = MhdInUseCount();
    }
    void TearDown() override
    {
        // The thread goes first, so nothing is still storing lines while the context and its base
        // are taken down. The null check below covers a SetUp that returned before the context
        // existed.
        StopHeaderThread();
        if (m_context != nullptr)
            Oig::Destroy(m_context);
        m_context = nullptr;
        BlockDb::Close();
        IgFixture::TearDown();
    }

    // Queues one line for each article from first to last, both included, in rising order. Without
    // a context argument the lines belong to m_context.
    void Queue(int64_t first, int64_t last, Oig* context = nullptr)
    {
        context = context != nullptr ? context : m_context;
        for (int64_t n = first; n <= last; ++n) {
            MhdLine* line = MhdGet();
            const std::string text = OverviewLine(n, "message " + std::to_string(n));
            line->SetLine(text.c_str(), text.size());
            // The line carries the context's id, not a pointer. Counting, dropping and finding the
            // owner all go by this id, which is what lets a line outlive its context. It must be
            // set before the line is queued, since a running thread may take it at once.
            line->word1 = context->GetId();
            QueueProcessHeader(line);
        }
    }
    // The marker queues behind the lines already waiting and counts as one entry itself. rangeEnd
    // is the end of the range asked for, which may lie beyond the last line that arrived.
    void End(int64_t rangeEnd, Oig* context = nullptr)
    {
        auto end = std::make_unique<HeaderBatchEnd>();
        end->rangeEnd = rangeEnd;
        QueueEndMarker((context != nullptr ? context : m_context)->GetId(), std::move(end));
    }
    // Checks the condition before the first sleep, then every 5 ms, and gives up with false after
    // 30 seconds, so a stuck thread fails the test instead of hanging it.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Tests read records and counters straight after this returns, so they rely on an entry being
    // counted until the thread has finished with it, not merely taken it off the queue.
    bool Drained(uint32_t id)
    {
        return WaitFor([id] { return CountQueuedHeaders(id) == 0; });
    }
    std::string StatusText() const
    {
        char text[kTaskTextSize];
        m_context->GetStatus()->GetText(text, sizeof text);
        return text;
    }
    // Reads through the context's base pointer, so a test that clears the pointer must restore it
    // before calling this.
    int Records() { return m_context->base->CountRecords(); }

    igclass* m_group = nullptr;
    Oig* m_context = nullptr;
    int m_inUse = 0;
};

// ---- The screen ----------------------------------------------------------------------------

struct ScreenCase
{
    const char* name;
    // Applied to a fresh group before the line is screened; it sets only what the row is about and
    // leaves the rest at its defaults.
    std::function<void(igclass&)> setup;
    std::string line;
    bool accepted;
};

TEST_F(HeaderProcessingTest, ScreenHeaderTable)
{
    ASSERT_TRUE(BlockDb::Create());
    BlockDb::AddSender("@spam.example", false);
    const auto none = [](igclass&) {};
    const auto filters = [](int scope, const char* include, const char* exclude) {
        // Captures by value, because the returned function runs after filters has ended. The
        // captured pointers stay valid since the rows pass string literals.
        return [=](igclass& g) {
            g.scope = scope;
            g.syntax = 0;
            g.includeText = include;
            g.excludeText = exclude;
            // Comes after the scope, syntax and both texts are set, as it builds the filters from
            // them.
            g.CompileFilters();
        };
    };
    // A 0 on either side means no limit there: rows with a maximum of 0 still accept large
    // messages.
    const auto sized = [](int32_t minimum, int32_t maximum) {
        return [=](igclass& g) {
            g.minimumSize = minimum;
            g.maximumSize = maximum;
        };
    };
    const auto choice = [](int attachments, int required) {
        return [=](igclass& g) {
            g.attachmentChoice = attachments;
            g.fileNameRequired = required;
        };
    };
    // The rows use 11 and 9 days against this limit of 10. A full day on either side keeps the
    // time that passes while the test runs from changing the outcome.
    const auto ageLimit = [](igclass& g) {
        g.expiryOn = 1;
        g.expiryDays = 10;
    };
    const auto onlyJpg = [](igclass& g) {
        g.fileTypeRule = 0;
        std::snprintf(g.extensionList, sizeof g.extensionList, "jpg");
    };
    // The size rows turn on the 50 bytes per line of OverviewLine. 100 plain lines make 5,000
    // bytes and fall below 100,000. The yEnc row has 1,000 lines, only 50,000 by its byte field,
    // yet passes because 1,000 * 130 is 130,000. The RAR, PAR, split and (1/5) rows hold just 500
    // bytes and pass because the minimum is not applied to them. For the maximum, 50,000 bytes
    // fail against 10,000 and pass against 100,000.
    const ScreenCase cases[] = {
        {"a plain message", none, OverviewLine(1, "hello"), true},
        {"older than the age limit", ageLimit, OverviewLine(1, "hello", "a@b.example", 10, DateDaysAgo(11)), false},
        {"younger than the age limit", ageLimit, OverviewLine(1, "hello", "a@b.example", 10, DateDaysAgo(9)), true},
        {"subject include matches", filters(1, "holiday", ""), OverviewLine(1, "holiday pictures"), true},
        {"subject include misses", filters(1, "holiday", ""), OverviewLine(1, "work pictures"), false},
        {"sender scope reads the sender", filters(2, "ann", ""), OverviewLine(1, "work pictures"), true},
        {"sender scope ignores the subject", filters(2, "holiday", ""), OverviewLine(1, "holiday"), false},
        {"exclude matches", filters(1, "", "spoiler"), OverviewLine(1, "a spoiler here"), false},
        {"exclude on the sender in scope 3", filters(3, "", "ann"), OverviewLine(1, "anything"), false},
        {"message scope skips the include", filters(0, "holiday", ""), OverviewLine(1, "work"), true},
        {"a file when only messages without files", choice(1, 0), OverviewLine(1, "\"pic.jpg\" yEnc (1/1)"), false},
        {"no file name when one is required", choice(2, 1), OverviewLine(1, "just talk"), false},
        {"no file name, none required", choice(2, 0), OverviewLine(1, "just talk"), true},
        {"a file with files taken", choice(2, 1), OverviewLine(1, "\"pic.jpg\" yEnc (1/1)"), true},
        {"a wanted file type", onlyJpg, OverviewLine(1, "\"pic.jpg\" yEnc (1/1)"), true},
        {"an unwanted file type", onlyJpg, OverviewLine(1, "\"clip.avi\" yEnc (1/1)"), false},
        {"a blocked sender", none, OverviewLine(1, "hello", "Spammer <x@spam.example>"), false},
        {"below the minimum size", sized(100000, 0), OverviewLine(1, "hello", "a@b.example", 100), false},
        {"yEnc lines count 130 bytes", sized(100000, 0), OverviewLine(1, "\"a.bin\" yEnc (1/1)", "a@b.example", 1000),
         true},
        {"a small RAR volume", sized(100000, 0), OverviewLine(1, "\"set.part01.rar\" (1/1)", "a@b.example", 10), true},
        {"a small PAR file", sized(100000, 0), OverviewLine(1, "\"set.par2\" (1/1)", "a@b.example", 10), true},
        {"a small split section", sized(100000, 0), OverviewLine(1, "\"movie.avi.001\" (1/1)", "a@b.example", 10),
         true},
        {"a part of many is not held to the minimum", sized(100000, 0),
         OverviewLine(1, "\"a.bin\" (1/5)", "a@b.example", 10), true},
        {"above the maximum size", sized(0, 10000), OverviewLine(1, "hello", "a@b.example", 1000), false},
        {"within the maximum size", sized(0, 100000), OverviewLine(1, "hello", "a@b.example", 1000), true},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new group for each row, so no filter or limit carries over to the next one.
        igclass group(0);
        group.InitNamed("screen");
        c.setup(group);
        std::unique_ptr<Oig, void (*)(Oig*)> context(new Oig, Oig::Destroy);
        // Set directly instead of through SetGroup, since the screen needs the group's settings
        // but no folder or base.
        context->group = &group;
        EXPECT_EQ(context->ScreenHeader(c.line.c_str(), 0, 1), c.accepted);
        // The group is a local that the context only borrowed, so the pointer is cleared before
        // Oig::Destroy runs at the end of the row.
        context->group = nullptr;
    }
}

// ---- End texts ----------------------------------------------------------------------------

TEST_F(HeaderProcessingTest, FinishHeadersEndTextTable)
{
    struct Case
    {
        int stored, excluded;
        std::string text;
    };
    // Excluded headers are mentioned only when something was stored too: 0 stored with 4 excluded
    // reads the same as an empty fetch.
    const Case cases[] = {
        {12, 3, "Got 12 headers.  3 headers were excluded."},
        {5, 0, "Finished getting 5 message headers for alt.test.headers"},
        {0, 0, "No new articles have been posted since last scan"},
        {0, 4, "No new articles have been posted since last scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // All rows share one context and FinishHeaders changes these values, so each row sets
        // every one of them again.
        m_context->headerRequestPending = 1;
        m_context->headerWanted = 20;
        m_context->headersStored = c.stored;
        m_context->headersExcluded = c.excluded;
        m_context->headersSeen = c.stored + c.excluded;
        m_context->FinishHeaders();
        EXPECT_EQ(StatusText(), c.text);
        EXPECT_EQ(m_context->GetStatus()->GetState(), kTaskCompleted);
        EXPECT_EQ(m_context->headerRequestPending.load(), 0);
        // Excluded headers use up the request as stored ones do: the first row leaves 20 - 12 - 3
        // = 5.
        EXPECT_EQ(m_context->headerWanted.load(), 20 - c.stored - c.excluded);
    }
}

// ---- The header thread ----------------------------------------------------------------------

// Queued lines become records; the end marker moves the group's last article
// to the range's end and reports the count.
TEST_F(HeaderProcessingTest, TheThreadStoresLinesAndEndsTheBatch)
{
    StartHeaderThread();
    Queue(101, 125);
    End(130);
    ASSERT_TRUE(Drained(m_context->GetId()));
    EXPECT_EQ(Records(), 25);
    EXPECT_EQ(m_context->headersStored.load(), 25);
    // 130 and not 125: the server had nothing from 126 to 130, so those numbers count as handled
    // and are not asked for again.
    EXPECT_EQ(m_group->lastArticle, 130);
    EXPECT_EQ(StatusText(), "Finished getting 25 message headers for alt.test.headers");
    EXPECT_EQ(MhdInUseCount(), m_inUse);

    // The stored records carry the overview's fields.
    MsgBase* base = m_context->base;
    ASSERT_TRUE(base->MbLock("test"));
    int32_t address = 0;
    // Puts the read position at the start, so the first ReadNext returns the record stored first,
    // article 101.
    base->Rewind();
    ASSERT_TRUE(base->ReadNext(&address));
    char subject[kMbSubjectSize];
    base->GetSubject(subject);
    EXPECT_STREQ(subject, "message 101");
    EXPECT_EQ(base->GetArticleNumber(), 101);
    EXPECT_EQ(base->GetFlags() & 3u, 3u);
    base->MbUnlock();
}

// Lines removed before they were stored keep the group's last article below
// them: the next fetch asks for them again.
TEST_F(HeaderProcessingTest, DroppedLinesAreNeverMarkedHandled)
{
    StartHeaderThread();
    Queue(1, 10);
    // No end marker has been queued yet, so this waits for the ten lines alone; the batch is still
    // open.
    ASSERT_TRUE(Drained(m_context->GetId()));
    // With the thread stopped, 11 to 20 are certain to be still waiting when they are dropped.
    ASSERT_TRUE(StopHeaderThread());
    Queue(11, 20);
    DropQueuedHeaders(m_context->GetId());
    EXPECT_EQ(CountQueuedHeaders(m_context->GetId()), 0);
    // The marker still names 20 as the range's end, so only the memory of the dropped lines can
    // hold the last article at 10.
    End(20);
    StartHeaderThread();
    ASSERT_TRUE(Drained(m_context->GetId()));
    EXPECT_EQ(Records(), 10);
    EXPECT_EQ(m_group->lastArticle, 10) << "not the range end 20: 11..20 were never stored";
    EXPECT_EQ(MhdInUseCount(), m_inUse);
}

// A line that cannot be stored ends the batch with an error; nothing after it
// is stored and the last article stays before it.
TEST_F(HeaderProcessingTest, AFailedStoreEndsTheBatchWithItsError)
{
    MsgBase* base = m_context->base;
    // Cleared before the thread starts, so the very first line already fails to store. The saved
    // pointer goes back only after the queue has drained, when the thread no longer needs it.
    m_context->base = nullptr;  // no base to store into
    StartHeaderThread();
    Queue(1, 5);
    End(5);
    ASSERT_TRUE(Drained(m_context->GetId()));
    m_context->base = base;
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(m_context->headersStored.load(), 0);
    // Article 1 is the one that failed, so the last article keeps its starting value although the
    // marker says 5.
    EXPECT_EQ(m_group->lastArticle, 0);
    EXPECT_EQ(m_context->GetStatus()->GetState(), kTaskError);
    EXPECT_FALSE(HeaderBatchFailed(m_context->GetId())) << "the next batch starts clean";
    EXPECT_EQ(MhdInUseCount(), m_inUse);
}

// A context destroyed while its lines wait: the thread lets them go without
// reaching the context (run under ASan this reads no freed memory).
TEST_F(HeaderProcessingTest, LinesOfADestroyedContextAreLetGo)
{
    Oig* other = new Oig;
    ASSERT_EQ(other->SetGroup(m_group), 0);
    // Read now because the context is gone by the time the queue is counted and drained.
    const uint32_t id = other->GetId();
    Queue(1, 50, other);
    End(50, other);
    // 50 lines and the end marker. The thread has not been started, so all of them are still
    // waiting when the context is destroyed.
    EXPECT_EQ(CountQueuedHeaders(id), 51);
    Oig::Destroy(other);
    StartHeaderThread();
    ASSERT_TRUE(Drained(id));
    EXPECT_EQ(Records(), 0);
    // The marker is let go like the lines; had it been carried out, this would be 50.
    EXPECT_EQ(m_group->lastArticle, 0);
    EXPECT_EQ(MhdInUseCount(), m_inUse);
}

// The stop wakes the idle thread and joins it.
TEST_F(HeaderProcessingTest, StopJoinsAnIdleThread)
{
    StartHeaderThread();
    EXPECT_TRUE(IsHeaderThreadRunning());
    EXPECT_TRUE(StopHeaderThread(10000));
    EXPECT_FALSE(IsHeaderThreadRunning());
    // A second start after a completed stop must serve the queue again, so stopping may not leave
    // a state behind that ends the new thread at once.
    StartHeaderThread();
    Queue(1, 3);
    End(3);
    EXPECT_TRUE(Drained(m_context->GetId())) << "a restarted thread works";
}

}  // namespace
