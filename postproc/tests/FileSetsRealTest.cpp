// File sets end to end with the program's own tools: RAR sets written by the
// test writer and extracted by RAR3class, split and TS sets cut by split(1),
// PAR2 files made by par2(1) and repairs made by the PAR2 engine.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <map>
#include <set>

#include "core/NumberFormat.h"
#include "core/Protection.h"

#include "decoding/tests/DecodeTestSupport.h"
#include "decoding/tests/RarTestSupport.h"
#include "decoding/tests/RarTestWriter.h"
#include "postproc/tests/FileSetsFixture.h"

namespace {

using namespace filesets_test;
using decodetest::Sha1Hex;

// The program's own extraction and repair.
class FileSetsReal : public FileSets
{
protected:
    void SetUp() override
    {
        FileSets::SetUp();
        SetRdcArchiveTools(nullptr);
    }

    // The stored result of a set: body, subject and flags of record.
    struct Stored
    {
        std::string body;
        std::string subject;
        uint32_t flags = 0;
    };
    static Stored ReadStored(igclass* group, int32_t record)
    {
        Stored stored;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        Message* message = base->LoadMessage(record, true);
        if (base->ReadRecord(record))
            stored.flags = base->GetFlags();
        base->MbUnlock();
        EXPECT_NE(message, nullptr) << record;
        if (message == nullptr)
            return stored;
        char* body = message->GetText(0);
        stored.body = body != nullptr ? body : "";
        memfree(body);
        stored.subject = message->Subject();
        MessageRelease(message);
        return stored;
    }

    // Every regular file under the group's files folder: path relative to it
    // and the SHA-1 of its bytes.
    std::map<std::string, std::string> FilesIn(igclass* group)
    {
        std::map<std::string, std::string> files;
        const std::string folder = FilesFolder(group);
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), folder).string()] = Sha1Hex(ReadAll(entry.path().string()));
        return files;
    }
    // The SHA-1s of the files whose bare name is name, anywhere in the files folder.
    std::vector<std::string> FoundByName(igclass* group, const std::string& name)
    {
        std::vector<std::string> found;
        for (const auto& [path, sha1] : FilesIn(group))
            if (fs::path(path).filename() == name)
                found.push_back(sha1);
        return found;
    }

    // Members for every file of folder named in names, in that order.
    std::vector<int32_t> Members(igclass* group, const std::string& folder, const std::vector<std::string>& names)
    {
        std::vector<int32_t> records;
        for (const std::string& name : names)
            records.push_back(Member(group, name, ReadAll(folder + "/" + name)));
        return records;
    }
};

std::string Contents(const rartest::StoredFile& file)
{
    std::string bytes(static_cast<size_t>(file.size), '\0');
    file.fill(0, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return bytes;
}

std::vector<std::string> FileNames(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(fs::path(path).filename().string());
    return names;
}

// par2 create in folder over files; the PAR2 files it made, sorted. One
// thread: on a busy machine par2's own thread pool is many times slower.
std::vector<std::string> Par2Create(const std::string& folder, const std::string& options,
                                    const std::vector<std::string>& files)
{
    std::string command = "cd '" + folder + "' && par2 create -q -q -t1 " + options + " set.par2";
    for (const std::string& file : files)
        command += " '" + file + "'";
    EXPECT_EQ(Shell(command + " >/dev/null"), 0) << command;
    std::vector<std::string> pars;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".par2")
            pars.push_back(entry.path().filename().string());
    std::sort(pars.begin(), pars.end());
    return pars;
}

