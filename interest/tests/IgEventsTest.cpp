// Group events: copies per observer, queues drained in order while senders run,
// the removal of events about a deleted message, silence while the program
// stops, hits shared by the copies and freed when nobody takes them, page
// events, and the group-counts command to the newsgroup tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/memalloc.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "storage/Message.h"
#include "storage/SearchHit.h"

namespace {

// The group is not inserted into the program's list; the caller owns it, and the tests hand its
// pointer straight to the event functions.
std::unique_ptr<igclass> MakeGroup(int number)
{
    auto group = std::make_unique<igclass>();
    group->number = number;
    return group;
}

class IgEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The flag belongs to the whole process, so it is reset on both sides of a test. Left set,
        // it would silence the events of every later test.
        g_Stopping.store(false);
        m_group = MakeGroup(7);
    }
    void TearDown() override
    {
        g_Stopping.store(false);
        // Runs while the group still exists, as m_group is destroyed only with the fixture.
        // Observers and events that a test left behind go here.
        FreeGroupNotifications(m_group.get());
    }

    // Every event queued for the observer, oldest first.
    std::vector<std::unique_ptr<IgnEvent>> DrainAll(uint32_t observer)
    {
        std::vector<std::unique_ptr<IgnEvent>> events;
        // A null result means the queue is empty and ends the loop. Events that arrive during the
        // drain are taken too, so callers use it when no sender is running.
        while (std::unique_ptr<IgnEvent> event = CheckNotification(m_group.get(), observer))
            events.push_back(std::move(event));
        return events;
    }

    std::unique_ptr<igclass> m_group;
};

// The result of EventNotify tells whether anybody received the event. With no observer, or with no
// group at all, it is false and nothing is kept for later.
TEST_F(IgEventsTest, WithoutObserversNothingIsBuilt)
{
    EXPECT_FALSE(EventNotify(m_group.get(), kIgnCancelDownload, 5, 0, nullptr, 0, 0, 0));
    EXPECT_FALSE(EventNotify(nullptr, kIgnMessageChanged, 5, 0, nullptr, 0, 0, 0));
    // A later observer does not see what was sent before it came.
    RequestNotifications(m_group.get(), kObserverMessageList);
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
    // There is nothing to check afterwards: the call only has to cope with a null group.
    RequestNotifications(nullptr, kObserverMessageList);
}

TEST_F(IgEventsTest, TwoObserversGetSeparateCopies)
{
    RequestNotifications(m_group.get(), kObserverMessageList);
    RequestNotifications(m_group.get(), kObserverStoredFiles);
    ASSERT_TRUE(EventNotify(m_group.get(), kIgnDownloadEnded, 12, -2, "gone", 3, 40, 41));

    std::unique_ptr<IgnEvent> list = CheckNotification(m_group.get(), kObserverMessageList);
    std::unique_ptr<IgnEvent> files = CheckNotification(m_group.get(), kObserverStoredFiles);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(files, nullptr);
    EXPECT_NE(list.get(), files.get());
    // The 32-bit sender fills both the narrow and the wide fields, so a reader may use either: 12
    // appears in firstValue and firstWide, -2 in secondValue and secondWide.
    for (const IgnEvent* event : {list.get(), files.get()}) {
        EXPECT_EQ(event->code, kIgnDownloadEnded);
        EXPECT_EQ(event->firstValue, 12);
        EXPECT_EQ(event->secondValue, -2);
        EXPECT_EQ(event->firstWide, 12);
        EXPECT_EQ(event->secondWide, -2);
        EXPECT_EQ(event->value, 3);
        EXPECT_EQ(event->firstPointer, 40);
        EXPECT_EQ(event->secondPointer, 41);
        EXPECT_STREQ(event->text, "gone");
    }
    // Each copy is its own: changing or freeing one leaves the other.
    list->SetText("changed");
    // Freeing the first copy before reading the second would expose a text buffer shared by the
    // two.
    list.reset();
    EXPECT_STREQ(files->text, "gone");
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverStoredFiles), nullptr);
}

