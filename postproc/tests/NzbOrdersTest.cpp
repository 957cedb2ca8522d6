// Download orders from .nzb files: the hit of each file (its positional
// Message-ID list, newsgroups, size and flags), the file sets of RAR, PAR,
// split and transport-stream files, the stored and queued records, the
// per-.nzb folder, the hand-over to the message list of the shown group, and
// QueueNzbFile's answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "decoding/NzbClass.h"
#include "decoding/PendingFileSets.h"
#include "download/GroupDownloads.h"
#include "download/Multipart.h"
#include "download/Smi.h"
#include "interest/IgEvents.h"
#include "interest/MessageProcessing.h"
#include "interest/OnlineContexts.h"
#include "interest/tests/GroupStorageFixture.h"
#include "postproc/NzbListener.h"
#include "postproc/NzbOrders.h"
#include "postproc/RdcSet.h"
#include "postproc/tests/NzbRequestBytes.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"

namespace {

// Builds .nzb texts in memory, parses them with NzbClass and gives them to the order code, then
// compares what that code left behind with literal expectations. A text goes from NzbFile through
// FileElement and Nzb to MakeSearchHit, CreateFileSets, QueueFiles or QueueNzbFile. Results are
// read back from the group's message base, from the blocks RecordingDispatch saw, from the
// observer's events or from the listener's reply bytes. The fixture installs process-wide hooks
// that point at its own members, so SetUp and TearDown must stay matched and in order. The last
// tests send the same orders through HandleNzbRequest over a socket pair.
constexpr uint32_t kObserver = 4110;

// The record flag of a message stored for a later download.
constexpr uint32_t kTagged = kMsgFailed;

// The unnamed stream is destroyed at the end of this statement, which flushes and closes the file,
// so the next line can already open it. Binary mode keeps every byte as given.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Stands in for the online contexts. Create returns the address of a plain int cast to Oig*, so
// the result is non-null but must not be dereferenced; every group gets the same pointer, and it
// is valid as long as the fixture is.
class TokenContexts : public OnlineContextHooks
{
public:
    Oig* Create(igclass*) override { return reinterpret_cast<Oig*>(&m_token); }

private:
    int m_token = 0;
};

// The dispatcher: records each queued block's record and frees it.
class RecordingDispatch : public RequestDispatch
{
public:
    // Takes over the block: what the tests need is copied out first, because FreeMrb ends the
    // block's life. A multipart request is not freed here, since several blocks can share one; it
    // is collected in requests for TearDown.
    void QueueMrb(mrb* block) override
    {
        // rowRecord wins when it is set. The tests look up downloads by the record of a file's
        // head message, and this is the value under which a multi-part file's blocks are found
        // there.
        const int32_t record = block->rowRecord != 0 ? block->rowRecord : block->record;
        queued.push_back(record);
        fileSets[record] = block->fileSet;
        if (block->multipart != nullptr) {
            requests.insert(block->multipart);
            // For a multi-part download the set is carried by the request, so its value replaces
            // the one taken from the block two lines above.
            fileSets[record] = block->multipart->fileSet;
        }
        FreeMrb(block);
    }
    // The blocks are freed as soon as they arrive, so there is nothing left to withdraw and the
    // answer is a constant false.
    bool WithdrawDownloads(IgBase*, Oig*, int32_t, bool, int) override { return false; }
    std::vector<int32_t> queued;
    std::map<int32_t, RdcSet*> fileSets;  // the set token each queued record's download carries
    // A std::set, so that a request seen through several blocks is entered once and freed once in
    // TearDown.
    std::set<MultipartRequest*> requests;
};

// One <file> element of an .nzb.
struct NzbFile
{
    // "-" leaves the subject attribute out altogether, which differs from an empty subject;
    // FileElement makes the distinction.
    std::string subject;
    std::vector<std::string> segments;  // each "number|bytes|text"; "-" leaves an attribute out
    // A case that doesn't mention groups gets this one. A case that writes {} in its place gets
    // none, and FileElement then leaves out the whole <groups> element.
    std::vector<std::string> groups = {"alt.binaries.test"};
    const char* extra = "";  // raw text inside the element, after the lists
};

// Goes through the input once, so an ampersand is escaped once and the ones it adds are not
// escaped again: a<b@x becomes a&lt;b@x. Line breaks pass unchanged, which the cases with a
// command in a Message-ID or a group name depend on.
std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Writes only what the NzbFile holds: an empty segments or groups vector gives no element at all
// instead of an empty one, which is how the cases without segments or without groups are made.
std::string FileElement(const NzbFile& file)
{
    std::string text = "<file poster=\"Ann &lt;ann@example.com&gt;\" date=\"1700000000\"";
    if (file.subject != "-")
        text += " subject=\"" + Escape(file.subject) + "\"";
    text += ">\n";
    if (!file.groups.empty()) {
        text += " <groups>";
        for (const std::string& group : file.groups)
            text += "<group>" + Escape(group) + "</group>";
        text += "</groups>\n";
    }
    if (!file.segments.empty()) {
        text += " <segments>\n";
        for (const std::string& segment : file.segments) {
            // The first two fields end at a bar; the third is read up to a NUL byte, so it takes
            // the rest, line breaks included. "1|1|a@x\r\nQUIT" gives number 1, bytes 1 and an id
            // of two lines, and "2|1|" gives an empty id.
            std::istringstream in(segment);
            std::string number;
            std::string bytes;
            std::string id;
            std::getline(in, number, '|');
            std::getline(in, bytes, '|');
            std::getline(in, id, '\0');
            text += "  <segment";
            if (bytes != "-")
                text += " bytes=\"" + bytes + "\"";
            if (number != "-")
                text += " number=\"" + number + "\"";
            text += ">" + Escape(id) + "</segment>\n";
        }
        text += " </segments>\n";
    }
    text += file.extra;
    text += "</file>\n";
    return text;
}

std::string Nzb(const std::vector<NzbFile>& files)
{
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (const NzbFile& file : files)
        text += FileElement(file);
    return text + "</nzb>\n";
}

// A file of n segments of 1,000 bytes whose Message-IDs are <stem>.<n>@x.
NzbFile Parts(const std::string& subject, const std::string& stem, int n)
{
    // groups isn't named in the braces, so it keeps the default group. The numbers start at 1, so
    // a file made here has no part 0: Parts("f.bin", "f", 2) holds "1|1000|f.1@x" and
    // "2|1000|f.2@x".
    NzbFile file{subject, {}};
    for (int i = 1; i <= n; ++i)
        file.segments.push_back(std::to_string(i) + "|1000|" + stem + "." + std::to_string(i) + "@x");
    return file;
}

// Gives each test a group of its own in a storage folder, hooks that record instead of
// downloading, and an event log on disk. Records and Named read the stored messages back as plain
// copies, so a test can compare them without holding the message base.
class NzbOrders : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        // A failed ASSERT in the base class leaves only the base's SetUp. Without this test the
        // code below would run on a storage fixture that was not fully set up.
        if (HasFatalFailure())
            return;
        SetEventLoggingEnabled(true);
        m_log = std::make_unique<evlclass>(2000);
        // The global gets a plain pointer to a log that m_log owns, so TearDown has to clear the
        // global before it resets m_log.
        g_EventLog.store(m_log.get());
        SetEventFileSwitch(true);
        ASSERT_TRUE(OpenEventFile(Path("Event.log").c_str()));
        InstallOnlineContextHooks(&m_contexts);
        InstallRequestDispatch(&m_dispatch);
        InstallGroupDownloads();
        InstallFileSetPostProcessing(nullptr, nullptr);
        // cfg outlives a test, and some tests set folder options in it; starting from 0 keeps one
        // test's options out of the next.
        cfg.outputFolderOptions = 0;
        m_group = NewGroup("orders");
    }
    // Undoes SetUp from the users down to what they use: the query and notifications, then the
    // threads, requests and file sets, then the groups, then the hooks. The event log goes near
    // the end so that the steps before it can still write to it.
    void TearDown() override
    {
        // The tests' query functions return a static group pointer that outlives the test, so the
        // query is removed before the groups go.
        InstallShownGroupQuery(nullptr);
        // m_group is still null when SetUp stopped early; TearDown runs in that case too.
        if (m_group != nullptr)
            ClearNotifications(m_group, kObserver);
        StopCombineThread();
        // The dispatcher freed the blocks but kept their requests. They are freed after the
        // combine thread has stopped, so that thread can't be using one.
        for (MultipartRequest* request : m_dispatch.requests)
            MultipartRequest::Free(request);
        EXPECT_TRUE(StopRdcWorkers(5000));
        // Follows the end of the workers, which could still be using a set, and precedes
        // igDeleteAll, because each set holds a reference on its group.
        FreeRdcSets();
        InstallPendingFileSets(nullptr);
        igDeleteAll();
        // Both hook objects are members of this fixture and are destroyed with it, so the global
        // pointers to them must not stay installed.
        InstallRequestDispatch(nullptr);
        InstallOnlineContextHooks(nullptr);
        CloseEventFile();
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        StorageFixture::TearDown();
    }

    std::string LogText() { return config_test::ReadText(Path("Event.log")); }

    // Parses text; the reader's first <file>.
    NzbElement* FirstFile(NzbClass& nzb, const std::string& text)
    {
        EXPECT_TRUE(nzb.Parse(text.c_str(), nullptr, nullptr));
        // Gives null when the text has no nzb root, which callers check where it matters. The
        // element is part of the tree that nzb holds, so nzb has to outlive the result.
        NzbElement* root = NzbClass::FindElement(nzb.GetRoot(), "nzb");
        return root != nullptr ? NzbClass::FindChild("file", root) : nullptr;
    }

    // Every record of the group with its subject, flags and lists.
    struct Stored
    {
        int32_t record;
        std::string subject;
        uint32_t flags;
        std::string ids;
        std::string groups;
        std::string subFolder;
    };
    // Holds the base lock for the whole read and copies each field into a string before its
    // message is released. A message without a list gives "", the same as an empty list, so the
    // tests can't tell those two apart here.
    std::vector<Stored> Records(igclass* group)
    {
        std::vector<Stored> found;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        // The addresses are gathered before the first message is loaded, so the result doesn't
        // depend on whether loading moves the position that ReadNext walks from.
        std::vector<int32_t> records;
        base->Rewind();
        int32_t address = 0;
        while (base->ReadNext(&address))
            records.push_back(address);
        for (const int32_t record : records) {
            Message* message = base->LoadMessage(record, false);
            if (message == nullptr)
                continue;
            char subject[kMsgSubjectSize];
            message->GetSubject(subject);
            found.push_back({record, subject, message->GetFlags(),
                             message->GetMessageIdList() != nullptr ? message->GetMessageIdList() : "",
                             message->GetMessageIdList2() != nullptr ? message->GetMessageIdList2() : "",
                             message->GetSubFolder() != nullptr ? message->GetSubFolder() : ""});
            MessageRelease(message);
        }
        base->MbUnlock();
        return found;
    }
    // The records whose subject starts with text (single messages and heads).
    std::vector<Stored> Named(igclass* group, const std::string& text)
    {
        std::vector<Stored> named;
        // rfind with position 0 is a test for a prefix. Part records have a counter in their
        // subject, as in "f.bin (1/3)", while heads are stored without one, so leaving out
        // subjects that contain " (" keeps the heads and the single messages.
        for (const Stored& s : Records(group))
            if (s.subject.rfind(text, 0) == 0 && s.subject.find(" (") == std::string::npos)
                named.push_back(s);
        return named;
    }

    TokenContexts m_contexts;
    RecordingDispatch m_dispatch;
    std::unique_ptr<evlclass> m_log;
    igclass* m_group = nullptr;
};

