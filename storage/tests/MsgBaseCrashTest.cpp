// Crash stress of the message base. A child process stores messages of every
// shape and reports, through a pipe, each version of a record it is about to
// write and each flush point that returned. It is killed with SIGKILL at the
// n-th file-changing system call, n drawn from a printed seed. The parent then
// reopens the base and checks it against what the child reported: every record
// live at the last flush point is there with the same fields and body (one
// changed since may show any version it was given), nothing deleted before it
// came back, the walk, the count and the accession numbers agree, and every
// part hangs under its head.
//
// VANTLE_CRASH_RUNS sets the number of runs from a new base (200 by default);
// VANTLE_CRASH_SEED fixes the first seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/IgBase.h"
#include "core/memalloc.h"
#include "core/tests/TempFolderFixture.h"
#include "storage/CFio.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "storage/MsgBaseInternal.h"
#include "storage/tests/CrashSupport.h"
#include "storage/tests/FioTestSupport.h"

using fiotest::Bytes;
using fiotest::Get32;
using fiotest::OldLayoutWriter;
using fiotest::Put32;
using fiotest::ReadBytes;

namespace {

using namespace crashtest;

// Both processes agree on these values because an Event crosses the pipe as raw bytes. kDone does
// not alter what the parent expects: an operation that returned but was not followed by a flush
// point may still be seen in its old state, so its version simply stays among those begun.
enum EventType : uint32_t
{
    kBegin = 1,  // a version about to be written
    kTouch,      // a change that keeps every version (a move)
    kDone,       // the operation returned
    kFlush,      // MsgBase::Flush returned true
    kSafe,       // MsgBase::SetSafe returned true
    kFail,       // the child met an unexpected result (serial = line)
};

// Copied byte for byte into the pipe and back out with memcpy, so Desc has to stay free of
// pointers and owning members. Every event has the same size, which is how Replay finds where each
// one starts.
struct Event
{
    uint32_t type;
    // Holds a full version for kBegin and kTouch. For kFail only serial counts, carrying a source
    // line, and the other types send a default Desc.
    Desc d;
};

// ---- The model ---------------------------------------------------------------

struct Live
{
    Desc d;
    // Positive in the main file, negative for a block of "MpData.vtl". Operations that may move a
    // record must store the new address here, since the next operation on the record starts from
    // it.
    int32_t address = 0;
};
using Model = std::map<uint32_t, Live>;

// What the parent knows of one accession number during a run.
struct Track
{
    // Empty when the record was not yet written, or was already deleted, at that point; the record
    // may then be absent after the kill.
    std::optional<Desc> durable;  // at the last flush point
    // In the order the child began them. A deletion is an entry too, with present set to 0, so the
    // last entry tells what the next flush point makes durable.
    std::vector<Desc> since;      // versions begun after it
};

// ---- The child's work --------------------------------------------------------

class Worker
{
public:
    // The model and the serial counter are held by reference, but the child works on its own
    // copies of them: nothing it changes here reaches the parent except through the events sent to
    // fd.
    Worker(MsgBase& base, Model& model, uint32_t& serial, int fd, uint32_t seed)
        : m_base(base), m_model(model), m_serial(serial), m_fd(fd), m_rng(seed)
    {}

    void Run(int operations)
    {
        for (int i = 0; i < operations; ++i)
            Step();
    }

private:
// A gtest failure raised in the child would be lost with the process, so a failed check goes
// through the pipe as a line number instead. The do/while form makes the macro one statement,
// which the unbraced if/else in GrowHeader depends on.
#define CHILD_CHECK(condition)                                                                                         \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            Fail(__LINE__);                                                                                            \
    } while (0)