TEST_F(IgEventsTest, FieldsOfEachSender)
{
    RequestNotifications(m_group.get(), kObserverMessageReview);

    // Longer than an event's text can be: of the 700 characters, 599 are kept and the rest is cut
    // off.
    const std::string longText(700, 'x');
    EventNotify(m_group.get(), kIgnDownloadFailed, 0, 0, longText.c_str(), 0, 0, 0);
    // The first number does not fit in 32 bits. The wide field keeps 0x100000005 whole, while the
    // narrow one holds only its low half, 5. The second number, -3, fits both.
    EventNotify64(m_group.get(), kIgnArticleRange, 0x1'0000'0005LL, -3, nullptr, 0, 9, 10);
    OutMsgNotify(m_group.get(), 333, 4);
    Message* message = MessageGet(7);
    message->SetRecord(4096);
    message->SetFlags(0x1);
    message->AddAttachedFile("/tmp/a.jpg", 10);
    message->AddAttachedFile("/tmp/b.jpg", 20);
    MsgNotify(m_group.get(), message, 16, "stored");
    // The message is given back before the queue is read, so the event must carry its own copies
    // of the record, flags and file count.
    MessageRelease(message);

    std::vector<std::unique_ptr<IgnEvent>> events = DrainAll(kObserverMessageReview);
    // The four events are checked by index below, so a wrong count has to stop the test here.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::strlen(events[0]->text), 599u);

    EXPECT_EQ(events[1]->code, kIgnArticleRange);
    EXPECT_EQ(events[1]->firstWide, 0x1'0000'0005LL);
    EXPECT_EQ(events[1]->firstValue, 5);
    EXPECT_EQ(events[1]->secondWide, -3);
    EXPECT_EQ(events[1]->secondValue, -3);
    EXPECT_EQ(events[1]->firstPointer, 9);
    EXPECT_EQ(events[1]->secondPointer, 10);
    EXPECT_STREQ(events[1]->text, "");

    EXPECT_EQ(events[2]->code, kIgnMessageStored);
    EXPECT_EQ(events[2]->record, 333);
    EXPECT_EQ(events[2]->recordFlags, kIgnOutgoingFlags);
    EXPECT_EQ(events[2]->value, 4);
    EXPECT_STREQ(events[2]->text, "");

    EXPECT_EQ(events[3]->code, kIgnMessageStored);
    EXPECT_EQ(events[3]->record, 4096);
    EXPECT_EQ(events[3]->attachedFiles, 2);
    // The message was given flags 0x1, so the bit 0x2000 is added between SetFlags and the queued
    // event.
    EXPECT_EQ(events[3]->recordFlags, 0x2001u);
    EXPECT_EQ(events[3]->value, 16);
    EXPECT_STREQ(events[3]->text, "stored");
}

TEST_F(IgEventsTest, CallbackObserverGetsTheEventAtOnce)
{
    std::vector<uint32_t> seen;
    // The callback refers to the local vector, so no event may be sent to this observer after the
    // test body ends. TearDown removes the registration.
    RequestNotifications(m_group.get(), kObserverMessageList,
                         [&seen](const IgnEvent& event) { seen.push_back(event.code); });
    EXPECT_TRUE(EventNotify(m_group.get(), kIgnNewMail, 0, 0, nullptr, 0, 0, 0));
    // Read directly after the send with no drain between: the callback has run before EventNotify
    // returns, and the event is not queued as well.
    EXPECT_EQ(seen, std::vector<uint32_t>{kIgnNewMail});
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
}

TEST_F(IgEventsTest, ClearNotificationsRemovesOneObserverAndItsQueue)
{
    RequestNotifications(m_group.get(), kObserverMessageList);
    // Registering the same id again is not ignored: it adds a second registration with its own
    // copy of every event. Each ClearNotifications call then removes just one of them.
    RequestNotifications(m_group.get(), kObserverMessageList);
    RequestNotifications(m_group.get(), kObserverStoredFiles);
    EventNotify(m_group.get(), kIgnPartsGone, 0, 0, nullptr, 0, 0, 0);

    ClearNotifications(m_group.get(), kObserverMessageList);
    // The other registration with that id keeps its copy.
    EXPECT_EQ(DrainAll(kObserverMessageList).size(), 1u);
    ClearNotifications(m_group.get(), kObserverMessageList);
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
    EXPECT_TRUE(EventNotify(m_group.get(), kIgnPartsGone, 0, 0, nullptr, 0, 0, 0));
    // One event was sent before and one after the other observer was removed, so clearing an id
    // must not touch another observer's queue.
    EXPECT_EQ(DrainAll(kObserverStoredFiles).size(), 2u);
    ClearNotifications(m_group.get(), kObserverStoredFiles);
    // With the last observer gone, the sender is told again that nobody received the event.
    EXPECT_FALSE(EventNotify(m_group.get(), kIgnPartsGone, 0, 0, nullptr, 0, 0, 0));
}

