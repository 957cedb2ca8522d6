// "ng.dat" records byte for byte, loading and its repairs, the open chain with
// the single-instance lock, the daily backup and the id counter after a restore.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "newsgroups/tests/NgTableFixture.h"

namespace {

// Writes a hand-made record: byte 0 = 1, the list, zeros, byte 149 = 2.
std::vector<unsigned char> HandRecord(const std::vector<unsigned char>& list)
{
    // The list may take at most kNgRecordSize - 2 bytes, since the copy has no bound of its own
    // and the last byte belongs to the end mark. The longest list used here is 2 + 92 + 19 = 113
    // bytes.
    std::vector<unsigned char> record(kNgRecordSize, 0);
    record[0] = 1;
    std::copy(list.begin(), list.end(), record.begin() + 1);
    record[kNgRecordSize - 1] = 2;
    return record;
}

// Builds only the start of a list: tag 10, a one-byte length, then the characters without a
// terminator. "a.b" gives 10, 3, 'a', '.', 'b'. The caller must append any further tags and the
// closing zero.
std::vector<unsigned char> NameRecord(const std::string& name)
{
    std::vector<unsigned char> list;
    list.push_back(10);
    list.push_back(static_cast<unsigned char>(name.size()));
    for (char c : name)
        list.push_back(static_cast<unsigned char>(c));
    return list;
}

}  // namespace

class NgTableFile : public NgTableFixture
{};

// Compares the packer and the unpacker with bytes written by hand, not with each other, so an
// error made the same way in both would still show. The same records then go through a real load.
TEST_F(NgTableFile, GoldenRecordsPackUnpackAndSurviveALoad)
{
    // Header: "VERSION2", a zero byte, blanks to byte 149.
    std::vector<unsigned char> header(kNgRecordSize, ' ');
    std::memcpy(header.data(), "VERSION2", 8);
    header[8] = 0;
    EXPECT_EQ(Header(), header);

    const std::string name92 = "alt.binaries." + std::string(79, 'x');
    ASSERT_EQ(name92.size(), 92u);
    // Integers take the fewest bytes: servers 3, new mask 2, flags 1, count 4.
    std::vector<unsigned char> list = NameRecord(name92);
    // Each integer is a tag, a byte count and the value with its low byte first: servers 0x030201
    // becomes 23, 3, 01, 02, 03. Tag 25 (new mask) comes before tag 24 (flags), and a zero tag
    // ends the list.
    const unsigned char ints[] = {23, 3,    0x01, 0x02, 0x03, 25,   2,    0x34, 0x12, 24,
                                  1,  0x50, 26,   4,    0x78, 0x56, 0x34, 0x12, 0};
    list.insert(list.end(), std::begin(ints), std::end(ints));
    const std::vector<unsigned char> golden92 = HandRecord(list);

    NgRecordFields fields;
    std::snprintf(fields.name, sizeof fields.name, "%s", name92.c_str());
    fields.servers = 0x030201;
    fields.newOn = 0x1234;
    fields.flags = 0x50;
    fields.count = 0x12345678;
    std::vector<unsigned char> packed(kNgRecordSize);
    NgPackRecord(fields, packed.data());
    EXPECT_EQ(packed, golden92);

    // A 93-character name is written cut to 92, the same bytes as above.
    NgRecordFields longer = fields;
    std::string name93 = name92 + "y";
    std::memcpy(longer.name, name93.c_str(), kNgMaxName);  // the struct holds 92; the writer cuts a longer source
    NgPackRecord(longer, packed.data());
    EXPECT_EQ(packed, golden92);

    // Small values: one byte each; 0 counts are still written.
    std::vector<unsigned char> small = NameRecord("a.b");
    const unsigned char smallInts[] = {23, 1, 0x01, 25, 1, 0x00, 24, 1, 0x00, 26, 1, 0x00, 0};
    small.insert(small.end(), std::begin(smallInts), std::end(smallInts));
    const std::vector<unsigned char> goldenSmall = HandRecord(small);
    NgRecordFields smallFields;
    std::snprintf(smallFields.name, sizeof smallFields.name, "a.b");
    NgPackRecord(smallFields, packed.data());
    EXPECT_EQ(packed, goldenSmall);

    NgRecordFields back;
    ASSERT_TRUE(NgUnpackRecord(golden92.data(), &back));
    EXPECT_STREQ(back.name, name92.c_str());
    EXPECT_EQ(back.servers, 0x030201u);
    EXPECT_EQ(back.newOn, 0x1234u);
    EXPECT_EQ(back.flags, 0x50);
    EXPECT_EQ(back.count, 0x12345678u);

    // Absent tags read as their defaults: server 0, nothing new, no flags, count 0.
    const std::vector<unsigned char> nameOnly = HandRecord([] {
        auto l = NameRecord("z.only");
        l.push_back(0);
        return l;
    }());
    // The struct still holds the values of the 92-character record, so these checks also prove
    // that unpacking overwrites fields whose tags are absent.
    ASSERT_TRUE(NgUnpackRecord(nameOnly.data(), &back));
    EXPECT_EQ(back.servers, 1u);
    EXPECT_EQ(back.newOn, 0u);
    EXPECT_EQ(back.flags, 0);

    // A file of header, free record, the records: loading changes no byte.
    std::vector<unsigned char> file = header;
    // Growing the header to two records leaves record 1 all zeros, which is a free slot. A
    // record's place in the file is its index, so the three that follow become entries 2, 3 and 4:
    // three entries, highest index 4, and nothing at index 1.
    file.resize(2 * kNgRecordSize, 0);
    file.insert(file.end(), golden92.begin(), golden92.end());
    file.insert(file.end(), goldenSmall.begin(), goldenSmall.end());
    file.insert(file.end(), nameOnly.begin(), nameOnly.end());
    WriteFile(Data("ng.dat"), file);
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_EQ(g_NgTable.EntryCount(), 3);
    EXPECT_EQ(g_NgTable.HighestIndex(), 4);
    ASSERT_NE(g_NgTable.GetEntry(2), nullptr);
    EXPECT_EQ(std::string(g_NgTable.GetEntry(2)->name), name92);
    EXPECT_EQ(g_NgTable.GetEntry(2)->Flags(), 0x50);
    EXPECT_EQ(g_NgTable.GetEntry(1), nullptr);
    EXPECT_TRUE(g_NgTable.HasDefaultList());
    // The file is compared only after the table has shut down, so a change written as late as that
    // would be caught too.
    g_NgTable.Shutdown();
    EXPECT_EQ(ReadBytes(Data("ng.dat")), file);
}

