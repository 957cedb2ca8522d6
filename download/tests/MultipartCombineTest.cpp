// Combining real yEnc parts (made by uuenview) stored as part records under a
// multipart head: notes in shuffled order are merged in part order and
// decoded into a file equal to the original; the head and its parts go once
// the result is stored. A failed part gives the post up (the head marked,
// every part kept). A manual order of stored parts decodes too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/TaskStatus.h"
#include "core/memalloc.h"
#include "core/tests/OutsideTools.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/JobOutcomes.h"
#include "download/Multipart.h"
#include "download/tests/CombinePartsSupport.h"
#include "download/tests/DownloadTestTools.h"
#include "interest/GroupStorage.h"
#include "interest/tests/GroupStorageFixture.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/CFio.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class MultipartCombine : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallGroupDownloads();
        GetCombineStatus().Clear();
        m_group = NewGroup("combine");
    }
    void TearDown() override
    {
        StopCombineThread();
        StorageFixture::TearDown();
    }

    // bytes seeded random bytes split by uuenview into yEnc parts of lines
    // lines; each part is stored as a record (body present) whose article is
    // the encoder's part with a header. The part records in order.
    std::vector<int32_t> StoreParts(size_t bytes, int lines, int* parts)
    {
        m_original = combine_test::SeededBytes(bytes, 16);
        const std::vector<std::string> files = combine_test::EncodeParts(Temp() + "/work", m_original, lines);
        *parts = static_cast<int>(files.size());
        return combine_test::StoreParts(m_group, files,
                                        [](size_t i) { return "<part" + std::to_string(i + 1) + "@example.com>"; });
    }

    // A stored head listing the parts (status: body present).
    int32_t StoreHead(const std::vector<int32_t>& records) { return combine_test::StoreHead(m_group, records); }

    // The group's request for the head, as if every part had been queued.
    MultipartRequest* Request(int32_t head) { return combine_test::LinkWholeRequest(m_group, head, true); }

    // The part records the request holds (where the head's links put them).
    static std::vector<int32_t> PartRecords(MultipartRequest* request)
    {
        std::vector<int32_t> records;
        for (int i = 1; i <= request->GetLastIndex(); ++i)
            records.push_back(request->Part(i).record);
        return records;
    }

    bool WaitForEnd()
    {
        return WaitFor([] {
            const int state = GetCombineStatus().GetState();
            return state != kTaskIdle && state != kTaskActive && CountPartArrivals() == 0;
        });
    }

    std::string StatusText()
    {
        char text[kTaskTextSize];
        GetCombineStatus().GetText(text, sizeof text);
        return text;
    }

    // The records of the base with their flags.
    std::vector<std::pair<int32_t, uint32_t>> Records() { return dl_test::RecordsOf(m_group); }

    // For each file the combined record lists: its size and whether it
    // equals the original.
    std::vector<std::pair<size_t, bool>> CombinedFiles()
    {
        std::vector<std::pair<size_t, bool>> files;
        for (const auto& [record, flags] : Records()) {
            if ((flags & kMsgCombined) == 0)
                continue;
            for (const std::string& name : Listed(m_group, record)) {
                const std::string content = ReadFile(name);
                files.emplace_back(content.size(), content == m_original);
            }
        }
        return files;
    }
    std::vector<std::pair<size_t, bool>> Original() const { return {{m_original.size(), true}}; }

    // The article files left in the group's message folder.
    static std::vector<std::string> RawArticleFiles(igclass* group)
    {
        group->OpenMessageBase(kMbPriority)->WaitBodyRemovals();
        std::vector<std::string> found;
        const fs::path folder = fs::path(GetDataFolder()) / "Projects" / std::to_string(group->number) / "Msg";
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            found.push_back(entry.path().filename().string());
        return found;
    }

    igclass* m_group = nullptr;
    std::string m_original;
};

