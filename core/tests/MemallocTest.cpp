// The tracking switch is settled by the first allocator call of a process, and
// in a test executable that call happens in whichever test runs first. So every
// test that depends on the switch runs its checks in a fresh process: a
// "threadsafe" death test re-executes this binary for the one test, sets
// "TrackMemory" before anything allocates, runs the checks and exits 0 when
// they all held (failures are printed on stderr, which the parent shows).
// A reset of the switch inside one process would be unsound: blocks already
// handed out would be freed with the wrong layout.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/ConfigAccessors.h"
#include "core/NumberFormat.h"
#include "core/Registry.h"
#include "core/memalloc.h"
#include "platform/ErrorBox.h"

namespace {

// Tells parent from child: SetUp sets it in the process that makes the folder, and a re-executed
// child that finds it uses the same folder and leaves the cleanup to the parent.
constexpr const char* kFolderVariable = "VANTLE_MEMALLOC_TEST_FOLDER";

// Collects failed checks of a child process.
class ChildChecks
{
public:
    // Records a failure and carries on, so one child run shows all failed checks. The attribute
    // counts the implicit this as argument 1, which makes format argument 3 and the first value
    // argument 4.
    void Expect(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        if (ok)
            return;
        // vsnprintf cuts a message to 511 characters. The line feed added below makes m_failures
        // non-empty even for an empty message, so a failed check can't get lost.
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_failures += text;
        m_failures += '\n';
    }
    // Turns the collected failures into the exit code the parent compares with 0. The flush comes
    // first because _Exit need not write out stdio buffers.
    [[noreturn]] void Exit()
    {
        std::fputs(m_failures.c_str(), stderr);
        std::fflush(stderr);
        // _Exit: no static destructors or leak checks in the child.
        std::_Exit(m_failures.empty() ? 0 : 1);
    }

private:
    // One line per failed check; empty means that the child passed.
    std::string m_failures;
};

// Stands in for the error box: count tells how many boxes were shown, title and text hold the
// latest one.
struct RecordingBox : ErrorBoxHandler
{
    int count = 0;
    // Copies, so that tests can compare the texts after the call that showed the box has returned.
    std::string title, text;
    void ShowError(const char* t, const char* x) override
    {
        ++count;
        title = t;
        text = x;
    }
};

// Reads in binary mode, so a carriage return in the file stays visible to the checks. A file that
// can't be opened gives an empty string, which the out-of-memory test uses to see that no report
// was written.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at line feeds and keeps empty lines, but a line feed at the very end adds none:
// "a\n\nb\n" gives "a", "" and "b". A carriage return would stay at the end of its line and fail
// the comparison.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Asks the program for its version text, so the expected report lines follow a version change by
// themselves.
std::string Version()
{
    char text[64];
    FormatVersion(text);
    return text;
}

// Frees a list from SummariseAllocations record by record with std::free, not memfree, so the
// records never pass through the tracked allocator's release. An empty list is null and needs no
// special case.
void FreeSummary(AllocationSummary* list)
{
    while (list) {
        // Read before the free, since the link lies inside the record being released.
        AllocationSummary* next = list->next;
        std::free(list);
        list = next;
    }
}

// A temporary data folder shared by the parent and its death-test children:
// the parent makes it and names it in the environment, which children inherit.
class MemallocProcess : public ::testing::Test
{
protected:
    // Runs in the parent and again in each re-executed child. The parent finds no folder variable
    // and builds the surroundings; the child finds it set and takes over the folder, so both work
    // on the same registry file and report path.
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* folder = std::getenv(kFolderVariable)) {
            m_folder = folder;
            return;
        }
        // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds
        // the real folder name.
        std::string pattern = ::testing::TempDir() + "vantle-memalloc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // Set only once the folder exists: if mkdtemp fails, the assertion leaves SetUp and
        // TearDown removes nothing.
        m_owner = true;
        setenv(kFolderVariable, m_folder.c_str(), 1);
        // The tracking switch lives in the registry file: the children find
        // it under the temporary configuration folders named here.
        SaveVariable("XDG_CONFIG_HOME", m_folder + "/config");
        SaveVariable("XDG_CONFIG_DIRS", m_folder + "/machine");
    }
    void TearDown() override
    {
        if (!m_owner)
            return;
        std::filesystem::remove_all(m_folder);
        // Without this the next test in the same process would take itself for a child and work in
        // a folder that is already gone.
        unsetenv(kFolderVariable);
        // A variable that was not set before is removed again, not set to an empty text, so later
        // tests find the environment as it was.
        for (const auto& [name, value] : m_savedVariables)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }
    // Remembers the old value before overwriting it. It is copied into a string because the
    // pointer from getenv may not survive the setenv that follows.
    void SaveVariable(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        m_savedVariables.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Old values by name; nullopt means that the variable was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedVariables;
    // The out-of-memory test also looks here for the report the program writes by itself, after
    // its child has named m_folder as the data folder.
    std::string ReportPath() const { return m_folder + "/Memory.txt"; }

    // Runs checks in a fresh process whose tracking switch is track.
    void RunInFreshProcess(uint32_t track, const std::function<void(ChildChecks&)>& checks)
    {
        // Written before the child starts, so the switch is in place whenever
        // the child's first allocation reads it.
        ASSERT_EQ(WriteRegDword("TrackMemory", track), 1);
        // The child runs the test body from the top again and executes only its own death test, so
        // code ahead of this point runs there too. Should any of it settle the switch with another
        // value, the first check below reports it. The empty pattern accepts whatever is on
        // stderr; the exit code alone decides.
        EXPECT_EXIT(
            {
                ChildChecks child;
                child.Expect(IsMemoryTracked() == (track != 0),
                             "the tracking switch was settled before the test could set it");
                checks(child);
                child.Exit();
            },
            ::testing::ExitedWithCode(0), "");
    }

    // The same path in the parent and in its children.
    std::string m_folder;
    // True only in the process that made the folder and so has to remove it.
    bool m_owner = false;
};