// Puts bad records between two good ones. All of them must be counted and zeroed on disk, while
// the log lines appear only above one hundred.
TEST_F(NgTableFile, LoadRepairsBadRecordsAndReportsMoreThanOneHundred)
{
    struct Case
    {
        int bad;
        bool errorLines;
    };
    for (const Case& c : {Case{100, false}, Case{101, true}}) {
        SCOPED_TRACE(c.bad);
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        // Each case gets an empty ring, so a line left by another case cannot satisfy or spoil the
        // checks below.
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        std::vector<unsigned char> file = TableBytes({{1, "good.one"}});
        for (int i = 0; i < c.bad; ++i) {
            std::vector<unsigned char> bad(kNgRecordSize, 0);
            if (i % 2 == 0) {
                bad[0] = 1;  // in use, but the name runs past the record
                bad[1] = 10;
                // The name would start at byte 3 and end at byte 150, one past the record's last
                // byte, 149.
                bad[2] = 148;
                bad[kNgRecordSize - 1] = 2;
            } else {
                bad[kNgRecordSize - 1] = 2;  // free, yet marked in use at the end
            }
            file.insert(file.end(), bad.begin(), bad.end());
        }
        // TableBytes puts a header in front, so its first kNgRecordSize bytes are dropped here.
        // The good record lands after all the bad ones, at index 102 when there are 100 of them,
        // and an entry count of 2 shows that loading read on past them.
        const std::vector<unsigned char> tail = TableBytes({{1, "good.last"}});
        file.insert(file.end(), tail.begin() + kNgRecordSize, tail.end());
        WriteFile(Data("ng.dat"), file);
        ASSERT_TRUE(OpenAndLoad());
        EXPECT_EQ(g_NgTable.BadRecordsAtLoad(), c.bad);
        EXPECT_EQ(g_NgTable.EntryCount(), 2);
        EXPECT_EQ(RingHas("Newsgroup file had " + std::to_string(c.bad) + " bad records"), c.errorLines);
        EXPECT_EQ(RingHas("You should reget the list of newsgroups"), c.errorLines);
        // The repairs have to reach the disk before the file is read back.
        g_NgTable.Flush();
        const std::vector<unsigned char> repaired = ReadBytes(Data("ng.dat"));
        ASSERT_EQ(repaired.size(), file.size());
        for (int i = 0; i < c.bad; ++i) {
            // Record 0 is the header and record 1 is "good.one", so bad record i stands at i + 2.
            // Repaired means zero in every byte, which is how a free slot looks, and the file
            // keeps its length.
            const auto* record = repaired.data() + static_cast<size_t>(i + 2) * kNgRecordSize;
            EXPECT_EQ(std::count(record, record + kNgRecordSize, 0), kNgRecordSize) << "record " << i + 2;
        }
    }
}