TEST_F(MultipartCombine, ShuffledNotesCombineAndDecodeIntoTheOriginal)
{
    REQUIRE_TOOL("uuenview");
    int parts = 0;
    const std::vector<int32_t> records = StoreParts(300000, 1000, &parts);
    ASSERT_EQ(3, parts);
    const int32_t head = StoreHead(records);
    MultipartRequest* request = Request(head);
    ASSERT_NE(nullptr, request);
    const std::vector<int32_t> linked = PartRecords(request);
    EXPECT_FALSE(request->needsFetching);
    EXPECT_EQ(3, request->partsDownloaded);
    const int before = CountMultipartRequests();

    StartCombineThread();
    for (int index : {3, 1, 2})
        QueuePartArrival(request, index, kMsgNew);
    ASSERT_TRUE(WaitForEnd()) << StatusText();
    EXPECT_EQ("Finished combining message parts", StatusText());
    EXPECT_EQ(kTaskCompleted, GetCombineStatus().GetState());
    EXPECT_EQ(before - 1, CountMultipartRequests());
    EXPECT_EQ(0, CountDecodeThreads());

    EXPECT_EQ(Original(), CombinedFiles());
    // The head and its parts went with the stored result.
    EXPECT_FALSE(RecordExists(m_group, head));
    for (int32_t record : linked)
        EXPECT_FALSE(RecordExists(m_group, record));
    const auto all = Records();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(kMsgCombined | kMsgHasFiles, all[0].second & (kMsgCombined | kMsgHasFiles));
    EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles(m_group));
}

