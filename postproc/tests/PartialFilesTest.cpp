// Pending files taken out before their last part: the parts present are
// joined and decoded without touching the database, into the "Parts" folder or
// into a group.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/tests/QuietWindowServices.h"
#include "decoding/PartsDb.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "interest/tests/ScreeningFixture.h"
#include "postproc/PartialFiles.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

using decodetest::ReadAll;

// Keeps the boxes shown.
class BoxLog : public QuietWindowServices
{
public:
    // Each box is kept as "caption|text", so a test can compare a whole box with one string such
    // as "Preview error|Unable to reconstruct message". Answering Ok at once keeps a test from
    // waiting for a user.
    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon, MessageBoxButtons) override
    {
        // Guards the append only; the tests read boxes directly, after the call that may show one
        // has returned.
        std::lock_guard<std::mutex> hold(lock);
        boxes.push_back(std::string(caption) + "|" + text);
        return MessageBoxResult::Ok;
    }
    // The arguments swap places here: ShowMessageBox takes the text first, so an error is also
    // recorded as "title|text".
    void ShowError(const char* title, const char* text) override { ShowMessageBox(text, title, {}, {}); }

    std::mutex lock;
    std::vector<std::string> boxes;
};

// At file scope because the viewer is installed as a plain function, which can't carry a pointer
// to the fixture. SetUp empties it, so one test's paths don't reach the next.
std::vector<std::string> g_opened;
bool RecordOpen(const char* path)
{
    g_opened.push_back(path);
    return true;
}

// Builds a 1350-byte file as a three-part UU posting. Each test stores some of the parts with
// Store, so that the file stays incomplete, and then calls PreviewPartial.
class PartialFilesTest : public screen_test::ScreeningFixture
{
protected:
    static constexpr int kLinesPerPart = 10;

    void SetUp() override
    {
        ScreeningFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the setup would go on over a broken fixture.
        if (HasFatalFailure())
            return;
        InstallWindowServices(&m_boxes);
        InstallPartialViewer(RecordOpen);
        g_opened.clear();
        // Closes a database that may still be open, so that Open below works for this fixture;
        // when Open returns 0, one is created.
        PartsDb::Close();
        if (PartsDb::Open() == 0) {
            ASSERT_EQ(1, PartsDb::Create());
        }
        // 45 bytes fill one full UU line, so 45 * 3 * 10 = 1350 bytes give exactly 30 data lines,
        // and each part decodes to 450 bytes. The tests rely on this when they cut the expected
        // result into thirds.
        m_original = decodetest::RandomBytes(45 * 3 * kLinesPerPart, 17);
        // The data lines of a UU article, cut into three parts.
        const std::string article = decodetest::UuArticle("movie.bin", m_original);
        std::vector<std::string> lines;
        // Relies on the article ending its last line with CRLF too: each step jumps past the pair
        // that was found.
        for (size_t at = 0; at < article.size();) {
            const size_t end = article.find("\r\n", at);
            lines.push_back(article.substr(at, end - at));
            at = end + 2;
        }
        // lines: subject, empty, begin, 30 data lines, "`", "end".
        for (int part = 1; part <= 3; ++part) {
            // Part 1 carries the "begin" line, part 3 the closing "`" and "end", and part 2
            // nothing but data. Its data starts at lines[13], from 3 + (2 - 1) * 10.
            std::string body;
            if (part == 1)
                body += lines[2] + "\r\n";
            for (int i = 0; i < kLinesPerPart; ++i)
                body += lines[static_cast<size_t>(3 + (part - 1) * kLinesPerPart + i)] + "\r\n";
            if (part == 3)
                body += "`\r\nend\r\n";
            m_parts.push_back(body);
        }
    }

    void TearDown() override
    {
        // The viewer and the window services are taken out before the fixture goes, since the
        // installed services pointer refers to its member m_boxes.
        PartsDb::Close();
        InstallPartialViewer(nullptr);
        InstallWindowServices(nullptr);
        ScreeningFixture::TearDown();
    }

    // Also serves as the key of the pending file: the tests look it up by the subject of the part
    // they stored first.
    static std::string Subject(int n) { return "movie.bin (" + std::to_string(n) + "/3)"; }

    // Stores part n (1 to 3) the way an article arrives: headers, an empty line, then the body
    // from m_parts[n - 1]. The message is finished with EndWrite before the database gets it.
    void Store(int n)
    {
        const std::string text = "Subject: " + Subject(n) + "\r\nMessage-ID: <" + std::to_string(n) +
                                 "@partial.test>\r\n\r\n" + m_parts[static_cast<size_t>(n - 1)];
        Message* part = MessageGet(0);
        part->SetSubject(Subject(n).c_str());
        part->Append(text.data(), static_cast<int64_t>(text.size()));
        part->EndWrite();
        ASSERT_EQ(1, PartsDb::AddPart(part, "movie.bin", 3, n, "Poster <p@x>", Subject(n).c_str()));
    }

    // Counts the parts the database holds for key. An entry of 0 in numbers stands for a part not
    // there, and -1 tells an unknown key from a file with no parts.
    static int Present(const char* key)
    {
        int count = 0;
        std::vector<int32_t> numbers;
        if (PartsDb::GetInfo(key, &count, &numbers, nullptr) == 0)
            return -1;
        int present = 0;
        for (int32_t number : numbers)
            present += number != 0;
        return present;
    }

