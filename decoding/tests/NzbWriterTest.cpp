// The .nzb writer against a reference written by hand from the file layout,
// checked by xmllint (well-formed, and valid against a DTD of the layout) and
// read back by the program's own .nzb reader; its text rules at their bounds;
// and a write that fails on a full disk, which must keep the earlier file.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/TextConvert.h"
#include "core/WindowServices.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/QuietWindowServices.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/NzbClass.h"
#include "decoding/NzbWriter.h"

namespace {

// Records every message box.
class RecordedBoxes final : public QuietWindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                    MessageBoxButtons) override
    {
        // The lock covers adding only. The tests read boxes directly, after the write call has
        // returned.
        std::lock_guard<std::mutex> guard(m_lock);
        // One string per box, "caption|text|error" or "caption|text|other", lets a test compare
        // the whole list at once.
        boxes.push_back(std::string(caption) + "|" + text + (icon == MessageBoxIcon::Error ? "|error" : "|other"));
        return MessageBoxResult::Ok;
    }

    std::vector<std::string> boxes;

private:
    std::mutex m_lock;
};

// Turns Unix seconds into the program's date value by adding the epoch's own value, so 0 gives
// UnixEpochSeconds itself.
double UnixTime(int64_t seconds) { return UnixEpochSeconds + static_cast<double>(seconds); }

// "<" prefix, the number zero-padded to width, suffix ">" for 1 to count.
std::string IdList(const std::string& prefix, int width, const std::string& suffix, int count)
{
    std::string list;
    for (int i = 1; i <= count; ++i) {
        std::string number = std::to_string(i);
        // With width 3, number 7 becomes "007" and 100 stays as it is. The max with 0 keeps a
        // number wider than the width from turning into a huge unsigned count.
        number.insert(0, static_cast<size_t>(std::max(0, width - static_cast<int>(number.size()))), '0');
        list += "<" + prefix + number + suffix + ">";
    }
    return list;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The posts of the reference file, in an order its subjects do not have.
std::vector<NzbWriterResult> ReferenceResults()
{
    // The values follow the field order subject, sender, date, total size, Message-IDs, groups.
    // Changing any of them means changing the fixture and the sums and subjects expected by the
    // reader test.
    std::vector<NzbWriterResult> results(5);
    // The empty "<>" stands for a missing second part. It still counts in the total, so the
    // subject says 7 while 6 segments are written, each with 7000003 / 7 = 1000000 bytes, the
    // remainder dropped.
    results[0] = {"zeta.bin",
                  "z@example.com",
                  UnixTime(1700000000),
                  7000003,
                  "<z1@x.test><><z3@x.test><z4@x.test><z5@x.test><z6@x.test><z7@x.test>",
                  "alt.binaries.test|"};
    // The sender's "&" would become the 5 bytes of "&amp;" after 348 others, 353 in all and past
    // the bound of 350, so the text ends before it and the "x" goes too. Two groups and 10000000 /
    // 25 = 400000 bytes per part are checked as well.
    results[1] = {"Alpha & \"Beta\" <set>.part01.rar", std::string(348, 'S') + "&x",    UnixTime(1600000000), 10000000,
                  IdList("a", 2, "@x.test", 25),       "alt.binaries.a|alt.binaries.b|"};
    // Single Windows-1252 bytes must come out as UTF-8, here curly quotes and e acute. A hundred
    // parts need a three-digit counter, and 123456789 / 100 gives 1234567 bytes per part.
    results[2] = {"beta \x93quoted\x94 caf\xE9",
                  "Ren\xE9"
                  "e <r@x.org>",
                  UnixTime(1500000000),
                  123456789,
                  IdList("p", 3, "@x.test", 100),
                  "alt.binaries.c|"};
    // The control byte is dropped and the TAB kept. The size of 3 GiB does not fit a signed 32-bit
    // integer, and the ID has an "&" to escape.
    results[3] = {"Gamma\x01"
                  "ctl\ttab",
                  "g@x",
                  UnixTime(1700000000),
                  int64_t{3} << 30,
                  "<a&b@x>",
                  "alt.bin.g|"};
    // Without any Message-ID there is nothing to fetch, so this result is skipped and counted as
    // left out.
    results[4] = {"left out", "n@x", UnixTime(1700000000), 5000, "", "alt.bin.g|"};
    return results;
}

std::string Fixture(const char* name)
{
    return ReadAll(std::string(VANTLE_SOURCE_DIR) + "/decoding/tests/fixtures/nzb/" + name);
}

// Exit status and output of a command run through the shell.
std::pair<int, std::string> RunCommand(const std::string& command)
{
    std::string output;
    // Error output is joined to the normal output, so xmllint's complaints land in the returned
    // text.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    char buffer[4096];
    size_t n;
    // Reading goes on to the end of the output before pclose, so a command with much output is not
    // stopped by a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, as a failed popen does, so
    // neither can pass for success.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The element structure the layout describes.
constexpr char kLayoutDtd[] = R"(<!ELEMENT nzb (file+)>
<!ATTLIST nzb xmlns CDATA #FIXED "http://www.newzbin.com/DTD/2003/nzb">
<!ELEMENT file (groups, segments)>
<!ATTLIST file poster CDATA #REQUIRED date CDATA #REQUIRED subject CDATA #REQUIRED>
<!ELEMENT groups (group*)>
<!ELEMENT group (#PCDATA)>
<!ELEMENT segments (segment*)>
<!ELEMENT segment (#PCDATA)>
<!ATTLIST segment bytes CDATA #REQUIRED number CDATA #REQUIRED>
)";

class NzbWriter : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // Dates are handled under a fixed zone, so the expected seconds do not depend on the
        // machine. tzset makes the C library take up the changed variable.
        SetVariable("TZ", "UTC");
        tzset();
        InstallWindowServices(&m_boxes);
    }
    void TearDown() override
    {
        // m_boxes belongs to this fixture and goes away with it, so it must not stay installed
        // after the test.
        InstallWindowServices(nullptr);
        TempFolderFixture::TearDown();
        // Runs after the base class has torn down, so the C library takes up TZ as it stands then
        // and not the zone set for this test.
        tzset();
    }

    // Files in the test folder other than the ones named.
    std::vector<std::string> Leftovers(const std::string& folder, const std::vector<std::string>& known)
    {
        // Looks at one folder level only and returns bare names; an empty list means that the
        // writer left no extra file behind.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end())
                names.push_back(name);
        }
        return names;
    }

    RecordedBoxes m_boxes;
};