// Parts that every server lacked leave gaps: the post is still written, each
// part that came at its own place and zeros where one is missing (yEnc by
// the parts' "=ypart" lines, UU by the part order), the ranges recorded, the
// head and every part gone with their article files. A post that is no file
// set's member ends there: its file is marked incomplete and its job failed.
TEST_F(MultipartCombine, MissingPartsAreWrittenAsGapsAndNoArticleStays)
{
    REQUIRE_TOOL("uuenview");
    const struct
    {
        const char* name;
        bool yenc;
        std::vector<int> missing;  // part numbers from 1
    } cases[] = {
        {"yEnc, a middle part", true, {3}}, {"yEnc, the first part", true, {1}}, {"yEnc, the last part", true, {5}},
        {"yEnc, two runs", true, {2, 4}},   {"UU, a middle part", false, {3}},   {"UU, the first part", false, {1}},
        {"UU, the last part", false, {5}},
    };
    const size_t size = 300000;
    const std::string original = combine_test::SeededBytes(size, 23);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearJobOutcomes();
        igclass* group = NewGroup(("gaps" + std::to_string(++n)).c_str());
        const std::string work = Temp() + "/gaps" + std::to_string(n);
        // yEnc: 500 lines of about 126 bytes; UU: 1,400 lines of 45 bytes.
        const std::vector<std::string> files =
            combine_test::EncodeParts(work, original, c.yenc ? 500 : 1400, c.yenc ? "-y" : "-u");
        ASSERT_EQ(5u, files.size());
        // Where each part's bytes lie in the file.
        std::vector<ByteRange> places;
        for (size_t i = 0; i < files.size(); ++i) {
            if (c.yenc) {
                const std::string text = ReadFile(files[i]);
                const size_t at = text.find("=ypart begin=");
                ASSERT_NE(std::string::npos, at);
                long long begin = 0, end = 0;
                ASSERT_EQ(2, std::sscanf(text.c_str() + at, "=ypart begin=%lld end=%lld", &begin, &end));
                places.push_back({begin - 1, end});
            } else {
                places.push_back(
                    {static_cast<int64_t>(i) * 63000,
                     std::min<int64_t>(static_cast<int64_t>(size), (static_cast<int64_t>(i) + 1) * 63000)});
            }
        }
        const std::vector<int32_t> records = combine_test::StoreParts(
            group, files, [n](size_t i) { return "<gap" + std::to_string(n) + "-" + std::to_string(i) + "@x>"; }, 0,
            c.yenc ? "yEnc " : "");
        combine_test::HeadSpec spec;
        spec.yenc = c.yenc;
        const int32_t head = combine_test::StoreHead(group, records, spec);
        MultipartRequest* request = combine_test::LinkWholeRequest(group, head, true);
        ASSERT_NE(nullptr, request);
        const std::vector<int32_t> linked = PartRecords(request);

        StartCombineThread();
        for (int index : {5, 2, 4, 1, 3}) {
            const bool gone = std::find(c.missing.begin(), c.missing.end(), index) != c.missing.end();
            QueuePartArrival(request, index, gone ? kMsgHeaderOnly : kMsgNew);
        }
        ASSERT_TRUE(WaitForEnd()) << StatusText();
        EXPECT_EQ("Combined message parts, " + std::to_string(c.missing.size()) + " of 5 missing", StatusText());
        EXPECT_EQ(kTaskError, GetCombineStatus().GetState());

        // What the file should hold: the original, zeros in each gap; a
        // missing last UU part leaves the file's end unknown.
        std::string expected = original;
        std::vector<ByteRange> gaps;
        for (int part : c.missing) {
            const ByteRange place = places[static_cast<size_t>(part - 1)];
            std::fill(expected.begin() + place.begin, expected.begin() + place.end, '\0');
            const bool unknownEnd = !c.yenc && part == 5;
            if (!gaps.empty() && gaps.back().end == place.begin)
                gaps.back().end = place.end;
            else
                gaps.push_back({place.begin, unknownEnd ? -1 : place.end});
        }
        if (!c.yenc && c.missing.back() == 5)
            expected.resize(static_cast<size_t>(places[4].begin));

        std::vector<std::pair<int32_t, uint32_t>> all = dl_test::RecordsOf(group);
        ASSERT_EQ(1u, all.size()) << "the head and every part went";
        EXPECT_EQ(kMsgCombined | kMsgHasFiles, all[0].second & (kMsgCombined | kMsgHasFiles));
        EXPECT_FALSE(RecordExists(group, head));
        for (int32_t record : linked)
            EXPECT_FALSE(RecordExists(group, record));
        const std::vector<std::string> listed = Listed(group, all[0].first);
        ASSERT_EQ(1u, listed.size());
        EXPECT_EQ("data.bin.incomplete", fs::path(listed[0]).filename().string());
        const std::string written = ReadFile(listed[0]);
        EXPECT_EQ(expected.size(), written.size());
        EXPECT_TRUE(expected == written) << "the parts that came are at their places, zeros in the gaps";
        EXPECT_FALSE(fs::exists(fs::path(listed[0]).parent_path() / "data.bin"));

        const std::vector<JobOutcome> outcomes = GetJobOutcomes();
        ASSERT_EQ(1u, outcomes.size());
        EXPECT_EQ(JobState::Failed, outcomes[0].state);
        EXPECT_EQ(MissingArticlesText(static_cast<int>(c.missing.size())), outcomes[0].reason);
        EXPECT_EQ("failed: " + std::to_string(c.missing.size()) + (c.missing.size() == 1 ? " article" : " articles") +
                      " missing on every server",
                  DescribeJobOutcome(outcomes[0]));
        ASSERT_EQ(1u, outcomes[0].incompleteFiles.size());
        EXPECT_EQ(listed[0], outcomes[0].incompleteFiles[0].path);
        EXPECT_EQ(gaps, outcomes[0].incompleteFiles[0].missing);
        EXPECT_EQ(5, outcomes[0].incompleteFiles[0].articles);
        EXPECT_EQ(static_cast<int>(c.missing.size()), outcomes[0].missingArticles);
        // No raw article of the post is left in the group's folder.
        EXPECT_EQ(std::vector<std::string>{}, RawArticleFiles(group));
    }
}