    // Called with kBegin before the base is touched. If the order were turned round, a kill
    // between the change and the report would leave a version on disk that the parent had not
    // heard of and would count as a failure.
    void Send(uint32_t type, const Desc& d = Desc())
    {
        Event e{type, d};
        crash_detail::WritePipe(m_fd, &e, sizeof e);
    }
    // The line travels in serial, where Replay picks it up. _exit leaves at once, without running
    // destructors or flushing stdio buffers inherited from the parent.
    [[noreturn]] void Fail(int line)
    {
        Desc d;
        d.serial = static_cast<uint32_t>(line);
        Send(kFail, d);
        _exit(3);
    }
    // Gives 0 to n - 1. n must be above zero, as the remainder would otherwise divide by zero.
    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }

    // Of 100 draws, 25 give -1 (no body at all), 5 an empty body, 40 a body of 1 to 600 bytes, 20
    // one of 600 to 6599, and the last 10 a body longer than kMbMaxSegmentBody, which NewContent
    // then marks as kept in a file.
    int32_t BodyLength()
    {
        const int r = Pick(100);
        if (r < 25)
            return -1;
        if (r < 30)
            return 0;
        if (r < 70)
            return 1 + Pick(600);
        if (r < 90)
            return 600 + Pick(6000);
        return static_cast<int32_t>(kMbMaxSegmentBody) + 1 + Pick(12000);
    }

    // The header and the body get separate serials so that the check can tell which of the two it
    // is looking at; a record caught halfway may show one version's header over another's body.
    void NewContent(Desc& d)
    {
        d.serial = m_serial++;
        d.bodySerial = m_serial++;
        d.bodyLen = BodyLength();
        d.tag16 = d.bodyLen < 0 ? 0 : d.bodyLen;
        d.files = static_cast<uint16_t>(Chance(30) ? 1 + Pick(2) : 0);
        d.subLen = static_cast<uint16_t>(Chance(20) ? 8 + Pick(40) : 0);
        static const uint32_t userBits[] = {0x1, 0x8, 0x40, 0x800, 0x4000};
        // The two part flags describe the record's place in a chain, not its content, so they
        // survive a replacement; the other flags are drawn afresh.
        d.flags = (d.flags & (kMbHasParts | kMbUnlinkedPart)) | (Chance(50) ? userBits[Pick(5)] : 0);
        if (d.files > 0)
            d.flags |= kMbSavedFiles;
        if (d.bodyLen > kMbMaxSegmentBody)
            d.flags |= kMbBodyInFile;
    }

    // The result is in accession order because the model is an ordered map. That keeps the choice
    // made from it the same each time a seed is run again on the same model.
    std::vector<uint32_t> Select(const std::function<bool(const Live&)>& want)
    {
        std::vector<uint32_t> out;
        for (auto& [acc, live] : m_model)
            if (want(live))
                out.push_back(acc);
        return out;
    }
    // The list must not be empty, since Pick(0) would divide by zero; callers test for that first.
    uint32_t Any(const std::vector<uint32_t>& from) { return from[static_cast<size_t>(Pick(int(from.size())))]; }

    // Each weight belongs to the case of the same index, so the two lists must be changed
    // together. An operation that finds no suitable record either does a simpler one in its place
    // or returns, so a step need not change the base.
    void Step()
    {
        const int records = static_cast<int>(m_model.size());
        // Above 60 records the weight of Delete rises from 7 to 20, which holds the size of the
        // base in check over a chain of runs. The weights add up to 87 below that limit and to 100
        // above it.
        const int weights[] = {14, 5, 10, 8, 3, 10, 6, 3, records > 60 ? 20 : 7, 3, 6, 4, 8};
        int total = 0;
        for (int w : weights)
            total += w;
        int r = Pick(total), op = 0;
        // Walks down the weights until the draw fits. With r = 21: minus 14 leaves 7, minus 5
        // leaves 2, and 2 is below 10, so op is 2 and a part is added.
        while (r >= weights[op])
            r -= weights[op++];
        switch (op) {
        case 0: AddRecord(kNormal); break;
        case 1: AddRecord(kHead); break;
        case 2: AddPart(); break;
        case 3: LinkOne(); break;
        case 4: LinkSeveral(); break;
        case 5: Replace(); break;
        case 6: StoreBody(); break;
        case 7: AddBodyText(); break;
        case 8: Delete(); break;
        case 9: DeleteBody(); break;
        case 10: GrowHeader(); break;
        case 11: MoveUp(); break;
        default: FlushPoint(); break;
        }
    }

    // The accession number is asked for before the message is added, because the kBegin event has
    // to name it. The check after AddMessage makes sure the base really gave the record that
    // number.
    void AddRecord(uint8_t role)
    {
        Desc d;
        d.acc = m_base.GetNextAccNum();
        d.role = role;
        NewContent(d);
        Send(kBegin, d);
        Message* m = MakeMessage(d);
        CHILD_CHECK(m_base.AddMessage(m, false));
        // The address has to be read before MessageRelease, which gives up the child's hold on the
        // message.
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        CHILD_CHECK(address > 0 && m_base.GetAccNum(address) == d.acc);
        m_model[d.acc] = Live{d, address};
        Send(kDone);
    }

    // A part starts out unlinked: target names the head it is meant for, while head stays 0 until
    // LinkOne or LinkSeveral joins them. Without a head in the model there is nothing to aim at,
    // so a head is added instead.
    void AddPart()
    {
        auto heads = Select([](const Live& l) { return l.d.role == kHead; });
        if (heads.empty())
            return AddRecord(kHead);
        Desc d;
        d.acc = m_base.GetNextAccNum();
        d.role = kPart;
        d.target = Any(heads);
        NewContent(d);
        d.flags |= kMbUnlinkedPart;
        d.partNumber = 1 + Pick(20);
        d.partTotal = 20;
        Send(kBegin, d);
        Message* m = MakeMessage(d);
        // Seven parts in ten go straight to "MpData.vtl" and the rest to the main file, so that
        // linking is tried from both places.
        const bool inMpData = !Chance(30);
        CHILD_CHECK(m_base.AddMessage(m, inMpData));
        const int32_t address = m->GetRecord();
        MessageRelease(m);
        // With side files the sign of the address must match the file asked for. The old layout
        // has no second file, so there the sign is not tested.
        CHILD_CHECK(address != 0 && ((address < 0) == inMpData || !m_base.UsesSideFiles()) &&
                    m_base.GetAccNum(address) == d.acc);
        m_model[d.acc] = Live{d, address};
        Send(kDone);
    }

    // The target is looked up in the model because a head may have been deleted while parts meant
    // for it were still unlinked; those parts stay behind and can no longer be linked.
    std::vector<uint32_t> Unlinked()
    {
        return Select([this](const Live& l) {
            return l.d.role == kPart && l.d.head == 0 && l.d.target != 0 && m_model.count(l.d.target) != 0;
        });
    }

    // Linking rewrites the part, and also the head if this is its first part, so up to two
    // versions are reported before the base is called. A second part under the same head sends
    // only its own version, as the head already carries kMbHasParts.
    void BeginLinked(uint32_t part, uint32_t head)
    {
        Live& p = m_model[part];
        p.d.head = head;
        Send(kBegin, p.d);
        Live& h = m_model[head];
        if ((h.d.flags & kMbHasParts) == 0) {
            h.d.flags |= kMbHasParts;
            Send(kBegin, h.d);
        }
    }

    // Linking can move the part into "MpData.vtl", so the old address is worthless afterwards and
    // the new one is read back from the head.
    void LinkOne()
    {
        auto parts = Unlinked();
        if (parts.empty())
            return AddPart();
        const uint32_t acc = Any(parts);
        const uint32_t head = m_model[acc].d.target;
        BeginLinked(acc, head);
        CHILD_CHECK(m_base.LinkMp(m_model[acc].address, m_model[head].address) == 1);
        // The part is now the first of the head's chain.
        const int32_t moved = m_base.GetMpHead(m_model[head].address);
        CHILD_CHECK(moved != 0 && (moved < 0 || !m_base.UsesSideFiles()) && m_base.GetAccNum(moved) == acc);
        m_model[acc].address = moved;
        Send(kDone);
    }

    // Chooses a head by way of a random unlinked part, then gathers up to four parts meant for
    // that head and links them in one call. The slots and accs lists run in parallel, so slot i
    // belongs to accession accs[i].
    void LinkSeveral()
    {
        auto parts = Unlinked();
        // LinkMpAll names the head by its accession number, which an old-layout
        // part cannot hold (see OldLayoutLinkMpAllKeepsTheHead below).
        if (parts.empty() || !m_base.UsesSideFiles())
            return LinkOne();
        const uint32_t head = m_model[Any(parts)].d.target;
        std::vector<FioPartSlot> slots;
        std::vector<uint32_t> accs;
        for (uint32_t acc : parts)
            if (m_model[acc].d.target == head && slots.size() < 4) {
                slots.push_back(FioPartSlot{m_model[acc].address, 1});
                accs.push_back(acc);
            }
        // All versions must be out before LinkMpAll, as a kill inside that one call may leave some
        // parts linked and others not.
        for (uint32_t acc : accs)
            BeginLinked(acc, head);
        const int32_t headAddress = m_model[head].address;
        uint32_t headAcc = head;
        // The flag is read from the base and not from the model, where BeginLinked has set it
        // already. A head without parts yet gives 0, meaning there is no older chain to carry on.
        const int32_t chain = (m_base.ReadRecord(headAddress) && (m_base.GetFlags() & kMbHasParts) != 0)
                                  ? m_base.GetMpHead(headAddress)
                                  : 0;
        // The first argument is the index of the last slot, not the number of slots: three parts
        // pass 2. The call writes the new addresses back into the slots.
        const int32_t first = m_base.LinkMpAll(static_cast<int>(slots.size()) - 1, slots.data(), &headAcc, chain);
        CHILD_CHECK(first != 0 && (first < 0 || !m_base.UsesSideFiles()) && headAcc == head);
        // LinkMpAll only returns the start of the chain; this separate call is what makes the head
        // point at it.
        m_base.SetMpHead(headAddress, first);
        for (size_t i = 0; i < accs.size(); ++i) {
            CHILD_CHECK(slots[i].address != 0 && (slots[i].address < 0 || !m_base.UsesSideFiles()));
            m_model[accs[i]].address = slots[i].address;
        }
        Send(kDone);
    }

    // Header and body are both new, but the accession number stays and the record keeps its
    // address, so only the description in the model is updated. That happens after the call has
    // succeeded.
    void Replace()
    {
        auto all = Select([](const Live&) { return true; });
        if (all.empty())
            return AddRecord(kNormal);
        Live& l = m_model[Any(all)];
        Desc d = l.d;
        NewContent(d);
        Send(kBegin, d);
        Message* m = MakeMessage(d);
        // Tells ReplaceMessage which record the message stands for.
        m->SetRecord(l.address);
        CHILD_CHECK(m_base.ReplaceMessage(m, false));
        MessageRelease(m);
        l.d = d;
        Send(kDone);
    }

    // Records without a body, and whether their first block may move.
    std::vector<uint32_t> Bodiless()
    {
        // Both -1 (no body) and 0 (an empty or deleted body) count as bodiless.
        return Select([](const Live& l) { return l.d.bodyLen <= 0 && (l.d.flags & kMbBodyInFile) == 0; });
    }

    // Gives a bodiless record a body while its header fields stay, so only bodySerial is renewed
    // and serial is kept. The body is appended to the loaded message, and StoreBody returns the
    // address where the record now lies, which may differ from the old one.
    void StoreBody()
    {
        auto bare = Bodiless();
        if (bare.empty())
            return AddRecord(kNormal);
        Live& l = m_model[Any(bare)];
        Desc d = l.d;
        d.bodySerial = m_serial++;
        // About one body in seven is longer than kMbMaxSegmentBody and is expected in a file of
        // its own; the others have 1 to 3000 bytes.
        d.bodyLen = Chance(15) ? static_cast<int32_t>(kMbMaxSegmentBody) + 1 + Pick(9000) : 1 + Pick(3000);
        if (d.bodyLen > kMbMaxSegmentBody)
            d.flags |= kMbBodyInFile;
        // A linked part keeps its place: its neighbours point at it.
        const bool moveDown = d.head == 0 && Chance(60);
        Send(kBegin, d);
        Message* m = m_base.LoadMessage(l.address, false);
        CHILD_CHECK(m != nullptr);
        const std::string body = BodyOf(d.bodySerial, d.bodyLen);
        m->Append(body.data(), static_cast<int64_t>(body.size()));
        m->EndWrite();
        const int32_t address = m_base.StoreBody(m, moveDown);
        MessageRelease(m);
        CHILD_CHECK(address != 0 && m_base.GetAccNum(address) == d.acc);
        l.address = address;
        l.d = d;
        Send(kDone);
    }

    // Reaches the same end as StoreBody without loading a message, and sets the part number and
    // total in the same call. These are therefore changed in the expected version too.
    void AddBodyText()
    {
        auto bare = Bodiless();
        if (bare.empty())
            return AddRecord(kNormal);
        Live& l = m_model[Any(bare)];
        Desc d = l.d;
        d.bodySerial = m_serial++;
        d.bodyLen = 1 + Pick(2000);
        d.partNumber = Pick(50);
        d.partTotal = 50;
        // As in StoreBody, a linked part must not move.
        const bool moveDown = d.head == 0 && Chance(60);
        Send(kBegin, d);
        const std::string body = BodyOf(d.bodySerial, d.bodyLen);
        const int32_t address = m_base.AddBodyText(l.address, body.c_str(), d.partNumber, d.partTotal, moveDown);
        CHILD_CHECK(address != 0 && m_base.GetAccNum(address) == d.acc);
        l.address = address;
        l.d = d;
        Send(kDone);
    }

    // A linked part is not chosen by itself; it goes when its head goes. Parts that were only
    // meant for the head but not yet linked are left in the base and in the model.
    void Delete()
    {
        auto targets = Select([](const Live& l) { return l.d.role != kPart || l.d.head == 0; });
        if (targets.empty())
            return;
        const uint32_t acc = Any(targets);
        Live l = m_model[acc];
        std::vector<uint32_t> gone{acc};
        if (l.d.role == kHead)
            for (auto& [part, live] : m_model)
                if (live.d.head == acc)
                    gone.push_back(part);
        // One DeleteMessage call removes the head and its linked parts, and a kill may strike with
        // only some of them gone. Each therefore needs its own deletion event beforehand, or a
        // missing part would be taken for a lost record.
        for (uint32_t g : gone) {
            Desc d = m_model[g].d;
            d.present = 0;
            Send(kBegin, d);
        }
        CHILD_CHECK(m_base.DeleteMessage(l.address, 0));
        for (uint32_t g : gone)
            m_model.erase(g);
        Send(kDone);
    }

    // The record stays and keeps its header serial; only the body goes. The expected length
    // becomes 0 and not -1, and tag16 is left as it was.
    void DeleteBody()
    {
        auto bodied = Select([](const Live& l) { return l.d.role != kPart && l.d.bodyLen > 0; });
        if (bodied.empty())
            return;
        Live& l = m_model[Any(bodied)];
        Desc d = l.d;
        d.flags = (d.flags & ~(kMbBodyInFile | kMbBodyDeletedToo)) | kMbBodyDeleted;
        d.bodyLen = 0;
        Send(kBegin, d);
        CHILD_CHECK(m_base.DeleteBody(l.address));
        l.d = d;
        Send(kDone);
    }

    // Lengthens the file list or the sub-folder name of an existing record. The address in the
    // model is not renewed, so the header has to grow without the first block moving.
    void GrowHeader()
    {
        auto all = Select([](const Live&) { return true; });
        if (all.empty())
            return AddRecord(kNormal);
        Live& l = m_model[Any(all)];
        Desc d = l.d;
        const bool files = Chance(50);
        if (files)
            d.files = static_cast<uint16_t>(d.files + 1 + Pick(3));
        else
            d.subLen = static_cast<uint16_t>(d.subLen + (d.subLen == 0 ? 8 : 0) + Pick(200));
        Send(kBegin, d);
        // The setters and RewriteHeader work on the record that ReadRecord made current, so the
        // lock is held across the whole sequence.
        CHILD_CHECK(m_base.MbLock("GrowHeader", false, kMbPriority));
        CHILD_CHECK(m_base.ReadRecord(l.address));
        if (files)
            CHILD_CHECK(m_base.SetFileNames(FilesOf(d.serial, d.files).c_str()));
        else
            CHILD_CHECK(m_base.SetSubFolder(SubFolderOf(d.serial, d.subLen).c_str()));
        CHILD_CHECK(m_base.RewriteHeader());
        m_base.MbUnlock(false);
        l.d = d;
        Send(kDone);
    }

    // Linked parts are left out because their neighbours in the chain point at their addresses.
    void MoveUp()
    {
        auto movable = Select([](const Live& l) { return l.d.head == 0; });
        if (movable.empty())
            return;
        Live& l = m_model[Any(movable)];
        // The content stays the same, so there is no new version to accept. The event is still
        // needed: it tells the parent that the file may have become dirty since the last safe
        // point.
        Send(kTouch, l.d);
        const int32_t address = m_base.MoveUpHeader(l.address);
        CHILD_CHECK(address != 0 && m_base.GetAccNum(address) == l.d.acc);
        l.address = address;
        Send(kDone);
    }

    // The report goes out after the call has returned. A kill between the two only makes the
    // parent expect less than it could, whereas reporting first would make it demand records that
    // had not been flushed.
    void FlushPoint()
    {
        if (Chance(50)) {
            CHILD_CHECK(m_base.Flush());
            Send(kFlush);
        } else if (m_base.SetSafe(true, true)) {
            // A safe point that finds the file busy (the old layout's delete
            // thread) does nothing and says so; only a done one is reported.
            Send(kSafe);
        }
    }
