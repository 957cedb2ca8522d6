// Display filters: "Filters.dat" against a file written by hand from the tag
// table, the list's order and lookups, damaged files set aside with the
// filters before the damage kept, failed saves keeping the old file, and the
// filter test of one message as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/SearchExpr.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "msglist/DisplayFilter.h"
#include "storage/Md.h"
#include "storage/MdList.h"

namespace {

// Turns commented hex text into bytes: on a line, whatever follows '#' is dropped and the
// remaining words are read as base 16, so "0A 05 # name" gives the two bytes 0x0A and 0x05. A line
// without '#' is kept whole because find returns npos. A word that is no hex number makes stoul
// throw, which fails the test.
std::string FromHex(const std::string& text)
{
    std::string bytes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            bytes += static_cast<char>(std::stoul(word, nullptr, 16));
    }
    return bytes;
}

// Writes the length in four bytes, lowest first, whatever the byte order of the machine: 400 is
// 0x190 and becomes 90 01 00 00.
std::string LengthBytes(uint32_t length)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes;
}

// The length counts the record's bytes without its own four, so a record of 10 bytes takes 14 in
// the file.
std::string Frame(const std::vector<unsigned char>& record)
{
    return LengthBytes(static_cast<uint32_t>(record.size())) + std::string(record.begin(), record.end());
}

// A filter record of the given tags only: a name, and integers as pairs.
std::vector<unsigned char> Record(const char* name, std::initializer_list<std::pair<int, int32_t>> ints = {},
                                  const char* fileTypes = nullptr)
{
    // The 512 bytes are room to write in, not the record's size. The put functions return the
    // position after what they wrote, and the final resize cuts the buffer there. No bound is
    // checked here, so a longer name or more tags need a larger buffer.
    std::vector<unsigned char> record(512);
    unsigned char* p = TioPutString(record.data(), 10, name);
    for (const auto& [tag, value] : ints)
        p = TioPutInt(p, tag, value);
    if (fileTypes != nullptr)
        p = TioPutString(p, 22, fileTypes);
    p = TioPutEnd(p);
    record.resize(static_cast<size_t>(p - record.data()));
    return record;
}

// Gives the names in list order, so one comparison with an expected vector checks content, count
// and order together.
std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const DisplayFilterPtr& filter : GetDisplayFilters())
        names.emplace_back(filter->name);
    return names;
}

// The full built-in set of 14 filters in the order the list must have. A missing file and an
// emptied list lead to this set, while an empty file gives five of them.
const std::vector<std::string> kBuiltinOrder = {
    "All messages",
    "Messages you posted and replies",
    "Messages with JPG files",
    "Messages with MP3 files",
    "New messages with MP3 files",
    "Sound files",
    "Multimedia attachments",
    "Pictures and multimedia files",
    "E-book (epub) files",
    "Messages with NZB files",
    "Messages that may have files",
    "Messages with decoded files",
    "New messages",
    "New messages with bodies",
};

// The filter list, the current filter, the configuration and the start-up flag belong to the whole
// process. The fixture therefore resets them on both sides of a test, so that one test's filters
// or flags can't decide the result of the next.
class DisplayFilters : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // A fatal assertion leaves just the function it stands in, so a failed base set-up would
        // otherwise carry on here.
        if (HasFatalFailure())
            return;
        SetEventLoggingEnabled(true);
        FreeDisplayFilters();
        SetCurrentDisplayFilter(nullptr);
        // With 1 a loaded file is taken as already converted. Tests of older files set 0
        // themselves before loading.
        cfg.filterFilesConverted = 1;
        cfg.saveNeeded = 0;
    }
    void TearDown() override
    {
        FreeDisplayFilters();
        SetCurrentDisplayFilter(nullptr);
        cfg.filterFilesConverted = 0;
        cfg.saveNeeded = 0;
        // One test sets this flag to see that saving writes nothing. Left on, it would keep later
        // tests from writing their files.
        g_StartupFailed.store(false);
        EventLogFixture::TearDown();
    }

    std::string FiltersPath() const { return Path("Filters.dat"); }
    std::string BadPath() const { return Path("Filters.bad"); }

    // Looks for the text anywhere in a line of the event ring, so whatever else a line carries
    // doesn't matter.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : Ring())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Loads the hand-made file, checks some fields that differ from the defaults, and saves the list