// A part withdrawn by the user stops the post: it is given up, every part kept.
TEST_F(MultipartCombine, AWithdrawnPartGivesThePostUpAndKeepsEveryPart)
{
    REQUIRE_TOOL("uuenview");
    int parts = 0;
    const std::vector<int32_t> records = StoreParts(300000, 1000, &parts);
    ASSERT_EQ(3, parts);
    const int32_t head = StoreHead(records);
    MultipartRequest* request = Request(head);
    ASSERT_NE(nullptr, request);
    const std::vector<int32_t> linked = PartRecords(request);
    const int before = CountMultipartRequests();

    StartCombineThread();
    QueuePartArrival(request, 2, kMsgNew);
    QueuePartArrival(request, -1, 0);  // withdrawn
    QueuePartArrival(request, 3, kMsgHeaderOnly);
    QueuePartArrival(request, 1, kMsgNew);
    // The withdrawn part's note ends the status first ("Stopped ..."); the
    // post's end follows.
    ASSERT_TRUE(WaitFor([&] { return CountMultipartRequests() == before - 1 && CountDecodeThreads() == 0; }))
        << StatusText();
    EXPECT_EQ("Unable to combine message parts", StatusText());

    EXPECT_TRUE(RecordExists(m_group, head));
    for (int32_t record : linked)
        EXPECT_TRUE(RecordExists(m_group, record));
    for (const auto& [record, flags] : Records()) {
        if (record == head) {
            EXPECT_EQ(kMsgCombineFailed, flags & (kMsgCombineFailed | kMsgQueued | kMsgDownloading));
        }
        EXPECT_EQ(0u, flags & kMsgCombined);
    }
    EXPECT_TRUE(CombinedFiles().empty());
}

// Stored parts in a manual order are merged by file and decoded when the
// last one is appended.
TEST_F(MultipartCombine, AManualOrderDecodesIntoTheOriginal)
{
    REQUIRE_TOOL("uuenview");
    int parts = 0;
    const std::vector<int32_t> records = StoreParts(300000, 1000, &parts);
    ASSERT_EQ(3, parts);
    auto* request = new MultipartRequest(nullptr, m_group, parts);
    request->manualOrder = true;
    for (int i = 1; i <= parts; ++i) {
        request->Part(i).record = records[static_cast<size_t>(i - 1)];
        request->Part(i).lines = 1000;
        request->Part(i).status = kMsgHasFiles;
    }
    int token = 0;
    QueueMultipart(reinterpret_cast<Oig*>(&token), request);
    ASSERT_TRUE(WaitForEnd()) << StatusText();
    EXPECT_EQ("Finished combining message parts", StatusText());
    EXPECT_EQ(Original(), CombinedFiles());
    // Not complete: the parts stay.
    for (int32_t record : records)
        EXPECT_TRUE(RecordExists(m_group, record));
}

// The result cannot be stored: the record file's block writes fail as on a
// full disk (a page-exact tmpfs does not do it reliably: the small result
// record fits in the record file's last page). The parts and their head stay,
// the decoded file goes, the status and the job's outcome say why ("disk
// full") and the post can be queued again, which then completes.
TEST_F(MultipartCombine, AResultThatCannotBeStoredKeepsThePartsAndCanBeQueuedAgain)
{
    REQUIRE_TOOL("uuenview");
    int parts = 0;
    const std::vector<int32_t> records = StoreParts(300000, 1000, &parts);
    ASSERT_EQ(3, parts);
    const int32_t head = StoreHead(records);
    MultipartRequest* request = Request(head);
    ASSERT_NE(nullptr, request);
    const std::vector<int32_t> linked = PartRecords(request);

    ClearJobOutcomes();
    SetFioWriteFailAfter(0);
    StartCombineThread();
    for (int index : {2, 1, 3})
        QueuePartArrival(request, index, kMsgNew);
    const bool ended = WaitForEnd();
    SetFioWriteFailAfter(-1);
    ASSERT_TRUE(ended) << StatusText();
    EXPECT_EQ("Insufficient free disk space. See Configure/General.", StatusText());
    EXPECT_EQ(kTaskError, GetCombineStatus().GetState());
    // The post is a job of its own: it ends failed, and says why.
    const std::vector<JobOutcome> outcomes = GetJobOutcomes();
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ("failed: disk full", DescribeJobOutcome(outcomes[0]));

    EXPECT_TRUE(RecordExists(m_group, head));
    for (int32_t record : linked)
        EXPECT_TRUE(RecordExists(m_group, record));
    for (const auto& [record, flags] : Records()) {
        EXPECT_EQ(0u, flags & kMsgCombined);
        if (record == head) {
            EXPECT_EQ(0u, flags & (kMsgQueued | kMsgDownloading | kMsgCombineFailed));
        }
    }
    // The decoded file went with the result.
    std::vector<std::string> files;
    char folder[kPathSize];
    m_group->GetFolder(folder, sizeof folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == "data.bin")
            files.push_back(entry.path().string());
    EXPECT_TRUE(files.empty()) << files.front();

    // With room again the post is queued once more and completes.
    GetCombineStatus().Clear();
    request = Request(head);
    ASSERT_NE(nullptr, request);
    for (int index : {3, 2, 1})
        QueuePartArrival(request, index, kMsgNew);
    ASSERT_TRUE(WaitForEnd()) << StatusText();
    EXPECT_EQ("Finished combining message parts", StatusText());
    EXPECT_EQ(Original(), CombinedFiles());
}