// For each code: whether a queued event is dropped when the record it names
// (as record for code 0, as first value otherwise) is deleted.
struct CancelCase
{
    // Besides selecting the way an event is sent, the code is also passed as its value, and the
    // test compares the codes in the order of the table.
    uint32_t code;
    bool byRecordField;  // the deleted record is in the record field, else in the first value
    bool dropped;
};

// kIgnMessageStored appears twice because it names its record in the record field. The same number
// in its first value means something else and must not cause a drop.
const CancelCase kCancelCases[] = {
    {kIgnMessageStored, true, true},
    {kIgnMessageStored, false, false},
    {kIgnMessageChanged, false, true},
    {kIgnCombinedAdded, false, true},
    {kIgnDownloadRemoved, false, true},
    {kIgnDownloadEnded, false, true},
    {kIgnSelectRow, false, true},
    {kIgnShowCombined, false, true},
    {kIgnCancelDownload, false, true},
    {kIgnCombinedReplacesHead, false, true},
    {25, false, true},
    {kIgnClearFlags, false, true},
    {kIgnMessageDeleted, false, false},
    {kIgnPartGoing, false, false},
    {kIgnConnectionStopped, false, false},
    {kIgnHeadReplaced, false, false},
    {kIgnMessageFilesDeleted, false, false},
    {kIgnCombinedStored, false, false},
    {kIgnHeadersStored, false, false},
};

// Each case is sent once for the deleted record and once for another, 38 events in all. Deletion
// drops 11 of them, so each observer must be left with 27 in their original order.
TEST_F(IgEventsTest, DeleteCancelNotificationDropsEventsAboutTheRecord)
{
    constexpr int32_t kDeleted = 500;
    constexpr int32_t kOther = 501;
    RequestNotifications(m_group.get(), kObserverMessageList);
    RequestNotifications(m_group.get(), kObserverStoredFiles);
    for (const CancelCase& c : kCancelCases) {
        for (int32_t record : {kDeleted, kOther}) {
            // OutMsgNotify fills the record field, while EventNotify puts the number in the first
            // value. The latter also gets the deleted record as its second value in every call, so
            // matching on that field would wrongly drop the events about record 501.
            if (c.code == kIgnMessageStored && c.byRecordField)
                OutMsgNotify(m_group.get(), record, static_cast<int32_t>(c.code));
            else
                EventNotify(m_group.get(), c.code, record, kDeleted, nullptr, static_cast<int32_t>(c.code), 0, 0);
        }
    }
    DeleteCancelNotification(m_group.get(), kDeleted);

    for (uint32_t observer : {kObserverMessageList, kObserverStoredFiles}) {
        SCOPED_TRACE(observer);
        std::vector<std::unique_ptr<IgnEvent>> left = DrainAll(observer);
        // Walks the surviving events in step with the table, leaving out the expected drops. The
        // bound check guards the index, and the comparison after the loop catches events that
        // should have gone.
        size_t next = 0;
        for (const CancelCase& c : kCancelCases) {
            SCOPED_TRACE(c.code);
            for (int32_t record : {kDeleted, kOther}) {
                if (record == kDeleted && c.dropped)
                    continue;
                ASSERT_LT(next, left.size());
                const IgnEvent& event = *left[next++];
                EXPECT_EQ(event.code, c.code);
                EXPECT_EQ(c.byRecordField ? event.record : event.firstValue, record);
            }
        }
        EXPECT_EQ(next, left.size());
    }
}