// again. Equal bytes at the end show that reading and writing agree on tags, their order and what
// is left out, which a load of the program's own output could not show.
TEST_F(DisplayFilters, HandWrittenFileLoadsAndSavesByteForByte)
{
    const std::string golden =
        FromHex(ReadText(std::string(VANTLE_SOURCE_DIR) + "/msglist/tests/data/filters-golden.hex"));
    // With no golden bytes the checks below would fail for a reason that has nothing to do with
    // the filters.
    ASSERT_FALSE(golden.empty());
    WriteText(FiltersPath(), golden);
    LoadFiltersFile();
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"All messages", "Messages you posted and replies", "Sound files",
                                        "Pictures and multimedia files", "E-book (epub) files", "Alpha", "beta"}));
    const DisplayFilter& pictures = *FindDisplayFilterByType(kFilterPictures);
    EXPECT_EQ(pictures.fileTypes, "JPG PNG NZB");
    EXPECT_EQ(pictures.fileTypeMode, kFileTypesExcept);
    EXPECT_EQ(pictures.maximumLines, 70000);
    EXPECT_EQ(pictures.maximumAgeDays, 7);
    const DisplayFilter& epub = *FindDisplayFilterByType(kFilterEpub);
    EXPECT_EQ(epub.showLonePar, 0);
    EXPECT_EQ(epub.showSingleRar, 0);
    // Looked up in capitals on purpose: the name in the file is "Alpha", so finding it shows that
    // case is ignored.
    const DisplayFilter& alpha = *FindDisplayFilter("ALPHA");
    EXPECT_EQ(alpha.subjectExpression, "binary AND NOT spam");
    // Loading must also compile the subject expression, as the search on the next line runs on the
    // compiled form.
    ASSERT_NE(alpha.compiled, nullptr);
    EXPECT_TRUE(alpha.compiled->FindText("a binary post"));
    EXPECT_EQ(alpha.read, kFilterNo);
    EXPECT_EQ(alpha.taggedOrQueued, kFilterYes);
    EXPECT_EQ(alpha.isNew, kFilterYes);

    // Removing the file first makes sure the bytes compared below come from the save and not from
    // the set-up.
    std::filesystem::remove(FiltersPath());
    ASSERT_TRUE(SaveFiltersFile());
    const std::string saved = ReadText(FiltersPath());
    EXPECT_EQ(saved, golden);
}

// A record holding just a name shows what Read fills in for the tags it doesn't find. Most of the
// fields checked become 0 or empty, but the two subject clean-up options and the two show options
// become 1, so a file without these tags leaves them on.
TEST_F(DisplayFilters, AbsentTagsTakeTheirTableValues)
{
    DisplayFilter filter;
    const std::vector<unsigned char> record = Record("Bare");
    ASSERT_EQ(filter.Read(record.data(), static_cast<int>(record.size())), 1);
    EXPECT_STREQ(filter.name, "Bare");
    EXPECT_EQ(filter.type, 0);
    EXPECT_EQ(filter.sortKey, 0);
    EXPECT_EQ(filter.ascending, 0);
    EXPECT_EQ(filter.threaded, 0);
    EXPECT_EQ(filter.fileTypeMode, kFileTypesAll);
    EXPECT_EQ(filter.removeNoiseWords, 1);
    EXPECT_EQ(filter.underscoresToBlanks, 1);
    EXPECT_EQ(filter.showLonePar, 1);
    EXPECT_EQ(filter.showSingleRar, 1);
    EXPECT_TRUE(filter.subjectExpression.empty());
    EXPECT_TRUE(filter.fileTypes.empty());
    // A name longer than 49 characters is cut; a tag above 60 fails validation.
    const std::string longName(70, 'n');
    const std::vector<unsigned char> longRecord = Record(longName.c_str());
    ASSERT_EQ(filter.Read(longRecord.data(), static_cast<int>(longRecord.size())), 1);
    EXPECT_EQ(std::string(filter.name), std::string(49, 'n'));
    // Read answers 0 for a refused record and 1 for a good one. Tag 61 is the first one refused;
    // the test with a record of a million bytes uses tag 60 and is accepted.
    const std::vector<unsigned char> highTag = Record("x", {{61, 1}});
    EXPECT_EQ(filter.Read(highTag.data(), static_cast<int>(highTag.size())), 0);
}