#undef CHILD_CHECK

    MsgBase& m_base;
    Model& m_model;
    uint32_t& m_serial;
    int m_fd;
    std::mt19937 m_rng;
};

// ---- The parent's check ------------------------------------------------------

// A frame that keeps the error texts it is asked to show.
class CrashFrame : public FrameCommands
{
public:
    void PostLockGrant(std::unique_ptr<LockRequest> request) override { (void)request; }
    void ShowErrorText(const char* text) override { errors.emplace_back(text); }
    std::vector<std::string> errors;
};

// CrashRun ties the helpers together: the child runs a Worker, Replay turns its events into
// tracks, and Verify compares the reopened base with them and hands back the model for the next
// run. m_group is shared, so its messageBase pointer must follow whichever MsgBase is open.
class MsgBaseCrash : public TempFolderFixture
{
protected:
    // Event logging is switched on because Verify learns from the log whether a rebuild took
    // place. The earlier log and setting are remembered for TearDown, since both are global.
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        UseDataFolder();
        m_oldLog = g_EventLog.load();
        m_oldLogging = IsEventLoggingEnabled();
        SetEventLoggingEnabled(true);
        InstallFrameCommands(&m_frame);
        m_group.number = kGroup;
        std::snprintf(m_group.name, sizeof m_group.name, "alt.crash");
    }

    // The frame is taken out first, as m_frame dies with the fixture. The log is deleted only if
    // FreshLog put in one of its own; the log found at SetUp is not the fixture's to delete.
    void TearDown() override
    {
        InstallFrameCommands(nullptr);
        SetEventLoggingEnabled(m_oldLogging);
        evlclass* current = g_EventLog.exchange(m_oldLog);
        if (current != m_oldLog)
            delete current;
        TempFolderFixture::TearDown();
    }

    std::string MainPath() const { return Path("Projects/7/New.vtl"); }

    // A fresh event log, so that "Rebuilding" is looked for in this open only.
    void FreshLog()
    {
        // The new log is put in place before the previous one is deleted, so g_EventLog does not
        // point at a deleted object.
        evlclass* log = new evlclass(400);
        evlclass* old = g_EventLog.exchange(log);
        if (old != m_oldLog)
            delete old;
        m_log = log;
    }

    // Needs an earlier FreshLog, as m_log is null until then. Events are compared by substring, so
    // a prefix of the message is enough.
    bool Logged(const char* text)
    {
        for (int i = 0; i < m_log->GetSize(); i++) {
            char line[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, line, sizeof line, &error);
            if (std::strstr(line, text) != nullptr)
                return true;
        }
        return false;
    }

    // The ASSERT leaves only this function, not the test that called it; the tests notice such a
    // failure through HasFailure.
    void NewBase()
    {
        std::filesystem::remove_all(Path("Projects"));
        MsgBase base(&m_group);
        ASSERT_TRUE(base.Create(&m_group, kGroup, "New", "alt.crash", false));
        base.Close();
    }

    struct Found
    {
        int32_t address;
        // Filled in a later pass, because observing a record needs the head it hangs under, which
        // is known only after the chains have been followed.
        Seen seen;
    };

    // Opens the base as the program would after the crash and checks it against
    // the tracks; the model becomes what was found. Failures name the seed.
    void Verify(std::map<uint32_t, Track>& tracks, bool expectClean, Model& model, const std::string& where,
                bool convert = false)
    {
        // The flags must be read before Open, which may rebuild the base and so change them.
        const uint32_t diskFlags = Get32(ReadBytes(MainPath()), 8);
        const bool dirty = (diskFlags & (kFioDirty | kFioDamaged)) != 0;
        if (expectClean) {
            EXPECT_FALSE(dirty) << where << ": a safe point was the last thing done, yet the file is dirty";
        }
        FreshLog();
        MsgBase base(&m_group);
        m_group.messageBase = &base;
        ASSERT_TRUE(base.Open(&m_group, kGroup, "New", "alt.crash", false)) << where;
        // The two must agree both ways: a dirty file has to be rebuilt, and a clean one must not
        // be.
        EXPECT_EQ(dirty, Logged("Rebuilding alt.crash")) << where << ": flags on disk 0x" << std::hex << diskFlags;
        // An old-layout file whose dirty flag was not set is opened as it stands, so the
        // conversion has to be asked for. If the file was dirty, Open has already rebuilt it.
        if (convert && !base.UsesSideFiles())
            base.Rebuild();
        ASSERT_TRUE(base.UsesSideFiles()) << where;

        // The walk, the count and the accession numbers.
        std::map<uint32_t, Found> found;
        std::vector<int32_t> heads;
        int walked = 0;
        int32_t address = 0;
        base.Rewind();
        while (base.ReadNext(&address)) {
            ++walked;
            const uint32_t acc = base.GetAccNum(0);
            EXPECT_EQ(0u, found.count(acc)) << where << ": accession " << acc << " twice in the walk";
            found[acc] = Found{address, Seen()};
            if ((base.GetFlags() & kMbHasParts) != 0)
                heads.push_back(address);
        }
        EXPECT_EQ(walked, base.CountRecords()) << where;
        // A duplicate accession number overwrites its entry, so found would then be smaller than
        // the number of records walked. The comparison has to come before the parts are added to
        // found.
        EXPECT_EQ(static_cast<size_t>(walked), found.size()) << where;

        // Parts: every first block in "MpData.vtl", and the chains of the heads.
        std::map<uint32_t, uint32_t> chainOf;  // part accession -> head accession
        for (int32_t head : heads) {
            const uint32_t headAcc = base.GetAccNum(head);
            int32_t part = base.GetMpHead(head);
            // The guard ends the loop if damaged links form a ring; without it the test would hang
            // instead of failing.
            for (int guard = 0; part != 0 && guard < 100000; ++guard) {
                const uint32_t acc = base.GetAccNum(part);
                EXPECT_NE(0u, acc) << where << ": chain of " << headAcc << " names a dead address " << part;
                if (acc == 0)
                    break;
                EXPECT_EQ(0u, chainOf.count(acc)) << where << ": part " << acc << " in two chains";
                chainOf[acc] = headAcc;
                // A part found in the chain is entered at the address the chain gives, so it is
                // this copy that is read and compared later.
                found[acc] = Found{part, Seen()};
                part = base.GetMpLink(part);
            }
        }
        const Bytes mp = ReadBytes(Path("Projects/7/MpData.vtl"));
        // Block k starts at byte k * 512 and has the address -k: block 41 starts at byte 20992 and
        // is record -41. A last block that is not complete is left out by the loop condition.
        for (size_t k = 40; (k + 1) * 512 <= mp.size(); ++k) {
            const unsigned char* b = mp.data() + k * 512;
            const uint16_t magic = static_cast<uint16_t>(b[0] | (b[1] << 8));
            const uint16_t kind = static_cast<uint16_t>(b[2] | (b[3] << 8));
            if (magic != 0x1234 || (kind != 1 && kind != 3))
                continue;
            const uint32_t acc = Get32(Bytes(b, b + 8), 4);
            if (kind == 3) {
                // Only kind 3 has to appear in a chain. A block of kind 1 may stand alone, and is
                // entered below so that unlinked parts are checked as well.
                EXPECT_EQ(1u, chainOf.count(acc)) << where << ": part " << acc << " hangs under no head";
            }
            if (found.count(acc) == 0)
                found[acc] = Found{-static_cast<int32_t>(k), Seen()};
        }
        for (auto& [acc, f] : found) {
            auto link = chainOf.find(acc);
            f.seen = ObserveRecord(base, f.address, link == chainOf.end() ? 0 : link->second);
        }

        // Against the tracks.
        Model next;
        // Uses the accession numbers from both sides, so that a record which was lost and one
        // which should not exist both come up for comparison.
        std::set<uint32_t> accs;
        for (auto& [acc, t] : tracks)
            accs.insert(acc);
        for (auto& [acc, f] : found)
            accs.insert(acc);
        for (uint32_t acc : accs) {
            auto t = tracks.find(acc);
            auto f = found.find(acc);
            std::vector<Desc> acceptable;
            // Absence is forgiven unless the record was live at the last flush point and no
            // deletion of it has begun since.
            bool absentOk = true;
            if (t != tracks.end()) {
                absentOk = !t->second.durable.has_value();
                if (t->second.durable)
                    acceptable.push_back(*t->second.durable);
                // The version that would be on disk just before the one looked at in the loop. A
                // deletion clears it, as there is then no old header for a new body to be mixed
                // with.
                std::optional<Desc> before = t->second.durable;
                for (const Desc& d : t->second.since) {
                    if (!d.present) {
                        absentOk = true;
                        before.reset();
                        continue;
                    }
                    // A long body replaced by a long body: the body file is
                    // renamed into place before the record is rewritten, and
                    // both carry the accession number, so a kill in between
                    // shows the old header over the new body.
                    if (before && before->serial != d.serial && (before->flags & kMbBodyInFile) != 0 &&
                        (d.flags & kMbBodyInFile) != 0) {
                        // If the old version had serial 7 and body 8 and the new one has 9 and 10,
                        // the mixed version shows serial 7 with body 10. The rest of the header,
                        // tag16 included, stays that of the old version.
                        Desc mixed = *before;
                        mixed.bodySerial = d.bodySerial;
                        mixed.bodyLen = d.bodyLen;
                        acceptable.push_back(mixed);
                    }
                    acceptable.push_back(d);
                    before = d;
                }
            }
            if (f == found.end()) {
                std::string since;
                if (!absentOk)
                    for (const Desc& d : t->second.since)
                        since += "\n  then " + Describe(Expected(d));
                // The text after << is evaluated only when the expectation fails. absentOk is then
                // false, which means that durable has a value and t is a valid entry, so both can
                // be dereferenced there.
                EXPECT_TRUE(absentOk) << where << ": record " << acc << " live at the last flush point is lost: "
                                      << Describe(Expected(*t->second.durable)) << since;
                continue;
            }
            const Desc* match = nullptr;
            // The search goes on after a hit, so if several versions look alike, the latest one is
            // carried into the next model.
            for (const Desc& d : acceptable)
                if (Expected(d) == f->second.seen)
                    match = &d;
            if (match == nullptr) {
                std::string wanted;
                for (const Desc& d : acceptable)
                    wanted += "\n  want " + Describe(Expected(d));
                if (acceptable.empty())
                    wanted = t == tracks.end() ? " (never written)" : " (deleted before the last flush point)";
                ADD_FAILURE() << where << ": record " << acc << " reads\n  got  " << Describe(f->second.seen) << wanted;
                continue;
            }
            // The next run starts from what the disk really holds, not from what the child meant
            // to write. Addresses are taken afresh too, since a rebuild may have moved the
            // records.
            next[acc] = Live{*match, f->second.address};
        }
        m_group.messageBase = nullptr;
        base.Close();
        model = std::move(next);
    }

    // Replays the child's events into the tracks; true when no version was
    // begun after the last safe point.
    static bool Replay(const std::string& events, std::map<uint32_t, Track>& tracks, uint32_t& serial, int* failLine,
                       int* flushes)
    {
        // Without any event the result stays false, so Verify then makes no demand on the dirty
        // flag.
        bool cleanSinceSafe = false;
        // A kill can cut the last event short; the integer division drops the incomplete tail.
        const size_t n = events.size() / sizeof(Event);
        for (size_t i = 0; i < n; ++i) {
            Event e;
            // The bytes in the string need not be aligned for an Event, so they are copied out
            // instead of being read through a cast pointer.
            std::memcpy(&e, events.data() + i * sizeof(Event), sizeof e);
            switch (e.type) {
            case kBegin:
                tracks[e.d.acc].since.push_back(e.d);
                // The child advanced only its own copy of the counter. Going one past the highest
                // serial seen keeps later content distinct: an event with 41 and 42 sets the
                // counter to at least 43.
                serial = std::max(serial, std::max(e.d.serial, e.d.bodySerial) + 1);
                cleanSinceSafe = false;
                break;
            case kTouch: cleanSinceSafe = false; break;
            case kFlush:
            case kSafe:
                for (auto& [acc, t] : tracks)
                    if (!t.since.empty()) {
                        // Only the newest version counts after a flush point. If a record was
                        // changed and then deleted, durable becomes empty, and its return after
                        // the kill is reported as an error.
                        if (t.since.back().present)
                            t.durable = t.since.back();
                        else
                            t.durable.reset();
                        t.since.clear();
                    }
                ++*flushes;
                // A plain flush makes the records durable but gives no promise about the dirty
                // flag, so only kSafe sets this.
                cleanSinceSafe = e.type == kSafe;
                break;
            case kFail: *failLine = static_cast<int>(e.d.serial); break;
            default: break;
            }
        }
        return cleanSinceSafe;
    }

    // Each run begins on a base that has been closed, so every record in the model counts as
    // durable from the start.
    static std::map<uint32_t, Track> TracksOf(const Model& model)
    {
        std::map<uint32_t, Track> tracks;
        for (auto& [acc, live] : model)
            tracks[acc].durable = live.d;
        return tracks;
    }

    // One run: the child works on the base from the model until it is killed
    // at its killAt-th change; the parent checks what is left.
    CrashChildRun CrashRun(Model& model, uint32_t& serial, uint32_t seed, long killAt, int operations,
                           const std::string& where, bool convert = false)
    {
        // Runs in the child, which leaves by _exit and so does not close the base. Even a run that
        // is not killed therefore ends like a crash and is checked as one. Exit code 4 means that
        // the base did not open, and 3 comes from Fail.
        auto body = [&](int fd) {
            MsgBase base(&m_group);
            m_group.messageBase = &base;
            if (!base.Open(&m_group, kGroup, "New", "alt.crash", false))
                _exit(4);
            Worker worker(base, model, serial, fd, seed);
            worker.Run(operations);
            _exit(0);
        };
        // The last argument is the time after which the child is killed if its changes cannot be
        // counted. It is drawn from the seed and lies between 2000 and 41999 microseconds.
        CrashChildRun run = RunCrashChild(body, killAt, 2000 + seed % 40000);
        auto tracks = TracksOf(model);
        int failLine = 0, flushes = 0;
        const bool clean = Replay(run.events, tracks, serial, &failLine, &flushes);
        EXPECT_EQ(0, failLine) << where << ": the child met an unexpected result at line " << failLine;
        EXPECT_TRUE(run.killed || run.exitCode == 0) << where << ": child exit " << run.exitCode;
        if (std::getenv("VANTLE_CRASH_VERBOSE") != nullptr)
            std::printf("%s: %zu events, %d flush points, %ld changes, %s\n", where.c_str(),
                        run.events.size() / sizeof(Event), flushes, run.changes, run.killed ? "killed" : "ended");
        Verify(tracks, clean, model, where, convert);
        return run;
    }

    // Base 0 lets strtoul take decimal as well as 0x-prefixed numbers; a leading zero means octal.
    static uint32_t FirstSeed()
    {
        const char* text = std::getenv("VANTLE_CRASH_SEED");
        // A fixed default keeps CI repeatable; set the variable to explore.
        return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 20240601u;
    }

    // With VANTLE_CRASH_RUNS set to 20, a test of standard 30 makes 20 * 30 / 200 = 3 runs. The
    // lower bound of 1 also covers a text that is not a number, which atoi turns into 0.
    static int Runs(int standard)
    {
        const char* text = std::getenv("VANTLE_CRASH_RUNS");
        const int runs = text != nullptr && *text != '\0' ? std::atoi(text) : 200;
        // The longer kinds keep their proportion to the main count.
        return std::max(1, runs * standard / 200);
    }

    CrashFrame m_frame;
    IgBase m_group;
    // The log of the current open, owned by the fixture and replaced by each FreshLog; m_oldLog is
    // only borrowed.
    evlclass* m_log = nullptr;
    evlclass* m_oldLog = nullptr;
    bool m_oldLogging = false;
};