TEST_F(NzbWriter, WritesTheReferenceByteForByte)
{
    const std::string path = Path("out.nzb");
    int64_t estimate = 0;
    // Starts at a value that no count can have, so the later check shows that the writer really
    // set it.
    int leftOut = -1;
    ASSERT_TRUE(WriteNzbFile(path.c_str(), ReferenceResults(), &estimate, &leftOut));
    const std::string written = ReadText(path);
    const std::string reference = Fixture("written.nzb");
    EXPECT_EQ(written, reference) << "written:\n" << written << "\nreference:\n" << reference;
    EXPECT_EQ(leftOut, 1);
    EXPECT_TRUE(m_boxes.boxes.empty());
    // Only a lower bound, the fixed part for the file around the elements;
    // SizeEstimateFollowsItsFormula checks an exact value.
    EXPECT_GT(estimate, 508);
    // The other three names are folders or files that the test folder may hold besides the output.
    // Anything else, such as a temporary file, fails the check.
    EXPECT_EQ(Leftovers(m_folder, {"out.nzb", "home", "machine", "run"}), std::vector<std::string>());

    // xmllint finds it well-formed, and valid against the layout's elements.
    REQUIRE_TOOL("xmllint");
    WriteText(Path("layout.dtd"), kLayoutDtd);
    // The first run checks well-formedness alone and the second adds the DTD, so a failure tells
    // broken markup from a wrong element structure.
    auto [formed, formedText] = RunCommand("xmllint --noout --nonet '" + path + "'");
    EXPECT_EQ(formed, 0) << formedText;
    auto [valid, validText] =
        RunCommand("xmllint --noout --nonet --dtdvalid '" + Path("layout.dtd") + "' '" + path + "'");
    EXPECT_EQ(valid, 0) << validText;
}