// Runs the loader on files that hold no usable filter. A missing file gives the full built-in set
// and is not created; an existing one gives the five basic filters. None of these cases counts as
// damage, so no "Filters.bad" may appear.
TEST_F(DisplayFilters, StartingFilesGiveTheirLists)
{
    const std::vector<std::string> five = {"All messages", "Messages you posted and replies", "Sound files",
                                           "Pictures and multimedia files", "E-book (epub) files"};
    struct Case
    {
        const char* what;
        bool exists;
        std::string bytes;
        int converted;
        std::vector<std::string> names;
        bool written;  // the file holds "All messages" alone afterwards
    };
    // In the case with a first length of 0, a complete record named "Lost" follows. Its absence
    // from the expected names shows that a length of 0 ends the reading.
    const Case cases[] = {
        {"missing file", false, "", 1, kBuiltinOrder, false},
        {"missing file before conversion", false, "", 0, kBuiltinOrder, false},
        {"empty file", true, "", 1, five, false},
        {"empty file before conversion", true, "", 0, five, true},
        {"first length 0", true, LengthBytes(0) + Frame(Record("Lost", {{11, 0}})), 1, five, false},
        {"three bytes left", true, "\x05\x00\x00", 1, five, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // List and file are cleared in each round, since filters or bytes left by the case before
        // could satisfy this one.
        FreeDisplayFilters();
        std::filesystem::remove(FiltersPath());
        if (c.exists)
            WriteText(FiltersPath(), c.bytes);
        cfg.filterFilesConverted = c.converted;
        LoadFiltersFile();
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(std::filesystem::exists(FiltersPath()), c.exists);
        // The list ends up with five filters, yet the file written by the conversion is expected
        // to hold one record, "All messages".
        if (c.written)
            EXPECT_EQ(ReadText(FiltersPath()), Frame(FindDisplayFilter("All messages")->Write()));
        else if (c.exists)
            EXPECT_EQ(ReadText(FiltersPath()), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(BadPath()));
    }
    // "All messages" made for a file without one has the defaults.
    const DisplayFilter& all = *FindDisplayFilterByType(kFilterAllMessages);
    // These differ from what Read gives for absent tags, where sortKey and threaded are both 0: a
    // filter made by the program starts from other values than one read from a bare record.
    EXPECT_EQ(all.sortKey, kFilterSortKeep);
    EXPECT_EQ(all.threaded, 1);
    EXPECT_EQ(FindDisplayFilterByType(kFilterPostedAndReplies)->sortKey, kFilterSortKeep);
}

// The file mixes user and built-in filters. After loading, the built-ins of the file come first in
// file order, then the three basic ones it lacked, then the user filters sorted by name without
// regard to case: "Alpha" before "beta", although "beta" came first in the file.
TEST_F(DisplayFilters, UserFiltersFollowTheBuiltinsByName)
{
    WriteText(FiltersPath(), Frame(Record("beta")) + Frame(Record("All messages", {{11, 1}})) + Frame(Record("Alpha")) +
                                 Frame(Record("Sound files", {{11, 9}})));
    LoadFiltersFile();
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"All messages", "Sound files", "Messages you posted and replies",
                                        "Pictures and multimedia files", "E-book (epub) files", "Alpha", "beta"}));
    // A new user filter goes by name, a built-in after the last built-in.
    DisplayFilterPtr user = MakeDisplayFilter();
    std::strcpy(user->name, "Avocado");
    // The five built-ins take places 0 to 4 and "Alpha" takes 5, so "Avocado" lands at 6, in front
    // of "beta".
    EXPECT_EQ(InsertDisplayFilter(user), 6);
    DisplayFilterPtr builtin = MakeDisplayFilter();
    builtin->type = kFilterNew;
    std::strcpy(builtin->name, "New messages");
    // The new built-in goes right behind the five others, at 5, and moves the user filters down by
    // one.
    EXPECT_EQ(InsertDisplayFilter(builtin), 5);
}

// Two records show both outcomes of the conversion. With 5 under tag 12 the filter becomes
// threaded, with 4 it doesn't. "JPG GIF" gains NZB, while "jpg nzb" stays as it is because the
// type is already there in small letters.
TEST_F(DisplayFilters, OlderFilesAreConverted)
{
    cfg.filterFilesConverted = 0;
    WriteText(FiltersPath(), Frame(Record("By date", {{12, 5}, {16, 0}}, "JPG GIF")) +
                                 Frame(Record("By sender", {{12, 4}, {16, 0}}, "jpg nzb")));
    LoadFiltersFile();
    const DisplayFilter& byDate = *FindDisplayFilter("By date");
    EXPECT_EQ(byDate.threaded, 1);
    EXPECT_EQ(byDate.fileTypes, "JPG GIF NZB");
    const DisplayFilter& bySender = *FindDisplayFilter("By sender");
    EXPECT_EQ(bySender.threaded, 0);
    EXPECT_EQ(bySender.fileTypes, "jpg nzb");
    EXPECT_EQ(cfg.saveNeeded, 1);
    // The file was written again in the converted form.
    FreeDisplayFilters();
    // With the flag at 1 this load converts nothing, so an NZB found now must have come from the
    // file.
    cfg.filterFilesConverted = 1;
    LoadFiltersFile();
    EXPECT_EQ(FindDisplayFilter("By date")->fileTypes, "JPG GIF NZB");
}