TEST_F(IgEventsTest, NothingIsQueuedWhileStopping)
{
    RequestNotifications(m_group.get(), kObserverMessageList);
    EnablePgNotifications(m_group.get());
    // Set only after the observer and page events are registered, so the silence comes from the
    // flag and not from a lack of receivers.
    g_Stopping.store(true);
    EXPECT_FALSE(EventNotify(m_group.get(), kIgnMessageChanged, 1, 0, nullptr, 0, 0, 0));
    EXPECT_FALSE(EventNotify64(m_group.get(), kIgnArticleRange, 1, 0, nullptr, 0, 0, 0));
    // Hits stay the sender's, untouched.
    SearchHit* hit = new SearchHit;
    const auto hits = std::make_shared<SearchHitChain>(hit);
    EXPECT_FALSE(HitsNotify(m_group.get(), kIgnFileResults, hits));
    // A count of 1 shows that no event kept a reference to the chain. The hit can still be taken,
    // and after Take the test has to free it itself.
    EXPECT_EQ(hits.use_count(), 1);
    EXPECT_EQ(hits->Take(), hit);
    FreeSearchHitList(hit);
    EXPECT_FALSE(OutMsgNotify(m_group.get(), 1, 0));
    Message* message = MessageGet(7);
    message->SetRecord(1);
    EXPECT_FALSE(MsgNotify(m_group.get(), message, 0, nullptr));
    MessageRelease(message);
    PgNotify(m_group.get(), kPgnMessageChanged, 1, 0, nullptr);
    // Cleared before the queues are read, so that a null result means nothing was queued rather
    // than that reading is silent as well.
    g_Stopping.store(false);
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
    EXPECT_EQ(CheckPgNotification(m_group.get()), nullptr);
}

// Eight workers send while the window thread drains two observers: each gets
// every event once, in each sender's order.
TEST_F(IgEventsTest, EightSendersWhileTheWindowThreadDrains)
{
    // Every event carries its sender in the first value and a running number in the second. With 8
    // senders of 2000 events, each observer must receive 16000.
    constexpr int kSenders = 8;
    constexpr int kEach = 2000;
    const uint32_t observers[] = {kObserverMessageList, kObserverMessageReview};
    for (uint32_t observer : observers)
        RequestNotifications(m_group.get(), observer);

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        // The sender's number is captured by value, because the loop changes s while the thread
        // may still be running.
        senders.emplace_back([this, s] {
            for (int i = 0; i < kEach; ++i)
                EventNotify(m_group.get(), kIgnMessageChanged, s, i, "row", 0, 0, 0);
        });
    }
    int received[2] = {0, 0};
    // Starting at -1 makes 0 the first number expected from each sender.
    std::vector<int> last[2] = {std::vector<int>(kSenders, -1), std::vector<int>(kSenders, -1)};
    int outOfOrder = 0;
    // If an event were lost, the loop would wait for it forever. The deadline ends it, and the
    // counts below then fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((received[0] < kSenders * kEach || received[1] < kSenders * kEach) &&
           std::chrono::steady_clock::now() < deadline) {
        for (int o = 0; o < 2; ++o) {
            while (std::unique_ptr<IgnEvent> event = CheckNotification(m_group.get(), observers[o])) {
                int& previous = last[o][static_cast<size_t>(event->firstValue)];
                // A lost, repeated or swapped event breaks the sequence of its sender. No order is
                // expected between different senders.
                if (event->secondValue != previous + 1)
                    ++outOfOrder;
                previous = event->secondValue;
                ++received[o];
            }
        }
        std::this_thread::yield();
    }
    // The threads use the group through the fixture, so they must have ended before the test
    // returns, even when the deadline was reached.
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(received[0], kSenders * kEach);
    EXPECT_EQ(received[1], kSenders * kEach);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(CheckNotification(m_group.get(), observers[0]), nullptr);
}

// ---- Hits ------------------------------------------------------------------------

// Chains of hits freed by their free function, each by the number of its hits,
// and whether the freeing thread could reach the registry meanwhile: another
// thread sends an event while the free function waits for it.
std::vector<int> g_freedChains;
// Stays true until a probe times out. A test that checks it has to set it again for each case.
bool g_freedBesideTheRegistry = true;
// The probes' threads, joined once the registry is surely free again.
std::vector<std::future<bool>> g_probes;