using MemallocTracked = MemallocProcess;
using MemallocOutOfMemoryDeathTest = MemallocProcess;

// RecordRelease receives nothing but the block, so it leaves its findings in these globals for the
// test to read.
const void* g_released = nullptr;
// Four guard bytes and a fifth that stays zero, which lets strcmp and %s treat the copy as a
// string.
char g_releasedGuard[5] = {};

void RecordRelease(const void* block)
{
    g_released = block;
    // Copies the bytes now, while the block still exists; after memfree returns they may no longer
    // be read.
    std::memcpy(g_releasedGuard, static_cast<const char*>(block) - 4, 4);
}

// Takes one block at a time through its whole life: alignment, guards, header, summary, release.
// Each round frees its block, so the next one again expects to be alone in the summary and to end
// with 0 live bytes.
TEST_F(MemallocTracked, GuardsSurroundLiveBlocksAndAFreedBlockReadsX)
{
    RunInFreshProcess(1, [](ChildChecks& check) {
        // Size 0 puts the tail guard directly behind the head guard; 1 and 13 put it at an odd
        // address, which is why the guards are compared bytewise with memcmp.
        const size_t sizes[] = {0, 1, 13, 100, 4096, 200000};
        uint64_t lastSerial = 0;
        for (size_t size : sizes) {
            // The type has 14 characters, of which the header keeps 11: "fifteen_chars_" is
            // expected back as "fifteen_cha", here and in the summary.
            auto* data = static_cast<unsigned char*>(memalloc(size, "fifteen_chars_"));
            // Fills the data up to its last byte before the guards are checked, so a guard
            // overlapping the data would be overwritten and noticed.
            std::memset(data, 0x5A, size);
            check.Expect(reinterpret_cast<uintptr_t>(data) % 16 == 0, "size %zu: data not 16-byte aligned", size);
            check.Expect(std::memcmp(data - 4, "HHHH", 4) == 0, "size %zu: no HHHH before the data", size);
            check.Expect(std::memcmp(data + size, "TTTT", 4) == 0, "size %zu: no TTTT after the data", size);
            TrackedBlockInfo info;
            check.Expect(InspectTrackedBlock(data, &info), "size %zu: not inspectable", size);
            check.Expect(std::strcmp(info.type, "fifteen_cha") == 0, "size %zu: type kept as '%s'", size, info.type);
            // The header holds the requested size without guards or header, and flags is 0 because
            // nothing has marked the block.
            check.Expect(info.size == size && info.flags == 0, "size %zu: header size %llu flags %u", size,
                         static_cast<unsigned long long>(info.size), info.flags);
            // Serials must rise from block to block. With lastSerial starting at 0, the first one
            // has to be at least 1.
            check.Expect(info.serial > lastSerial, "size %zu: serial %llu not above %llu", size,
                         static_cast<unsigned long long>(info.serial), static_cast<unsigned long long>(lastSerial));
            lastSerial = info.serial;

            // True includes marked blocks as well. One record with count 1 also shows that no
            // other tracked block is alive in this child.
            AllocationSummary* summary = SummariseAllocations(true);
            check.Expect(summary && !summary->next && std::strcmp(summary->type, "fifteen_cha") == 0 &&
                             summary->bytes == size && summary->count == 1,
                         "size %zu: summary does not show the one block under its cut type", size);
            FreeSummary(summary);

            // The freed guard is read before the memory goes back to the heap.
            g_released = nullptr;
            // Cleared every round, otherwise the XXXX of the previous size could pass for this
            // one.
            std::memset(g_releasedGuard, 0, sizeof g_releasedGuard);
            SetMemReleaseObserver(RecordRelease);
            memfree(data);
            SetMemReleaseObserver(nullptr);
            // Compares the address only; the block itself is gone by now.
            check.Expect(g_released == data, "size %zu: release not observed", size);
            check.Expect(std::strcmp(g_releasedGuard, "XXXX") == 0, "size %zu: freed head guard reads '%s'", size,
                         g_releasedGuard);
            check.Expect(GetTrackedBytes() == 0, "size %zu: live bytes not back to 0", size);
        }
    });
}

