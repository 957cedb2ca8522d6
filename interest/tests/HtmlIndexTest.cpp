// The HTML index of a group: the page byte for byte against a hand-written
// golden page (days newest first, documents oldest first, birth time before
// modification time, local days), titles from each place a document may keep
// one, hostile names and titles kept inert, a foreign "index.html" listed and
// kept, and the command's boxes and opening through the desktop opener.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Opener.h"
#include "core/cfgclass.h"
#include "interest/HtmlIndex.h"
#include "interest/tests/GroupStorageFixture.h"

namespace ig_test {
namespace {

namespace fs = std::filesystem;

// Unix seconds of a UTC date and time.
int64_t Utc(int year, int month, int day, int hour, int minute)
{
    // The fields are read as UTC whatever TZ the fixture sets. tm counts years from 1900 and
    // months from 0, so Utc(2026, 3, 14, 6, 0) fills in 126 and 2.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<int64_t>(timegm(&t));
}

// The file times the tests give, by file name; a name not given has none.
std::map<std::string, HtmlFileTimes>& GivenTimes()
{
    // One table serves the whole test program, so SetUp has to empty it. Its key is the bare file
    // name: files of the same name in two folders share one entry.
    static std::map<std::string, HtmlFileTimes> times;
    return times;
}

// Only the last part of the path is looked up. For a name that was never given, times is left
// untouched and the result is false.
bool GivenTimesReader(const char* path, HtmlFileTimes* times)
{
    const auto found = GivenTimes().find(fs::path(path).filename().string());
    if (found == GivenTimes().end())
        return false;
    *times = found->second;
    return true;
}

// Records what would open and the boxes, answering them with their defaults.
class RecordingEngineOpener : public Opener
{
public:
    // Answers at once, so no test waits for a real dialog. Caption and text are joined as "Error:
    // Unable to start web browser", which lets a test table hold one string for each box.
    MessageBoxResult ShowBox(QWidget*, const char* text, const char* caption, MessageBoxIcon icon,
                             MessageBoxButtons) override
    {
        boxes.push_back(std::string(caption) + ": " + text);
        icons.push_back(icon);
        return MessageBoxResult::Ok;
    }
    // The call is recorded whatever launchResult says, so a test can see which page was offered
    // even when the launch is made to fail.
    int LaunchFile(const char* path, const char* folder) override
    {
        launched.push_back(path);
        folders.push_back(folder);
        return launchResult;
    }
    // Empties the records but keeps launchResult, which a test sets separately.
    void Clear()
    {
        boxes.clear();
        icons.clear();
        launched.clear();
        folders.clear();
    }
    int launchResult = kOpenDone;
    std::vector<std::string> boxes;
    std::vector<MessageBoxIcon> icons;
    std::vector<std::string> launched;
    std::vector<std::string> folders;
};

class HtmlIndex : public StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the code below would go on to change the time zone and the configuration.
        if (HasFatalFailure())
            return;
        // The value is copied because setenv may invalidate the pointer getenv returned. The
        // separate flag tells an unset TZ from an empty one, so that TearDown can restore either.
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        m_tz = tz != nullptr ? tz : "";
        // Two hours east of UTC: a file of 23:30 UTC belongs to the next local day.
        setenv("TZ", "VNT-2", 1);
        // The C library has to be told to read TZ again. POSIX counts offsets west of UTC as
        // positive, which is why -2 in the string means east.
        tzset();
        m_program = cfg.programFolder.Get();
        // Points the program folder at the source tree, where the golden test's
        // resources/HtmlDog.gif lies. The former value is put back in TearDown.
        cfg.programFolder.Set(VANTLE_SOURCE_DIR);
        GivenTimes().clear();
        SetHtmlFileTimesReader(GivenTimesReader);
        InstallOpener(&m_opener);
    }
    void TearDown() override
    {
        // The opener is a member of this fixture, so it must be uninstalled before the fixture is
        // destroyed. The fixture's own changes are undone first and the base class is torn down
        // last.
        InstallOpener(nullptr);
        SetHtmlFileTimesReader(nullptr);
        cfg.programFolder.Set(m_program.c_str());
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        // Needed after either branch, or later tests would keep computing local days two hours
        // east of UTC.
        tzset();
        StorageFixture::TearDown();
    }