// ---- One file's hit ----------------------------------------------------------

TEST_F(NzbOrders, HitOfOneFile)
{
    struct Case
    {
        const char* name;
        NzbFile file;
        bool made;
        // Null skips the comparison; the case with part 8999 uses it, where the list has 8999
        // entries and one of them has text.
        const char* ids;     // the positional list
        // The highest part number, not the number of segments: segments 1 and 3 give 3. Part 0
        // doesn't count, so segments 0, 1 and 2 give 2.
        int parts;           // the part count
        bool part0;          // flag 0x800
        double size;         // the summed bytes
        const char* groups;  // the newsgroup list
        const char* logged;  // a log text, or ""
    };
    const std::string longId(118, 'q');
    // Each position of the list opens with '<', so a part without a usable id is a lone '<': parts
    // 1 and 3 give "<a@x<<c@x". The bytes of a segment whose id is refused still count (1+1+1 = 3
    // in the empty-text case), a missing segment adds nothing, and of duplicate numbers the first
    // alone counts (1+7 = 8). An unusable id costs the file one part, whereas an unusable number
    // costs it the whole file.
    const Case cases[] = {
        {"plain",
         {"f.bin (1/3)", {"1|10|a@x", "2|20|b@x", "3|30|c@x"}},
         true,
         "<a@x<b@x<c@x",
         3,
         false,
         60,
         "alt.binaries.test|",
         ""},
        {"order by number",
         {"f.bin", {"3|1|c@x", "1|1|a@x", "2|1|b@x"}},
         true,
         "<a@x<b@x<c@x",
         3,
         false,
         3,
         "alt.binaries.test|",
         ""},
        {"segment 0 is uncounted",
         {"f.bin", {"0|5|z@x", "1|5|a@x", "2|5|b@x"}},
         true,
         "<z@x<a@x<b@x",
         2,
         true,
         15,
         "alt.binaries.test|",
         ""},
        {"missing number keeps its slot",
         {"f.bin", {"1|1|a@x", "3|1|c@x"}},
         true,
         "<a@x<<c@x",
         3,
         false,
         2,
         "alt.binaries.test|",
         ""},
        {"empty text is a missing part",
         {"f.bin", {"1|1|a@x", "2|1|", "3|1|c@x"}},
         true,
         "<a@x<<c@x",
         3,
         false,
         3,
         "alt.binaries.test|",
         "part 2 has no usable Message-ID"},
        {"bracketed text",
         {"f.bin", {"1|1|<a@x>", "2|1|b@x"}},
         true,
         "<a@x<b@x",
         2,
         false,
         2,
         "alt.binaries.test|",
         ""},
        {"command in a Message-ID",
         {"f.bin", {"1|1|a@x\r\nQUIT", "2|1|b@x"}},
         true,
         "<<b@x",
         2,
         false,
         2,
         "alt.binaries.test|",
         "part 1 has no usable Message-ID"},
        {"blank inside a Message-ID",
         {"f.bin", {"1|1|a b@x", "2|1|b@x"}},
         true,
         "<<b@x",
         2,
         false,
         2,
         "alt.binaries.test|",
         ""},
        {"list separator in a Message-ID",
         {"f.bin", {"1|1|a<b@x", "2|1|b@x"}},
         true,
         "<<b@x",
         2,
         false,
         2,
         "alt.binaries.test|",
         ""},
        {"Message-ID longer than an item keeps",
         {"f.bin", {"1|1|" + longId, "2|1|b@x"}},
         true,
         "<<b@x",
         2,
         false,
         2,
         "alt.binaries.test|",
         ""},
        {"first of duplicate numbers wins",
         {"f.bin", {"1|1|a@x", "2|7|b@x", "2|9|evil@x"}},
         true,
         "<a@x<b@x",
         2,
         false,
         8,
         "alt.binaries.test|",
         ""},
        {"missing bytes count 50,000", {"f.bin", {"1|-|a@x"}}, true, "<a@x", 1, false, 50000, "alt.binaries.test|", ""},
        {"part 8999 is kept", {"f.bin", {"8999|1|a@x"}}, true, nullptr, 8999, false, 1, "alt.binaries.test|", ""},
        {"part 9000 skips the file",
         {"f.bin", {"1|1|a@x", "9000|1|b@x"}},
         false,
         "",
         0,
         false,
         0,
         "",
         "numbered above 8999"},
        {"segment without number",
         {"f.bin", {"1|1|a@x", "-|1|b@x"}},
         false,
         "",
         0,
         false,
         0,
         "",
         "a segment has no number"},
        {"number not a number", {"f.bin", {"1|1|a@x", "2x|1|b@x"}}, false, "", 0, false, 0, "", ""},
        {"only part 0", {"f.bin", {"0|1|a@x"}}, false, "", 0, false, 0, "", "no numbered part"},
        {"no subject", {"-", {"1|1|a@x"}}, false, "", 0, false, 0, "", ""},
        {"no segments", {"f.bin", {}}, false, "", 0, false, 0, "", "lists no segments"},
        {"no groups", {"f.bin", {"1|1|a@x"}, {}}, false, "", 0, false, 0, "", "lists no newsgroups"},
        {"unsafe group names left out",
         {"f.bin", {"1|1|a@x"}, {"alt.a|alt.b", "alt bin", "alt.ok", "alt.x\r\nQUIT", std::string(100, 'g')}},
         true,
         "<a@x",
         1,
         false,
         1,
         "alt.ok|",
         "newsgroup alt.a|alt.b left out"},
        {"no usable group", {"f.bin", {"1|1|a@x"}, {"alt a"}}, false, "", 0, false, 0, "", "no usable newsgroup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NzbClass nzb;
        NzbElement* file = FirstFile(nzb, Nzb({c.file}));
        ASSERT_NE(file, nullptr);
        SearchHitPtr hit = MakeSearchHit(file, nullptr);
        // An ASSERT, because the checks below read through hit: a wrong null would crash the run
        // instead of failing the case.
        ASSERT_EQ(hit != nullptr, c.made);
        // The log file also holds the lines of the cases before this one, so a new case should
        // expect a text that none of them logs.
        if (c.logged[0] != '\0')
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        if (!hit)
            continue;
        if (c.ids != nullptr)
            EXPECT_STREQ(hit->messageIds, c.ids);
        // Part 0 takes an entry in the list without being counted as a part: segments 0, 1 and 2
        // have 3 entries and a partCount of 2.
        EXPECT_EQ(CountMessageIdEntries(hit->messageIds), c.parts + (c.part0 ? 1 : 0));
        EXPECT_EQ(hit->partCount, c.parts);
        EXPECT_EQ(hit->hasPart0, c.part0);
        EXPECT_EQ((hit->hitFlags & kHitPart0) != 0, c.part0);
        // Compared with the whole constant instead of with zero, so it holds for a flag of one bit
        // or of several.
        EXPECT_EQ(hit->hitFlags & kHitNewsIndex, kHitNewsIndex);
        EXPECT_EQ(hit->flags, kMsgLocated);
        EXPECT_STREQ(hit->text2, "nzb");
        EXPECT_DOUBLE_EQ(hit->size, c.size);
        EXPECT_STREQ(hit->newsgroups, c.groups);
        EXPECT_STREQ(hit->from, "Ann <ann@example.com>");
        EXPECT_STREQ(hit->subject, "f.bin");  // the part counter goes: the parts get their own
    }
}

TEST_F(NzbOrders, FileElementsNeverBorrowTheirSiblingsLists)
{
    // The first file has neither segments nor groups of its own; the second has both.
    NzbClass nzb;
    // A lookup that ran on past the end of its element would find the second file's lists and make
    // a hit for the first. Both lists are missing here, so the refusal shows that the search stays
    // inside the element.
    NzbElement* first = FirstFile(nzb, Nzb({{"lonely.bin", {}, {}}, Parts("full.bin", "full", 2)}));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MakeSearchHit(first, nullptr), nullptr);
    // The count is of files taken, so the refused one is not in it, and its refusal does not stop
    // the next file.
    EXPECT_EQ(QueueFiles(nzb, m_group, nullptr, true, false, false), 1);
    EXPECT_TRUE(Named(m_group, "lonely").empty());
    EXPECT_EQ(Named(m_group, "full.bin").size(), 1u);
}