// A lookup gives a usable filter even when the one asked for is gone. The sound and picture types
// fall back to "Messages that may have files"; an unknown name and the user type fall back to "All
// messages".
TEST_F(DisplayFilters, LookupsFallBack)
{
    CreateBuiltinFilters();
    RemoveDisplayFilter(FindDisplayFilterByType(kFilterSound).get());
    RemoveDisplayFilter(FindDisplayFilterByType(kFilterPictures).get());
    EXPECT_STREQ(FindDisplayFilterByType(kFilterSound)->name, "Messages that may have files");
    EXPECT_STREQ(FindDisplayFilterByType(kFilterPictures)->name, "Messages that may have files");
    EXPECT_STREQ(FindDisplayFilterByType(kFilterUser)->name, "All messages");
    EXPECT_STREQ(FindDisplayFilter("no such filter")->name, "All messages");
    EXPECT_STREQ(FindDisplayFilter("new MESSAGES")->name, "New messages");
    // An empty list makes the built-in set.
    FreeDisplayFilters();
    EXPECT_STREQ(FindDisplayFilterByType(kFilterNzb)->name, "Messages with NZB files");
    EXPECT_EQ(Names(), kBuiltinOrder);
    FreeDisplayFilters();
    EXPECT_STREQ(FindDisplayFilter("x")->name, "All messages");
}

// Filters are shared objects: the list holds one reference and the current filter another.
// Removing a filter from the list must leave the current one whole, and it must be freed once the
// last holder lets go. Weak pointers watch for that moment without keeping the filter alive.
TEST_F(DisplayFilters, RemovedFiltersLiveWhileHeld)
{
    CreateBuiltinFilters();
    DisplayFilterPtr user = MakeDisplayFilter();
    std::strcpy(user->name, "Mine");
    InsertDisplayFilter(user);
    SetCurrentDisplayFilter(FindDisplayFilter("Mine"));
    std::weak_ptr<DisplayFilter> watch = user;
    // The local reference has to go, or it would keep the filter alive and the expiry check
    // further down would fail.
    user.reset();
    RemoveDisplayFilter(GetCurrentDisplayFilter().get());
    EXPECT_FALSE(IsDisplayFilterListed(GetCurrentDisplayFilter().get()));
    ASSERT_FALSE(watch.expired());
    EXPECT_STREQ(GetCurrentDisplayFilter()->name, "Mine");
    // "Defaults" replaces every built-in: the one held stays whole.
    SetCurrentDisplayFilter(FindDisplayFilterByType(kFilterSound));
    std::weak_ptr<DisplayFilter> sound = GetCurrentDisplayFilter();
    EXPECT_TRUE(watch.expired());
    CreateBuiltinFilters();
    EXPECT_FALSE(sound.expired());
    // Same type, different object: the list now has a new sound filter while the current one is
    // still the old.
    EXPECT_NE(FindDisplayFilterByType(kFilterSound), GetCurrentDisplayFilter());
    SetCurrentDisplayFilter(nullptr);
    EXPECT_TRUE(sound.expired());
}