    // A listed group with its files folder made; the folder with its final '/'.
    std::string FilesFolder(igclass** group, const char* name = "Pictures")
    {
        *group = NewGroup(name);
        // Starts empty, so a failed call that writes nothing gives an empty string and not stack
        // contents. The check is an EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        char folder[kPathSize] = {};
        EXPECT_TRUE((*group)->MakeFilesFolder(folder, -1));
        return folder;
    }
    // Writes a file and registers its times under its bare name. A birth of 0 stands for "no birth
    // time", so the first second of 1970 cannot be given as one.
    static void Put(const std::string& path, const std::string& text, int64_t modified, int64_t birth = 0)
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // anything reads the file. Binary mode keeps "\r\n" as written.
        std::ofstream(path, std::ios::binary) << text;
        HtmlFileTimes times;
        times.modifiedSeconds = modified;
        times.hasBirth = birth != 0;
        times.birthSeconds = birth;
        GivenTimes()[fs::path(path).filename().string()] = times;
    }
    // A file that cannot be opened reads as an empty string, so a missing page shows up as a
    // failed comparison.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The documents a page links, in order.
    static std::vector<std::string> Links(const std::string& page)
    {
        std::vector<std::string> links;
        for (size_t at = page.find("<A href=\""); at != std::string::npos; at = page.find("<A href=\"", at + 1)) {
            // The searched text is 9 characters long, so the address starts at at + 9 and runs to
            // the next quote. It is returned as the page spells it, escapes included, and the
            // search is case-sensitive.
            const size_t start = at + 9;
            links.push_back(page.substr(start, page.find('"', start) - start));
        }
        return links;
    }

    RecordingEngineOpener m_opener;

private:
    bool m_hadTz = false;
    std::string m_tz;
    std::string m_program;
};