TEST_F(NzbWriter, TheReaderCountsWhatWasWritten)
{
    const std::string path = Path("out.nzb");
    ASSERT_TRUE(WriteNzbFile(path.c_str(), ReferenceResults(), nullptr, nullptr));
    const std::string text = ReadText(path);
    NzbClass reader;
    ASSERT_TRUE(reader.Parse(text.c_str(), nullptr, nullptr));
    int files = 0, parts = 0;
    int64_t size = 0;
    NzbFileEntry* list = nullptr;
    ASSERT_TRUE(reader.Summarize(&files, &parts, &size, &list, nullptr));
    EXPECT_EQ(files, 4);
    // The last result has seven places but one empty ID, hence 6; the result without IDs adds
    // neither a file nor parts.
    EXPECT_EQ(parts, 25 + 100 + 1 + 6);
    // Bytes are counted per written segment after the division, so remainders and the missing
    // part's share are absent: 6 * 1000000 for a result of 7000003.
    EXPECT_EQ(size, int64_t{25} * 400000 + int64_t{100} * 1234567 + (int64_t{3} << 30) + int64_t{6} * 1000000);
    std::vector<std::string> subjects;
    // The subjects are copied out before the list, which the caller has to free, is released.
    for (NzbFileEntry* e = list; e; e = e->next)
        subjects.push_back(e->subject);
    FreeNzbFileList(list);
    // The output is ordered by subject without regard to case: by plain byte values "Gamma" would
    // come before "beta". The counter's first number is padded to the width of the total, so 25
    // parts give 01 and 100 give 001.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Alpha & \"Beta\" <set>.part01.rar (01/25)",
                                                  "beta \xE2\x80\x9Cquoted\xE2\x80\x9D caf\xC3\xA9 (001/100)",
                                                  "Gammactl\ttab (1/1)", "zeta.bin (1/7)"}));
    NzbElement* file = NzbClass::FindElement(reader.GetRoot(), "file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(NzbClass::GetAttribute("poster", file)), std::string(348, 'S'));
    file = NzbClass::FindNext("file", file);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(NzbClass::GetAttribute("poster", file), "Ren\xC3\xA9"
                                                         "e <r@x.org>");
}

// One result's texts at their bounds, each seen in the written element.
TEST_F(NzbWriter, TextsAreCleanedAndCutOnWholeCharacters)
{
    const std::string e = "\xC3\xA9";  // two bytes in UTF-8
    // Bounds are in bytes of the finished text, after conversion to UTF-8 and escaping: 350 for
    // the poster, 800 for the subject, 300 for a group, 600 for an ID. A quote after 346 bytes
    // needs 6 more, 352 in all, so it is left out whole. A two-byte character after 349 would give
    // 351 and goes too, while after 348 exactly one fits.
    struct Case
    {
        const char* what;
        std::string sender;
        std::string subject;
        // Given without brackets. An ID is cut to 598 bytes before escaping and held to 600 after
        // it: 595 letters and "&amp;" make exactly 600 and stay, but 596 make 601 and lose the
        // entity.
        std::string id;
        std::string group;
        std::string poster;  // expected attribute texts
        std::string subjectOut;
        std::string idOut;
        std::string groupOut;
    } cases[] = {
        {"fits exactly", std::string(350, 's'), "s", "i@x", "g", std::string(350, 's'), "s", "i@x", "g"},
        {"one byte over", std::string(351, 's'), "s", "i@x", "g", std::string(350, 's'), "s", "i@x", "g"},
        {"an entity is never split", std::string(346, 's') + "\"", "s", "i@x", "g", std::string(346, 's'), "s", "i@x",
         "g"},
        {"a character is never split", std::string(349, 's') + e, "s", "i@x", "g", std::string(349, 's'), "s", "i@x",
         "g"},
        {"Windows-1252 at the bound", std::string(348, 's') + "\xE9\xE9", "s", "i@x", "g", std::string(348, 's') + e,
         "s", "i@x", "g"},
        {"controls but TAB dropped",
         "a\rb\nc\x7F"
         "d\te",
         "x\x1Fy", "i\x01@x", "g\x02h", "abcd\te", "xy", "i@x", "gh"},
        {"undefined Windows-1252 bytes dropped", "a\x81\x8D\xE9", "s", "i@x", "g", "a" + e, "s", "i@x", "g"},
        {"C1 controls and U+FFFF in UTF-8 dropped",
         "a\xC2\x85"
         "b\xEF\xBF\xBF"
         "c\xEF\xBF\xBD",
         "s", "i@x", "g", "abc\xEF\xBF\xBD", "s", "i@x", "g"},
        {"subject bound 800", "s", std::string(799, 'u') + "&", "i@x", "g", "s", std::string(799, 'u'), "i@x", "g"},
        {"group bound 300", "s", "s", "i@x", std::string(298, 'g') + "<", "s", "s", "i@x", std::string(298, 'g')},
        {"Message-ID cut to 598 first", "s", "s", std::string(700, 'm'), "g", "s", "s", std::string(598, 'm'), "g"},
        {"Message-ID 600 after escaping", "s", "s", std::string(596, 'm') + "&", "g", "s", "s", std::string(596, 'm'),
         "g"},
        {"a long text is read only as far as needed", std::string(5000000, 's'), "s", "i@x", "g", std::string(350, 's'),
         "s", "i@x", "g"},
        {"Message-ID escaped within 600", "s", "s", std::string(595, 'm') + "&", "g", "s", "s",
         std::string(595, 'm') + "&amp;", "g"},
    };
    for (const Case& c : cases) {
        // The result takes the subject first, while a Case lists the sender first, so the two are
        // swapped here.
        NzbWriterResult result{c.subject, c.sender, UnixTime(1700000000), 100, "<" + c.id + ">", c.group + "|"};
        std::string out;
        ASSERT_GT(WriteFileElement(out, result), 0) << c.what;
        const std::string expected = "<file poster=\"" + c.poster + "\" date=\"1700000000\" subject=\"" + c.subjectOut +
                                     " (1/1)\">\n<groups>\n<group>" + c.groupOut +
                                     "</group>\n</groups>\n<segments>\n<segment bytes=\"100\" number=\"1\">" + c.idOut +
                                     "</segment>\n</segments>\n</file>\n";
        // The whole element is compared, so text carried on past a cut would show up as well. With
        // one part the counter is (1/1) and the segment gets all 100 bytes.
        EXPECT_EQ(out, expected) << c.what;
    }
}