// Runs in chains of ten on one base, each run starting from what the check
// before it found; the first run of the whole test is not killed and gives the
// number of changes a run makes, from which the kill points are drawn.
TEST_F(MsgBaseCrash, KilledWhileStoringKeepsWhatWasFlushed)
{
    // The loop stops at the first failure. A run depends on the records left by earlier runs of
    // its chain and on the change count from run 0, so repeating it means starting again from the
    // first seed, which the message prints beside the run's own.
    const int runs = Runs(200);
    const uint32_t seed0 = FirstSeed();
    std::printf("[ crash    ] storing: first seed %u, %d runs\n", seed0, runs);
    constexpr int kOperations = 80;
    constexpr int kChain = 10;
    Model model;
    uint32_t serial = 1;
    long changes = 0;
    int killed = 0;
    bool traced = false;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        const uint32_t seed = seed0 + static_cast<uint32_t>(run);
        if (run % kChain == 0) {
            NewBase();
            model.clear();
        }
        // The worker's generator starts from the plain seed, so the kill point gets a different
        // one; otherwise both would draw from the same sequence.
        std::mt19937 pick(seed ^ 0x5bd1e995u);
        // The range goes a tenth past the measured number of changes: with 500 the kill falls at 1
        // to 550, and a run that makes fewer changes ends by itself. Run 0 passes 0 for no kill
        // and does not reach the remainder while changes is still 0.
        const long killAt =
            run == 0 ? 0 : 1 + static_cast<long>(pick() % static_cast<uint32_t>(changes + changes / 10));
        const std::string where = "seed " + std::to_string(seed) + " (run " + std::to_string(run) + " from seed " +
                                  std::to_string(seed0) + ", kill at change " + std::to_string(killAt) + ")";
        CrashChildRun result = CrashRun(model, serial, seed, killAt, kOperations, where);
        if (run == 0)
            changes = std::max(20L, result.changes);
        killed += result.killed ? 1 : 0;
        traced = result.traced;
    }
    std::printf("[ crash    ] %d of %d runs killed (%s)\n", killed, runs,
                traced ? "at counted changes" : "by time: tracing refused");
    // Run 0 is not meant to be killed, so very small counts would prove little. With 4 runs the
    // other 3 must all have been killed; more generally, this catches a kill point that is hardly
    // ever reached.
    if (runs >= 4) {
        EXPECT_GT(killed, runs / 2);
    }
}