// Worked order, in local time: late.html (00:30), b.htm (08:00) and the a"> file (10:00) belong to
// 14 March, empty.html (12:00) and Upper.HTM (23:30) to 13 March. The newer day comes first, and
// within a day the older document does.
TEST_F(HtmlIndex, PageMatchesTheGoldenPage)
{
    igclass* group = nullptr;
    const std::string folder = FilesFolder(&group, "Tom's <pics> & more");
    // Listed by its birth time, though modified a week later.
    Put(folder + "b.htm", "<html><TITLE>  Second\r\ntitle  </TITLE></html>", Utc(2026, 3, 20, 9, 0),
        Utc(2026, 3, 14, 6, 0));
    // Unescaped, the quote and bracket in this name would end the link's attribute and start an
    // img element. The heading brings an ampersand, an apostrophe and quotes into the title as
    // well.
    Put(folder + "a\"><img src=x onerror=y>.html", "<H1>Tom & Jerry's \"best\"</H1>", Utc(2026, 3, 14, 8, 0));
    // 21:30 UTC is 23:30 local time, still 13 March, while late.html an hour later is already at
    // 00:30 on 14 March. The capital extension must count as HTML too.
    Put(folder + "Upper.HTM", "<!--Subject: <script>alert(1)</script>-->\r\n<html></html>", Utc(2026, 3, 13, 21, 30));
    Put(folder + "late.html", "<html><body bgcolor=white>\r\n  Just text <b>here</b></body>", Utc(2026, 3, 13, 22, 30));
    Put(folder + "empty.html", "", Utc(2026, 3, 13, 10, 0));
    // A page of an earlier run is replaced and never listed in itself.
    Put(folder + "index.html",
        "<HTML>\r\n<BODY>\r\n<FONT COLOR=\"BLUE\"><H2 ALIGN=CENTER>old</H2></FONT>\r\n</BODY>\r\n</HTML>\r\n",
        Utc(2026, 3, 12, 10, 0));
    // Not documents: another kind of file, a link and a folder.
    Put(folder + "notes.txt", "<title>no</title>", Utc(2026, 3, 14, 9, 0));
    fs::create_symlink(folder + "b.htm", folder + "link.html");
    // The link gets a valid time, as the folder does below, so both must be left out for what they
    // are and not for lack of a time.
    GivenTimes()["link.html"] = GivenTimes()["b.htm"];
    fs::create_directory(folder + "dir.html");
    GivenTimes()["dir.html"] = GivenTimes()["b.htm"];

    std::string page;
    ASSERT_EQ(WriteHtmlIndex(group, &page), kHtmlIndexWritten);
    EXPECT_EQ(page, folder + "index.html");

    // The picture's path depends on the data folder of the run, so the golden page holds the mark
    // @DOG@ in its place.
    const std::string dog = std::string(GetDataFolder()) + "/" + kHtmlDogPicture;
    std::string golden = Read(std::string(VANTLE_SOURCE_DIR) + "/interest/tests/data/html-index.html");
    std::string dogAddress;
    for (char c : dog) {
        // Letters, digits and "-._~/" stay, and every other byte is percent-encoded: a space
        // becomes %20. The cast matters because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~/", c) != nullptr) {
            dogAddress += c;
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            dogAddress += escape;
        }
    }
    // Searching from the start each time still ends: '@' is encoded as %40, so an inserted address
    // can never contain the mark again.
    for (size_t at = golden.find("@DOG@"); at != std::string::npos; at = golden.find("@DOG@"))
        golden.replace(at, 5, dogAddress);
    EXPECT_EQ(Read(page), golden) << "written:\n" << Read(page) << "\nexpected:\n" << golden;

    EXPECT_EQ(Read(dog), Read(std::string(VANTLE_SOURCE_DIR) + "/resources/HtmlDog.gif"))
        << "the day mark is copied into the data folder";
    EXPECT_EQ(fs::status(page).permissions() & fs::perms::others_read, fs::perms::others_read);
    // rfind with position 0 can match only at the start of the name, so this tests for a prefix.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".index-", 0), 0u) << "temporary file left";
}