// Runs each state of the primary file against each replacement source, twelve passes in all. A
// missing or wrong-version primary is replaced from the source at hand; a locked one makes the
// opening fail whatever else exists.
TEST_F(NgTableFile, OpenChainAcrossPrimaryStatesAndSources)
{
    enum class Primary
    {
        Missing,
        BadVersion,
        Locked
    };
    enum class Source
    {
        Old,
        Isp,
        Def,
        None
    };
    for (Primary primary : {Primary::Missing, Primary::BadVersion, Primary::Locked}) {
        for (Source source : {Source::Old, Source::Isp, Source::Def, Source::None}) {
            // The tens digit is the primary's state and the units digit the source: 12 means
            // BadVersion with Def.
            SCOPED_TRACE(static_cast<int>(primary) * 10 + static_cast<int>(source));
            g_NgTable.Shutdown();
            g_NgTable.ResetForTest();
            std::filesystem::remove_all(Path("data"));
            std::filesystem::remove_all(Path("program"));
            std::filesystem::create_directories(Path("data"));
            std::filesystem::create_directories(Path("program"));
            // Clears the time of the last backup. A value left by an earlier pass would make
            // Close(true) skip the backup that the end of this pass looks for.
            cfg.lastFullGroupList = 0;

            std::vector<unsigned char> primaryBytes = TableBytes({{1, "primary.group"}});
            // Byte 7 is the digit in "VERSION2", so the header now reads "VERSION3" while the
            // records stay well formed.
            if (primary == Primary::BadVersion)
                primaryBytes[7] = '3';
            if (primary != Primary::Missing)
                WriteFile(Data("ng.dat"), primaryBytes);
            const std::vector<unsigned char> oldBytes = TableBytes({{1, "from.old"}});
            if (source == Source::Old)
                WriteFile(Data("ng.old"), oldBytes);
            if (source == Source::Isp)
                WriteFile(Program("ng.isp"), TableBytes({{1, "from.isp"}}));
            if (source == Source::Def)
                WriteFile(Program("ng.def"), TableBytes({{1, "from.def", 0, 0, kNgDefaultList}}));

            int holder = -1;
            if (primary == Primary::Locked) {
                // A flock belongs to the open file description, so this second descriptor
                // conflicts with the table's own even within one process. It must stay open until
                // OpenAndLoad returns, because closing it gives the lock up.
                holder = ::open(Data("ng.dat").c_str(), O_RDWR);
                ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
            }
            std::string message;
            const bool opened = OpenAndLoad(&message);
            if (holder >= 0)
                ::close(holder);

            if (primary == Primary::Locked) {
                EXPECT_FALSE(opened);
                EXPECT_EQ(g_NgTable.LastOpenStatus(), kNgOpenLocked);
                EXPECT_EQ(message, "The ng.dat file is locked by another program");
                EXPECT_EQ(ReadBytes(Data("ng.dat")), primaryBytes) << "a locked file is never replaced";
                continue;
            }
            ASSERT_TRUE(opened) << message;
            // Only one source file exists in each pass, so the name of the single entry tells
            // where the table came from.
            const char* expected = source == Source::Old   ? "from.old"
                                   : source == Source::Isp ? "from.isp"
                                   : source == Source::Def ? "from.def"
                                                           : nullptr;
            if (expected != nullptr) {
                ASSERT_EQ(g_NgTable.EntryCount(), 1);
                EXPECT_STREQ(g_NgTable.First()->name, expected);
            } else {
                EXPECT_EQ(g_NgTable.EntryCount(), 0);
                // With nothing to restore from, the new file is the header record alone.
                EXPECT_EQ(ReadBytes(Data("ng.dat")), Header());
            }
            // The program folder's default list is never deleted by loading.
            if (source == Source::Def) {
                EXPECT_TRUE(std::filesystem::exists(Program("ng.def")));
            }
            // A corrupt primary makes no backup in this run.
            g_NgTable.Close(true);
            // After a wrong-version primary an existing "ng.old" keeps its bytes and a missing one
            // is not created. After a missing primary "ng.old" is there once the table has closed.
            if (primary == Primary::BadVersion && source == Source::Old) {
                EXPECT_EQ(ReadBytes(Data("ng.old")), oldBytes);
            } else if (primary == Primary::BadVersion) {
                EXPECT_FALSE(std::filesystem::exists(Data("ng.old")));
            } else {
                EXPECT_TRUE(std::filesystem::exists(Data("ng.old")));
            }
        }
    }
}