// Each RAR set, extracted by RAR3class, is stored as one message that lists
// its files in the order the worker gives them, with the sizes written.
TEST_F(FileSetsReal, RarSetsStoreOneMessageWithTheirFiles)
{
    const struct
    {
        const char* name;
        const char* base;
        bool partStyle;
        int64_t volumeData;
        std::vector<rartest::StoredFile> files;
        std::vector<std::string> listed;  // in the body's order
        const char* subjectName;          // the result's file name in its subject
    } cases[] = {
        {"new naming, four volumes",
         "show",
         true,
         100000,
         {rartest::SeededFile("show.mkv", 345678, 1), rartest::TextFile("notes.txt", "hello")},
         {"show.mkv", "notes.txt"},
         "show.mkv"},
        // After an info file the next file goes in front of it; each keeps its own size.
        {"old naming, an info file first",
         "film",
         false,
         60000,
         {rartest::TextFile("film.nfo", "about the film"), rartest::SeededFile("film.avi", 150001, 2),
          rartest::TextFile("film.sfv", "film.avi 01234567")},
         {"film.avi", "film.nfo", "film.sfv"},
         "film.avi"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = Group(("rarset" + std::to_string(++n)).c_str());
        const std::string work = Temp() + "/rar" + std::to_string(n);
        fs::create_directories(work);
        const std::vector<std::string> volumes =
            rartest::WriteStoredRar4(work + "/" + c.base, c.files, c.volumeData, c.partStyle);
        ASSERT_GE(volumes.size(), 3u);
        const std::vector<int32_t> records = Members(group, work, FileNames(volumes));
        auto set = NewSet(group, records, false, true);
        set->dataMembers = static_cast<int>(records.size());
        set->SetSubfolder("  ../../news/  ");
        RdcSet* token = StartRdc(std::move(set));
        // The notices come in another order than the volumes.
        std::vector<int32_t> order(records.rbegin(), records.rend());
        NoticeAll(group, token, order);
        ASSERT_TRUE(WaitFor([&] { return Settled(group) && !Events(kIgnCombinedStored).empty(); }));

        const std::vector<Event> added = Events(kIgnCombinedAdded);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].second, records[0]) << "the first volume lends its header";
        const std::vector<Event> stored = Events(kIgnCombinedStored);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].first, added[0].first);
        const Stored result = ReadStored(group, added[0].first);
        std::string body = "Body text\r\n";
        for (const std::string& name : c.listed) {
            const auto file = std::find_if(c.files.begin(), c.files.end(),
                                           [&](const rartest::StoredFile& f) { return f.name == name; });
            ASSERT_NE(file, c.files.end());
            char size[32];
            FormatInt64Commas(file->size, size, 1, sizeof size);
            body += "<< Attached file: " + name + "  (" + size + " bytes) >>\r\n\r\n";
        }
        EXPECT_EQ(result.body, body);
        EXPECT_EQ(result.flags & 0x12001u, 0x12001u);
        EXPECT_NE(result.subject.find(c.subjectName), std::string::npos) << result.subject;
        EXPECT_EQ(result.subject.find(".rar"), std::string::npos) << result.subject;
        EXPECT_EQ(FileNames(Listed(group, added[0].first)), c.listed);
        for (const rartest::StoredFile& file : c.files)
            EXPECT_EQ(FoundByName(group, file.name), std::vector<std::string>{Sha1Hex(Contents(file))}) << file.name;
        // The files lie in the set's subfolder (its job's folder), inside the
        // files folder, with no folder of the archive's below it.
        for (const auto& [path, sha1] : FilesIn(group)) {
            const std::string name = fs::path(path).filename().string();
            if (std::find(c.listed.begin(), c.listed.end(), name) != c.listed.end()) {
                EXPECT_EQ(path, "news/" + name);
            }
        }
        for (int32_t record : records)
            EXPECT_FALSE(RecordExists(group, record));
        std::lock_guard<std::mutex> hold(m_eventsLock);
        m_events.clear();
    }
}