// An old-layout base written by the independent writer, worked on in its own
// layout and converted by the rebuild after the kill (or by a requested
// rebuild when the kill came before the first change).
TEST_F(MsgBaseCrash, KilledWhileStoringIntoAnOldLayoutBase)
{
    const int runs = Runs(30);
    const uint32_t seed0 = FirstSeed();
    std::printf("[ crash    ] old layout: first seed %u, %d runs\n", seed0, runs);
    long changes = 0;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        const uint32_t seed = seed0 + static_cast<uint32_t>(run);
        std::mt19937 rng(seed);
        std::filesystem::remove_all(Path("Projects"));
        std::filesystem::create_directories(Path("Projects/7/Msg"));
        // Even and odd runs take turns between the two address forms of the old layout.
        OldLayoutWriter writer(run % 2 == 0);
        Model model;
        uint32_t serial = 1;
        uint32_t acc = 1;
        auto seg0Of = [](const Desc& d) {
            Message* m = MakeMessage(d);
            int length = 0;
            // The buffer belongs to the caller, so it is copied into a string and freed with
            // memfree.
            unsigned char* bytes = BuildMessageSeg0(m, &length);
            std::string seg0(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
            memfree(bytes);
            MessageRelease(m);
            return seg0;
        };
        for (int i = 0; i < 12; ++i) {
            Desc d;
            d.acc = acc++;
            // Records 0, 4 and 8 are heads. Each gets two parts below, which makes 18 records in
            // the base.
            d.role = i % 4 == 0 ? kHead : kNormal;
            d.serial = serial++;
            d.bodySerial = serial++;
            const int shape = static_cast<int>(rng() % 4);
            d.bodyLen = shape == 0   ? -1
                        : shape == 3 ? 33000 + static_cast<int32_t>(rng() % 5000)
                                     : 1 + static_cast<int32_t>(rng() % 2500);
            d.tag16 = std::max(0, d.bodyLen);
            d.files = static_cast<uint16_t>(rng() % 2);
            d.flags = (d.files > 0 ? kMbSavedFiles : 0) | (d.bodyLen > kMbMaxSegmentBody ? kMbBodyInFile : 0) |
                      (d.role == kHead ? kMbHasParts : 0);
            const std::string body = BodyOf(d.bodySerial, d.bodyLen);
            const bool inFile = d.bodyLen > kMbMaxSegmentBody;
            // A body kept in a file leaves the record itself without text; the text is written to
            // a file named after the accession number.
            const uint32_t position = writer.Add(d.acc, seg0Of(d), inFile ? "" : body, d.flags);
            if (inFile)
                WriteText(Path("Projects/7/Msg/" + std::to_string(d.acc) + ".tmp"), body);
            model[d.acc] = Live{d, static_cast<int32_t>(position)};
            if (d.role != kHead)
                continue;
            for (int k = 0; k < 2; ++k) {
                Desc p;
                p.acc = acc++;
                p.role = kPart;
                // These parts are linked from the beginning, so head and target are the same. The
                // writer is given the head's position, not its accession number, as the owner.
                p.head = p.target = d.acc;
                p.serial = serial++;
                p.bodySerial = serial++;
                const uint32_t at = writer.AddPart(p.acc, seg0Of(p), position);
                model[p.acc] = Live{p, static_cast<int32_t>(at)};
            }
        }
        writer.Write(MainPath());
        std::mt19937 pick(seed ^ 0x5bd1e995u);
        const long killAt =
            run == 0 ? 0 : 1 + static_cast<long>(pick() % static_cast<uint32_t>(changes + changes / 10));
        const std::string where = "old layout (" + std::string(run % 2 == 0 ? "block-numbered" : "byte-addressed") +
                                  "), seed " + std::to_string(seed) + " (kill at change " + std::to_string(killAt) +
                                  ")";
        CrashChildRun result = CrashRun(model, serial, seed, killAt, 25, where, true);
        if (run == 0)
            changes = std::max(20L, result.changes);
    }
}