// The first post of a RAR set to be combined names the set: blocks still
// waiting for the set's other posts take its stored result as their key.
TEST_F(MultipartCombine, PendingBlocksOfTheSetTakeTheFirstResultAsKey)
{
    REQUIRE_TOOL("uuenview");
    int parts = 0;
    const std::vector<int32_t> records = StoreParts(300000, 1000, &parts);
    ASSERT_EQ(3, parts);
    const int32_t head = StoreHead(records);
    MultipartRequest* request = Request(head);
    ASSERT_NE(nullptr, request);
    request->fileSetKey = head;

    // The second post's blocks wait under the set's key; another set's block too.
    mrb* sameSet = AllocateMrb();
    sameSet->fileSetKey = head;
    mrb* otherSet = AllocateMrb();
    otherSet->fileSetKey = head + 1;
    LockMrb("test");
    AppendPending(sameSet);
    AppendPending(otherSet);
    UnlockMrb();

    StartCombineThread();
    for (int index : {1, 3, 2})
        QueuePartArrival(request, index, kMsgNew);
    ASSERT_TRUE(WaitForEnd()) << StatusText();
    EXPECT_EQ("Finished combining message parts", StatusText());
    int32_t result = 0;
    for (const auto& [record, flags] : Records()) {
        if ((flags & kMsgCombined) != 0)
            result = record;
    }
    ASSERT_NE(0, result);
    LockMrb("test");
    EXPECT_EQ(result, sameSet->fileSetKey);
    EXPECT_EQ(head + 1, otherSet->fileSetKey);
    RemovePending(sameSet);
    RemovePending(otherSet);
    UnlockMrb();
    FreeMrb(sameSet);
    FreeMrb(otherSet);
}

}  // namespace

// A window reservation of the request lock is still set when the combine
// thread is stopped (the window's drain would have come after the release,
// but the window thread is the one waiting in the stop): the stop clears it,
// so the threads it waits for get the lock and it returns.
TEST_F(MultipartCombine, StoppingIsNotHeldBackByAWindowReservation)
{
    REQUIRE_TOOL("uuenview");
    int parts = 0;
    const std::vector<int32_t> records = StoreParts(300000, 1000, &parts);
    ASSERT_EQ(3, parts);
    MultipartRequest* request = Request(StoreHead(records));
    ASSERT_NE(nullptr, request);

    for (int index : {1, 2, 3})
        QueuePartArrival(request, index, kMsgNew);
    SetMrbFlags(kMrbReserveWindow);
    StartCombineThread();
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&stopped] {
        StopCombineThread();
        stopped.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the stop waited for a reservation nobody would end";
    if (!returned)
        ClearMrbFlags(kMrbReserveWindow);
    stopper.join();
    EXPECT_EQ(0u, GetMrbFlags() & kMrbReserveWindow);
}