// Passed to the chain as a plain function, which cannot capture anything; that is why its results
// go into globals.
void FreeAndCount(SearchHit* first)
{
    int n = 0;
    // Counted before the list is freed, as the next pointers are gone afterwards.
    for (const SearchHit* hit = first; hit != nullptr; hit = hit->next)
        ++n;
    g_freedChains.push_back(n);
    // If the caller held the registry's lock, this thread would block in EventNotify and miss the
    // 20 seconds. It sends to a group of its own without observers, so the tested queues do not
    // change.
    auto probe = std::async(std::launch::async, [] {
        igclass other;
        return EventNotify(&other, kIgnNewMail, 0, 0, nullptr, 0, 0, 0);
    });
    if (probe.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        g_freedBesideTheRegistry = false;
    // The destructor of a future from std::async waits for its thread. Letting it go here, with
    // the lock held by the caller, would hang the test, so it is kept until the lock is surely
    // released.
    g_probes.push_back(std::move(probe));
    FreeSearchHitList(first);
}

// Builds the list by putting each new hit in front, and the returned chain owns it. If nobody
// takes the hits, FreeAndCount receives them with the last reference.
std::shared_ptr<SearchHitChain> MakeHits(int count)
{
    SearchHit* first = nullptr;
    for (int i = 0; i < count; ++i) {
        auto* hit = new SearchHit;
        hit->next = first;
        first = hit;
    }
    return std::make_shared<SearchHitChain>(first, &FreeAndCount);
}

TEST_F(IgEventsTest, EveryCopySharesTheHitsAndTheFirstTakerOwnsThem)
{
    g_freedChains.clear();
    RequestNotifications(m_group.get(), kObserverMessageList);
    RequestNotifications(m_group.get(), kObserverMessageReview);
    std::shared_ptr<SearchHitChain> hits = MakeHits(2);
    ASSERT_TRUE(HitsNotify(m_group.get(), kIgnFileResults, hits));
    // Drops the sender's reference, so from here on only the two queued events keep the chain
    // alive.
    hits.reset();

    std::unique_ptr<IgnEvent> list = CheckNotification(m_group.get(), kObserverMessageList);
    std::unique_ptr<IgnEvent> review = CheckNotification(m_group.get(), kObserverMessageReview);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(list->code, kIgnFileResults);
    EXPECT_EQ(list->firstWide, 0);
    ASSERT_NE(list->hits, nullptr);
    // The events are separate copies but point to one chain, so the hits themselves are not
    // duplicated.
    EXPECT_EQ(list->hits, review->hits);
    SearchHit* taken = list->hits->Take();
    ASSERT_NE(taken, nullptr);
    ASSERT_NE(taken->next, nullptr);
    EXPECT_EQ(taken->next->next, nullptr);
    // Take hands over the whole list once. Any later taker gets null and must be ready for it.
    EXPECT_EQ(review->hits->Take(), nullptr);
    list.reset();
    review.reset();
    // The last reference to the chain is gone, yet its free function has not run, because the
    // chain had no hits left. The test now owns the list and frees it below.
    EXPECT_TRUE(g_freedChains.empty()) << "taken hits are the taker's";
    FreeSearchHitList(taken);
    // Events without hits carry none.
    EventNotify(m_group.get(), kIgnNewMail, 0, 0, nullptr, 0, 0, 0);
    for (uint32_t observer : {kObserverMessageList, kObserverMessageReview})
        EXPECT_EQ(CheckNotification(m_group.get(), observer)->hits, nullptr);
}

// Each case ends the events' life in another way. The free function must run exactly once with all
// three hits, and never while the registry is locked.
TEST_F(IgEventsTest, HitsNobodyTakesAreFreedOnceWhereverTheEventGoes)
{
    struct Case
    {
        const char* name;
        bool callback;  // the list observer takes events at once, without taking the hits
        std::function<void()> drop;
    };
    const Case cases[] = {
        {"drained, not taken", false,
         [this] {
             DrainAll(kObserverMessageList);
             DrainAll(kObserverStoredFiles);
         }},
        {"one observer drains, the other is cleared", false,
         [this] {
             DrainAll(kObserverStoredFiles);
             ClearNotifications(m_group.get(), kObserverMessageList);
         }},
        {"both observers cleared", false,
         [this] {
             ClearNotifications(m_group.get(), kObserverMessageList);
             ClearNotifications(m_group.get(), kObserverStoredFiles);
         }},
        {"the group freed with the events queued", false, [this] { FreeGroupNotifications(m_group.get()); }},
        {"a callback that leaves them", true, [this] { ClearNotifications(m_group.get(), kObserverStoredFiles); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_freedChains.clear();
        g_freedBesideTheRegistry = true;
        std::vector<uint32_t> seen;
        // The callback observer gets its event during the send and has nothing queued. Only the
        // copy of the other observer still holds the hits when the case's drop runs.
        if (c.callback)
            RequestNotifications(m_group.get(), kObserverMessageList,
                                 [&seen](const IgnEvent& event) { seen.push_back(event.code); });
        else
            RequestNotifications(m_group.get(), kObserverMessageList);
        RequestNotifications(m_group.get(), kObserverStoredFiles);
        // The chain is passed as a temporary, so after this statement the queued events hold the
        // only references.
        ASSERT_TRUE(HitsNotify(m_group.get(), kIgnMp3Results, MakeHits(3)));
        EXPECT_TRUE(g_freedChains.empty()) << "freed while an event holds them";

        c.drop();
        // Waits for the probe threads to end. This is possible now because drop has returned and
        // no longer holds the registry.
        g_probes.clear();
        // One entry of 3 means freed once and whole: a second free would add another entry, and a
        // leak would leave the vector empty.
        EXPECT_EQ(g_freedChains, std::vector<int>{3});
        EXPECT_TRUE(g_freedBesideTheRegistry) << "freed under the registry's lock";
        EXPECT_EQ(seen, c.callback ? std::vector<uint32_t>{kIgnMp3Results} : std::vector<uint32_t>{});
        // Leaves the group without observers for the next case, even where drop has already
        // removed them. It also ends the callback's registration before seen goes out of scope.
        ClearNotifications(m_group.get(), kObserverMessageList);
        ClearNotifications(m_group.get(), kObserverStoredFiles);
    }
}

TEST_F(IgEventsTest, PageEventsOnlyWhileEnabled)
{
    // Sent before page events are enabled, so it is not kept, and enabling them afterwards does
    // not bring it back.
    PgNotify(m_group.get(), kPgnThumbnailMade, 1, 2, "before");
    EXPECT_EQ(CheckPgNotification(m_group.get()), nullptr);

    EnablePgNotifications(m_group.get());
    // Page events have a shorter text than group events: of these 500 characters, 399 remain.
    const std::string longPath(500, 'p');
    PgNotify(m_group.get(), kPgnThumbnailMade, 11, 3, longPath.c_str());
    PgNotify(m_group.get(), kPgnMessageChanged, 12, 0, nullptr);
    std::unique_ptr<PgnEvent> first = CheckPgNotification(m_group.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->code, kPgnThumbnailMade);
    EXPECT_EQ(first->record, 11);
    EXPECT_EQ(first->value, 3);
    EXPECT_EQ(std::strlen(first->text), 399u);
    std::unique_ptr<PgnEvent> second = CheckPgNotification(m_group.get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->code, kPgnMessageChanged);
    EXPECT_STREQ(second->text, "");

    // Still queued when page events are cleared, so clearing has to drop what is waiting as well
    // as refuse the event sent after it.
    PgNotify(m_group.get(), kPgnThumbnailDeleted, 13, 0, "x");
    ClearPgNotifications(m_group.get());
    EXPECT_EQ(CheckPgNotification(m_group.get()), nullptr);
    PgNotify(m_group.get(), kPgnThumbnailDeleted, 14, 0, "x");
    EXPECT_EQ(CheckPgNotification(m_group.get()), nullptr);
}

// A group freed with observers and page events leaves nothing behind for a
// group that later takes its place.
TEST_F(IgEventsTest, FreedGroupLeavesNothingBehind)
{
    RequestNotifications(m_group.get(), kObserverMessageList);
    EnablePgNotifications(m_group.get());
    EventNotify(m_group.get(), kIgnMessageChanged, 1, 0, nullptr, 0, 0, 0);
    PgNotify(m_group.get(), kPgnMessageChanged, 1, 0, nullptr);
    // Only the notifications are freed and the group object stays, so the calls below use the same
    // address, as a new group created in its place would.
    FreeGroupNotifications(m_group.get());
    EXPECT_FALSE(EventNotify(m_group.get(), kIgnMessageChanged, 1, 0, nullptr, 0, 0, 0));
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
    PgNotify(m_group.get(), kPgnMessageChanged, 1, 0, nullptr);
    EXPECT_EQ(CheckPgNotification(m_group.get()), nullptr);
}

// Records what reaches the frame's command sink, as the frame would take it.
class RecordingSink : public FrameCommandSink
{
public:
    // Takes over the block: the group number is read from its first four bytes and the block is
    // freed here. A command without a block is recorded with -1.
    void PostCommand(int code, void* block) override
    {
        // The test posts from eight threads at once, so the vector needs the lock for writing as
        // well as for the copy that Posts returns.
        std::lock_guard<std::mutex> hold(m_mutex);
        int32_t number = -1;
        if (block != nullptr) {
            std::memcpy(&number, block, sizeof number);
            memfree(block);
        }
        m_posts.emplace_back(code, number);
    }
    std::vector<std::pair<int, int32_t>> Posts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_posts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, int32_t>> m_posts;
};

TEST(GroupCounts, EachChangePostsTheGroupNumberToTheTree)
{
    // Asked before a sink is installed: the command has no receiver, and the caller learns this
    // from the result.
    EXPECT_FALSE(PostGroupCountsFor(3)) << "no frame takes commands";

    RecordingSink sink;
    InstallFrameCommandSink(&sink);
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    // Each thread posts for its own group number, 100 to 107, so that the posts can be counted per
    // group whatever order they arrive in.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostGroupCountsFor(100 + t));
        });
    for (std::thread& thread : threads)
        thread.join();
    // Sent after all threads have ended, so it is certainly the last post. The largest 32-bit
    // number shows that the value arrives without being shortened.
    EXPECT_TRUE(PostGroupCountsFor(0x7fffffff));
    // The sink is a local object, so it is uninstalled before it goes out of scope, and after the
    // threads that post to it have been joined.
    InstallFrameCommandSink(nullptr);

    const std::vector<std::pair<int, int32_t>> posts = sink.Posts();
    ASSERT_EQ(posts.size(), static_cast<size_t>(kThreads * kEach + 1));
    std::vector<int> perGroup(kThreads, 0);
    // Stops before the last post, which is checked on its own below. That leaves the 400 posts of
    // the threads out of 401.
    for (size_t i = 0; i + 1 < posts.size(); ++i) {
        // The number is written out so that a changed command code is noticed. The last post is
        // compared with the named constant instead.
        EXPECT_EQ(posts[i].first, 0x0C20);
        // Both bounds are asserted because the number is used as an index into perGroup right
        // after.
        ASSERT_GE(posts[i].second, 100);
        ASSERT_LT(posts[i].second, 100 + kThreads);
        ++perGroup[static_cast<size_t>(posts[i].second - 100)];
    }
    EXPECT_EQ(perGroup, std::vector<int>(kThreads, kEach));
    EXPECT_EQ(posts.back(), std::make_pair(kNgtGroupCounts, int32_t{0x7fffffff}));
}

}  // namespace

TEST_F(IgEventsTest, DeletionKeepsFindingEventsAfterOthersWereTakenOrDropped)
{
    // The queue's count of events naming records follows takes and drops, so
    // a later deletion still finds an event about its record.
    RequestNotifications(m_group.get(), kObserverMessageList);
    // The first event is taken and the second dropped by deletion, which leaves 501 queued; 502
    // then joins it. If either removal were counted wrongly, a later deletion could skip the queue
    // and leave 501 or 502 behind.
    EventNotify(m_group.get(), kIgnMessageChanged, 500, 0, nullptr, 0, 0, 0);
    EXPECT_NE(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
    EventNotify(m_group.get(), kIgnMessageChanged, 500, 0, nullptr, 0, 0, 0);
    EventNotify(m_group.get(), kIgnMessageChanged, 501, 0, nullptr, 0, 0, 0);
    DeleteCancelNotification(m_group.get(), 500);
    EventNotify(m_group.get(), kIgnMessageChanged, 502, 0, nullptr, 0, 0, 0);
    DeleteCancelNotification(m_group.get(), 501);
    DeleteCancelNotification(m_group.get(), 502);
    EXPECT_EQ(CheckNotification(m_group.get(), kObserverMessageList), nullptr);
}