// Where a RAR set's files go: into its job's folder when it has one (the
// .nzb's, which holds its volumes), else into a new folder of the archive's
// name, numbered only when that name is taken; each time with the original
// bytes.
TEST_F(FileSetsReal, RarSetsExtractIntoTheirJobsFolderOrOneOfTheirName)
{
    const struct
    {
        const char* what;
        const char* subfolder;
        std::vector<std::string> there;  // folders below the files folder before
        const char* folder;              // where the files land, below the files folder
    } cases[] = {
        {"a job's folder", "rar100", {}, "rar100/"},
        {"a job's folder, numbered", "rar100-1", {"rar100"}, "rar100-1/"},
        {"no job's folder, fresh", "", {}, "rar100/"},
        {"no job's folder, the name taken", "", {"rar100"}, "rar100-1/"},
        {"no job's folder, the name and -1 taken", "", {"rar100", "rar100-1"}, "rar100-2/"},
        {"no job's folder, only -2 taken", "", {"rar100-2"}, "rar100/"},
    };
    const std::vector<rartest::StoredFile> stored = {rartest::SeededFile("rar100.bin", 250001, 7),
                                                     rartest::TextFile("rar100.nfo", "about")};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = Group(("jobfolder" + std::to_string(++n)).c_str());
        const std::string work = Temp() + "/job" + std::to_string(n);
        fs::create_directories(work);
        const std::vector<std::string> volumes = rartest::WriteStoredRar4(work + "/rar100", stored, 100000, true);
        ASSERT_GE(volumes.size(), 3u);
        for (const std::string& folder : c.there)
            fs::create_directories(FilesFolder(group) + folder);
        const std::vector<int32_t> records = Members(group, work, FileNames(volumes));
        auto set = NewSet(group, records, false, true);
        set->dataMembers = static_cast<int>(records.size());
        set->SetSubfolder(c.subfolder);
        if (c.subfolder[0] != '\0')
            fs::create_directories(FilesFolder(group) + c.subfolder);
        RdcSet* token = StartRdc(std::move(set));
        NoticeAll(group, token, records);
        ASSERT_TRUE(WaitFor([&] { return Settled(group) && !Events(kIgnCombinedStored).empty(); }));
        ASSERT_EQ(Events(kIgnCombinedAdded).size(), 1u);
        std::map<std::string, std::string> expected;
        for (const rartest::StoredFile& file : stored)
            expected[std::string(c.folder) + file.name] = Sha1Hex(Contents(file));
        EXPECT_EQ(FilesIn(group), expected) << "the files with their bytes, the volumes gone";
        for (const std::string& folder : c.there)
            EXPECT_TRUE(fs::is_empty(FilesFolder(group) + folder)) << folder << " left alone";
        std::lock_guard<std::mutex> hold(m_eventsLock);
        m_events.clear();
    }
}

// A RAR archive cut by split(1) is joined, handed on as a RAR set and
// extracted; the joined archive's message goes once its files are out.
TEST_F(FileSetsReal, ASplitRarArchiveIsJoinedThenExtracted)
{
    REQUIRE_TOOL("split");
    igclass* group = Group("splitrar");
    const std::string work = Temp() + "/splitrar";
    fs::create_directories(work);
    const std::vector<rartest::StoredFile> files = {rartest::SeededFile("disc.iso", 2500000, 3),
                                                    rartest::TextFile("readme.txt", "read me")};
    const std::vector<std::string> volumes = rartest::WriteStoredRar4(work + "/pack", files);
    ASSERT_EQ(volumes.size(), 1u);
    const std::string archive = ReadAll(volumes[0]);
    const std::vector<std::string> pieces = SplitPieces(work, "pack.rar", archive);
    ASSERT_EQ(pieces.size(), 3u);
    std::vector<int32_t> records;
    for (size_t i = 0; i < pieces.size(); ++i)
        records.push_back(Member(group, PieceName("pack.rar", static_cast<int>(i) + 1), pieces[i]));

    RdcSet* token = StartRdc(NewSet(group, records, true, true));
    NoticeAll(group, token, records);
    ASSERT_TRUE(WaitFor([&] { return Settled(group) && Events(kIgnCombinedAdded).size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return Settled(group); }));

    const std::vector<Event> added = Events(kIgnCombinedAdded);
    EXPECT_EQ(added[1].second, added[0].first);
    EXPECT_FALSE(RecordExists(group, added[0].first)) << "the joined archive's message stays";
    // Record numbers are reused: the result may hold a member's old number.
    for (int32_t record : records) {
        if (record != added[1].first) {
            EXPECT_FALSE(RecordExists(group, record)) << record;
        }
    }
    const Stored result = ReadStored(group, added[1].first);
    EXPECT_EQ(result.body, "Body text\r\n<< Attached file: disc.iso  (2,500,000 bytes) >>\r\n\r\n"
                           "<< Attached file: readme.txt  (7 bytes) >>\r\n\r\n");
    EXPECT_EQ(result.flags & 0x12001u, 0x12001u);
    for (const rartest::StoredFile& file : files)
        EXPECT_EQ(FoundByName(group, file.name), std::vector<std::string>{Sha1Hex(Contents(file))}) << file.name;
    // Neither the pieces nor the joined archive are left.
    EXPECT_TRUE(FoundByName(group, "pack.rar").empty());
    EXPECT_TRUE(FoundByName(group, "pack.rar.001").empty());
}

