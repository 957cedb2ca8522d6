// File sets end to end: member messages in a temporary group, the set started
// through StartRdc, member notices through the group code's calls, both
// workers, and the stored result. Split pieces come from split(1) and PAR2
// files from par2(1); the RAR extraction and the PAR2 repair are answered by
// test tools where the program's own are not the subject.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "download/JobOutcomes.h"
#include "postproc/tests/FileSetsFixture.h"

namespace {

using namespace filesets_test;

// One three-piece set is walked through its life a notice at a time: no set yet, pending, one
// member whole, a repeat, two whole, then joined. Each step waits for the queue to drain before
// the next, so a failure points at one transition.
TEST_F(FileSets, NoticesMarkMembersAndOnlyPendingSetsAnswer)
{
    igclass* group = Group("notices");
    // Stays without a set throughout, so that membership is shown to depend on the group as well
    // as on the record number.
    igclass* other = Group("other");
    std::vector<int32_t> records;
    for (int i = 1; i <= 3; ++i)
        records.push_back(Member(group, PieceName("a.bin", i), "piece" + std::to_string(i)));

    // Without a pending set nothing is queued.
    EXPECT_FALSE(QueueRdm(1u, true, group, records[0], 0, 1.0));
    // Record 0 asks about the group as a whole: it answers true as soon as the group has a pending
    // set, as the table below shows, and false here because none was started.
    EXPECT_FALSE(CheckRdcMessage(group, 0));

    // The third argument of NewSet is true for sets of split pieces and false for RAR and TS sets,
    // as the other tests use it. The token identifies the set in the later calls, either directly
    // or through RdcSetId.
    RdcSet* token = StartRdc(NewSet(group, records, true, true));
    ASSERT_NE(token, nullptr);
    // Rows pair a group and a record with the expected answer. records[0] is a member in its own
    // group but not when asked for in the other one, and 999999 stands for a record that no set
    // holds.
    const struct
    {
        const IgBase* group;
        int32_t record;
        bool member;
    } checks[] = {
        {group, records[0], true}, {group, records[2], true},  {group, 0, true},
        {group, 999999, false},    {other, records[0], false}, {other, 0, false},
    };
    for (const auto& c : checks)
        EXPECT_EQ(CheckRdcMessage(c.group, c.record), c.member) << c.record;

    // Null sets, records not above 0 and unknown records reach nothing.
    QueueRdm(static_cast<RdcSet*>(nullptr), true, group, records[0], 0, 1.0);
    // The form that takes a set id reports whether the notice was accepted. Record 0 is a valid
    // question for CheckRdcMessage but not a valid member to report here.
    EXPECT_FALSE(QueueRdm(RdcSetId(token), true, group, 0, 0, 1.0));
    EXPECT_FALSE(QueueRdm(RdcSetId(token), true, group, -5, 0, 1.0));
    EXPECT_DOUBLE_EQ(GetSizeCorrection(static_cast<const RdcSet*>(nullptr)), 1.0);
    // A started set keeps the neutral factor 1.0 until a whole member brings another one.
    EXPECT_DOUBLE_EQ(GetSizeCorrection(token), 1.0);

    // A whole member brings the size correction; a second notice for it is a
    // duplicate and does not end another member.
    QueueRdm(token, true, group, records[0], 0, 1.25);
    // Both conditions matter: the factor shows that the notice was worked through, and the empty
    // queue shows that nothing is left over to mix with the repeat sent next. AnyRdcPending speaks
    // of queued notices, not of unfinished sets, since the set itself is still pending here.
    ASSERT_TRUE(WaitFor([&] { return GetSizeCorrection(token) == 1.25 && !AnyRdcPending(); }));
    QueueRdm(token, true, group, records[0], 0, 1.25);
    QueueRdm(token, true, group, records[1], 0, 1.25);
    ASSERT_TRUE(WaitFor([&] { return !AnyRdcPending(); }));
    // Three notices have now been handled for a set of three, but they name only two members.
    // Counting notices instead of distinct members would have closed the set and made this false.
    EXPECT_TRUE(CheckRdcMessage(group, records[2])) << "a duplicate notice counted as the last member";

    // The last member: the set is joined and leaves the pending list.
    QueueRdm(token, true, group, records[2], 0, 1.0);
    ASSERT_TRUE(WaitFor([&] { return Settled(group); }));
    EXPECT_FALSE(CheckRdcMessage(group, records[2]));
    // The pieces are joined in member order without anything between them.
    EXPECT_EQ(ReadAll(FilesFolder(group) + "a.bin"), "piece1piece2piece3");
    for (int32_t record : records)
        EXPECT_FALSE(RecordExists(group, record));
}

TEST_F(FileSets, SplitPiecesJoinToTheOriginal)
{
    REQUIRE_TOOL("split");
    igclass* group = Group("split");
    // 3 x 1048576 + 12345 = 3158073 bytes, which gives three full pieces and a short fourth one.
    // The same total shows up as 3,158,073 in the message text checked below.
    const std::string original = RandomBytes(3 * 1048576 + 12345, 7);
    const std::vector<std::string> pieces = SplitPieces(Temp(), "film.avi", original);
    ASSERT_EQ(pieces.size(), 4u);
    std::vector<int32_t> records;
    for (size_t i = 0; i < pieces.size(); ++i)
        records.push_back(Member(group, PieceName("film.avi", static_cast<int>(i) + 1), pieces[i]));
    // A file of that name is there already: the join gets a name of its own.
    config_test::WriteBytes(FilesFolder(group) + "film.avi", {'u', 's', 'e', 'r'});

    RdcSet* token = StartRdc(NewSet(group, records, true, true));
    NoticeAll(group, token, records);
    ASSERT_TRUE(WaitFor([&] { return Settled(group); }));

    // The file that was there first keeps its content, and the joined one gets "-1" in front of
    // its extension.
    EXPECT_EQ(ReadAll(FilesFolder(group) + "film.avi"), "user");
    EXPECT_TRUE(ReadAll(FilesFolder(group) + "film-1.avi") == original) << "the joined file differs";
    for (int32_t record : records)
        EXPECT_FALSE(RecordExists(group, record));
    // In each event, first is the record of the new message and second is the record whose header
    // it took over.
    const std::vector<Event> added = Events(kIgnCombinedAdded);
    ASSERT_EQ(added.size(), 1u);
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    // The lock spans loading the message, reading its record and fetching the flags. GetFlags
    // takes no record number, so it answers for the record read last and has to be called before
    // the lock is given up.
    base->MbLock("test");
    Message* result = base->LoadMessage(added[0].first, true);
    ASSERT_TRUE(base->ReadRecord(added[0].first));
    const uint32_t flags = base->GetFlags();
    base->MbUnlock();
    ASSERT_NE(result, nullptr);
    char* body = result->GetText(0);
    EXPECT_NE(std::string(body).find("<< Attached file: film-1.avi  (3,158,073 bytes) >>\n"), std::string::npos)
        << body;
    // The text from GetText belongs to the caller and is freed with memfree, while the message
    // itself goes back through MessageRelease. The body is printed on failure, so it may be freed
    // only after that check.
    memfree(body);
    // Masking and comparing with the same value demands that all three bits are set; a test for
    // nonzero would pass with just one of them.
    EXPECT_EQ(flags & 0x12001u, 0x12001u);
    // The stored message stands for the whole file, so the piece number of the first member must
    // be gone from its subject.
    EXPECT_EQ(std::string(result->Subject()).find(".001"), std::string::npos) << result->Subject();
    MessageRelease(result);
    EXPECT_FALSE(Events(kIgnCombinedStored).empty());
}

// Two stages run from one start: the two pieces are joined to pack.rar, and that result is then
// handed to extraction without another notice.
TEST_F(FileSets, AJoinedRarArchiveIsExtractedNext)
{
    igclass* group = Group("joinedrar");
    std::vector<int32_t> records = {Member(group, "pack.rar.001", "Rar!part-one"),
                                    Member(group, "pack.rar.002", "part-two")};
    m_tools.extracted = {{"inside.iso", "iso bytes"}};
    RdcSet* token = StartRdc(NewSet(group, records, true, true));
    NoticeAll(group, token, records);
    // The set can look settled between the join and the extraction, so the number of added
    // messages is waited for too: one for the joined archive and one for its files.
    ASSERT_TRUE(WaitFor([&] { return Settled(group) && Events(kIgnCombinedAdded).size() == 2; }));
    // The wait above looks at Settled before it counts events, so the second event may have come
    // after that look. Asking again makes sure the extraction stage has finished as well.
    ASSERT_TRUE(WaitFor([&] { return Settled(group); }));
    EXPECT_EQ(m_tools.extractions.load(), 1);
    const std::vector<Event> added = Events(kIgnCombinedAdded);
    // The joined archive's message lends its header to the extracted one and
    // goes once its files are out.
    EXPECT_EQ(added[1].second, added[0].first);
    EXPECT_FALSE(RecordExists(group, added[0].first));
    EXPECT_TRUE(RecordExists(group, added[1].first));
    EXPECT_EQ(Listed(group, added[1].first).size(), 1u);
}

TEST_F(FileSets, RarSetStoresOneMessageWithItsFiles)
{
    igclass* group = Group("rar");
    std::vector<int32_t> records = {Member(group, "show.part1.rar", "R1"), Member(group, "show.part2.rar", "R2")};
    m_tools.extracted = {{"show.mkv", std::string(12345, 'x')}, {"notes.txt", "hello"}};
    auto set = NewSet(group, records, false, true);
    // Blanks and parent folder steps are there to be stripped: only "news" may remain, which the
    // path check at the end confirms.
    set->SetSubfolder("  ../../news/  ");
    set->dataMembers = 2;
    RdcSet* token = StartRdc(std::move(set));
    NoticeAll(group, token, records);
    ASSERT_TRUE(WaitFor([&] { return Settled(group) && !Events(kIgnCombinedStored).empty(); }));

    const std::vector<Event> added = Events(kIgnCombinedAdded);
    ASSERT_EQ(added.size(), 1u);
    // The result takes its header from the first member of the set.
    EXPECT_EQ(added[0].second, records[0]);
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    Message* result = base->LoadMessage(added[0].first, true);
    ASSERT_TRUE(base->ReadRecord(added[0].first));
    const uint32_t flags = base->GetFlags();
    base->MbUnlock();
    ASSERT_NE(result, nullptr);
    char* body = result->GetText(0);
    // The files are listed in the order the extractor delivered them, with sizes grouped in
    // thousands: 12345 becomes 12,345. Unlike the text of the joined split set, the lines end in
    // CR LF.
    EXPECT_EQ(std::string(body), "Body text\r\n<< Attached file: show.mkv  (12,345 bytes) >>\r\n\r\n"
                                 "<< Attached file: notes.txt  (5 bytes) >>\r\n\r\n");
    memfree(body);
    EXPECT_EQ(flags & 0x12001u, 0x12001u);
    MessageRelease(result);
    // The files go straight into the set's job folder, which stays inside the
    // files folder whatever the subfolder says.
    bool found = false;
    // The search covers the whole tree, so a file put into the wrong subfolder is still found and
    // its actual path is reported, rather than just counting as missing.
    for (const auto& entry : fs::recursive_directory_iterator(FilesFolder(group)))
        if (entry.path().filename() == "show.mkv") {
            found = true;
            EXPECT_EQ(fs::relative(entry.path(), FilesFolder(group)).string(), "news/show.mkv");
        }
    EXPECT_TRUE(found);
    // The removal of the members is waited for on its own, so the test does not depend on whether
    // it comes before or after the stored event.
    ASSERT_TRUE(WaitFor([&] { return !RecordExists(group, records[0]) && !RecordExists(group, records[1]); }));
}

// Which members go and whether a whole result exists, for failing and
// succeeding extraction and repair.
TEST_F(FileSets, MembersGoOnlyAfterSuccess)
{
    REQUIRE_TOOL("split");
    REQUIRE_TOOL("par2");
    enum class Kind
    {
        Rar,
        RarWithPar,  // its volumes and PAR2 files over them
        SplitParOverPieces,
        // The PAR2 files know only clip.mp4, not its pieces, so a gap can be repaired only on the
        // joined file.
        SplitParOverJoined,
        SplitNoPar,
        TsParOverPieces,
    };
    const struct
    {
        const char* name;
        Kind kind;
        // What the test extractor returns: 0 for success, otherwise an error code. It has a
        // bearing on the RAR kinds only.
        int extractResult;
        bool dropPiece;
        bool dropParData;  // too little recovery data to rebuild
        bool success;
        JobState state;      // the job's end
        const char* reason;  // how a failed job's reason begins
    } cases[] = {
        {"extraction fails", Kind::Rar, kRarFailed, false, false, false, JobState::Failed,
         "extraction failed: the RAR archive is damaged"},
        {"extraction succeeds", Kind::Rar, 0, false, false, true, JobState::Complete, ""},
        {"a whole RAR set is verified by its PAR2 files first", Kind::RarWithPar, 0, false, false, true,
         JobState::Complete, ""},
        {"PAR2 over the pieces rebuilds a missing piece", Kind::SplitParOverPieces, 0, true, false, true,
         JobState::Repaired, ""},
        {"PAR2 over the pieces cannot rebuild", Kind::SplitParOverPieces, 0, true, true, false, JobState::Failed,
         "files of the set did not arrive; "},
        {"PAR2 over the pieces verifies a whole set", Kind::SplitParOverPieces, 0, false, false, true,
         JobState::Complete, ""},
        {"PAR2 over the joined file repairs it", Kind::SplitParOverJoined, 0, true, false, true, JobState::Repaired,
         ""},
        {"PAR2 over the joined file cannot repair it", Kind::SplitParOverJoined, 0, true, true, false, JobState::Failed,
         "files of the set did not arrive; "},
        {"PAR2 over the joined file verifies a whole set", Kind::SplitParOverJoined, 0, false, false, true,
         JobState::Complete, ""},
        {"a piece missing without PAR2", Kind::SplitNoPar, 0, true, false, false, JobState::Failed,
         "files of the set did not arrive"},
        {"a whole set without PAR2", Kind::SplitNoPar, 0, false, false, true, JobState::Complete, ""},
        {"a TS set takes a piece rebuilt by PAR2", Kind::TsParOverPieces, 0, true, false, true, JobState::Repaired, ""},
        {"a TS set verified whole by PAR2", Kind::TsParOverPieces, 0, false, false, true, JobState::Complete, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Outcomes pile up across sets, and the check below wants exactly one per case.
        ClearJobOutcomes();
        // The repair counter is never reset between cases, so each case compares it with its own
        // starting value.
        const int repairsBefore = m_tools.repairs.load();
        // A group of its own gives each case an empty files folder and keeps names such as
        // clip.mp4 from colliding with those of earlier cases.
        igclass* group = Group(("outcome" + std::to_string(++n)).c_str());
        m_tools.extractResult = c.extractResult;
        m_tools.extracted = {{"inner.bin", "inner"}};
        std::vector<int32_t> records;
        std::vector<int32_t> broken;
        std::string original;
        if (c.kind == Kind::Rar) {
            records = {Member(group, "x.rar", "RAR"), Member(group, "x.r00", "R00")};
        } else if (c.kind == Kind::RarWithPar) {
            const std::string work = Temp() + "/work" + std::to_string(n);
            fs::create_directories(work);
            const std::string first = RandomBytes(40000, 7);
            const std::string second = RandomBytes(30000, 8);
            config_test::WriteBytes(work + "/x.rar", std::vector<unsigned char>(first.begin(), first.end()));
            config_test::WriteBytes(work + "/x.r00", std::vector<unsigned char>(second.begin(), second.end()));
            // par2 runs inside the work folder so that it is given bare file names, the same ones
            // the members carry in the group.
            ASSERT_EQ(Shell("cd '" + work + "' && par2 create -q -q -t1 -s4096 -r10 -n1 x.par2 x.rar x.r00 >/dev/null"),
                      0);
            // The members get the very bytes the PAR2 files were made from; otherwise verification
            // would find damage. Volumes come first and PAR2 files after them, in line with the
            // counts set further down.
            records = {Member(group, "x.rar", first), Member(group, "x.r00", second)};
            for (const auto& entry : fs::directory_iterator(work))
                if (entry.path().extension() == ".par2")
                    records.push_back(Member(group, entry.path().filename().string(), ReadAll(entry.path().string())));
        } else {
            // 3 x 1048576 + 999 = 3146727 bytes make four pieces, the last of 999 bytes. The case
            // number as second argument gives each case different data.
            original = RandomBytes(3 * 1048576 + 999, static_cast<unsigned>(n));
            const std::string work = Temp() + "/work" + std::to_string(n);
            fs::create_directories(work);
            const bool ts = c.kind == Kind::TsParOverPieces;
            const std::vector<std::string> pieces = SplitPieces(work, "clip.mp4", original);
            std::vector<std::string> names;
            for (int i = 1; i <= 4; ++i)
                names.push_back(ts ? "clip.00" + std::to_string(i) + ".ts" : PieceName("clip.mp4", i));
            // The pieces are written under the names the members will have, because PAR2 over the
            // pieces records those names. For a TS set they are clip.001.ts and so on, not the
            // names split uses.
            for (size_t i = 0; i < pieces.size(); ++i)
                config_test::WriteBytes(work + "/" + names[i],
                                        std::vector<unsigned char>(pieces[i].begin(), pieces[i].end()));
            std::vector<std::string> pars;
            if (c.kind != Kind::SplitNoPar) {
                const std::string over = c.kind == Kind::SplitParOverJoined
                                             ? std::string("clip.mp4")
                                             : names[0] + " " + names[1] + " " + names[2] + " " + names[3];
                // With blocks of 65536 bytes the pieces make 16 + 16 + 16 + 1 = 49 blocks, and
                // losing piece 2 costs 16 of them. Recovery data of 40 percent is about 19 blocks
                // and covers that, while 1 percent falls far short. The joined file also has 49
                // blocks, so the same figures hold for it.
                ASSERT_EQ(Shell("cd '" + work + "' && par2 create -q -q -t1 -s65536 -r" + (c.dropParData ? "1" : "40") +
                                " -n1 clip.par2 " + over + " >/dev/null"),
                          0);
                for (const auto& entry : fs::directory_iterator(work))
                    if (entry.path().extension() == ".par2")
                        pars.push_back(entry.path().filename().string());
                // Directory iteration has no defined order; sorting keeps the order of the member
                // records the same from run to run.
                std::sort(pars.begin(), pars.end());
            }
            for (size_t i = 0; i < pieces.size(); ++i)
                records.push_back(Member(group, names[i], pieces[i]));
            for (const std::string& par : pars)
                records.push_back(Member(group, par, ReadAll(work + "/" + par)));
            // The removal must come before StartRdc and the notices, so that the set never sees
            // the piece. The record itself stays in the set and is reported as broken by
            // NoticeAll.
            if (c.dropPiece) {
                // Piece 2 never arrived: its file is gone and its notice says so.
                fs::remove(FilesFolder(group) + names[1]);
                broken.push_back(records[1]);
            }
        }
        const bool rar = c.kind == Kind::Rar || c.kind == Kind::RarWithPar;
        auto set = NewSet(group, records, !rar && c.kind != Kind::TsParOverPieces, true);
        set->tsSet = c.kind == Kind::TsParOverPieces;
        set->dataMembers = rar ? 2 : 4;
        // Relies on the data members being first and the PAR2 files making up the rest: without
        // PAR2 files the four pieces leave 4 - 4 = 0.
        set->parMembers = static_cast<int>(records.size()) - set->dataMembers;
        RdcSet* token = StartRdc(std::move(set));
        NoticeAll(group, token, records, broken);
        ASSERT_TRUE(WaitFor([&] { return Settled(group); }));

        for (int32_t record : records) {
            // Nothing is demanded for a member that never arrived; the rule tested here concerns
            // those that did.
            if (std::find(broken.begin(), broken.end(), record) != broken.end())
                continue;
            // Success and surviving members exclude each other: after success each arrived member
            // is gone, and after a failure each is still there for another try.
            EXPECT_EQ(RecordExists(group, record), !c.success) << record;
        }
        const bool ts = c.kind == Kind::TsParOverPieces;
        const std::string joined = FilesFolder(group) + (ts ? "clip.ts" : "clip.mp4");
        if (!rar && c.success) {
            EXPECT_TRUE(ReadAll(joined) == original) << "the joined file differs";
        }
        // Piece 2 was written back by the repair and not by its member, so deleting the members'
        // messages alone need not remove it.
        if (c.success && (c.kind == Kind::SplitParOverPieces || ts)) {
            EXPECT_FALSE(fs::exists(FilesFolder(group) + (ts ? "clip.002.ts" : "clip.mp4.002")))
                << "a rebuilt piece stays behind";
        }
        // The job ends in its state, once; a set with PAR2 files is verified
        // with them even when whole.
        const std::vector<JobOutcome> outcomes = GetJobOutcomes();
        ASSERT_EQ(1u, outcomes.size());
        EXPECT_EQ(c.state, outcomes[0].state) << DescribeJobOutcome(outcomes[0]);
        // Position 0 makes this a comparison of beginnings, so further detail may follow, as after
        // "files of the set did not arrive; ".
        EXPECT_EQ(0u, outcomes[0].reason.find(c.reason)) << outcomes[0].reason;
        // A reason is given exactly when the job failed; complete and repaired jobs carry none.
        EXPECT_EQ(c.state == JobState::Failed, !outcomes[0].reason.empty()) << outcomes[0].reason;
        if (c.kind != Kind::Rar && c.kind != Kind::SplitNoPar) {
            EXPECT_GT(m_tools.repairs.load(), repairsBefore) << "a set with PAR2 files is verified";
        }
        std::lock_guard<std::mutex> hold(m_eventsLock);
        m_events.clear();
    }
}

TEST_F(FileSets, AWriteFailureKeepsTheMembersAndLeavesNoFile)
{
    ClearJobOutcomes();
    igclass* group = Group("full");
    std::vector<int32_t> records;
    for (int i = 1; i <= 3; ++i)
        records.push_back(Member(group, PieceName("big.bin", i), RandomBytes(1048576, static_cast<unsigned>(i))));
    // Files may not grow past 1.5 MiB while the set is joined: the join's
    // writes fail as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit open{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &open), 0);
    rlimit limited = open;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The pieces of
    // 1 MiB were written earlier; the joined file would need 3 MiB and fails within its second
    // piece.
    limited.rlim_cur = 1536 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RdcSet* token = StartRdc(NewSet(group, records, true, true));
    NoticeAll(group, token, records);
    // The result is kept instead of asserted at once: a failing ASSERT leaves the test
    // immediately, and the limit would then stay in force for the whole process.
    const bool settled = WaitFor([&] { return Settled(group); });
    setrlimit(RLIMIT_FSIZE, &open);
    ASSERT_TRUE(settled);
    for (int32_t record : records)
        EXPECT_TRUE(RecordExists(group, record));
    EXPECT_TRUE(Events(kIgnCombinedAdded).empty());
    const std::vector<JobOutcome> outcomes = GetJobOutcomes();
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ("failed: the joined file cannot be written", DescribeJobOutcome(outcomes[0]));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(FilesFolder(group)))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Listing the folder, rather than looking for one name, also catches a partial file left under
    // a temporary name.
    EXPECT_EQ(left, (std::vector<std::string>{"big.bin.001", "big.bin.002", "big.bin.003"}));
}

// Stopping is tried at its hardest moment: one set is in the middle of a repair that does not
// finish by itself, and another has a notice queued while downloads are paused.
TEST_F(FileSets, WorkersEndWithinASecondOfStopping)
{
    igclass* group = Group("stop");
    std::vector<int32_t> records = {Member(group, PieceName("big.bin", 1), std::string(100000, 'a')),
                                    Member(group, PieceName("big.bin", 2), std::string(100000, 'b')),
                                    Member(group, "big.par2", "not really")};
    m_tools.blockRepair = true;
    auto set = NewSet(group, records, true, true);
    set->action = kRdcForcePar;
    set->dataMembers = 2;
    set->parMembers = 1;
    RdcSet* token = StartRdc(std::move(set));
    NoticeAll(group, token, records);
    {
        // The predicate is checked before sleeping, so a repair that started earlier is not
        // missed. The braces release the lock before the stop, leaving it free for the test tool;
        // 60 s only bounds a hang.
        std::unique_lock<std::mutex> hold(m_tools.lock);
        ASSERT_TRUE(m_tools.changed.wait_for(hold, std::chrono::seconds(60), [&] { return m_tools.repairRunning; }));
    }
    // Another set waits behind the running one while downloads are paused.
    const int32_t waiting = Member(group, PieceName("next.bin", 1), "n");
    RdcSet* second = StartRdc(NewSet(group, {waiting}, true, true));
    // The pause comes before the notice, so that the second set's member is reported when
    // downloads are already held.
    PauseDownloads(true);
    QueueRdm(second, true, group, waiting, 0, 1.0);

    // The flag has to be up before the workers are asked to end, and it is global, so it is
    // lowered again for the tests that follow in the same process.
    g_Stopping = true;
    EXPECT_TRUE(StopRdcWorkers(1000)) << "a worker did not end within 1 s";
    g_Stopping = false;
    // Cancelled: the members stay and no partial or joined file is left.
    for (int32_t record : records)
        EXPECT_TRUE(RecordExists(group, record));
    // Both pieces had arrived whole, so a join was possible; cancelling must leave neither the
    // finished name nor the temporary one.
    EXPECT_FALSE(fs::exists(FilesFolder(group) + "big.bin"));
    EXPECT_FALSE(fs::exists(FilesFolder(group) + "big.bin.tmp"));
}

}  // namespace