// ---- File sets ---------------------------------------------------------------

TEST_F(NzbOrders, FileSetsOfTheFiles)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> subjects;
        const char* set;
        bool split;
        bool ts;
        int data;
        int par;
        int lowest;
        int highest;
    };
    // RAR volumes leave lowestPiece at 999999999, while numbered pieces bring it down to the
    // smallest number seen. PAR2 files are counted in par and not in data, so two volumes and one
    // PAR2 file give 2 and 1. The transport-stream case lists section 2 before section 1 to show
    // that lowest and highest don't depend on the order.
    const Case cases[] = {
        {"RAR volumes with a PAR2 file",
         {"\"a.part01.rar\" yEnc (1/2)", "\"a.part02.rar\" yEnc (1/2)", "\"a.par2\" yEnc (1/1)"},
         "a",
         false,
         false,
         2,
         1,
         999999999,
         2},
        {"split file",
         {"x.avi.001", "x.avi.002", "x.avi.003", "x.avi.004", "x.avi.005"},
         "x.avi",
         true,
         false,
         5,
         0,
         1,
         5},
        {"transport-stream sections", {"clip.002.ts", "clip.001.ts"}, "clip", false, true, 2, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NzbFile> files;
        for (const std::string& subject : c.subjects)
            files.push_back(Parts(subject, "p", 1));
        files.push_back(Parts("readme.txt", "r", 1));  // in no set
        NzbClass nzb;
        NzbElement* first = FirstFile(nzb, Nzb(files));
        // One element is enough: the sets are made from this file and the ones after it in the
        // tree. The test owns the sets, and each lets go of its reference on the group when the
        // vector ends with the case.
        std::vector<std::unique_ptr<RdcSet>> sets = CreateFileSets(first, m_group, true);
        ASSERT_EQ(sets.size(), 1u);
        const RdcSet& set = *sets[0];
        EXPECT_EQ(set.name, c.set);
        EXPECT_EQ(set.splitSet, c.split);
        EXPECT_EQ(set.tsSet, c.ts);
        EXPECT_EQ(set.dataMembers, c.data);
        EXPECT_EQ(set.parMembers, c.par);
        EXPECT_EQ(set.lowestPiece, c.lowest);
        EXPECT_EQ(set.highestVolume, c.highest);
        EXPECT_TRUE(set.deleteMembers);
        EXPECT_EQ(set.group.get(), m_group);
        EXPECT_EQ(set.MemberCount(), 0);  // members come with their records
    }
}