TEST_F(NzbWriter, SizeEstimateFollowsItsFormula)
{
    // sender 3 + date 10 + subject 12 + twice the width 1 + 51, a group of 9
    // (+17), 23, a segment text of 9 (+49), 22; 508 for the file around it.
    std::vector<NzbWriterResult> one{ReferenceResults()[3]};
    int64_t estimate = 0;
    ASSERT_TRUE(WriteNzbFile(Path("one.nzb").c_str(), one, &estimate, nullptr));
    // In numbers 508 + 78 + 26 + 23 + 58 + 22 = 715.
    EXPECT_EQ(estimate, 508 + (3 + 10 + 12 + 2 + 51) + (17 + 9) + 23 + (49 + 9) + 22);
}

TEST_F(NzbWriter, ResultsWithoutPartsAreLeftOutAndNothingLeftWritesNothing)
{
    const std::string path = Path("old.nzb");
    WriteText(path, "earlier file");
    // Two ways to have no parts: an empty ID text, and a text in which no ID stands in brackets.
    std::vector<NzbWriterResult> none{{"a", "s", 0, 100, "", "g|"}, {"b", "s", 0, 0, "no brackets", "g|"}};
    int leftOut = 0;
    // Starts at a value other than 0, so the check below shows that the estimate is set even when
    // nothing is written.
    int64_t estimate = 7;
    EXPECT_FALSE(WriteNzbFile(path.c_str(), none, &estimate, &leftOut));
    EXPECT_EQ(leftOut, 2);
    EXPECT_EQ(estimate, 0);
    // A refused write must not touch a file already at the path, and having nothing to write is
    // not an error worth a box.
    EXPECT_EQ(ReadText(path), "earlier file");
    EXPECT_TRUE(m_boxes.boxes.empty());
    std::string out;
    // For a result without parts the element writer answers -1 and leaves the output string as it
    // was.
    EXPECT_EQ(WriteFileElement(out, none[0]), -1);
    EXPECT_EQ(out, "");
}

TEST_F(NzbWriter, AFolderThatCannotTakeTheFileShowsTheBox)
{
    // The parent folder is never made, and the writer is expected to report that instead of
    // creating it. The box names the path as the caller gave it.
    const std::string path = Path("missing/out.nzb");
    EXPECT_FALSE(WriteNzbFile(path.c_str(), ReferenceResults(), nullptr, nullptr));
    EXPECT_EQ(m_boxes.boxes,
              std::vector<std::string>{"Error creating .nzb file|Unable to create file:\r\n" + path + "|error"});
}