// The child compares whole report lines, so column widths, separators and order are all fixed by
// this test. A change to the layout has to be made here too.
TEST_F(MemallocTracked, ReportListsLiveBlocksByTypeLargestFirst)
{
    std::string path = ReportPath();
    RunInFreshProcess(1, [&path](ChildChecks& check) {
        // The two fiobuf blocks merge into one row of 100 + 300 = 400 bytes, count 2. The mrb row
        // with 1,000 bytes comes first although its block was allocated second, because bytes
        // decide the order. The total is 1,400.
        void* small = memalloc(100, "fiobuf");
        void* large = memalloc(1000, "mrb");
        void* medium = memalloc(300, "fiobuf");
        check.Expect(WriteMemoryReport(path.c_str(), nullptr), "report not written");
        std::vector<std::string> lines = Lines(ReadFile(path));
        // The first entry is only a placeholder: that line carries the creation time, so it is
        // checked by its start and end and the loop begins at index 1.
        std::vector<std::string> expected = {
            "",
            "",
            "Vantle version " + Version(),
            "",
            "Total allocated memory = 1,400",
            "",
            " Memory type    Allocation    Count",
            "-------------  ------------  -------",
            "          mrb         1,000        1",
            "       fiobuf           400        2",
        };
        check.Expect(lines.size() == expected.size(), "report has %zu lines, not %zu", lines.size(), expected.size());
        const std::string head = " --  Report created ";
        // The length is tested before the last four characters are taken, so a short line can't
        // make size() - 4 wrap around, and the head and the closing dashes can't overlap.
        check.Expect(!lines.empty() && lines[0].compare(0, head.size(), head) == 0 &&
                         lines[0].size() > head.size() + 4 && lines[0].compare(lines[0].size() - 4, 4, "  --") == 0,
                     "first line reads '%s'", lines.empty() ? "" : lines[0].c_str());
        for (size_t i = 1; i < expected.size() && i < lines.size(); ++i)
            check.Expect(lines[i] == expected[i], "line %zu reads '%s', not '%s'", i, lines[i].c_str(),
                         expected[i].c_str());

        // A given text stands in for the total, without its carriage returns.
        memfree(small);
        // Only medium is left now, so the table of the second report has a single row of 300
        // bytes.
        memfree(large);
        check.Expect(WriteMemoryReport(path.c_str(), "first\r\nsecond"), "report with text not written");
        lines = Lines(ReadFile(path));
        // What follows the four heading lines (creation time, empty, version, empty), hence the
        // offset of 4 and 4 + 6 = 10 lines in all.
        std::vector<std::string> tail = {"first",
                                         "second",
                                         "",
                                         " Memory type    Allocation    Count",
                                         "-------------  ------------  -------",
                                         "       fiobuf           300        1"};
        check.Expect(lines.size() == 4 + tail.size(), "text report has %zu lines", lines.size());
        for (size_t i = 0; i < tail.size() && 4 + i < lines.size(); ++i)
            check.Expect(lines[4 + i] == tail[i], "text report line %zu reads '%s', not '%s'", 4 + i,
                         lines[4 + i].c_str(), tail[i].c_str());
        memfree(medium);

        // The folder is missing, so the file can't be created and the call has to answer false.
        check.Expect(!WriteMemoryReport("/nonexistent-folder/Memory.txt", nullptr),
                     "a report that cannot be created was reported as written");
    });
}