TEST_F(NzbOrders, NewSetsComeFirst)
{
    NzbClass nzb;
    // "one" comes first in the text and last in the result, so a new set is put at the front. A
    // caller that pairs sets with files by index would get them the wrong way round.
    NzbElement* first = FirstFile(nzb, Nzb({Parts("one.rar", "o", 1), Parts("two.rar", "t", 1)}));
    std::vector<std::unique_ptr<RdcSet>> sets = CreateFileSets(first, m_group, false);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]->name, "two");
    EXPECT_EQ(sets[1]->name, "one");
}

// ---- Storing and queueing ------------------------------------------------------

TEST_F(NzbOrders, QueuedFilesAreStoredWithTheirSetAndQueuedOrTagged)
{
    const std::string text =
        Nzb({Parts("\"a.part01.rar\" yEnc (1/3)", "r1", 3), Parts("\"a.part02.rar\" yEnc (1/3)", "r2", 3),
             Parts("\"a.par2\" yEnc (1/1)", "p", 1), Parts("\"notes.txt\" (1/1)", "n", 1)});
    // Both passes run the same text, each into a new group, so that the records of the first don't
    // turn up in the second. The dispatcher's queued list is cleared between them; its fileSets
    // map is not, but it is read below for downloads of the first pass alone.
    for (const bool tagOnly : {false, true}) {
        SCOPED_TRACE(tagOnly ? "tag only" : "download now");
        igclass* group = NewGroup(tagOnly ? "tagged" : "queued");
        m_dispatch.queued.clear();
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(text.c_str(), nullptr, nullptr));
        EXPECT_EQ(QueueFiles(nzb, group, nullptr, tagOnly, true, true), 4);

        const std::vector<Stored> heads = Named(group, "\"a.");
        ASSERT_EQ(heads.size(), 3u);
        for (const Stored& head : heads) {
            EXPECT_TRUE(IsPendingSetMember(group, head.record)) << head.subject;
            EXPECT_EQ(head.groups, "alt.binaries.test|");
            EXPECT_NE(head.flags & kMsgLocated, 0u);
            // Several blocks may be queued for one file, so the test asks whether the head's
            // record is among them and not how often.
            const bool queued =
                std::find(m_dispatch.queued.begin(), m_dispatch.queued.end(), head.record) != m_dispatch.queued.end();
            EXPECT_EQ(queued, !tagOnly) << head.subject;
            EXPECT_EQ((head.flags & kTagged) != 0, tagOnly) << head.subject;
            // The download carries its set, so that its end reaches the set.
            if (queued) {
                // The set pointers are compared as tokens and not followed: the same value for
                // each file means that one set will hear of all the downloads.
                EXPECT_NE(m_dispatch.fileSets[head.record], nullptr) << head.subject;
                EXPECT_EQ(m_dispatch.fileSets[head.record], m_dispatch.fileSets[heads[0].record]) << head.subject;
            }
        }
        // The plain file beside the set belongs to the order's job: the set
        // waits for it too.
        const std::vector<Stored> notes = Named(group, "\"notes.txt\"");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_TRUE(IsPendingSetMember(group, notes[0].record));
        EXPECT_EQ(notes[0].ids, "<n.1@x");
        EXPECT_EQ((notes[0].flags & kTagged) != 0, tagOnly);
        if (!tagOnly)
            EXPECT_EQ(m_dispatch.fileSets[notes[0].record], m_dispatch.fileSets[heads[0].record]);
        if (tagOnly) {
            EXPECT_TRUE(m_dispatch.queued.empty());
            EXPECT_EQ(group->taggedMark.load(), 1);
        } else {
            EXPECT_FALSE(m_dispatch.queued.empty());
        }
    }
}

