// The pending-parts database against real posts: uuenview writes yEnc, UU and
// base64 posts split into parts (through a stand-in for inews that keeps each
// article), the parts arrive in shuffled orders, and the joined message must
// decode to the original file. Also its edge cases, two completions at once, a
// database another program holds locked, a damaged file and a full disk.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/SubjectMatch.h"
#include "core/cfgclass.h"
#include "core/tests/OutsideTools.h"
#include "decoding/DecoderHooks.h"
#include "decoding/PartsDb.h"
#include "decoding/tests/DecodeTestSupport.h"

namespace {

using namespace decodetest;

double g_now = 0;
double FixedClock() { return g_now; }

// One article: its header and body text and what its subject says.
struct Post
{
    std::string text;
    std::string subject;
    int n = 0;
    int m = 0;
};

class PartsDbTest : public DecoderTest
{
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        SetPartsSink(nullptr);
        SetPartsQuery(nullptr);
        cfg.multipartReconstruction = 1;
        cfg.pendingPartsDays = 2;
        cfg.keepIncompleteExpired = 0;
        cfg.logSplitParts = 0;
        g_now = 740000000.0;  // a fixed instant in the program's time values
        SetUtcClockSource(FixedClock);
        DrainCompleted();
        ASSERT_EQ(0, PartsDb::Open());  // nothing there yet
        ASSERT_EQ(1, PartsDb::Create());
    }

    void TearDown() override
    {
        PartsDb::Close();
        DrainCompleted();
        SetUtcClockSource(nullptr);
        DecoderTest::TearDown();
    }

    static void DrainCompleted()
    {
        while (Message* m = TakeCompletedMultipart())
            MessageRelease(m);
    }

    std::string PartsFolder() const { return Path("data") + "/Parts"; }

    std::vector<std::string> PartFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(PartsFolder()))
            if (entry.path().extension() == ".tmp")
                names.push_back(entry.path().filename().string());
        return names;
    }

    static int CountRows()
    {
        int rows = 0;
        PartsDb::FirstFile();
        char key[600];
        int count = 0;
        int present = 0;
        double date = 0;
        while (PartsDb::NextFile(key, sizeof key, &count, &present, &date))
            ++rows;
        return rows;
    }

    // Hands one article to the database as the decoder does.
    static int Add(const std::string& text, const std::string& subject, int n, int m,
                   const char* from = "Poster <poster@example.com>")
    {
        Message* part = MessageGet(7);
        part->SetSubject(subject.c_str());
        part->Append(text.data(), static_cast<int64_t>(text.size()));
        part->EndWrite();
        char name[kFileNameSize] = {};
        int pn = 1;
        int pm = 1;
        SubjectFileName(subject.c_str(), name, &pn, &pm);
        return PartsDb::AddPart(part, name, m, n, from, subject.c_str());
    }

    static int Add(const Post& post) { return Add(post.text, post.subject, post.n, post.m); }

    // uuenview's articles for file, posted through a stand-in inews that keeps
    // each one in a file of its own.
    std::vector<Post> UuenviewPosts(const std::string& name, const std::string& bytes, const char* method, int lines)
    {
        const std::string work = Path("uuenview-" + std::string(method + 1));
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work + "/out");
        WriteAll(work + "/" + name, bytes);
        WriteAll(work + "/inews",
                 "#!/bin/sh\nn=$(ls '" + work + "/out' | wc -l)\ncat > '" + work + "/out/'$(printf %03d $n).txt\n");
        chmod((work + "/inews").c_str(), 0755);
        Capture("cd '" + work + "' && INEWS='" + work + "/inews' uuenview " + method + " -" + std::to_string(lines) +
                " -p alt.binaries.test '" + name + "' 2>&1");
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(work + "/out"))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        std::vector<Post> posts;
        for (const std::string& file : files) {
            Post post;
            post.text = "Message-ID: <" + std::to_string(posts.size()) + "@example.com>\r\n" + ReadAll(file);
            const size_t at = post.text.find("Subject: ");
            const size_t end = post.text.find('\n', at);
            post.subject = post.text.substr(at + 9, end - at - 9);
            char fileName[kFileNameSize];
            SubjectFileName(post.subject.c_str(), fileName, &post.n, &post.m);
            posts.push_back(post);
        }
        return posts;
    }

    // Decodes the completed message; the SHA-1 of the file it stored, or "".
    std::string DecodeCompleted(Message* completed, const std::string& name)
    {
        std::filesystem::remove(FilePath(name));
        Message* result = DecodeMessage(completed, &group, 0, 0);
        MessageRelease(completed);
        if (result == nullptr)
            return "";
        MessageRelease(result);
        return std::filesystem::exists(FilePath(name)) ? Sha1Hex(ReadAll(FilePath(name))) : "";
    }
};