// Decides by content, not by name, whether an existing index may be overwritten. A foreign page, a
// link or a folder under that name makes the new page move on to the next numbered name.
TEST_F(HtmlIndex, AForeignIndexIsListedAndKept)
{
    const std::string ours = "<HTML>\r\n<BODY>\r\n<FONT COLOR=\"BLUE\"><H2 ALIGN=CENTER>x</H2></FONT>\r\n";
    const std::string foreign = "<html><title>Downloaded index</title></html>";
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> files;  // name -> content ("->" + target: a link; "/": a folder)
        const char* page;                          // where the page goes
        // All documents share one time, so the expected order falls back to the names.
        // "index-1.html" precedes "index.html" because '-' sorts before '.'.
        std::vector<std::string> links;            // what it lists
    } cases[] = {
        {"none", {{"doc.html", "<title>Doc</title>"}}, "index.html", {"doc.html"}},
        {"our page", {{"doc.html", "d"}, {"index.html", ours}}, "index.html", {"doc.html"}},
        {"foreign page", {{"doc.html", "d"}, {"index.html", foreign}}, "index-1.html", {"doc.html", "index.html"}},
        {"two foreign pages",
         {{"doc.html", "d"}, {"index.html", foreign}, {"index-1.html", foreign}},
         "index-2.html",
         {"doc.html", "index-1.html", "index.html"}},
        {"foreign page and our numbered one",
         {{"doc.html", "d"}, {"index.html", foreign}, {"index-1.html", ours}},
         "index-1.html",
         {"doc.html", "index.html"}},
        {"a link named index.html",
         {{"doc.html", "d"}, {"index.html", "->../outside.html"}},
         "index-1.html",
         {"doc.html"}},
        {"a folder named index.html", {{"doc.html", "d"}, {"index.html", "/"}}, "index-1.html", {"doc.html"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = nullptr;
        // All cases run in one fixture, so the counter gives each its own group and folder;
        // otherwise files of an earlier case would be listed too.
        const std::string folder = FilesFolder(&group, ("Case " + std::to_string(++n)).c_str());
        const std::string outside = folder + "../outside.html";
        std::ofstream(outside) << foreign;
        for (const auto& [name, content] : c.files) {
            if (content == "/")
                fs::create_directory(folder + name);
            else if (content.rfind("->", 0) == 0)
                fs::create_symlink(content.substr(2), folder + name);
            else
                Put(folder + name, content, Utc(2026, 3, 14, 8, 0));
            // Gives links and folders a time too, since they do not go through Put. For files it
            // repeats the value already set.
            GivenTimes()[name].modifiedSeconds = Utc(2026, 3, 14, 8, 0);
        }
        // The second run meets the page of the first. It must take it for its own: in the "foreign
        // page" case, failing to do so would give index-2.html and list index-1.html.
        for (int run = 0; run < 2; ++run) {
            std::string page;
            ASSERT_EQ(WriteHtmlIndex(group, &page), kHtmlIndexWritten);
            EXPECT_EQ(page, folder + c.page) << "run " << run << ": the same page is replaced";
            EXPECT_EQ(Links(Read(page)), c.links) << "run " << run;
        }
        for (const auto& [name, content] : c.files) {
            if (content == foreign) {
                EXPECT_EQ(Read(folder + name), foreign) << name << " is kept";
            }
        }
        EXPECT_EQ(Read(outside), foreign) << "a link's target is never written";
        // count is asked before at, which throws for a missing key. The check shows that the
        // foreign page's own title is used for its link.
        if (std::string(c.page) != "index.html" && c.files.count("index.html") && c.files.at("index.html") == foreign) {
            EXPECT_NE(Read(folder + c.page).find("> Downloaded index</a>"), std::string::npos);
        }
    }
}

TEST_F(HtmlIndex, TitlesComeFromTheirFirstPlace)
{
    // The rows pin the precedence: subject comment, title, first heading, centred text, second
    // heading, body. A title with attributes or without an end is passed over, but an empty one
    // still wins and gives an empty title.
    struct Case
    {
        const char* text;
        const char* title;
    } cases[] = {
        {"<!--Subject: Holiday pictures-->\r\n<title>t</title>", "Holiday pictures"},
        {"<html><!--SUBJECT: any case--><title>t</title>", "any case"},
        {"<!--Subject: no end", "no end"},
        {"<H1>heading</H1><TITLE>the title</TITLE>", "the title"},
        {"<title>\r\n  <b>bold</b> title \r\n</title>", "bold title"},
        {"<title lang=en>attributes</title><h1>heading</h1>", "heading"},
        {"<title>unclosed<h1>heading</h1>", "heading"},
        {"<center>centred</center><h2>second</h2>", "centred"},
        {"<h2>second</h2>", "second"},
        {"<title></title><h1>heading</h1>", ""},
        {"<BODY>\r\n\r\n  body <i>text</i>\r\n", "body text"},
        {"<body><img src=x></body>", "(No subject)"},
        {"plain text without markup", "(No subject)"},
        {"", "(No subject)"},
    };
    const std::string path = Path("doc.html");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        // The old content shows that the buffer is overwritten even when the document has no
        // title.
        char title[kHtmlTitleSize] = "stale";
        ReadHtmlTitle(path.c_str(), title);
        EXPECT_STREQ(title, c.title);
    }
    // Only the first 511 bytes count.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(505, ' ') << "<title>late</title>";
    // 505 spaces and the 7 characters of "<title>" make 512 bytes, so the tag's closing bracket is
    // the first byte beyond the limit and the title is not recognised.
    char title[kHtmlTitleSize] = "stale";
    ReadHtmlTitle(path.c_str(), title);
    EXPECT_STREQ(title, "(No subject)");
    ReadHtmlTitle(Path("missing.html").c_str(), title);
    EXPECT_STREQ(title, "") << "an unreadable document has an empty title";
}