// PAR2 files are a request for a verify and repair: the files they come with
// join a set whatever the options say (plain files a set of their own, with
// the PAR2 files of their name); without PAR2 files only the file-set option
// makes sets. An order whose files make no set is still one job: one plain
// set of all its files, so that it ends with an outcome.
TEST_F(NzbOrders, RecoveryFilesMakeASetWhateverTheOptions)
{
    const struct
    {
        const char* name;
        std::vector<std::string> files;  // subjects' file names
        bool fileSets;
        std::vector<std::string> members;  // the files in one set; empty: no set
    } cases[] = {
        {"plain files and their PAR2 files, no options",
         {"data.bin", "data.par2", "data.vol0+1.par2"},
         false,
         {"data.bin", "data.par2", "data.vol0+1.par2"}},
        {"plain files and their PAR2 files, file sets asked for",
         {"data.bin", "data.par2"},
         true,
         {"data.bin", "data.par2"}},
        {"RAR volumes and PAR2, no options",
         {"a.part1.rar", "a.part2.rar", "a.par2"},
         false,
         {"a.part1.rar", "a.part2.rar", "a.par2"}},
        {"split pieces and their PAR2 files, no options",
         {"x.bin.001", "x.bin.002", "x.bin.par2"},
         false,
         {"x.bin.001", "x.bin.002", "x.bin.par2"}},
        {"RAR volumes without PAR2, no options: one job of them all",
         {"a.part1.rar", "a.part2.rar"},
         false,
         {"a.part1.rar", "a.part2.rar"}},
        {"a plain file without PAR2: a job of its own", {"lone.bin"}, true, {"lone.bin"}},
        {"plain files without PAR2: one job of them all", {"a.bin", "b.txt"}, false, {"a.bin", "b.txt"}},
        {"split pieces to be joined and a plain file: the join's set only",
         {"x.bin.001", "x.bin.002", "notes.txt"},
         true,
         {"x.bin.001", "x.bin.002"}},
    };
    // Gives every case a group name of its own, so that Named finds exactly one record for a file
    // even though the cases use the same file names again.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = NewGroup(("recovery" + std::to_string(++n)).c_str());
        m_dispatch.queued.clear();
        std::vector<NzbFile> files;
        for (size_t i = 0; i < c.files.size(); ++i)
            files.push_back(Parts("\"" + c.files[i] + "\" yEnc (1/2)", "f" + std::to_string(i), 2));
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(Nzb(files).c_str(), nullptr, nullptr));
        EXPECT_EQ(QueueFiles(nzb, group, nullptr, false, c.fileSets, true), static_cast<int>(c.files.size()));
        RdcSet* token = nullptr;
        for (const std::string& file : c.files) {
            // The closing quote is part of the search text, so a name can't match the start of a
            // longer one.
            const std::vector<Stored> stored = Named(group, "\"" + file + "\"");
            ASSERT_EQ(stored.size(), 1u) << file;
            const bool member = std::find(c.members.begin(), c.members.end(), file) != c.members.end();
            EXPECT_EQ(IsPendingSetMember(group, stored[0].record), member) << file;
            // A record that was not queued yields a null pointer from the map, which reads as a
            // download that carries no set.
            RdcSet* carried = m_dispatch.fileSets[stored[0].record];
            EXPECT_EQ(carried != nullptr, member) << file;
            // The first member found supplies the set that the others are compared with. The
            // pointer differs from run to run, so the test can require equality but no fixed
            // value.
            if (member && token == nullptr)
                token = carried;
            if (member)
                EXPECT_EQ(carried, token) << file << ": one set for the job";
        }
    }
}

TEST_F(NzbOrders, EachPartRecordListsItsOwnMessageId)
{
    NzbClass nzb;
    // Segments 0, 1 and 3 give a list of four entries, in which the index is the part number
    // because part 0 is there. Part 2 is the gap whose record the rest of the test follows.
    ASSERT_TRUE(nzb.Parse(Nzb({{"f.bin", {"0|1|z@x", "1|1|a@x", "3|1|c@x"}}}).c_str(), nullptr, nullptr));
    EXPECT_EQ(QueueFiles(nzb, m_group, nullptr, true, false, false), 1);
    const std::vector<Stored> heads = Named(m_group, "f.bin");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].ids, "<z@x<a@x<<c@x");  // the head keeps the whole list
    Mph* mph = Mph::Find(m_group, heads[0].record, 0);
    ASSERT_NE(mph, nullptr);
    std::map<std::string, std::string> lists;
    MsgBase* base = m_group->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    std::vector<int32_t> partRecords;
    // Runs over 0 to 3 without skipping 2: a part that the .nzb doesn't list still has a record of
    // its own, with its own "(2/3)" subject, so its absence stays visible in the group.
    for (int n = 0; n <= 3; ++n) {
        partRecords.push_back(mph->GetPartRecord(n));
        Message* part = base->LoadMessage(partRecords.back(), false);
        ASSERT_NE(part, nullptr) << n;
        lists[part->Subject()] = part->GetMessageIdList() != nullptr ? part->GetMessageIdList() : "";
        EXPECT_NE(part->GetFlags() & kMsgLocated, 0u) << n;  // fetched by Message-ID in any group
        MessageRelease(part);
    }
    base->MbUnlock();
    Mph::Free(mph);

    // What a connection fetching part n asks for.
    const char* const wanted[] = {"z@x", "a@x", nullptr, "c@x"};
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        char error[200];
        int status = 0;
        // A fetch starts from the part's own record. The gap has no list there, so it ends in a
        // null item and kSmiUnreadable instead of asking the server for a neighbour's article.
        smiclass* item = SetupNzbMessage(m_group, partRecords[static_cast<size_t>(n)], error, sizeof error, &status);
        if (wanted[n] == nullptr) {
            EXPECT_EQ(item, nullptr);
            EXPECT_EQ(status, kSmiUnreadable);
            continue;
        }
        ASSERT_NE(item, nullptr) << error;
        char id[kSmiMessageIdSize];
        EXPECT_TRUE(item->GetMessageId(n, id));
        // The id comes back without the '<' that opens its entry in the stored list.
        EXPECT_STREQ(id, wanted[n]);
        char group[kSmiNewsgroupSize];
        EXPECT_TRUE(item->GetNewsgroupName(0, group));
        EXPECT_STREQ(group, "alt.binaries.test");
        // Each item is handed back inside the loop, so none is still in use when FreeSmiItems runs
        // after it.
        item->NotBusy();
    }
    FreeSmiItems();
    EXPECT_EQ(lists["f.bin (0/3)"], "<z@x");
    EXPECT_EQ(lists["f.bin (1/3)"], "<a@x");
    EXPECT_EQ(lists["f.bin (2/3)"], "");  // missing: no list, so no article to ask for
    EXPECT_EQ(lists["f.bin (3/3)"], "<c@x");
}