TEST_F(PartsDbTest, SchemaIsExactlyTheTableAndItsTwoIndexes)
{
    REQUIRE_TOOL("sqlite3");
    PartsDb::Close();
    const std::string schema = Capture("sqlite3 '" + PartsFolder() + "/Parts.db' .schema");
    EXPECT_EQ("CREATE TABLE Parts (Key INTEGER PRIMARY KEY, Filename TEXT, Numpart INTEGER, NGid INTEGER, Date TEXT, "
              "IDvec TEXT, Encoding TEXT, Sender TEXT);\n"
              "CREATE INDEX Filename_idx ON Parts(Filename);\n"
              "CREATE INDEX Date_idx ON Parts(Date);\n",
              schema);
    struct stat info;
    ASSERT_EQ(0, stat(PartsFolder().c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    ASSERT_EQ(0, stat((PartsFolder() + "/Parts.db").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // An existing file is never replaced by Create.
    EXPECT_EQ(0, PartsDb::Create());
    EXPECT_EQ(1, PartsDb::Open());
}

// Each encoding's post completes exactly once, at its last part, in any
// order, decodes to the original bytes and leaves nothing behind.
TEST_F(PartsDbTest, ShuffledPostsCompleteOnceAndDecodeToTheOriginal)
{
    REQUIRE_TOOL("uuenview");
    struct Case
    {
        const char* method;
        const char* name;
        size_t size;
        int lines;
        int parts;
        char encoding;
    };
    const Case cases[] = {
        {"-y", "movie.bin", 490000, 200, 20, 'Y'},
        {"-u", "sound.bin", 40000, 200, 5, 'U'},
        {"-b", "image.bin", 40000, 200, 4, 'M'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string bytes = RandomBytes(c.size, 17, false);
        const std::string sha1 = Sha1Hex(bytes);
        std::vector<Post> posts = UuenviewPosts(c.name, bytes, c.method, c.lines);
        ASSERT_EQ(static_cast<size_t>(c.parts), posts.size());
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(seed);
            std::mt19937 rng(seed);
            std::shuffle(posts.begin(), posts.end(), rng);
            for (size_t i = 0; i < posts.size(); ++i) {
                ASSERT_EQ(1, Add(posts[i])) << posts[i].subject;
                if (i + 1 < posts.size()) {
                    ASSERT_EQ(0, CountCompletedMultipart());
                    ASSERT_EQ(i + 1, PartFiles().size());
                    // The screening knows every stored part and wants the others.
                    EXPECT_EQ(1, PartsDb::GetPartsOfFile(posts[i].subject.c_str(), posts[i].n, posts[i].m));
                    EXPECT_EQ(0, PartsDb::GetPartsOfFile(posts[i + 1].subject.c_str(), posts[i + 1].n, posts[i + 1].m));
                }
            }
            ASSERT_EQ(1, CountCompletedMultipart());
            EXPECT_EQ(0, CountRows());
            EXPECT_TRUE(PartFiles().empty());
            EXPECT_EQ(sha1, DecodeCompleted(TakeCompletedMultipart(), c.name));
        }
    }
}

// A yEnc line of 2,000 characters is kept whole through the part file and
// the join.
TEST_F(PartsDbTest, LongLinesSurvive)
{
    const std::string bytes = RandomBytes(30000, 5, false);
    const size_t half = bytes.size() / 2;
    auto encode = [](const std::string& data) { return YencLines(data, 2000); };
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc32Update(0, bytes.data(), bytes.size()));
    std::string posts[2];
    for (int i = 0; i < 2; ++i) {
        const std::string piece = bytes.substr(i * half, half);
        char pcrc[16];
        std::snprintf(pcrc, sizeof pcrc, "%08x", Crc32Update(0, piece.data(), piece.size()));
        posts[i] = "Subject: long.bin yEnc (" + std::to_string(i + 1) +
                   "/2)\r\n\r\n=ybegin part=" + std::to_string(i + 1) +
                   " total=2 line=2000 size=" + std::to_string(bytes.size()) +
                   " name=long.bin\r\n=ypart begin=" + std::to_string(i * half + 1) +
                   " end=" + std::to_string((i + 1) * half) + "\r\n" + encode(piece) +
                   "=yend size=" + std::to_string(half) + " part=" + std::to_string(i + 1) + " pcrc32=" + pcrc +
                   (i == 1 ? std::string(" crc32=") + crc : std::string()) + "\r\n";
    }
    ASSERT_EQ(1, Add(posts[1], "long.bin yEnc (2/2)", 2, 2));
    ASSERT_EQ(1, Add(posts[0], "long.bin yEnc (1/2)", 1, 2));
    Message* completed = TakeCompletedMultipart();
    ASSERT_NE(nullptr, completed);
    char* text = completed->GetText(0);
    const std::string joined = text;
    memfree(text);
    EXPECT_NE(std::string::npos, joined.find(encode(bytes.substr(0, half)).substr(0, 2002)));
    EXPECT_EQ(Sha1Hex(bytes), DecodeCompleted(completed, "long.bin"));
}

// The edge cases of keys, counts and the part vector, each from an empty
// database.
TEST_F(PartsDbTest, EdgeCases)
{
    const std::string body = "Subject: x\r\n\r\nbegin 644 x.bin\r\nM86)C\r\n";
    const std::string longKey = std::string(300, 'k') + " (1/2)";
    struct Step
    {
        std::string subject;
        int n;
        int m;
        int stored;  // AddPart's answer
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        int rows;         // rows afterwards
        int files;        // part files afterwards
        std::string key;  // a key that must be listed ("" none)
    };
    const Case cases[] = {
        {"counter forms give one key", {{"a.bin (3/10)", 3, 10, 1}, {"a.bin [3/10]", 3, 10, 0}}, 1, 1, "a.bin"},
        {"another total drops the row and the part",
         {{"b.bin (1/3)", 1, 3, 1}, {"b.bin (2/3)", 2, 3, 1}, {"b.bin (3/4)", 3, 4, 0}},
         0,
         0,
         ""},
        {"9000 parts are refused", {{"c.bin (1/9000)", 1, 9000, 0}}, 0, 0, ""},
        {"8999 parts are kept", {{"c.bin (1/8999)", 1, 8999, 1}}, 1, 1, "c.bin"},
        {"part 0 is ignored", {{"d.bin (0/5)", 0, 5, 0}}, 0, 0, ""},
        {"a key is cut to 253 characters", {{longKey, 1, 2, 1}}, 1, 1, std::string(253, 'k')},
        {"apostrophes are stored single", {{"it's o'k.bin (1/2)", 1, 2, 1}}, 1, 1, "it's o'k.bin"},
        {"SQL in a subject is a key like any other",
         {{"'); DROP TABLE Parts;--.bin (1/2)", 1, 2, 1}, {"x'); DELETE FROM Parts;--.bin (1/3)", 1, 3, 1}},
         2,
         2,
         "'); DROP TABLE Parts;--.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(1, PartsDb::DeleteAll());
        for (const Step& step : c.steps)
            EXPECT_EQ(step.stored, Add(body, step.subject, step.n, step.m)) << step.subject;
        EXPECT_EQ(c.rows, CountRows());
        EXPECT_EQ(static_cast<size_t>(c.files), PartFiles().size());
        if (!c.key.empty()) {
            int count = 0;
            std::vector<int32_t> numbers;
            double date = 0;
            EXPECT_EQ(1, PartsDb::GetInfo(c.key.c_str(), &count, &numbers, &date));
            EXPECT_EQ(static_cast<size_t>(count), numbers.size());
            PartsDb::FirstFile();
            char key[600];
            bool listed = false;
            int present = 0;
            while (PartsDb::NextFile(key, sizeof key, &count, &present, &date))
                listed = listed || c.key == key;
            EXPECT_TRUE(listed);
        }
    }
    // The 8999-part row holds a vector of 9000 slots.
    ASSERT_EQ(1, PartsDb::DeleteAll());
    ASSERT_EQ(1, Add(body, "big.bin (8999/8999)", 8999, 8999));
    int count = 0;
    std::vector<int32_t> numbers;
    ASSERT_EQ(1, PartsDb::GetInfo("big.bin", &count, &numbers, nullptr));
    EXPECT_EQ(8999, count);
    EXPECT_NE(0, numbers[8998]);
    EXPECT_EQ(0, numbers[0]);
}

TEST_F(PartsDbTest, ScreeningAndDatesAndExpiry)
{
    const std::string body = "Subject: x\r\n\r\nbegin 644 x.bin\r\nM86)C\r\n";
    ASSERT_EQ(1, Add(body, "old.bin (2/3)", 2, 3));
    g_now += 86400.0;
    ASSERT_EQ(1, Add(body, "new.bin (1/3)", 1, 3));
    double oldDate = 0;
    double newDate = 0;
    ASSERT_EQ(1, PartsDb::GetInfo("old.bin", nullptr, nullptr, &oldDate));
    ASSERT_EQ(1, PartsDb::GetInfo("new.bin", nullptr, nullptr, &newDate));
    EXPECT_NEAR(86400.0, newDate - oldDate, 1.0);

    // Screening: held parts are not fetched, missing ones and counters past the
    // total are wanted.
    EXPECT_EQ(1, PartsDb::GetPartsOfFile("old.bin (2/3)", 2, 3));
    EXPECT_EQ(0, PartsDb::GetPartsOfFile("old.bin (3/3)", 3, 3));
    EXPECT_EQ(0, PartsDb::GetPartsOfFile("old.bin (5/3)", 5, 3));
    EXPECT_EQ(1, PartsDb::GetPartsOfFile("old.bin (0/3)", 0, 3));

    // Expiry off: nothing goes.
    cfg.pendingPartsDays = 0;
    g_now += 10 * 86400.0;
    ExpirePendingParts();
    EXPECT_EQ(2, CountRows());

    // Two days: only the older row has expired, and with the setting on it
    // becomes a partial message with its own header.
    cfg.pendingPartsDays = 2;
    cfg.keepIncompleteExpired = 1;
    g_now = g_now - 10 * 86400.0 - 86400.0 + 2 * 86400.0 + 10.0;
    ExpirePendingParts();
    EXPECT_EQ(1, CountRows());
    EXPECT_EQ(1u, PartFiles().size());
    Message* partial = TakeCompletedMultipart();
    ASSERT_NE(nullptr, partial);
    char* text = partial->GetText(0);
    const std::string joined = text;
    memfree(text);
    MessageRelease(partial);
    EXPECT_EQ(0u, joined.find("From: Partial multipart message\r\n"));
    EXPECT_NE(std::string::npos, joined.find("\r\nbegin 644 old.bin\r\n"));
    EXPECT_EQ(1, PartsDb::GetInfo("new.bin", nullptr, nullptr, nullptr));
}

// A vector that does not fit its count is a count mismatch: only the slots
// inside it are read, and the row goes.
TEST_F(PartsDbTest, MalformedVectorIsAMismatch)
{
    const std::string body = "Subject: x\r\n\r\nbegin 644 x.bin\r\nM86)C\r\n";
    ASSERT_EQ(1, Add(body, "v.bin (1/3)", 1, 3));
    PartsDb::Close();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((PartsFolder() + "/Parts.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE Parts SET Numpart=3000", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ASSERT_EQ(1, PartsDb::Open());
    EXPECT_EQ(0, PartsDb::GetPartsOfFile("v.bin (2/3000)", 2, 3000));
    EXPECT_EQ(0, CountRows());
    EXPECT_TRUE(PartFiles().empty());
}

// A row that cannot be written leaves no part file and no count.
TEST_F(PartsDbTest, FailedStatementStoresNothing)
{
    const std::string body = "Subject: x\r\n\r\nbegin 644 x.bin\r\nM86)C\r\n";
    ASSERT_EQ(1, Add(body, "held.bin (1/3)", 1, 3));
    PartsDb::Close();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((PartsFolder() + "/Parts.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "CREATE TRIGGER refuse_insert BEFORE INSERT ON Parts BEGIN SELECT RAISE(FAIL, "
                                      "'refused'); END; CREATE TRIGGER refuse_update BEFORE UPDATE ON Parts BEGIN "
                                      "SELECT RAISE(FAIL, 'refused'); END;",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ASSERT_EQ(1, PartsDb::Open());
    const uint32_t stored = g_Statistics.partsStored.load();
    EXPECT_EQ(0, Add(body, "new.bin (1/2)", 1, 2));
    EXPECT_EQ(0, Add(body, "held.bin (2/3)", 2, 3));
    EXPECT_EQ(stored, g_Statistics.partsStored.load());
    EXPECT_EQ(1u, PartFiles().size());
    EXPECT_EQ(0, PartsDb::GetPartsOfFile("held.bin (2/3)", 2, 3));
    EXPECT_EQ(1, PartsDb::GetPartsOfFile("held.bin (1/3)", 1, 3));
}

TEST_F(PartsDbTest, TwoThreadsCompletingAtOnceBothGetTheirMessages)
{
    const std::string body = "Subject: x\r\n\r\nbegin 644 x.bin\r\nM86)C\r\n";
    ASSERT_EQ(1, Add(body, "one.bin (1/2)", 1, 2));
    ASSERT_EQ(1, Add(body, "two.bin (1/2)", 1, 2));
    std::atomic<int> ready{0};
    auto last = [&](const char* subject) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        EXPECT_EQ(1, Add(body, subject, 2, 2));
    };
    std::thread a(last, "one.bin (2/2)");
    std::thread b(last, "two.bin (2/2)");
    a.join();
    b.join();
    std::vector<std::string> subjects;
    while (Message* m = TakeCompletedMultipart()) {
        subjects.push_back(m->Subject());
        MessageRelease(m);
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ((std::vector<std::string>{"one.bin", "two.bin"}), subjects);
}

// The start-up's row for the pending parts database: open, and create when
// opening fails; the start-up stops when both fail.
bool OpenAsAtStartup() { return PartsDb::Open() != 0 || PartsDb::Create() != 0; }

// Another program holding the file locked (sqlite3 inside BEGIN EXCLUSIVE)
// makes the start-up's row fail and deletes nothing; a file that is not a
// database is set aside.
TEST_F(PartsDbTest, LockedFileIsKeptAndGarbageIsSetAside)
{
    REQUIRE_TOOL("sqlite3");
    const std::string body = "Subject: x\r\n\r\nbegin 644 x.bin\r\nM86)C\r\n";
    ASSERT_EQ(1, Add(body, "kept.bin (1/2)", 1, 2));
    PartsDb::Close();
    const std::string db = PartsFolder() + "/Parts.db";
    const std::string before = ReadAll(db);

    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    const pid_t child = fork();
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        execlp("sqlite3", "sqlite3", db.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    const char* hold = "BEGIN EXCLUSIVE;\nSELECT 'held';\n";
    ASSERT_EQ(static_cast<ssize_t>(strlen(hold)), write(toChild[1], hold, strlen(hold)));
    char answer[16] = {};
    ASSERT_GT(read(fromChild[0], answer, sizeof answer - 1), 0);  // blocks until the lock is held
    EXPECT_EQ(0, strncmp(answer, "held", 4));

    // The start-up's row fails: nothing opened, nothing deleted or set aside.
    EXPECT_FALSE(OpenAsAtStartup());
    EXPECT_FALSE(PartsDb::IsOpen());
    EXPECT_EQ(before, ReadAll(db));
    EXPECT_EQ(1u, PartFiles().size());
    EXPECT_FALSE(std::filesystem::exists(PartsFolder() + "/Parts.bad"));

    const char* release = "COMMIT;\n.quit\n";
    ASSERT_EQ(static_cast<ssize_t>(strlen(release)), write(toChild[1], release, strlen(release)));
    close(toChild[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(fromChild[0]);
    // Released, the same row opens the database with its part.
    ASSERT_TRUE(OpenAsAtStartup());
    EXPECT_EQ(1, PartsDb::GetInfo("kept.bin", nullptr, nullptr, nullptr));
    PartsDb::Close();

    // Garbage: set aside whole, then a new database is made beside it.
    const std::string garbage(5000, 'g');
    WriteAll(db, garbage);
    EXPECT_EQ(0, PartsDb::Open());
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_EQ(garbage, ReadAll(PartsFolder() + "/Parts.bad"));
    EXPECT_EQ(1, PartsDb::Create());
    EXPECT_EQ(1u, PartFiles().size());
    PartsDb::Close();
    EXPECT_TRUE(OpenAsAtStartup());
}

// A file system that refuses to grow files: a store that cannot be written
// leaves no part file, no row and no count, and a compaction that cannot run
// deletes nothing. Runs in a child whose files may not grow past a limit.
TEST_F(PartsDbTest, FullDiskStoresNothingAndRebuildDeletesNothing)
{
    const std::string body = "Subject: x\r\n\r\nbegin 644 x.bin\r\nM86)C\r\n";
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(1, Add(body, "keep" + std::to_string(i) + ".bin (1/2)", 1, 2));
    const std::string big = "Subject: x\r\n\r\n" + std::string(200000, 'M') + "\r\n";
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100000, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        int failures = 0;
        const uint32_t stored = g_Statistics.partsStored.load();
        if (Add(big, "big.bin (1/2)", 1, 2) != 0)
            failures |= 1;
        if (g_Statistics.partsStored.load() != stored)
            failures |= 2;
        if (PartsDb::GetInfo("big.bin", nullptr, nullptr, nullptr) != 0)
            failures |= 4;
        if (PartFiles().size() != 200)
            failures |= 8;
        // The compaction's journal cannot grow past the limit either.
        rlimit tight{4096, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &tight);
        PartsDb::Rebuild();
        if (CountRows() != 200 || PartFiles().size() != 200)
            failures |= 16;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(200, CountRows());
    EXPECT_EQ(200u, PartFiles().size());
}

}  // namespace

// A stored part's Message-ID enters the duplicate Message-ID database with the
// part's server, so the part is not fetched again; part 1's travels with the
// completed message instead.
TEST_F(PartsDbTest, StoredPartsMessageIdsBecomeKnown)
{
    static std::vector<std::pair<std::string, int>> entered;
    entered.clear();
    DecoderHooks hooks = DefaultDecoderHooks();
    hooks.undupmsgCheck = [](const char* id, int server, bool add) {
        if (add)
            entered.emplace_back(id, server);
        return false;
    };
    InstallDecoderHooks(&hooks);
    auto article = [](int n) {
        return "Message-ID: <part" + std::to_string(n) + "@example.com>\r\nSubject: ids.bin (" + std::to_string(n) +
               "/3)\r\n\r\nbegin 644 ids.bin\r\nM86)C\r\n";
    };
    auto add = [&](int n) {
        Message* part = MessageGet(7);
        const std::string subject = "ids.bin (" + std::to_string(n) + "/3)";
        part->SetSubject(subject.c_str());
        part->SetTag21(4);
        const std::string text = article(n);
        part->Append(text.data(), static_cast<int64_t>(text.size()));
        part->EndWrite();
        return PartsDb::AddPart(part, "ids.bin", 3, n, "Poster <poster@example.com>", subject.c_str());
    };
    EXPECT_EQ(1, add(2));
    EXPECT_EQ(1, add(1));
    EXPECT_EQ(1, add(3));
    InstallDecoderHooks(nullptr);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"<part2@example.com>", 4}, {"<part3@example.com>", 4}}),
              entered);
    if (Message* completed = TakeCompletedMultipart())
        MessageRelease(completed);
}