// A fragmented base of 20,000 records left dirty; its rebuild at open is
// killed at a drawn write, and the next open ends with every record.
TEST_F(MsgBaseCrash, KilledRebuildOfAFragmentedBaseEndsWithEveryRecord)
{
    // Builds the base once and keeps a copy of it, so that each run starts from the same bytes and
    // only the moment of the kill differs.
    const int runs = Runs(30);
    const uint32_t seed0 = FirstSeed();
    std::printf("[ crash    ] rebuild: first seed %u, %d runs\n", seed0, runs);
    Model model;
    {
        NewBase();
        MsgBase base(&m_group);
        m_group.messageBase = &base;
        ASSERT_TRUE(base.Open(&m_group, kGroup, "New", "alt.crash", false));
        // Held for the whole build and released before the safe point.
        ASSERT_TRUE(base.MbLock("build", false, kMbPriority));
        std::mt19937 rng(seed0);
        uint32_t serial = 1;
        std::vector<uint32_t> heads;
        // The second argument is used only for parts. A part is linked at once, which can move it,
        // so its address is read again from the front of the head's chain.
        auto add = [&](uint8_t role, uint32_t head) {
            Desc d;
            d.acc = base.GetNextAccNum();
            d.role = role;
            d.serial = serial++;
            d.bodySerial = serial++;
            const uint32_t r = rng() % 100;
            d.bodyLen = r < 70   ? -1
                        : r < 95 ? 100 + static_cast<int32_t>(rng() % 1400)
                                 : 2000 + static_cast<int32_t>(rng() % 1500);
            d.tag16 = std::max(0, d.bodyLen);
            if (role == kPart) {
                d.flags = kMbUnlinkedPart;
                d.target = head;
                d.partNumber = 1;
                d.partTotal = 2;
            }
            Message* m = MakeMessage(d);
            EXPECT_TRUE(base.AddMessage(m, role == kPart));
            model[d.acc] = Live{d, m->GetRecord()};
            MessageRelease(m);
            if (role == kHead)
                heads.push_back(d.acc);
            if (role == kPart) {
                Live& h = model[head];
                EXPECT_EQ(1, base.LinkMp(model[d.acc].address, h.address));
                h.d.flags |= kMbHasParts;
                model[d.acc].d.head = head;
                model[d.acc].address = base.GetMpHead(h.address);
            }
        };
        // Gives 200 heads and 19800 plain records; the 400 parts follow only after them.
        for (int i = 0; i < 20000; ++i)
            add(i % 100 == 0 ? kHead : kNormal, 0);
        for (uint32_t head : heads)
            for (int k = 0; k < 2; ++k)
                add(kPart, head);
        // Holes all over the file, filled again by later records.
        std::vector<uint32_t> doomed;
        for (auto& [acc, live] : model)
            if (live.d.role == kNormal && rng() % 5 == 0)
                doomed.push_back(acc);
        for (uint32_t acc : doomed) {
            EXPECT_TRUE(base.DeleteMessage(model[acc].address, 0));
            model.erase(acc);
        }
        // With 200 heads the target is 20000 + 400 + 100 = 20500, that is 100 more than before the
        // deletions, so more records are added than were deleted.
        while (model.size() < 20000 + 2 * heads.size() + heads.size() / 2)
            add(kNormal, 0);
        base.MbUnlock(false);
        ASSERT_TRUE(base.SetSafe(true, true));
        m_group.messageBase = nullptr;
        base.Close();
    }
    // An expectation that failed inside the block does not end the test, and copying a faulty base
    // would only spoil every run.
    ASSERT_FALSE(HasFailure());
    const std::filesystem::path folder = Path("Projects/7"), saved = Path("template");
    std::filesystem::copy(folder, saved, std::filesystem::copy_options::recursive);
    long changes = 0;
    int killed = 0;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        const uint32_t seed = seed0 + static_cast<uint32_t>(run);
        std::filesystem::remove_all(folder);
        std::filesystem::copy(saved, folder, std::filesystem::copy_options::recursive);
        Bytes header = ReadBytes(MainPath());
        header.resize(512);
        // Sets the dirty bit in the same word that Verify reads. Without it Open would find a base
        // closed at a safe point and would not rebuild.
        Put32(header, 8, Get32(header, 8) | kFioDirty);
        {
            // Opened with "r+b" so that the 512 bytes are overwritten in place; "wb" would cut off
            // the rest of the file.
            std::FILE* f = std::fopen(MainPath().c_str(), "r+b");
            ASSERT_NE(nullptr, f);
            std::fwrite(header.data(), 1, header.size(), f);
            std::fclose(f);
        }
        std::mt19937 pick(seed ^ 0x5bd1e995u);
        // In this test changes holds a time in microseconds, not a count, and the kill falls
        // somewhere within the time run 0 needed.
        const long killAt = run == 0 ? 0 : 1 + static_cast<long>(pick() % static_cast<uint32_t>(changes));
        const std::string where = "rebuild, seed " + std::to_string(seed) + " (kill after " + std::to_string(killAt) +
                                  " of " + std::to_string(changes) + " microseconds)";
        auto body = [&](int) {
            MsgBase base(&m_group);
            m_group.messageBase = &base;
            _exit(base.Open(&m_group, kGroup, "New", "alt.crash", false) ? 0 : 4);
        };
        // Counting every write of a rebuild costs more than the rebuild, so
        // these children are killed after a drawn share of the time a whole
        // rebuild took.
        const auto start = std::chrono::steady_clock::now();
        CrashChildRun result = RunCrashChild(body, killAt, run == 0 ? 0 : killAt, false);
        EXPECT_TRUE(result.killed || result.exitCode == 0) << where;
        // The lower bound keeps the range of kill times from shrinking to nothing, which would
        // also make the remainder above divide by zero.
        if (run == 0)
            changes = std::max(1000L, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::steady_clock::now() - start)
                                                            .count()));
        killed += result.killed ? 1 : 0;
        // The child only opens the base, so no version was begun and every record must come back
        // just as it was built. The result goes into a separate model, because the full one is
        // needed again for the next run.
        auto tracks = TracksOf(model);
        Model found;
        Verify(tracks, false, found, where);
        EXPECT_EQ(model.size(), found.size()) << where;
    }
    std::printf("[ crash    ] %d of %d rebuilds killed; a whole rebuild takes %ld microseconds\n", killed, runs,
                changes);
}