TEST_F(HtmlIndex, TheCommandOpensThePageOrSaysWhy)
{
    struct Case
    {
        const char* name;
        bool document;
        int launchResult;
        bool opened;
        std::vector<std::string> boxes;
        MessageBoxIcon icon;
    } cases[] = {
        {"opened", true, kOpenDone, true, {}, MessageBoxIcon::None},
        {"no documents",
         false,
         kOpenDone,
         false,
         {"No documents were found: There are no HTML attachments"},
         MessageBoxIcon::Information},
        {"no browser", true, kOpenNoAssociation, false, {"Error: Unable to start web browser"}, MessageBoxIcon::Error},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        igclass* group = nullptr;
        const std::string folder = FilesFolder(&group, ("Command " + std::to_string(++n)).c_str());
        if (c.document)
            Put(folder + "doc.html", "<title>Doc</title>", Utc(2026, 3, 14, 8, 0));
        // Present in every case, so "no documents" means a folder without HTML files, not an empty
        // folder.
        Put(folder + "notes.txt", "text", Utc(2026, 3, 14, 8, 0));
        m_opener.Clear();
        m_opener.launchResult = c.launchResult;
        EXPECT_EQ(BuildHtmlIndex(group, nullptr), c.opened);
        EXPECT_EQ(m_opener.boxes, c.boxes);
        if (!c.boxes.empty()) {
            EXPECT_EQ(m_opener.icons.at(0), c.icon);
        }
        // The page is written and offered to the opener even when no browser starts. Without
        // documents neither happens, and no index file is left behind.
        if (c.document) {
            EXPECT_EQ(m_opener.launched, std::vector<std::string>{folder + "index.html"});
            EXPECT_EQ(m_opener.folders, std::vector<std::string>{folder});
        } else {
            EXPECT_TRUE(m_opener.launched.empty());
            EXPECT_FALSE(fs::exists(folder + "index.html"));
        }
    }
}

TEST_F(HtmlIndex, APageOfAProtectedGroupIsTheOwnersAlone)
{
    for (const bool isProtected : {false, true}) {
        SCOPED_TRACE(isProtected);
        igclass* group = nullptr;
        const std::string folder = FilesFolder(&group, isProtected ? "Locked" : "Open");
        group->protectedSwitch = isProtected;
        Put(folder + "doc.html", "<title>Doc</title>", Utc(2026, 3, 14, 8, 0));
        std::string page;
        ASSERT_EQ(WriteHtmlIndex(group, &page), kHtmlIndexWritten);
        struct stat info
        {};
        ASSERT_EQ(stat(page.c_str(), &info), 0);
        // The mask drops the file type bits from st_mode, leaving 0600 for a protected group and
        // 0644 for an open one.
        EXPECT_EQ(info.st_mode & 0777, isProtected ? 0600u : 0644u);
    }
}

TEST_F(HtmlIndex, BirthTimeBeforeModificationTime)
{
    HtmlFileTimes times;
    times.modifiedSeconds = Utc(2026, 3, 20, 9, 0);
    // Both expected values go through the same conversion as the result, so this checks which of
    // the two times is chosen, not the conversion itself.
    EXPECT_EQ(HtmlDocumentTime(times), UnixToSeconds(times.modifiedSeconds, false));
    times.hasBirth = true;
    times.birthSeconds = Utc(2026, 3, 14, 6, 0);
    EXPECT_EQ(HtmlDocumentTime(times), UnixToSeconds(times.birthSeconds, false));
    // The file system's own reader: a fresh file has a time, a link is not followed.
    SetHtmlFileTimesReader(nullptr);
    igclass* group = nullptr;
    const std::string folder = FilesFolder(&group);
    // Written without Put, so the table of given times has no entry for it and the listing below
    // depends on the built-in reader.
    std::ofstream(folder + "doc.html") << "<title>Doc</title>";
    std::string page;
    ASSERT_EQ(WriteHtmlIndex(group, &page), kHtmlIndexWritten);
    EXPECT_EQ(Links(Read(page)), std::vector<std::string>{"doc.html"});
}

}  // namespace
}  // namespace ig_test