// Marking draws a line between older and newer blocks: a summary without marked blocks then shows
// just what was allocated since.
TEST_F(MemallocTracked, MarkAllAllocationsLeavesOnlyNewBlocksInTheUnmarkedSummary)
{
    RunInFreshProcess(1, [](ChildChecks& check) {
        // Two types, so the full summary has two records, and only their sum can be compared: 10 +
        // 20 + 30 = 60 bytes.
        void* older[3] = {memalloc(10, "old"), memalloc(20, "old"), memalloc(30, "older")};
        MarkAllAllocations();
        // With false the summary skips marked blocks. All three are marked, so the list is empty,
        // which is a null pointer.
        AllocationSummary* unmarked = SummariseAllocations(false);
        check.Expect(unmarked == nullptr, "unmarked summary not empty after marking");
        FreeSummary(unmarked);
        AllocationSummary* all = SummariseAllocations(true);
        uint64_t bytes = 0;
        for (AllocationSummary* record = all; record; record = record->next)
            bytes += record->bytes;
        check.Expect(bytes == 60, "summary with marked blocks sums %llu bytes", static_cast<unsigned long long>(bytes));
        FreeSummary(all);

        void* newer = memalloc(7, "new");
        TrackedBlockInfo info;
        // A marked block carries flags 1; one allocated after the marking starts at 0 again.
        check.Expect(InspectTrackedBlock(older[0], &info) && info.flags == 1, "an old block is not marked");
        check.Expect(InspectTrackedBlock(newer, &info) && info.flags == 0, "a new block is marked");
        unmarked = SummariseAllocations(false);
        check.Expect(unmarked && !unmarked->next && std::strcmp(unmarked->type, "new") == 0 && unmarked->bytes == 7 &&
                         unmarked->count == 1,
                     "unmarked summary does not show just the new block");
        FreeSummary(unmarked);
        memfree(newer);
        for (void* block : older)
            memfree(block);
    });
}

TEST_F(MemallocTracked, FreeingNullShowsTheErrorBoxOnlyWhenTracking)
{
    // Each value needs a child of its own, since a process can't change its switch once it is
    // settled.
    for (uint32_t track : {0u, 1u}) {
        SCOPED_TRACE(track);
        RunInFreshProcess(track, [track](ChildChecks& check) {
            RecordingBox box;
            InstallErrorBoxHandler(&box);
            memfree(nullptr);
            // The box lives on this stack, so it is taken out before it goes out of scope.
            InstallErrorBoxHandler(nullptr);
            if (track) {
                check.Expect(box.count == 1, "%d boxes shown", box.count);
                check.Expect(box.title == "Error", "title '%s'", box.title.c_str());
                check.Expect(box.text == "\nmemfree: Freeing null memory block\n", "text '%s'", box.text.c_str());
            } else {
                check.Expect(box.count == 0, "a box was shown with tracking off");
            }
        });
    }
}