// In the old layout a part's owner field holds its head's address, not its
// accession number: a part linked by LinkMpAll must name the head's address, or
// the conversion hangs it under whatever record lies at the number taken as an
// address.
TEST_F(MsgBaseCrash, OldLayoutLinkMpAllKeepsTheHead)
{
    std::filesystem::create_directories(Path("Projects/7"));
    OldLayoutWriter writer(true);
    Desc filler, head;
    filler.serial = 1;
    head.serial = 2;
    auto seg0Of = [](const Desc& d) {
        Message* m = MakeMessage(d);
        int length = 0;
        unsigned char* bytes = BuildMessageSeg0(m, &length);
        std::string seg0(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
        memfree(bytes);
        MessageRelease(m);
        return seg0;
    };
    // Accession 3 is the head, at address 5; address 3 holds another record.
    for (uint32_t acc = 1; acc <= 4; ++acc)
        writer.Add(acc + 10, seg0Of(filler));
    // The fillers carry accession numbers 11 to 14 at addresses 1 to 4. If the head's number 3
    // were used as an address, the part would end up under the record numbered 13.
    const uint32_t headAddress = writer.Add(3, seg0Of(head));
    writer.Write(MainPath());
    {
        MsgBase base(&m_group);
        ASSERT_TRUE(base.Open(&m_group, kGroup, "New", "alt.crash", false));
        Desc part;
        part.serial = 3;
        Message* m = MakeMessage(part);
        ASSERT_TRUE(base.AddMessage(m, true));
        FioPartSlot slot{m->GetRecord(), 1};
        MessageRelease(m);
        uint32_t headAcc = 3;
        // A single slot, so the last index is 0, and the head has no chain yet.
        const int32_t first = base.LinkMpAll(0, &slot, &headAcc, 0);
        ASSERT_NE(0, first);
        base.SetMpHead(static_cast<int32_t>(headAddress), first);
        // The conversion turns the owner address into a chain under the head, which is where a
        // wrong owner would show.
        base.Rebuild();
        base.Rewind();
        int32_t address = 0;
        uint32_t owner = 0;
        // Stays 0 if no record has parts, so a part that was dropped fails the test as surely as
        // one that was hung under the wrong head.
        while (base.ReadNext(&address))
            if ((base.GetFlags() & kMbHasParts) != 0)
                owner = base.GetAccNum(0);
        EXPECT_EQ(3u, owner);
        base.Close();
    }
}

}  // namespace