// Texts of random bytes (any control, broken UTF-8, markup characters) still
// give a file that is valid UTF-8, that xmllint accepts and that the reader
// counts whole.
TEST_F(NzbWriter, RandomTextsGiveAWellFormedFile)
{
    std::mt19937 random(108);
    auto text = [&](size_t most) {
        // Lengths run from 0 to most - 1. The bytes run from 1 to 255, because a zero byte would
        // end the text early wherever it is read as a C string.
        std::string t(random() % most, ' ');
        for (char& c : t)
            c = static_cast<char>(1 + random() % 255);
        return t;
    };
    std::vector<NzbWriterResult> results;
    int segments = 0;
    for (int i = 0; i < 200; ++i) {
        // The subject may reach 899 bytes and the sender 399, beyond their bounds of 800 and 350,
        // so cutting is tried along with cleaning.
        NzbWriterResult r{text(900), text(400), UnixTime(1000000000 + i), static_cast<int64_t>(random()), "", ""};
        const int ids = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < ids; ++k) {
            std::string id = text(700);
            // An opening bracket inside an ID could be taken for the start of the next one, which
            // would upset the segment count kept here.
            for (char& c : id)
                if (c == '<')
                    c = '(';
            // An id that is empty once cleaned is a missing part.
            id = "m" + id;
            r.messageIds += "<" + id + ">";
        }
        segments += ids;
        // The closing "x" keeps the last group name from being empty when the random text is empty
        // or ends in a bar.
        r.groups = "alt.g" + std::to_string(i) + "|" + text(50) + "x|";
        results.push_back(std::move(r));
    }
    const std::string path = Path("random.nzb");
    ASSERT_TRUE(WriteNzbFile(path.c_str(), results, nullptr, nullptr));
    const std::string written = ReadAll(path);
    // Checked on the raw bytes before parsing, so a character cut in half is reported as such.
    EXPECT_TRUE(IsValidUtf8(written.data(), written.size()));
    NzbClass reader;
    ASSERT_TRUE(reader.Parse(written.c_str(), nullptr, nullptr));
    int files = 0, parts = 0;
    int64_t size = 0;
    ASSERT_TRUE(reader.Summarize(&files, &parts, &size, nullptr, nullptr));
    EXPECT_EQ(files, 200);
    EXPECT_EQ(parts, segments);
    REQUIRE_TOOL("xmllint");
    auto [status, output] = RunCommand("xmllint --noout --nonet '" + path + "'");
    // Only the first 2000 characters are shown, since random text can draw a great many messages.
    EXPECT_EQ(status, 0) << output.substr(0, 2000);
}

// Writes results far larger than the space left; the answer and what the
// folder holds afterwards, as text.
std::string FillAndReport(const std::string& folder, RecordedBoxes& boxes)
{
    const std::string path = folder + "/old.nzb";
    std::vector<NzbWriterResult> many;
    // Forty posts of 2000 IDs make 80000 segments. At 15 bytes or more per ID that is at least
    // 1200000 bytes before any markup, more than the 1048576 available.
    for (int i = 0; i < 40; ++i)
        many.push_back({"post " + std::to_string(i), "s@x", UnixTime(1700000000), 1000000,
                        IdList("p", 5, "-" + std::to_string(i) + "@x.test", 2000), "alt.bin|"});
    const bool written = WriteNzbFile(path.c_str(), many, nullptr, nullptr);
    std::string report = written ? "written" : "refused";
    // Shows whether the earlier file kept its content; the folder listing after it would reveal a
    // half-written file left beside it.
    report += "|" + ReadAll(path);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        report += "|" + entry.path().filename().string();
    for (const std::string& box : boxes.boxes)
        report += "|box " + box;
    // Everything goes into one string because, in the forked case, it has to travel through a
    // pipe: boxes recorded in the child never reach the parent's m_boxes.
    return report;
}

TEST_F(NzbWriter, AFullDiskKeepsTheEarlierFile)
{
    const std::string folder = Path("full");
    std::filesystem::create_directories(folder);
    // Both ways of running out of space must give this same text: refused, old content intact, a
    // single file in the folder and one error box.
    const std::string expected =
        "refused|earlier file|old.nzb|box Error creating .nzb file|Unable to create file:\r\n" + folder +
        "/old.nzb|error";
    // A 1 MiB tmpfs where mounting is allowed (as root), else a child whose
    // files may not grow past 1 MiB.
    if (std::getenv("VANTLE_DISKFULL_NO_MOUNT") == nullptr &&
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0) {
        // Written after the mount, because a file put there earlier would be hidden beneath the
        // new file system.
        WriteText(folder + "/old.nzb", "earlier file");
        // The report is taken while the tmpfs is still mounted, since its files vanish with it.
        // The comparison waits until after the unmount, so the folder is released whatever the
        // outcome.
        const std::string report = FillAndReport(folder, m_boxes);
        ::umount2(folder.c_str(), MNT_DETACH);
        EXPECT_EQ(report, expected);
        return;
    }
    WriteText(folder + "/old.nzb", "earlier file");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The size limit holds for a whole process, so it is set in a child and the test program's own
    // files stay unaffected.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFds[0]);
        // By default this signal ends a process that writes past its limit. Ignored, it lets the
        // write fail with an error, which the writer can then handle like a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024 * 1024, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child sends its report and leaves through _exit, so it runs neither the rest of the
        // test nor the parent's exit handlers.
        const std::string report = FillAndReport(folder, m_boxes);
        (void)!::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    // The parent has closed its own write end, so the read returns 0 once the child is gone; with
    // that end open the loop would wait forever.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The report decides, not the child's exit status: a child that died early would leave it
    // empty or short and fail here.
    EXPECT_EQ(report, expected);
}

}  // namespace