// Which members go and what is left, with the real extraction and repair:
// members go only after success; a failed set leaves its members' files and
// nothing the extraction or the repair made.
TEST_F(FileSetsReal, MembersGoOnlyAfterSuccess)
{
    REQUIRE_TOOL("split");
    REQUIRE_TOOL("par2");
    enum class Kind
    {
        Rar,
        Split,
        Ts,
    };
    enum class Par
    {
        None,
        OverPieces,  // over the volumes or pieces
        OverJoined,  // over the joined file
    };
    const struct
    {
        const char* name;
        Kind kind;
        Par par;
        const char* parOptions;
        bool dropPiece;    // the volume or piece never arrives
        bool damagePiece;  // the volume arrives with bytes overwritten
        bool success;
        size_t piece = 1;  // which one, from 0
    } cases[] = {
        {"RAR: a volume missing, too little PAR2 data: the repair fails", Kind::Rar, Par::OverPieces, "-s16384 -c1",
         true, false, false},
        {"RAR: a damaged volume, no PAR2: the extraction fails", Kind::Rar, Par::None, "", false, true, false},
        {"RAR: a volume missing, rebuilt by PAR2: both succeed", Kind::Rar, Par::OverPieces, "-s16384 -r40", true,
         false, true},
        {"RAR: a damaged volume repaired by PAR2", Kind::Rar, Par::OverPieces, "-s16384 -r40", false, true, true},
        {"split: PAR2 over the pieces rebuilds a missing piece", Kind::Split, Par::OverPieces, "-s65536 -r40", true,
         false, true},
        {"split: PAR2 over the pieces cannot rebuild it", Kind::Split, Par::OverPieces, "-s65536 -c1", true, false,
         false},
        {"split: PAR2 over the joined file repairs it", Kind::Split, Par::OverJoined, "-s65536 -r40", true, false,
         true},
        {"split: PAR2 over the joined file cannot repair it", Kind::Split, Par::OverJoined, "-s65536 -c1", true, false,
         false},
        {"split: a piece missing without PAR2", Kind::Split, Par::None, "", true, false, false},
        {"TS: a piece rebuilt by PAR2 is joined, then deleted", Kind::Ts, Par::OverPieces, "-s65536 -r40", true, false,
         true},
        {"TS: PAR2 over the joined file repairs it", Kind::Ts, Par::OverJoined, "-s65536 -r40", true, false, true},
        {"TS: PAR2 over the pieces cannot rebuild it", Kind::Ts, Par::OverPieces, "-s65536 -c1", true, false, false},
        {"RAR: the first volume missing, rebuilt by PAR2", Kind::Rar, Par::OverPieces, "-s16384 -r40", true, false,
         true, 0},
        {"split: the first piece missing, rebuilt by PAR2", Kind::Split, Par::OverPieces, "-s65536 -r40", true, false,
         true, 0},
        {"TS: the last piece missing, rebuilt by PAR2", Kind::Ts, Par::OverPieces, "-s65536 -r40", true, false, true,
         3},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = Group(("real" + std::to_string(++n)).c_str());
        const std::string work = Temp() + "/real" + std::to_string(n);
        fs::create_directories(work);
        std::vector<std::string> names;  // volumes or pieces, in order
        std::map<std::string, std::string> originals;
        std::string joinedName;
        if (c.kind == Kind::Rar) {
            const std::vector<rartest::StoredFile> files = {rartest::SeededFile("movie.mkv", 320000, 10u + n),
                                                            rartest::TextFile("movie.txt", "the movie")};
            for (const rartest::StoredFile& file : files)
                originals[file.name] = Sha1Hex(Contents(file));
            names = FileNames(rartest::WriteStoredRar4(work + "/movie", files, 100000, true));
            ASSERT_EQ(names.size(), 4u);
        } else {
            const std::string original = RandomBytes(3 * 1048576 + 999, static_cast<unsigned>(n));
            const std::vector<std::string> pieces = SplitPieces(work, "clip.mp4", original);
            ASSERT_EQ(pieces.size(), 4u);
            for (int i = 1; i <= 4; ++i) {
                names.push_back(c.kind == Kind::Ts ? "clip.00" + std::to_string(i) + ".ts" : PieceName("clip.mp4", i));
                config_test::WriteBytes(work + "/" + names.back(),
                                        std::vector<unsigned char>(pieces[static_cast<size_t>(i - 1)].begin(),
                                                                   pieces[static_cast<size_t>(i - 1)].end()));
            }
            joinedName = c.kind == Kind::Ts ? "clip.ts" : "clip.mp4";
            originals[joinedName] = Sha1Hex(original);
            config_test::WriteBytes(work + "/" + joinedName,
                                    std::vector<unsigned char>(original.begin(), original.end()));
        }
        std::vector<std::string> pars;
        if (c.par != Par::None)
            pars =
                Par2Create(work, c.parOptions, c.par == Par::OverJoined ? std::vector<std::string>{joinedName} : names);
        if (c.damagePiece) {
            std::string bytes = ReadAll(work + "/" + names[c.piece]);
            for (size_t i = 5000; i < 9000; ++i)
                bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
            config_test::WriteBytes(work + "/" + names[c.piece],
                                    std::vector<unsigned char>(bytes.begin(), bytes.end()));
        }
        std::vector<int32_t> records = Members(group, work, names);
        const std::vector<int32_t> parRecords = Members(group, work, pars);
        records.insert(records.end(), parRecords.begin(), parRecords.end());
        std::vector<int32_t> broken;
        if (c.dropPiece) {
            fs::remove(FilesFolder(group) + names[c.piece]);
            broken.push_back(records[c.piece]);
        }
        const std::map<std::string, std::string> before = FilesIn(group);

        auto set = NewSet(group, records, c.kind == Kind::Split, true);
        set->tsSet = c.kind == Kind::Ts;
        set->dataMembers = static_cast<int>(names.size());
        set->parMembers = static_cast<int>(pars.size());
        RdcSet* token = StartRdc(std::move(set));
        NoticeAll(group, token, records, broken);
        ASSERT_TRUE(WaitFor([&] { return Settled(group); }));

        const std::vector<Event> added = Events(kIgnCombinedAdded);
        for (int32_t record : records) {
            const bool reused = !added.empty() && added.back().first == record;
            if (std::find(broken.begin(), broken.end(), record) == broken.end() && !reused) {
                EXPECT_EQ(RecordExists(group, record), !c.success) << record;
            }
        }
        if (c.success) {
            for (const auto& [name, sha1] : originals)
                EXPECT_EQ(FoundByName(group, name), std::vector<std::string>{sha1}) << name;
            // Nothing the repair rebuilt is left behind.
            EXPECT_TRUE(FoundByName(group, names[c.piece]).empty()) << names[c.piece];
            ASSERT_EQ(Events(kIgnCombinedAdded).size(), 1u);
        } else {
            // The members' files are as they were, and the repair and the
            // extraction left nothing; a join keeps what it could put together.
            std::map<std::string, std::string> after = FilesIn(group);
            if (!joinedName.empty())
                after.erase(joinedName);
            EXPECT_EQ(after, before);
            if (c.kind == Kind::Rar) {
                EXPECT_TRUE(Events(kIgnCombinedAdded).empty());
            }
            for (const auto& [name, sha1] : originals) {
                for (const std::string& found : FoundByName(group, name))
                    EXPECT_NE(found, sha1) << "a whole result was reported as a failure";
            }
        }
        std::lock_guard<std::mutex> hold(m_eventsLock);
        m_events.clear();
    }
}

}  // namespace