TEST_F(NzbOrders, PerNzbFolderFollowsTheFolderOptions)
{
    struct Case
    {
        const char* name;
        int options;
        bool saveFolder;  // files go straight into a save folder
        bool folder;
    };
    // Bit 0x4 asks for the folder. When the group stores into a save folder, 0x10 is needed as
    // well, so 0x4 alone gives none there and 0x14 does; 0x11 has no 0x4 and gives none.
    const Case cases[] = {
        {"no option", 0, false, false},
        {"NZB folders", 0x4, false, true},
        {"NZB folders, save folder", 0x4, true, false},
        {"NZB and external folders, save folder", 0x14, true, true},
        {"other bits only", 0x1 | 0x10, false, false},
    };
    // A single-part file and a multi-part one: both heads name the folder.
    const std::string text = Nzb({Parts("f.bin", "f", 1), Parts("g.bin", "g", 2)});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = NewGroup(("folders" + std::to_string(++n)).c_str());
        if (c.saveFolder) {
            std::filesystem::create_directories(Path("save" + std::to_string(n)));
            group->SetSaveFolder(Path("save" + std::to_string(n)).c_str());
            // The save folder needs both steps, the path above and this switch.
            group->storeInSaveFolder = 1;
        }
        cfg.outputFolderOptions = c.options;
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(text.c_str(), nullptr, nullptr));
        // A value that can't be a result, so the checks below also prove that the call writes the
        // folder when no folder of its own is made.
        std::string folder = "junk";
        // The folder's name is taken from the path: the directories, the extension and ".part1"
        // go, which leaves "Holiday". The file need not exist, because its text is already parsed.
        ASSERT_EQ(QueueFilesWithFolder(nzb, group, "/some/where/Holiday.part1.nzb", true, false, false, &folder), 2);
        char files[kPathSize];
        ASSERT_TRUE(group->GetFilesFolder(files, -1));
        const std::vector<Stored> stored = Named(group, "f.bin");
        ASSERT_EQ(stored.size(), 1u);
        const std::vector<Stored> multi = Named(group, "g.bin");
        ASSERT_EQ(multi.size(), 1u);
        EXPECT_EQ(multi[0].subFolder, stored[0].subFolder);
        // The multi-part download combines into that folder too.
        MultipartRequest* list = nullptr;
        // Built directly and not through the dispatcher, so the request isn't among those TearDown
        // frees; this test frees it below.
        ASSERT_NE(BuildMultipartRequest(group, nullptr, multi[0].record, nullptr, 0, 0, &list), nullptr);
        EXPECT_EQ(std::string(list->GetSubFolder() != nullptr ? list->GetSubFolder() : ""), stored[0].subFolder);
        MultipartRequest::Free(list);
        if (!c.folder) {
            EXPECT_EQ(stored[0].subFolder, "");
            EXPECT_EQ(folder, files) << "the files go to the files folder";
            continue;
        }
        // The first order of a name gets the name itself; the next of that
        // name a number, and a folder of its own.
        EXPECT_EQ(stored[0].subFolder, "Holiday");
        EXPECT_EQ(folder, std::string(files) + "Holiday/");
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        // Another directory and no ".part1", yet the same name is left, so this order meets the
        // folder of the first and gets "Holiday-1".
        ASSERT_EQ(QueueFilesWithFolder(nzb, group, "/else/where/Holiday.nzb", true, false, false, &folder), 2);
        const std::vector<Stored> again = Named(group, "f.bin");
        ASSERT_EQ(again.size(), 2u);
        // A set, because the order in which the two records are read back is not part of what is
        // tested.
        std::set<std::string> folders;
        for (const Stored& s : again)
            folders.insert(s.subFolder);
        EXPECT_EQ(folders, (std::set<std::string>{"Holiday", "Holiday-1"}));
        EXPECT_EQ(folder, std::string(files) + "Holiday-1/");
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    }
}

TEST_F(NzbOrders, ShownGroupGetsTheHitsInOneEvent)
{
    // The query is given as a lambda without captures, which can't reach a local or a member, so
    // the group goes through a static. It is assigned on its own line because a static's
    // initializer runs once, while the group is new each time the test runs.
    static igclass* shown = nullptr;
    shown = m_group;
    InstallShownGroupQuery([] { return IgRef::Hold(shown); });
    // Must come before QueueFiles: with no observer on the shown group the hits are stored at
    // once, as ShownGroupWithoutObserverStoresTheHits checks.
    RequestNotifications(m_group, kObserver);  // queued, as the message list's window takes them
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse(Nzb({Parts("a.part1.rar", "a", 2), Parts("a.part2.rar", "b", 2)}).c_str(), nullptr, nullptr));
    EXPECT_EQ(QueueFiles(nzb, m_group, nullptr, false, true, false), 2);
    // The 2 returned above counts files handed over; no record exists until the message list
    // stores the hits.
    EXPECT_TRUE(Records(m_group).empty());

    std::vector<std::unique_ptr<IgnEvent>> results;
    while (std::unique_ptr<IgnEvent> event = CheckNotification(m_group, kObserver))
        if (event->code == kIgnFileResults)
            results.push_back(std::move(event));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_NE(results[0]->hits, nullptr);
    // Take moves the chain out of the event, so destroying the event no longer frees it. The test
    // then passes the chain to StoreNzbHits and doesn't touch it afterwards.
    SearchHit* chain = results[0]->hits->Take();
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->next->next, nullptr);
    EXPECT_STREQ(chain->subject, "a.part1.rar");
    ASSERT_NE(chain->fileSet, nullptr);
    EXPECT_EQ(chain->fileSet, chain->next->fileSet);
    EXPECT_EQ(chain->fileSet->name, "a");

    // The list stores them as the orders do.
    EXPECT_EQ(StoreNzbHits(m_group, chain), 2);
    const std::vector<Stored> heads = Named(m_group, "a.part");
    ASSERT_EQ(heads.size(), 2u);
    for (const Stored& head : heads)
        EXPECT_TRUE(IsPendingSetMember(m_group, head.record));
}