TEST_F(NgTableFile, SecondOpenWhileHeldIsRefusedAndTheTableKeepsItsLockAcrossClose)
{
    WriteFile(Data("ng.dat"), TableBytes({{1, "a.b"}}));
    ASSERT_TRUE(OpenAndLoad());
    g_NgTable.Close(false);  // a listing closes and opens again: no second copy may slip in
    const int other = ::open(Data("ng.dat").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // LOCK_NB makes a refused lock return at once; without it the test would wait for ever. The
    // failure shows that the table still holds its lock after Close(false).
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    char text[100];
    EXPECT_EQ(g_NgTable.Open(nullptr, text, sizeof text), 1);
    g_NgTable.Shutdown();
    // Shutdown, unlike Close, gives the lock up, so the same descriptor can now take it.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST_F(NgTableFile, DailyBackupOnlyOnceADay)
{
    WriteFile(Data("ng.dat"), TableBytes({{1, "a.b"}}));
    ASSERT_TRUE(OpenAndLoad());
    g_NgTable.Close(true);
    EXPECT_EQ(ReadBytes(Data("ng.old")), ReadBytes(Data("ng.dat")));
    // Closing with a backup also records its time, which is what holds back the second one below.
    EXPECT_GT(static_cast<double>(cfg.lastFullGroupList), 0.0);
    EXPECT_FALSE(std::filesystem::exists(Data("ng.old.tmp")));

    char text[100];
    ASSERT_EQ(g_NgTable.Open(nullptr, text, sizeof text), 1);
    // The new entry makes "ng.dat" differ from the backup. Without it the two files would be equal
    // whether or not a second backup was made.
    ASSERT_EQ(g_NgTable.AddFromServer(0, "c.d", 5, false, false), 1);
    g_NgTable.Close(true);  // within the day: ng.old stays as it was
    EXPECT_NE(ReadBytes(Data("ng.old")), ReadBytes(Data("ng.dat")));
}

// New ids must go on from the counter, not from the highest index in the restored file. With the
// counter at 1000 and a highest index of 7, the next newsgroup gets 1001; starting again from 7
// could give a newsgroup an id that had already been handed out.
TEST_F(NgTableFile, RestoredTableKeepsTheIdCounterRising)
{
    enum class Source
    {
        Old,
        Isp,
        Def,
        None
    };
    for (Source source : {Source::Old, Source::Isp, Source::Def, Source::None}) {
        SCOPED_TRACE(static_cast<int>(source));
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        std::filesystem::remove_all(Path("data"));
        std::filesystem::remove_all(Path("program"));
        std::filesystem::create_directories(Path("data"));
        std::filesystem::create_directories(Path("program"));
        const auto bytes = TableBytes({{3, "old.group"}, {7, "older.group", 1, 0, kNgDefaultList}});
        if (source == Source::Old)
            WriteFile(Data("ng.old"), bytes);
        if (source == Source::Isp)
            WriteFile(Program("ng.isp"), bytes);
        if (source == Source::Def)
            WriteFile(Program("ng.def"), bytes);
        // Set again in every pass, since adding "brand.new" moves the counter on.
        g_i4id.Set(0, 1000);
        ASSERT_TRUE(OpenAndLoad());
        ASSERT_EQ(g_NgTable.AddFromServer(0, "brand.new", 1, false, false), 1);
        ASSERT_NE(g_NgTable.FindByName("brand.new"), nullptr);
        EXPECT_EQ(g_NgTable.FindByName("brand.new")->index, 1001);
    }
}

TEST_F(NgTableFile, FreshInstallStartsAtOneAndALoadRaisesALowCounter)
{
    g_i4id.Set(0, 1);  // never handed out
    ASSERT_TRUE(OpenAndLoad());
    ASSERT_EQ(g_NgTable.AddFromServer(0, "first.group", 1, false, false), 1);
    // A counter at 1 gives out 1 itself, whereas one at 1000 gives 1001 in the test above.
    EXPECT_EQ(g_NgTable.FindByName("first.group")->index, 1);

    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    WriteFile(Data("ng.dat"), TableBytes({{40, "x.y"}}));
    g_i4id.Set(0, 12);
    ASSERT_TRUE(OpenAndLoad());
    // The file holds index 40 while the counter stood at 12. Left there, it would in time hand out
    // 40 a second time.
    EXPECT_EQ(g_i4id.lastvalue(0), 40);
}

TEST_F(NgTableFile, DataFolderDefaultListIsMergedAndDeletedButNeverTheProgramFolders)
{
    // The names make the merge insert before the first entry (a.first), match an existing one
    // (b.shared), insert between two (c.middle) and append after the last (e.last).
    WriteFile(Data("ng.dat"), TableBytes({{1, "b.shared", 2}, {2, "d.mine", 2}}));
    WriteFile(Data("ng.def"), TableBytes({{1, "a.first", 0, 0, kNgDefaultList},
                                          {2, "b.shared", 0, 0, kNgDefaultList},
                                          {3, "c.middle", 0, 0, kNgDefaultList},
                                          {4, "e.last", 0, 0, kNgDefaultList}}));
    g_i4id.Set(0, 10);
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_FALSE(std::filesystem::exists(Data("ng.def")));
    std::string why;
    EXPECT_TRUE(g_NgTable.CheckInvariants(&why)) << why;
    std::vector<std::string> names;
    for (NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load())
        names.push_back(e->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.first", "b.shared", "c.middle", "d.mine", "e.last"}));
    // A newsgroup found in both files keeps its own index and servers and gains only the
    // default-list flag. One found only in the default list takes a new id, 11 after a counter of
    // 10, not the index it had in that file, and no server carries it yet.
    EXPECT_EQ(g_NgTable.FindByName("b.shared")->index, 1);
    EXPECT_EQ(g_NgTable.FindByName("b.shared")->Flags(), kNgDefaultList);
    EXPECT_EQ(g_NgTable.FindByName("b.shared")->Servers(), 2u);
    EXPECT_EQ(g_NgTable.FindByName("a.first")->index, 11);
    EXPECT_EQ(g_NgTable.FindByName("a.first")->Servers(), 0u);
    EXPECT_TRUE(g_NgTable.HasDefaultList());

    // Data folder = program folder: the same file stays.
    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    // Both folders now name the same place, so the "ng.def" written next is also the program
    // folder's and has to survive the load. It is written anew because the first load deleted it.
    cfg.programFolder.Set(Path("data").c_str());
    WriteFile(Data("ng.def"), TableBytes({{1, "a.first", 0, 0, kNgDefaultList}}));
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_TRUE(std::filesystem::exists(Data("ng.def")));
}

TEST_F(NgTableFile, VectorGrowth)
{
    NgTable table;
    struct Case
    {
        int32_t index;
        int capacity;
    };
    // Stored through the loader's path: 60,000 slots first, then highest + 20,000.
    std::vector<std::unique_ptr<NgEntry>> entries;
    // Capacity counts slots from index 0, so 59999 still fits into 60,000 while 60000 is the first
    // that does not and grows the vector to 60000 + 20000. In the same way 80000 just misses the
    // 80,000 slots and gives 100,000.
    for (const Case& c : {Case{1, 60000}, Case{59999, 60000}, Case{60000, 80000}, Case{80000, 100000}}) {
        entries.push_back(std::make_unique<NgEntry>());
        entries.back()->index = c.index;
        entries.back()->name = "x";
        table.StoreInVector(entries.back().get());
        EXPECT_EQ(table.VectorCapacity(), c.capacity) << c.index;
    }
    // The table was given plain pointers to entries owned by the local vector. That vector is
    // destroyed before the table, being declared later, so the table is reset while the entries
    // still exist.
    table.ResetForTest();
}