namespace {

using namespace filesets_test;

// The archive reader checks no CRC of stored data, RAR 4 or RAR 5: a stored
// entry whose bytes were changed fails the set, keeps its member and leaves
// no file; the same archive undamaged extracts.
TEST_F(FileSetsReal, DamagedStoredDataFailsTheSet)
{
    REQUIRE_RAR_SAMPLES();
    const struct
    {
        const char* name;
        const char* sample;  // a sample archive, else one from the writer
        size_t damageAt;     // a byte of the entry's data; 0 leaves it whole
        const char* file;
        std::string bytes;
    } cases[] = {
        {"RAR 4, damaged", nullptr, 1000, "doc.txt", std::string(50000, 'd')},
        {"RAR 5, damaged", "test_read_format_rar5_stored.rar", 0x50, "helloworld.txt",
         "hello libarchive test suite!\n"},
        {"RAR 5, whole", "test_read_format_rar5_stored.rar", 0, "helloworld.txt", "hello libarchive test suite!\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = Group(("stored" + std::to_string(++n)).c_str());
        const std::string work = Temp() + "/stored" + std::to_string(n);
        fs::create_directories(work);
        std::string archive;
        if (c.sample != nullptr) {
            ASSERT_EQ(Shell("uudecode -o '" + work + "/x.rar' '" + rartest::FixtureFolder() + "/" + c.sample + ".uu'"),
                      0);
            archive = ReadAll(work + "/x.rar");
        } else {
            const std::vector<std::string> volumes =
                rartest::WriteStoredRar4(work + "/x", {rartest::TextFile(c.file, c.bytes)});
            ASSERT_EQ(volumes.size(), 1u);
            archive = ReadAll(volumes[0]);
        }
        if (c.damageAt != 0) {
            ASSERT_LT(c.damageAt, archive.size());
            archive[c.damageAt] = static_cast<char>(archive[c.damageAt] ^ 0x20);
        }
        const int32_t record = Member(group, "x.rar", archive);
        const std::map<std::string, std::string> before = FilesIn(group);
        auto set = NewSet(group, {record}, false, true);
        set->dataMembers = 1;
        RdcSet* token = StartRdc(std::move(set));
        NoticeAll(group, token, {record});
        ASSERT_TRUE(WaitFor([&] { return Settled(group); }));
        if (c.damageAt != 0) {
            EXPECT_TRUE(RecordExists(group, record));
            EXPECT_EQ(FilesIn(group), before);
            char text[kTaskTextSize] = {};
            RdcStatus().GetText(text, sizeof text);
            EXPECT_STREQ(text, kRarDamagedText);
        } else {
            EXPECT_EQ(FoundByName(group, c.file), std::vector<std::string>{Sha1Hex(c.bytes)});
            EXPECT_EQ(Events(kIgnCombinedAdded).size(), 1u);
        }
        std::lock_guard<std::mutex> hold(m_eventsLock);
        m_events.clear();
    }
}

// A volume the repair mended in place is a member's own file: when the
// extraction then fails (here: files may not grow past 200,000 bytes, so the
// 320,000-byte file cannot be written) the member stays with its file.
TEST_F(FileSetsReal, AVolumeRepairedInPlaceStaysWhenTheExtractionFails)
{
    REQUIRE_TOOL("par2");
    igclass* group = Group("repairedstays");
    const std::string work = Temp() + "/repairedstays";
    fs::create_directories(work);
    const std::vector<std::string> names = FileNames(
        rartest::WriteStoredRar4(work + "/movie", {rartest::SeededFile("movie.mkv", 320000, 21)}, 100000, true));
    ASSERT_EQ(names.size(), 4u);
    const std::string whole = ReadAll(work + "/" + names[1]);
    const std::vector<std::string> pars = Par2Create(work, "-s16384 -r40", names);
    std::string damaged = whole;
    for (size_t i = 5000; i < 9000; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    config_test::WriteBytes(work + "/" + names[1], std::vector<unsigned char>(damaged.begin(), damaged.end()));
    std::vector<int32_t> records = Members(group, work, names);
    const std::vector<int32_t> parRecords = Members(group, work, pars);
    records.insert(records.end(), parRecords.begin(), parRecords.end());

    signal(SIGXFSZ, SIG_IGN);
    rlimit open{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &open), 0);
    rlimit limited = open;
    limited.rlim_cur = 200000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto set = NewSet(group, records, false, true);
    set->dataMembers = static_cast<int>(names.size());
    set->parMembers = static_cast<int>(pars.size());
    RdcSet* token = StartRdc(std::move(set));
    NoticeAll(group, token, records);
    const bool settled = WaitFor([&] { return Settled(group); });
    setrlimit(RLIMIT_FSIZE, &open);
    ASSERT_TRUE(settled);

    for (int32_t record : records)
        EXPECT_TRUE(RecordExists(group, record));
    EXPECT_TRUE(FoundByName(group, "movie.mkv").empty());
    // The mended volume is kept (whole now); no other file is left.
    EXPECT_EQ(FoundByName(group, names[1]), std::vector<std::string>{Sha1Hex(whole)});
    std::set<std::string> left;
    for (const auto& [path, sha1] : FilesIn(group))
        left.insert(path);
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert(pars.begin(), pars.end());
    EXPECT_EQ(left, expected);
}

// A group whose files are stored enciphered: members stored under enciphered
// names with enciphered bytes, the set repaired, joined or extracted through
// the same cipher, and nothing of it on disk in clear.
TEST_F(FileSetsReal, EncryptedStorageKeepsNothingInClear)
{
    REQUIRE_TOOL("split");
    REQUIRE_TOOL("par2");
    const unsigned char key[] = {0x31, 0x75, 0xb9, 0xfd, 0x42, 0x86, 0xca, 0x0e};
    struct KeyHold
    {
        explicit KeyHold(const unsigned char* k, int n) { SetDataKey(k, n); }
        ~KeyHold() { SetDataKey(nullptr, 0); }
    };
    const struct
    {
        const char* name;
        bool rar;
    } cases[] = {{"a RAR set missing a volume", true}, {"a split set missing a piece", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = Group(("enciphered" + std::to_string(++n)).c_str());
        const std::string work = Temp() + "/enciphered" + std::to_string(n);
        fs::create_directories(work);
        std::vector<std::string> names;
        std::map<std::string, std::string> originals;  // SHA-1 -> name
        if (c.rar) {
            const std::vector<rartest::StoredFile> files = {rartest::SeededFile("secret.mkv", 250000, 31),
                                                            rartest::TextFile("secret.txt", "secret words")};
            for (const rartest::StoredFile& file : files)
                originals[Sha1Hex(Contents(file))] = file.name;
            names = FileNames(rartest::WriteStoredRar4(work + "/secret", files, 100000, true));
        } else {
            const std::string original = RandomBytes(3 * 1048576 + 77, 41);
            originals[Sha1Hex(original)] = "secret.bin";
            SplitPieces(work, "secret.bin", original);
            for (int i = 1; i <= 4; ++i)
                names.push_back(PieceName("secret.bin", i));
        }
        const std::vector<std::string> pars = Par2Create(work, c.rar ? "-s16384 -r40" : "-s65536 -r40", names);
        std::vector<std::string> all = names;
        all.insert(all.end(), pars.begin(), pars.end());

        KeyHold hold(key, sizeof key);
        group->protectedSwitch = true;
        std::vector<int32_t> records;
        char folder[kPathSize];
        ASSERT_TRUE(group->MakeFilesSubfolder("", folder, -1));
        for (const std::string& name : all) {
            const std::string plain = std::string(folder) + name;
            char stored[kPathSize];
            EncryptPathName(plain.c_str(), stored);
            std::string bytes = ReadAll(work + "/" + name);
            CryptBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
            config_test::WriteBytes(stored, std::vector<unsigned char>(bytes.begin(), bytes.end()));
            Message* message = MessageGet(0);
            message->SetSubject(("Secret - \"" + name + "\" yEnc (1/1)").c_str());
            message->SetFrom("Ann <ann@example.com>");
            message->SetFlags(0x1);
            message->AppendString("Body text\r\n");
            message->AddAttachedFile(plain.c_str(), static_cast<double>(bytes.size()));
            message->EndWrite();
            records.push_back(group->AddMessage(message, true));
            MessageRelease(message);
        }
        {
            char stored[kPathSize];
            EncryptPathName((std::string(folder) + names[1]).c_str(), stored);
            ASSERT_TRUE(fs::remove(stored));
        }
        auto set = NewSet(group, records, !c.rar, true);
        set->dataMembers = static_cast<int>(names.size());
        set->parMembers = static_cast<int>(pars.size());
        RdcSet* token = StartRdc(std::move(set));
        NoticeAll(group, token, records, {records[1]});
        ASSERT_TRUE(WaitFor([&] { return Settled(group); }));

        const std::vector<Event> added = Events(kIgnCombinedAdded);
        ASSERT_EQ(added.size(), 1u);
        for (int32_t record : records) {
            if (record != added[0].first) {
                EXPECT_FALSE(RecordExists(group, record)) << record;
            }
        }
        // Every file left is a result, enciphered, under a name that shows
        // nothing of the plain one wherever the build scrambles names.
        char probe[kPathSize];
        EncryptPathName((std::string(folder) + "secret.bin").c_str(), probe);
        const bool scrambled = std::string(probe) != std::string(folder) + "secret.bin";
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(FilesFolder(group))) {
            if (!entry.is_regular_file())
                continue;
            if (scrambled) {
                EXPECT_EQ(entry.path().string().find("secret"), std::string::npos) << entry.path();
            }
            std::string bytes = ReadAll(entry.path().string());
            EXPECT_EQ(originals.count(Sha1Hex(bytes)), 0u) << entry.path() << " stored in clear";
            CryptBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
            found.insert(Sha1Hex(bytes));
        }
        std::set<std::string> expected;
        for (const auto& [sha1, name] : originals)
            expected.insert(sha1);
        EXPECT_EQ(found, expected);
        group->protectedSwitch = false;
        std::lock_guard<std::mutex> events(m_eventsLock);
        m_events.clear();
    }
}

// The texts the post-processing status shows while a PAR2 repair runs.
bool RepairRunning()
{
    char text[kTaskTextSize] = {};
    RdcStatus().GetText(text, sizeof text);
    return std::string(text) == "Using PAR files to validate and repair errors" ||
           std::string(text) == "Using PAR files to recover missing and damaged RAR files...";
}

// The program's workers end within a second of being told to stop. A
// sanitizer build runs the repair several times slower, and a busy machine
// may hold a worker off its core for longer still, so it gets more room.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kStopBoundMs = 4000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr unsigned kStopBoundMs = 4000;
#else
constexpr unsigned kStopBoundMs = 1000;
#endif
#else
constexpr unsigned kStopBoundMs = 1000;
#endif

// Downloads paused, a set waiting and a real repair running when the program
// stops: both workers end within a second, the job ends as cancelled, the
// members stay, and nothing the join, the extraction or the repair made is
// left. The sets are big enough that the repair takes far longer than the
// wait that sees it begin.
TEST_F(FileSetsReal, WorkersEndWithinASecondOfStoppingARepair)
{
    REQUIRE_TOOL("split");
    REQUIRE_TOOL("par2");
    constexpr int kPieces = 32;
    const struct
    {
        const char* name;
        bool rar;
    } cases[] = {{"a split set, PAR2 over its pieces", false}, {"a RAR set", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = Group(("stoprepair" + std::to_string(++n)).c_str());
        const std::string work = Temp() + "/stoprepair" + std::to_string(n);
        fs::create_directories(work);
        std::vector<std::string> names;
        if (c.rar) {
            names = FileNames(rartest::WriteStoredRar4(
                work + "/big", {rartest::SeededFile("big.bin", kPieces * 1048576 - 100, 5)}, 1048576, true));
        } else {
            SplitPieces(work, "big.bin", RandomBytes(kPieces * 1048576, 99));
            for (int i = 1; i <= kPieces; ++i)
                names.push_back(PieceName("big.bin", i));
        }
        ASSERT_EQ(names.size(), static_cast<size_t>(kPieces));
        const std::vector<std::string> pars = Par2Create(work, "-s1048576 -c2", names);
        std::vector<int32_t> records = Members(group, work, names);
        const std::vector<int32_t> parRecords = Members(group, work, pars);
        records.insert(records.end(), parRecords.begin(), parRecords.end());
        fs::remove(FilesFolder(group) + names[1]);
        // Another set waits behind the running one while downloads are paused.
        const int32_t waiting = Member(group, PieceName("next.bin", 1), "n");
        RdcSet* second = StartRdc(NewSet(group, {waiting}, true, true));
        const std::map<std::string, std::string> before = FilesIn(group);

        auto set = NewSet(group, records, !c.rar, true);
        set->dataMembers = kPieces;
        set->parMembers = static_cast<int>(pars.size());
        RdcSet* token = StartRdc(std::move(set));
        NoticeAll(group, token, records, {records[1]});
        ASSERT_TRUE(WaitFor([] { return RepairRunning(); }));
        PauseDownloads(true);
        QueueRdm(second, true, group, waiting, 0, 1.0);

        g_Stopping = true;
        EXPECT_TRUE(StopRdcWorkers(kStopBoundMs)) << "a worker did not end within " << kStopBoundMs << " ms";
        // A late worker still ends before the next case starts, so one slow
        // stop does not fail the cases after it.
        EXPECT_TRUE(StopRdcWorkers(60000));
        g_Stopping = false;
        PauseDownloads(false);
        EXPECT_EQ(RdcStatus().GetState(), kTaskStopped);
        for (size_t i = 0; i < records.size(); ++i) {
            if (i != 1) {
                EXPECT_TRUE(RecordExists(group, records[i])) << i;
            }
        }
        EXPECT_TRUE(RecordExists(group, waiting));
        EXPECT_EQ(FilesIn(group), before) << "a partial file or a rebuilt piece is left";
        EXPECT_TRUE(Events(kIgnCombinedAdded).empty());
        FreeRdcSets();
    }
}

}  // namespace