// A good record, "Alpha", stands before the damage and in some cases another, "Zed", behind it.
// Reading stops at the damage, so "Alpha" is kept and "Zed" is lost. The damaged file is set aside
// with its bytes unchanged and a new one is written.
TEST_F(DisplayFilters, DamagedFilesAreSetAsideKeepingTheFiltersBefore)
{
    const std::string first = Frame(Record("Alpha"));
    const std::string after = Frame(Record("Zed"));
    // The record starts with tag 95, above the highest accepted tag of 60, so its length is right
    // and its content is refused.
    const std::vector<unsigned char> invalid = {95, 1, 'x', 0};
    struct Case
    {
        const char* what;
        std::string tail;
        bool damaged;
    };
    // The first length is one more than the largest accepted. The second promises 400 bytes where
    // 100 follow. The last case is no damage: a length of 0 ends the list, and "Zed" is not read.
    const Case cases[] = {
        {"length of 1,000,001", LengthBytes(1000001) + std::string(16, 'x') + after, true},
        {"record cut short", LengthBytes(400) + std::string(100, 'x'), true},
        {"failed validation", Frame(invalid) + after, true},
        {"length of 0 ends the file", LengthBytes(0) + after, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeDisplayFilters();
        std::filesystem::remove(BadPath());
        // The global pointer is cleared before the old log is destroyed, so it doesn't point at
        // freed memory in between. A new log for each case keeps the corruption message of one
        // case from being found in the next.
        g_EventLog.store(nullptr);
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        const std::string bytes = first + c.tail;
        WriteText(FiltersPath(), bytes);
        LoadFiltersFile();
        const std::vector<std::string> names = Names();
        // The lookup falls back to "All messages" when a name is missing, so a found pointer
        // proves nothing; the type tells the two apart.
        EXPECT_NE(FindDisplayFilter("Alpha")->type, kFilterAllMessages) << "the filter before the damage stays";
        EXPECT_STREQ(FindDisplayFilter("Zed")->name, "All messages");
        EXPECT_EQ(Logged("Display filter file is corrupt.  Creating new file."), c.damaged);
        EXPECT_EQ(std::filesystem::exists(BadPath()), c.damaged);
        if (c.damaged) {
            EXPECT_EQ(ReadText(BadPath()), bytes);
            // After damage the whole built-in set is added to what was kept: 14 and "Alpha" make
            // 15.
            EXPECT_EQ(names.size(), kBuiltinOrder.size() + 1);
            // A sound file holds what was kept.
            FreeDisplayFilters();
            LoadFiltersFile();
            EXPECT_EQ(Names(), names);
        }
    }
}

TEST_F(DisplayFilters, ALengthOfAMillionIsRead)
{
    // The name (5 bytes), a block of tag 60 (tag, 3 length bytes and the
    // filler) and the end byte: exactly 1,000,000 bytes.
    const int filler = 1000000 - 5 - 4 - 1;
    // The 16 spare bytes are cut off by the resize below. The exact size matters, as one byte more
    // would turn this into the damaged case of the test before.
    std::vector<unsigned char> record(1000000 + 16);
    std::vector<unsigned char> bytes(static_cast<size_t>(filler), 'f');
    unsigned char* p = TioPutString(record.data(), 10, "Big");
    p = TioPutEnd(TioPutBlob(p, 60, bytes.data(), filler));
    record.resize(static_cast<size_t>(p - record.data()));
    ASSERT_EQ(record.size(), 1000000u);
    WriteText(FiltersPath(), Frame(record));
    LoadFiltersFile();
    EXPECT_STREQ(FindDisplayFilter("big")->name, "Big");
    EXPECT_FALSE(std::filesystem::exists(BadPath()));
}

TEST_F(DisplayFilters, AFailedSaveKeepsTheOldFile)
{
    CreateBuiltinFilters();
    ASSERT_TRUE(SaveFiltersFile());
    const std::string old = ReadText(FiltersPath());
    DisplayFilterPtr user = MakeDisplayFilter();
    std::strcpy(user->name, "Unsaved");
    InsertDisplayFilter(user);
    // The temporary file cannot be made where a folder stands.
    std::filesystem::create_directories(FiltersPath() + ".tmp/inside");
    EXPECT_FALSE(SaveFiltersFile());
    EXPECT_TRUE(Logged("Unable to create file: " + FiltersPath()));
    EXPECT_EQ(ReadText(FiltersPath()), old);
    std::filesystem::remove_all(FiltersPath() + ".tmp");
    EXPECT_TRUE(SaveFiltersFile());
    EXPECT_NE(ReadText(FiltersPath()), old);
    // After a failed start nothing is written.
    g_StartupFailed.store(true);
    // The file is removed first, so its existence afterwards would betray a write. The save still
    // reports success.
    std::filesystem::remove(FiltersPath());
    EXPECT_TRUE(SaveFiltersFile());
    EXPECT_FALSE(std::filesystem::exists(FiltersPath()));
}

// ---- The test of one message ------------------------------------------------------

struct Message
{
    // The defaults describe a post without file name, parts or saved files, dated now. A case
    // therefore names just the fields it is about.
    const char* subject = "A post";
    int lines = 1000;
    uint32_t flags = 0;
    int savedFiles = 0;
    const char* fileTypes = "";
    int parts = 0;
    int present = 0;
    double age = 0;  // seconds before now
};

class ListSteps : public DisplayFilterListSteps
{
public:
    bool removed = false;
    bool downloading = false;
    // With 1 the message goes on to the steps that follow; 0 or -1 ends the test with that result.
    int own = 1;
    bool RemovedAsUnavailable(Md*) override { return removed; }
    bool IsDownloading(const Md*) override { return downloading; }
    int OwnSteps(Md*) override { return own; }
};

class FilterTests : public DisplayFilters
{
protected:
    // Builds a list entry from the short description and returns the filter's answer: 1 shown, 0
    // hidden, or -1 when the list's own steps ask for it. Without steps the filter is tested with
    // none of the list's answers.
    int Test(const DisplayFilter& filter, const Message& m, ListSteps* steps = nullptr)
    {
        Md* md = MdGet(&m_list);
        const std::string row = std::string(m.subject) + "\t0\t" + std::to_string(m.lines) + "\tJo\t";
        // The entry gets the list's copy of the text, because the local string ends with this
        // call.
        md->rowText = m_list.CopyText(row.c_str());
        md->lines = m.lines;
        md->flags = m.flags;
        md->savedFiles = static_cast<uint16_t>(m.savedFiles);
        std::strncpy(md->fileTypes, m.fileTypes, sizeof md->fileTypes - 1);
        md->setParts = static_cast<uint16_t>(m.parts);
        md->setPartsPresent = static_cast<uint16_t>(m.present);
        md->date = GetLocalNow() - m.age;
        const int result = TestDisplayFilter(filter, md, steps);
        MdRelease(md);
        return result;
    }
    MdList m_list;
};

TEST_F(FilterTests, BuiltinFiltersShowWhatTheyName)
{
    CreateBuiltinFilters();
    struct Case
    {
        int type;
        Message message;
        int expected;
    };
    // The minimum line count hides "pic.jpg" with 50 lines and shows it with 150. The same 50
    // lines pass when the post has parts or a saved JPG file. For missing parts the kind of file
    // counts: 3 of 5 parts hide a RAR, while 1 of 2 still shows an NFO.
    const Case cases[] = {
        // Minimum lines spare the files a set needs.
        {kFilterNzb, {.subject = "list.nzb", .lines = 5}, 1},
        {kFilterNzb, {.subject = "list.txt", .lines = 5}, 0},
        {kFilterNzb, {.subject = "list.txt", .lines = 50}, 0},  // not an NZB file
        {kFilterJpg, {.subject = "pic.jpg", .lines = 50}, 0},
        {kFilterJpg, {.subject = "pic.jpg", .lines = 150}, 1},
        {kFilterJpg, {.subject = "pic.jpg (1/3)", .lines = 50, .parts = 3, .present = 3}, 1},
        {kFilterJpg, {.subject = "pic.jpg", .lines = 50, .savedFiles = 1, .fileTypes = "jpg"}, 1},
        {kFilterJpg, {.subject = "pic.part01.rar", .lines = 50}, 0},  // a RAR is no JPG file
        {kFilterMayHaveFiles, {.subject = "pic.part01.rar", .lines = 5}, 1},
        {kFilterMayHaveFiles, {.subject = "no file here", .lines = 5}, 0},
        {kFilterMayHaveFiles, {.subject = "no file here", .savedFiles = 1, .fileTypes = "txt"}, 1},
        // Decoded types decide over the subject's name.
        {kFilterMp3, {.subject = "song.mp3", .savedFiles = 1, .fileTypes = "gif jpg"}, 0},
        {kFilterMp3, {.subject = "cover.jpg", .savedFiles = 1, .fileTypes = "gif mp3"}, 1},
        // All parts available.
        {kFilterMayHaveFiles, {.subject = "archive.rar (1/5)", .parts = 5, .present = 3}, 0},
        {kFilterMayHaveFiles, {.subject = "info.nfo (1/2)", .parts = 2, .present = 1}, 1},
        {kFilterMayHaveFiles, {.subject = "archive.rar (1/5)", .parts = 5, .present = 5}, 1},
        // Conditions on the record flags.
        {kFilterNew, {.flags = 0x1}, 1},
        {kFilterNew, {.flags = 0}, 0},
        {kFilterNewWithBodies, {.flags = 0x1}, 1},
        {kFilterNewWithBodies, {.flags = 0x3}, 0},
        {kFilterDecoded, {.savedFiles = 0}, 0},
        {kFilterDecoded, {.savedFiles = 2, .fileTypes = "jpg"}, 1},
        {kFilterAllMessages, {.subject = "", .lines = 0, .flags = 0xFFFFFFFF}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FindDisplayFilterByType(c.type)->name) + " / " + c.message.subject);
        EXPECT_EQ(Test(*FindDisplayFilterByType(c.type), c.message), c.expected);
    }
}