// The list may leave the group before it takes the hits: they go with the
// event, file sets and all (each set holds a reference on the group).
TEST_F(NzbOrders, HitsNoListTakesAreFreedWithTheirSets)
{
    static igclass* shown = nullptr;
    shown = m_group;
    InstallShownGroupQuery([] { return IgRef::Hold(shown); });
    const struct
    {
        const char* name;
        bool drained;  // drained and dropped, else dropped with the observer's queue
    } cases[] = {{"drained, not taken", true}, {"queue dropped", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The baseline for finding leaks: each waiting set adds one reference, so a count that
        // comes back to this number shows that the sets went too, without having to look at freed
        // memory.
        const uint32_t references = igReferences(m_group);
        // Repeated in each pass, because ClearNotifications at the end of the pass before removed
        // the observer along with its queue.
        RequestNotifications(m_group, kObserver);
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(Nzb({Parts("a.part1.rar", "a", 2), Parts("a.part2.rar", "b", 2),
                                   Parts("clip.001.ts", "c", 1), Parts("clip.002.ts", "d", 1)})
                                  .c_str(),
                              nullptr, nullptr));
        EXPECT_EQ(QueueFiles(nzb, m_group, nullptr, false, true, false), 4);
        // Four files but two sets: the two RAR volumes share one and the two .ts sections the
        // other.
        EXPECT_EQ(igReferences(m_group), references + 2) << "the RAR and TS sets wait with the hits";
        if (c.drained) {
            // Each event is destroyed at the end of its pass without Take being called, so a hit
            // chain it carries has to be freed by the event itself.
            while (std::unique_ptr<IgnEvent> event = CheckNotification(m_group, kObserver))
                EXPECT_EQ(event->hits != nullptr, event->code == kIgnFileResults);
        }
        // In the second case the undelivered event is still queued here, and dropping the queue is
        // what must free its hits and sets.
        ClearNotifications(m_group, kObserver);
        EXPECT_EQ(igReferences(m_group), references);
        EXPECT_TRUE(Records(m_group).empty());
        EXPECT_TRUE(m_dispatch.queued.empty());
    }
}

TEST_F(NzbOrders, ShownGroupWithoutObserverStoresTheHits)
{
    static igclass* shown = nullptr;
    shown = m_group;
    InstallShownGroupQuery([] { return IgRef::Hold(shown); });
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse(Nzb({Parts("f.bin", "f", 2)}).c_str(), nullptr, nullptr));
    EXPECT_EQ(QueueFiles(nzb, m_group, nullptr, false, false, false), 1);
    EXPECT_EQ(Named(m_group, "f.bin").size(), 1u);
    EXPECT_FALSE(m_dispatch.queued.empty());
}

TEST_F(NzbOrders, NothingQueuedWithoutNzbOrFiles)
{
    // Both texts are well-formed, so Parse accepts them. The first has a file element under a root
    // that is not nzb, the second an nzb root without files; each has to give 0 and leave no
    // record.
    for (const char* text : {"<?xml version=\"1.0\"?>\n<other><file subject=\"x\"/></other>\n",
                             "<?xml version=\"1.0\"?>\n<nzb></nzb>\n"}) {
        SCOPED_TRACE(text);
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(text, nullptr, nullptr));
        EXPECT_EQ(QueueFiles(nzb, m_group, nullptr, false, true, false), 0);
    }
    EXPECT_TRUE(Records(m_group).empty());
}

// ---- QueueNzbFile --------------------------------------------------------------

TEST_F(NzbOrders, QueueNzbFileAnswers)
{
    ReadGroupLists();
    // The capital extension is on purpose: it must be accepted and also cut off, since the folder
    // is later expected to be called "good".
    const std::string good = Path("good.NZB");
    // 20,000,000 + 20,000,000 + 12,428,800 = 52,428,800 bytes in 2 + 1 = 3 parts, which the reply
    // writes as 52.43 MB, a million bytes to the MB. The second file's group with a bar in it must
    // be dropped without costing the file its other group.
    WriteText(good, Nzb({{"one.bin", {"1|20000000|a@x", "2|20000000|b@x"}},
                         {"two.bin", {"1|12428800|c@x"}, {"alt.binaries.test", "alt.bin|x"}}}));
    // Its content is a good .nzb, so the refusal expected below can come from the name alone.
    WriteText(Path("list.txt"), Nzb({Parts("f.bin", "f", 1)}));
    WriteText(Path("broken.nzb"), "<?xml version=\"1.0\"?>\n<nzb><file");
    WriteText(Path("nofiles.nzb"), "<?xml version=\"1.0\"?>\n<nzb></nzb>\n");
    const std::string longPath = "/" + std::string(398, 'p') + ".nzb";
    igclass* search = GetNewsgroupSearchGroup();
    ASSERT_NE(search, nullptr);
    char files[kPathSize];
    ASSERT_TRUE(search->GetFilesFolder(files, -1));
    std::string filesFolder = files;
    // GetFilesFolder ends the path with a slash, while the reply names a folder without one.
    filesFolder.pop_back();
    const std::string begun =
        "Vantle has begun downloading 2 files with 3 parts and a total size of 52.43 MB.\r\nThe downloaded files will "
        "be in the Newsgroup Search message group.\r\nThe files will be saved in the folder ";
    struct Case
    {
        std::string path;
        bool queued;
        std::string text;
        int folderOptions = 0;
    };
    // The order matters for the last three: they queue the same file, first into the plain files
    // folder, then into "good", and then into "good-1" because "good" is taken. The long path has
    // 1 + 398 + 4 = 403 characters, of which the reply keeps 300.
    const Case cases[] = {
        {Path("list.txt"), false, "This is not a .nzb file"},
        {Path("missing.nzb"), false, "Unable to open " + Path("missing.nzb")},
        {Path(""), false, "This is not a .nzb file"},
        {Path("broken.nzb"), false, "The contents of this .nzb file are not valid"},
        {Path("nofiles.nzb"), false, "The syntax of this .nzb file is not correct"},
        {longPath, false, "Unable to open " + longPath.substr(0, 300)},
        {good, true, begun + filesFolder + "."},
        // With a folder for each .nzb: the first of its name, then the next.
        {good, true, begun + filesFolder + "/good.", 0x4},
        {good, true, begun + filesFolder + "/good-1.", 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starting at -1 shows that a refused file has its counts written as 0 and not left as
        // they were.
        int files = -1;
        int parts = -1;
        int64_t size = -1;
        char text[kNzbReplyTextSize];
        cfg.outputFolderOptions = c.folderOptions;
        EXPECT_EQ(QueueNzbFile(c.path.c_str(), kNzbOptionTagOnly | kNzbOptionFileSets, &files, &parts, &size, text,
                               sizeof text),
                  c.queued);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(files, c.queued ? 2 : 0);
        EXPECT_EQ(parts, c.queued ? 3 : 0);
        EXPECT_EQ(size, c.queued ? 52428800 : 0);
    }
    const std::vector<Stored> stored = Named(search, "one.bin");
    // One record for each of the three accepted calls; the refused ones stored nothing.
    ASSERT_EQ(stored.size(), 3u);
    std::set<std::string> folders;
    for (const Stored& one : stored) {
        EXPECT_EQ(one.ids, "<a@x<b@x");
        folders.insert(one.subFolder);
    }
    EXPECT_EQ(folders, (std::set<std::string>{"", "good", "good-1"}));
    ASSERT_EQ(Named(search, "two.bin").size(), 3u);
    EXPECT_EQ(Named(search, "two.bin")[0].groups, "alt.binaries.test|");
    EXPECT_TRUE(m_dispatch.queued.empty());
}

TEST_F(NzbOrders, QueueNzbFileRefusesAnOversizedFileUnread)
{
    const std::string path = Path("huge.nzb");
    WriteText(path, "<?xml version=\"1.0\"?>\n");
    // One byte over the limit. Growing the file this way fills it with zero bytes without writing
    // them, so the test needs neither the time nor the disk space of a full file.
    std::filesystem::resize_file(path, kNzbMaxTextBytes + 1);  // sparse
    char text[kNzbReplyTextSize];
    // The three count pointers may be null when the caller wants just the text.
    EXPECT_FALSE(QueueNzbFile(path.c_str(), kNzbDefaultOptions, nullptr, nullptr, nullptr, text, sizeof text));
    EXPECT_STREQ(text, "The contents of this .nzb file are not valid");
}

// ---- The listener with the real orders -----------------------------------------

// One request through the listener's handler over a socket pair: the reply's
// bytes as hex ("" when none came).
std::string ListenerReply(const std::string& path, int options)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return "socketpair failed";
    const std::vector<unsigned char> request = NzbRequestBytes(path, options);
    const size_t size = request.size();
    // Everything runs on one thread, so the request is written in full before the handler starts,
    // and the reply has to wait in the socket until the handler returns. This works because both
    // are small enough for the socket's buffers.
    EXPECT_EQ(write(ends[0], request.data(), size), static_cast<ssize_t>(size));
    shutdown(ends[0], SHUT_WR);
    // True means the handler left its end open and the caller must close it; false means it is
    // closed already. Without this close the read loop below would wait for ever for the end of
    // the reply.
    if (HandleNzbRequest(ends[1]))
        close(ends[1]);
    std::string hex;
    unsigned char chunk[4096];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof chunk)) > 0) {
        static const char digits[] = "0123456789abcdef";
        for (ssize_t i = 0; i < n; ++i) {
            hex += digits[chunk[i] >> 4];
            hex += digits[chunk[i] & 15];
        }
    }
    close(ends[0]);
    return hex;
}