// A small program settles tracking off before anything allocates: the switch
// in the registry is not read, blocks carry no header and freeing null is
// quiet. Once an allocation has settled it on, it stays on.
TEST_F(MemallocTracked, SettlingOffFirstOutranksTrackMemoryButNotAnEarlierAllocation)
{
    // The registry asks for tracking in both children, so a child without tracking can owe that
    // only to SettleMemoryTrackingOff. RunInFreshProcess would not do here: it begins by asking
    // IsMemoryTracked and expects the registry value.
    ASSERT_EQ(WriteRegDword("TrackMemory", 1), 1);
    EXPECT_EXIT(
        {
            ChildChecks check;
            check.Expect(SettleMemoryTrackingOff(), "settling off before any allocation failed");
            check.Expect(!IsMemoryTracked(), "tracking is on");
            void* block = memalloc(100, "small");
            TrackedBlockInfo info = {};
            check.Expect(!InspectTrackedBlock(block, &info), "the block carries a tracking header");
            memfree(block);
            RecordingBox box;
            InstallErrorBoxHandler(&box);
            memfree(nullptr);
            InstallErrorBoxHandler(nullptr);
            check.Expect(box.count == 0, "freeing null showed a box");
            check.Exit();
        },
        ::testing::ExitedWithCode(0), "");
    // The reverse order: memalloc comes first and settles tracking on from the registry. Settling
    // off must now be refused, because the live block has a header that memfree still relies on.
    EXPECT_EXIT(
        {
            ChildChecks check;
            void* block = memalloc(100, "first");
            check.Expect(!SettleMemoryTrackingOff(), "settling off after a tracked allocation claimed success");
            check.Expect(IsMemoryTracked(), "tracking went off under a live tracked block");
            TrackedBlockInfo info = {};
            check.Expect(InspectTrackedBlock(block, &info), "the first block lost its header");
            memfree(block);
            check.Exit();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MemallocTracked, CallocZeroesWithTrackingOnAndOff)
{
    for (uint32_t track : {0u, 1u}) {
        SCOPED_TRACE(track);
        RunInFreshProcess(track, [](ChildChecks& check) {
            // The sizes run from one byte to a large request, so that small reused blocks and big
            // ones are both covered.
            for (size_t size : {size_t{1}, size_t{64}, size_t{1000}, size_t{300000}}) {
                // Dirty the heap first, so that reused memory would show.
                void* dirty = memalloc(size, "dirty");
                std::memset(dirty, 0xAB, size);
                memfree(dirty);
                auto* block = static_cast<unsigned char*>(memcalloc(size, "zeroed"));
                size_t nonZero = 0;
                // Each comparison adds 0 or 1, so a failure tells how many bytes were not zero.
                for (size_t i = 0; i < size; ++i)
                    nonZero += block[i] != 0;
                check.Expect(nonZero == 0, "size %zu: %zu bytes not zero", size, nonZero);
                memfree(block);
            }
            check.Expect(memalloc(0, "empty") != nullptr, "a 0-byte request returned null");
        });
    }
}

// Four threads allocate and free while the main thread writes reports. Contents can't be compared
// during the churn, so the exact totals are checked after the join.
TEST_F(MemallocTracked, ReportsWhileOtherThreadsAllocateStayConsistent)
{
    std::string path = ReportPath();
    RunInFreshProcess(1, [&path](ChildChecks& check) {
        constexpr int kThreads = 4;
        constexpr int kRounds = 3000;
        std::vector<std::thread> threads;
        // One list per thread: each thread appends only to its own, so no lock is needed, and the
        // main thread reads them after the join.
        std::vector<void*> kept[kThreads];
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &kept] {
                for (int i = 0; i < kRounds; ++i) {
                    // Sizes run from 1 to 97 bytes. Every tenth block is kept, 300 per thread and
                    // 1,200 in all.
                    void* block = memalloc(static_cast<size_t>(i % 97 + 1), "churn");
                    if (i % 10 == 0)
                        kept[t].push_back(block);
                    else
                        memfree(block);
                }
            });
        for (int i = 0; i < 3; ++i)
            check.Expect(WriteMemoryReport(path.c_str(), nullptr), "report %d not written", i);
        for (std::thread& thread : threads)
            thread.join();
        uint64_t bytes = 0, count = 0;
        for (auto& list : kept)
            for (int i = 0; i < static_cast<int>(list.size()); ++i) {
                // Rebuilds the size from the position in the list: entry i was allocated in round
                // i * 10. Entry 10 comes from round 100, and 100 % 97 + 1 gives 4 bytes.
                bytes += static_cast<uint64_t>(i * 10 % 97 + 1);
                ++count;
            }
        AllocationSummary* summary = SummariseAllocations(true);
        check.Expect(summary && !summary->next && summary->bytes == bytes && summary->count == count &&
                         GetTrackedBytes() == bytes,
                     "totals after the churn do not match the blocks kept");
        FreeSummary(summary);
        for (auto& list : kept)
            for (void* block : list)
                memfree(block);
        check.Expect(GetTrackedBytes() == 0, "live bytes not back to 0");
    });
}