TEST_F(FilterTests, ConditionsAndLimits)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*set)(DisplayFilter&);
        Message message;
        bool downloading;
        int expected;
    };
    // Both limits include their own value: 1000 lines pass a maximum of 1000 and fail 999, and
    // exactly 7 days pass where one second more doesn't. Asking for tagged messages needs a
    // header-only one that is tagged or being downloaded, so a tagged message with a stored body
    // is hidden.
    const Case cases[] = {
        {"body yes, header only", [](DisplayFilter& f) { f.bodyDownloaded = kFilterYes; }, {.flags = 0x2}, false, 0},
        {"body no, body stored", [](DisplayFilter& f) { f.bodyDownloaded = kFilterNo; }, {.flags = 0}, false, 0},
        {"tagged yes, header only and tagged",
         [](DisplayFilter& f) { f.taggedOrQueued = kFilterYes; },
         {.flags = 0x6},
         false,
         1},
        {"tagged yes, header only and downloading",
         [](DisplayFilter& f) { f.taggedOrQueued = kFilterYes; },
         {.flags = 0x2},
         true,
         1},
        {"tagged yes, body stored and tagged",
         [](DisplayFilter& f) { f.taggedOrQueued = kFilterYes; },
         {.flags = 0x4},
         false,
         0},
        {"tagged no, queued", [](DisplayFilter& f) { f.taggedOrQueued = kFilterNo; }, {.flags = 0x20}, false, 0},
        {"tagged no, downloading", [](DisplayFilter& f) { f.taggedOrQueued = kFilterNo; }, {.flags = 0}, true, 0},
        {"launched yes, not launched", [](DisplayFilter& f) { f.launched = kFilterYes; }, {.flags = 0x4000}, false, 0},
        {"launched no, launched", [](DisplayFilter& f) { f.launched = kFilterNo; }, {.flags = 0x8000}, false, 0},
        {"maximum lines", [](DisplayFilter& f) { f.maximumLines = 999; }, {.lines = 1000}, false, 0},
        {"maximum lines equal", [](DisplayFilter& f) { f.maximumLines = 1000; }, {.lines = 1000}, false, 1},
        {"age exactly 7 days", [](DisplayFilter& f) { f.maximumAgeDays = 7; }, {.age = 7 * 86400.0}, false, 1},
        {"age a second more", [](DisplayFilter& f) { f.maximumAgeDays = 7; }, {.age = 7 * 86400.0 + 1}, false, 0},
        {"file name no, named",
         [](DisplayFilter& f) { f.fileNameInSubject = kFilterNo; },
         {.subject = "a.zip"},
         false,
         0},
        {"file name no, parts",
         [](DisplayFilter& f) { f.fileNameInSubject = kFilterNo; },
         {.subject = "plain", .parts = 2, .present = 1},
         false,
         0},
        {"file name no, plain",
         [](DisplayFilter& f) { f.fileNameInSubject = kFilterNo; },
         {.subject = "plain"},
         false,
         1},
        {"exclude types",
         [](DisplayFilter& f) {
             // The list names JPG and the subject has ".jpeg": the exclusion has to cover the
             // other spelling as well.
             f.fileNameInSubject = kFilterYes;
             f.fileTypes = "JPG";
             f.fileTypeMode = kFileTypesExcept;
         },
         {.subject = "a.jpeg"},
         false,
         0},
        {"all parts no, complete",
         [](DisplayFilter& f) { f.allPartsAvailable = kFilterNo; },
         {.parts = 2, .present = 2},
         false,
         0},
        {"all parts no, single", [](DisplayFilter& f) { f.allPartsAvailable = kFilterNo; }, {}, false, 0},
        {"all parts no, incomplete",
         [](DisplayFilter& f) { f.allPartsAvailable = kFilterNo; },
         {.parts = 2, .present = 1},
         false,
         1},
        {"expression",
         [](DisplayFilter& f) {
             // The expression takes effect with subjectMatch at 1. The last case of the table
             // leaves that option at its default, and there "work" passes although "holiday" isn't
             // in it.
             f.subjectMatch = 1;
             f.subjectExpression = "holiday";
             (void)f.CompileExpression();
         },
         {.subject = "Re: holiday pictures"},
         false,
         1},
        {"expression misses",
         [](DisplayFilter& f) {
             f.subjectMatch = 1;
             f.subjectExpression = "holiday";
             (void)f.CompileExpression();
         },
         {.subject = "work pictures"},
         false,
         0},
        {"expression off", [](DisplayFilter& f) { f.subjectExpression = "holiday"; }, {.subject = "work"}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new filter for each case, so that a condition set by one case doesn't reach the next.
        DisplayFilter filter;
        c.set(filter);
        ListSteps steps;
        steps.downloading = c.downloading;
        EXPECT_EQ(Test(filter, c.message, &steps), c.expected);
    }
}