    BoxLog m_boxes;
    std::string m_original;
    std::vector<std::string> m_parts;
};

// The parts present decode in order; a missing first part gets the preview's
// own header, and the database keeps every part.
TEST_F(PartialFilesTest, PresentPartsDecodeAndTheDatabaseStaysAsItWas)
{
    // 1350 / 3 = 450, the decoded size of one part. Parts 1 and 2 must therefore give bytes 0 to
    // 899, parts 2 and 3 bytes 450 to 1349.
    const size_t third = m_original.size() / 3;
    struct Case
    {
        std::vector<int> stored;
        std::string expected;
        bool header;
    };
    const Case cases[] = {
        {{1, 2}, m_original.substr(0, 2 * third), false},
        {{2, 3}, m_original.substr(third), true},
    };
    for (const Case& c : cases) {
        for (int n : c.stored)
            Store(n);
        // With parts 2 and 3 stored the key is "movie.bin (2/3)", as part 1 never came in to name
        // the file.
        const std::string key = Subject(c.stored[0]);
        char path[kPathSize] = {};
        Message* decoded = nullptr;
        ASSERT_EQ(1, PreviewPartial(key.c_str(), path, kPartialSaveAs, nullptr, &decoded));
        ASSERT_NE(decoded, nullptr);
        const std::string folder = cfg.dataFolder.Get() + "/Parts/";
        // rfind with position 0 can match only at the start, which makes this a test that path
        // begins with the folder.
        EXPECT_EQ(std::string(path).rfind(folder, 0), 0u) << path;
        // Compared inside EXPECT_TRUE so that a failure prints the case and not 900 random bytes.
        EXPECT_TRUE(ReadAll(path) == c.expected) << "stored " << c.stored[0] << "," << c.stored[1];
        char* text = decoded->GetText(0);
        const std::string body = text != nullptr ? text : "";
        // GetText hands over a buffer to be freed here; body already holds its own copy.
        memfree(text);
        EXPECT_EQ(c.header, body.find("This preview of movie.bin") != std::string::npos) << body;
        if (c.header) {
            EXPECT_NE(body.find("Part 2 of 3\r\nPart 3 of 3\r\n"), std::string::npos) << body;
        }
        char subject[kMsgSubjectSize] = {};
        decoded->GetSubject(subject, sizeof subject);
        EXPECT_STREQ("Preview of movie.bin", subject);
        MessageRelease(decoded);
        EXPECT_EQ(2, Present(key.c_str()));
        // Both cases store part 2 of the same file, so the first case's parts must go before the
        // second starts.
        ASSERT_EQ(1, PartsDb::DeleteFile(key.c_str(), 1));
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(m_boxes.boxes.empty());
}

// Preview opens the decoded file; store-in keeps it in the group, counted.
TEST_F(PartialFilesTest, PreviewOpensTheFileAndStoreInKeepsTheMessage)
{
    Store(1);
    // Leaves a gap in the middle: part 2 is missing while the first and last parts are there.
    Store(3);
    char path[kPathSize] = {};
    ASSERT_EQ(1, PreviewPartial(Subject(1).c_str(), path, kPartialPreview, nullptr, nullptr));
    ASSERT_EQ(1u, g_opened.size());
    EXPECT_EQ(g_opened[0], path);

    igclass* group = AddGroup(1, [](igclass& g) { g.InitNamed("keeper"); });
    ASSERT_TRUE(group->CreateFolder());
    ASSERT_NE(group->OpenMessageBase(kMbPriority), nullptr);
    const int before = group->messageCount.load();
    // Uses the same key as the preview above, which works only because that call left both parts
    // in the database.
    ASSERT_EQ(1, PreviewPartial(Subject(1).c_str(), path, kPartialStoreIn, group, nullptr));
    EXPECT_EQ(before + 1, group->messageCount.load());
    char files[kPathSize] = {};
    ASSERT_TRUE(group->GetFilesFolder(files, -1));
    EXPECT_EQ(std::string(path).rfind(files, 0), 0u) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(2, Present(Subject(1).c_str()));
}

// An unknown key, or a part file gone missing, gives the box and no file.
TEST_F(PartialFilesTest, UnknownKeyOrLostPartFileShowsTheBox)
{
    // A marker value: a failed call must leave the caller's path as it was, checked after both
    // failures.
    char path[kPathSize] = "untouched";
    EXPECT_EQ(0, PreviewPartial("nothing.bin (1/2)", path, kPartialSaveAs, nullptr, nullptr));
    Store(1);
    Store(2);
    // Removes the part files behind the database's back, so the key is still known but its data
    // can't be read.
    for (const auto& entry : std::filesystem::directory_iterator(cfg.dataFolder.Get() + "/Parts"))
        if (entry.path().extension() == ".tmp")
            std::filesystem::remove(entry.path());
    EXPECT_EQ(0, PreviewPartial(Subject(1).c_str(), path, kPartialSaveAs, nullptr, nullptr));
    EXPECT_STREQ("untouched", path);
    // One box for each failed call, with the same words for an unknown key and for lost data.
    EXPECT_EQ((std::vector<std::string>{"Preview error|Unable to reconstruct message",
                                        "Preview error|Unable to reconstruct message"}),
              m_boxes.boxes);
    EXPECT_TRUE(g_opened.empty());
}

}  // namespace