// An impossible request ends the process with a failure code after naming the
// memory type and size; with tracking the report is written to the data folder.
TEST_F(MemallocOutOfMemoryDeathTest, ImpossibleSizeNamesTypeAndSizeAndExitsWithFailure)
{
    struct Case
    {
        uint32_t track;
        // Kept at 64 bits and converted to size_t only for the memalloc call.
        uint64_t size;
        bool direct;  // ReportOutOfMemory called by a caller whose own allocation failed
        const char* type;
        // The size as the message shows it: plain digits without tracking, groups of three with
        // commas when tracking is on.
        const char* sizeText;
    };
    // 1 << 50 is asked for in both modes. SIZE_MAX covers the tracked case in which adding room
    // for header and guards would wrap around to a small number. The last case skips the failing
    // allocation and calls ReportOutOfMemory itself, with a size that memalloc could well supply.
    const Case cases[] = {
        {0, uint64_t{1} << 50, false, "hugeblock", "1125899906842624"},
        {1, uint64_t{1} << 50, false, "hugeblock", "1,125,899,906,842,624"},
        {1, SIZE_MAX, false, "wrapsaround", "18,446,744,073,709,551,615"},
        {0, 5000, true, "Message obj", "5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeText);
        // Removes the report of the previous case; a leftover would be taken for one written by an
        // untracked child.
        std::remove(ReportPath().c_str());
        std::string pattern = std::string("There is not enough free memory available to run Vantle\\.") +
                              ".*Memory type = " + c.type + "\r\nSize = " + c.sizeText;
        // Nothing else is allocated in the child, so the tracked total is 0.
        if (c.track)
            pattern += "\r\n\r\nTotal alloc = 0";
        ASSERT_EQ(WriteRegDword("TrackMemory", c.track), 1);
        // The process has to end inside ReportOutOfMemory or memalloc. If both came back, the
        // fprintf would show the answer, the statement would run to its end, and EXPECT_EXIT would
        // count that as a failure.
        EXPECT_EXIT(
            {
                SetDataFolder(m_folder.c_str());
                if (c.direct)
                    ReportOutOfMemory(c.size, c.type);
                void* block = memalloc(static_cast<size_t>(c.size), c.type);
                std::fprintf(stderr, "allocation of %llu bytes answered %p\n", static_cast<unsigned long long>(c.size),
                             block);
            },
            ::testing::ExitedWithCode(kOutOfMemoryExitCode), pattern);

        std::string report = ReadFile(ReportPath());
        // The message on stderr has carriage returns, the file has none: the same text is searched
        // for with bare line feeds. Without tracking there is no file and ReadFile gives an empty
        // string.
        if (c.track) {
            EXPECT_NE(report.find("Vantle version " + Version()), std::string::npos) << report;
            EXPECT_NE(report.find(std::string("Memory type = ") + c.type + "\nSize = " + c.sizeText +
                                  "\n\nTotal alloc = 0\n\n Memory type"),
                      std::string::npos)
                << report;
            EXPECT_EQ(report.find('\r'), std::string::npos);
        } else {
            EXPECT_EQ(report, "");
        }
    }
}

// Runs in the test process itself and not in a child, so it may check only what holds with
// tracking on and off alike.
TEST(Memalloc, BlocksAreUsableAndZeroSizeIsNotAFailure)
{
    // Whatever the switch of this process, the three calls keep their promises.
    void* empty = memalloc(0, "empty");
    ASSERT_NE(empty, nullptr);
    auto* block = static_cast<unsigned char*>(memcalloc(256, "plain"));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(block[i], 0);
    // Writes every byte, to show that the whole requested size is usable and that memfree still
    // accepts the block afterwards.
    std::memset(block, 0xFF, 256);
    memfree(block);
    memfree(empty);
}

TEST(Memalloc, ErrorBoxTextIsCutTo255Characters)
{
    RecordingBox box;
    InstallErrorBoxHandler(&box);
    // 400 characters plus "-7" make 402, so the cut at 255 drops the number as well.
    std::string longText(400, 'e');
    MemErrorBox("%s-%d", longText.c_str(), 7);
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, std::string(255, 'e'));
    // A short text after the long one shows that nothing of the earlier box is left over. Both
    // calls reach the handler, hence the count of 2.
    MemErrorBox("code %d in %s", 42, "memfree");
    InstallErrorBoxHandler(nullptr);
    EXPECT_EQ(box.count, 2);
    EXPECT_EQ(box.text, "code 42 in memfree");
}

}  // namespace