TEST_F(FilterTests, TheListsOwnStepsAndRemovals)
{
    DisplayFilter filter;
    // This condition hides complete and single messages with 0, which makes the order of the steps
    // visible: a -1 for such a message must come from an earlier step.
    filter.allPartsAvailable = kFilterNo;
    ListSteps steps;
    steps.removed = true;
    EXPECT_EQ(Test(filter, {}, &steps), -1);
    steps.removed = false;
    steps.own = -1;
    EXPECT_EQ(Test(filter, {.parts = 2, .present = 1}, &steps), -1);
    steps.own = 0;
    EXPECT_EQ(Test(filter, {.parts = 2, .present = 1}, &steps), 0);
    // The own steps run before the all-parts step.
    steps.own = -1;
    // With 2 of 2 parts the all-parts step would give 0, so -1 proves that the list's own step
    // came first.
    EXPECT_EQ(Test(filter, {.parts = 2, .present = 2}, &steps), -1);
}

TEST_F(FilterTests, ReadYesAndNewNoHideTheSameMessages)
{
    DisplayFilter readYes;
    readYes.read = kFilterYes;
    DisplayFilter newNo;
    newNo.isNew = kFilterNo;
    // The two results are compared with each other and not with a fixed value, so the test holds
    // whichever way a flag combination is decided.
    for (uint32_t flags : {0u, 0x1u, 0x2u, 0x3u, 0x1001u, 0x8000u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(Test(readYes, {.flags = flags}), Test(newNo, {.flags = flags}));
    }
}

TEST(DisplayFilterRules, FileTypesAndSubjectCleanUp)
{
    struct TypeCase
    {
        const char* types;
        int mode;
        const char* name;
        bool expected;
    };
    // A type stands for its family: JPG matches ".jpeg", RAR also ".r07", PAR also
    // ".vol01+02.par2" and MPG also ".mpeg". Case is ignored, and kFileTypesAll accepts "a.txt"
    // although the list says JPG.
    const TypeCase types[] = {
        {"JPG", kFileTypesOnly, "a.jpeg", true},          {"JPG", kFileTypesExcept, "a.jpeg", false},
        {"JPG GIF", kFileTypesOnly, "a.png", false},      {"JPG GIF", kFileTypesExcept, "a.png", true},
        {"RAR", kFileTypesOnly, "a.part01.rar", true},    {"RAR", kFileTypesOnly, "a.r07", true},
        {"PAR", kFileTypesOnly, "a.vol01+02.par2", true}, {"mp3", kFileTypesOnly, "A.MP3", true},
        {"MPG", kFileTypesOnly, "clip.mpeg", true},       {"JPG", kFileTypesAll, "a.txt", true},
    };
    for (const TypeCase& c : types) {
        DisplayFilter filter;
        filter.fileTypes = c.types;
        filter.fileTypeMode = c.mode;
        EXPECT_EQ(MatchFileType(filter, c.name), c.expected) << c.types << " " << c.mode << " " << c.name;
    }
    struct SubjectCase
    {
        int noise;
        const char* in;
        const char* out;
    };
    // One leading "Re:" goes, together with the blanks before it, but the blank after it stays, so
    // " hello" is left. Of "RE:RE: x" the second prefix remains, and "Re" or "Reply" without a
    // colon is untouched. With the option at 0 nothing changes.
    const SubjectCase subjects[] = {
        {1, "  \tRe: hello", " hello"},    {1, "RE:RE: x", "RE: x"}, {1, "Reply", "Reply"},
        {0, "  Re: hello", "  Re: hello"}, {1, "Re", "Re"},
    };
    for (const SubjectCase& c : subjects) {
        DisplayFilter filter;
        filter.removeNoiseWords = c.noise;
        // FormatSubject changes the text in place, so the literal is copied into a writable buffer
        // first.
        char text[64];
        std::strcpy(text, c.in);
        FormatSubject(filter, text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

}  // namespace