std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes are taken as unsigned: with a signed char a value from 0x80 up would be negative,
    // and the shift would give an index outside the digits. 0x89 becomes "89".
    for (const unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A real .nzb of 3 files, 120 parts and 52,428,800 bytes is counted and
// tagged by the orders and answered with the exact bytes; a name without the
// .nzb extension is refused with status 2; the extension's case does not
// matter.
TEST_F(NzbOrders, ListenerAnswersWithTheCountsOfTheRealOrders)
{
    ReadGroupLists();
    NzbFile one = Parts("one.bin", "one", 50);
    NzbFile two = Parts("two.bin", "two", 50);
    NzbFile three{"three.bin", {}};
    // Parts gives 1,000 bytes a segment, and the six characters "|1000|" are replaced to make it
    // 400,000. Two files of 50 such segments come to 40,000,000 bytes; the 20 segments of 621,440
    // below add 12,428,800, for 52,428,800 in 120 parts.
    for (NzbFile* file : {&one, &two})
        for (std::string& segment : file->segments)
            segment.replace(segment.find("|1000|"), 6, "|400000|");
    for (int i = 1; i <= 20; ++i)
        three.segments.push_back(std::to_string(i) + "|621440|three." + std::to_string(i) + "@x");
    WriteText(Path("three.NZB"), Nzb({one, two, three}));
    WriteText(Path("list.txt"), Nzb({one}));

    igclass* search = GetNewsgroupSearchGroup();
    ASSERT_NE(search, nullptr);
    char files[kPathSize];
    ASSERT_TRUE(search->GetFilesFolder(files, -1));
    std::string folder = files;
    folder.pop_back();
    const std::string text = "Vantle has begun downloading 3 files with 120 parts and a total size of 52.43 "
                             "MB.\r\nThe downloaded files will be in the Newsgroup Search message group.\r\nThe "
                             "files will be saved in the folder " +
                             folder + ".";
    // The text's length as its record writes it: seven bits a byte, low first.
    ASSERT_GE(text.size(), 128u);
    // The two bounds keep the length within exactly two bytes, which is what the next statement
    // writes; the folder's path is part of the text, so its length varies with the test's folder.
    ASSERT_LT(text.size(), 16384u);
    // The low seven bits come first, with 0x80 set to say that another byte follows. A length of
    // 200 is written c8 01: 200 & 127 is 72, with 0x80 it is 0xc8, and 200 >> 7 is 1.
    const std::string length =
        Hex(std::string{static_cast<char>(0x80 | (text.size() & 0x7F)), static_cast<char>(text.size() >> 7)});
    // The records before the text take 19 bytes, its tag and length 3, the end byte one.
    const uint32_t body = static_cast<uint32_t>(19 + 3 + text.size() + 1);
    // Four bytes, low first. The bound on the text keeps body below 65,536, so the upper two are
    // zero: a body of 300 would be 2c 01 00 00.
    const std::string bodyLength =
        Hex(std::string{static_cast<char>(body & 0xFF), static_cast<char>((body >> 8) & 0xFF), '\0', '\0'});
    // The size travels as an 8-byte double, low byte first: 0x4189000000000000 is 1.5625 times 2
    // to the 25th, or 52,428,800.
    EXPECT_EQ(ListenerReply(Path("three.NZB"), kNzbOptionTagOnly),
              "13cc3101" + bodyLength +   // signature, length
                  "0a0101"                // status 1
                  "0b0103"                // 3 files
                  "0c0178"                // 120 parts
                  "0d080000000000008941"  // 52428800.0
                  "0e" +
                  length +  // the text
                  Hex(text) + "00");
    // Here the text has 23 bytes (0x17), below 128, so one length byte is enough: 19 + 2 + 23 + 1
    // = 45, or 0x2d.
    EXPECT_EQ(ListenerReply(Path("list.txt"), kNzbDefaultOptions),
              "13cc31012d000000"      // length 45
              "0a0102"                // status 2
              "0b0100"                // no files
              "0c0100"                // no parts
              "0d080000000000000000"  // 0.0
              "0e17" +
                  Hex("This is not a .nzb file") + "00");

    // Tagged for later: stored in the search group, nothing downloaded.
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        const std::vector<Stored> stored = Named(search, name);
        // Exactly one record each: list.txt also holds one.bin, so a second record would mean that
        // the refused file had been queued.
        ASSERT_EQ(stored.size(), 1u) << name;
        EXPECT_NE(stored[0].flags & kTagged, 0u) << name;
    }
    EXPECT_TRUE(Named(search, "f.bin").empty());
    EXPECT_TRUE(m_dispatch.queued.empty());
}

}  // namespace
