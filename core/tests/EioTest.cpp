/*
 * Exercises eioclass on real files: direct and buffered writing, seeking, updating in place,
 * opening with retries, digests, write failures and use from several threads. A typical test makes
 * bytes with Pattern, writes them through an eioclass, closes it and compares the file with
 * ReadAll, which reads without eioclass. Buffered data reaches the disk through a writer thread,
 * so file contents are compared after Close, and the one look at the size before that has to poll.
 * OnSmallDisk supplies a disk that fills up. The cipher setting and g_Stopping outlive a single
 * file object, so they are put back for later tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/CRCclass.h"
#include "core/ProgramFlags.h"
#include "core/eioclass.h"
#include "core/tests/TempFolderFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same n and seed give the same bytes, so a test can build its expected data again or compare
// with what it kept. The unsigned arithmetic wraps at 32 bits by definition.
std::vector<unsigned char> Pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods, which could hide blocks that changed places.
        bytes[i] = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so an expected
// size of zero does not prove that the file exists.
std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Returns -1 when stat fails, which keeps a missing file apart from an empty one.
int64_t SizeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

class EioTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        // Leaves no cipher behind for the next test, whichever test ran before.
        SetEioCipher(nullptr, nullptr);
        TempFolderFixture::TearDown();
    }
    std::string PathOf(const char* name) const { return Path(name); }
};

// Writing in pieces of various sizes, direct and buffered, lands every byte in
// order, and the position and length follow.
TEST_F(EioTest, WritesLandInOrderForEverySizeAndPiece)
{
    // The buffered totals lie around the buffer size of 262144: one byte less, exactly full, one
    // byte more, and three buffers plus 7. The pieces mostly do not divide it, so writes straddle
    // a buffer's end. 1000000 in pieces of 333333 ends with a write of a single byte.
    struct Case
    {
        bool buffered;
        size_t total;
        size_t piece;
    } cases[] = {
        {false, 0, 1},           {false, 1000, 7},       {false, 600000, 600000}, {true, 1, 1},
        {true, 262143, 4096},    {true, 262144, 262144}, {true, 262145, 1000},    {true, 3 * 262144 + 7, 65536},
        {true, 1000000, 333333},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffered " << c.buffered << " total " << c.total << " piece " << c.piece);
        std::string path = PathOf(("out" + std::to_string(n++)).c_str());
        // n was already raised in the line above, so out0 gets seed 1, out1 seed 2, and each file
        // has bytes of its own.
        std::vector<unsigned char> data = Pattern(c.total, n);
        eioclass file;
        ASSERT_TRUE(c.buffered ? file.OpenBuffered(path.c_str(), "wb") : file.Open(path.c_str(), "wb"));
        // The last piece is cut to what is left: 1000 bytes in sevens are 142 full pieces and one
        // of 6. A total of 0 makes no call at all, and Close must still leave an empty file.
        for (size_t at = 0; at < c.total; at += c.piece)
            ASSERT_TRUE(file.Write(data.data() + at, static_cast<int64_t>(std::min(c.piece, c.total - at))));
        EXPECT_EQ(file.GetPosition(), static_cast<int64_t>(c.total));
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(ReadAll(path), data);

        eioclass reader;
        ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
        EXPECT_EQ(reader.GetLength(), static_cast<int64_t>(c.total));
        // The 10 spare bytes keep the request above zero once all data is in, so the loop ends
        // because Read reports the end and not because the buffer is full. They also leave room
        // for surplus bytes to show.
        std::vector<unsigned char> back(c.total + 10);
        int64_t got = 0;
        while (int64_t r = reader.Read(back.data() + got, static_cast<int64_t>(back.size() - got)))
            got += r;
        back.resize(static_cast<size_t>(got));
        EXPECT_EQ(back, data);
        EXPECT_EQ(reader.GetPosition(), static_cast<int64_t>(c.total));
        EXPECT_EQ(reader.Read(back.data(), 1), 0);  // at the end
    }
}

// 600,000 bytes queue two full buffers; the other 75,712 bytes stay with the
// file until Close, which writes them after the queued two reached the disk.
TEST_F(EioTest, SixHundredThousandBytesQueueTwoBuffersAndTheRestAtClose)
{
    std::string path = PathOf("six.bin");
    std::vector<unsigned char> data = Pattern(600000, 6);
    eioclass file;
    ASSERT_TRUE(file.OpenBuffered(path.c_str(), "wb"));
    ASSERT_TRUE(file.Write(data.data(), 600000));
    // Asks for one and not two, because the writer may take the first buffer before the second is
    // queued.
    ASSERT_GE(GetEioStatistics().highestQueued, 1);
    // Waits for the writer thread, for at most about 400 * 5 ms = 2 s.
    for (int i = 0; i < 400 && SizeOf(path) < 2 * kEioBufferSize; ++i)
        std::this_thread::sleep_for(5ms);
    // Gives bytes beyond the two buffers time to arrive, so that the exact size below would catch
    // a tail written too early.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(SizeOf(path), 2 * kEioBufferSize);
    EXPECT_EQ(600000 - 2 * kEioBufferSize, 75712);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadAll(path), data);
}

// After a seek the earlier buffered bytes stay before the new position.
TEST_F(EioTest, SeekOnBufferedFileKeepsEarlierBytesInPlace)
{
    std::string path = PathOf("seek.bin");
    std::vector<unsigned char> data = Pattern(300000, 3);
    eioclass file;
    ASSERT_TRUE(file.OpenBuffered(path.c_str(), "wb"));
    // One buffer of 262144 bytes fills up and 37856 bytes are still held when Seek is called. They
    // belong at 262144 and must not move to the new position.
    ASSERT_TRUE(file.Write(data.data(), 300000));
    file.Seek(10, 0);
    EXPECT_EQ(file.GetPosition(), 10);
    ASSERT_TRUE(file.Write("XYZ", 3));
    // The length is that of the whole file, not the end of the last write at 13.
    EXPECT_EQ(file.GetLength(), 300000);
    file.Seek(-1, 2);
    EXPECT_EQ(file.GetPosition(), 299999);
    // Counts from the current position: 299999 - 99 = 299900.
    file.Seek(-99, 1);
    EXPECT_EQ(file.GetPosition(), 299900);
    file.Seek(-1, 0);  // refused: the position stays
    EXPECT_EQ(file.GetPosition(), 299900);
    ASSERT_TRUE(file.Close());
    memcpy(data.data() + 10, "XYZ", 3);
    EXPECT_EQ(ReadAll(path), data);
}

// A file opened for update keeps its bytes, inode and permissions; writes land
// at the positions sought, reads see them, and its length is set both ways.
TEST_F(EioTest, UpdateInPlaceKeepsTheFileAndSetsItsLength)
{
    std::string path = PathOf("update.bin");
    std::vector<unsigned char> data = Pattern(100000, 5);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // Sets a known mode, so that a file replaced by a new one would be likely to differ in
    // permissions as well as in inode.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    eioclass file;
    ASSERT_TRUE(file.Open(path.c_str(), "r+b"));
    EXPECT_EQ(file.GetLength(), 100000);
    file.Seek(5000, 0);
    ASSERT_TRUE(file.Write("ABCDEF", 6));
    // Reads positions 4999 to 5006: one old byte, the six new ones, one old byte. Both neighbours
    // show that the write touched nothing beside its range.
    file.Seek(4999, 0);
    unsigned char back[8] = {};
    ASSERT_EQ(file.Read(back, 8), 8);
    EXPECT_EQ(back[0], data[4999]);
    EXPECT_EQ(std::memcmp(back + 1, "ABCDEF", 6), 0);
    EXPECT_EQ(back[7], data[5006]);
    // Writing past the end extends the file; SetLength cuts it and keeps the position.
    file.Seek(120000, 0);
    ASSERT_TRUE(file.Write("Z", 1));
    EXPECT_EQ(file.GetLength(), 120001);
    // The position stays at 120001, now beyond the end of the file.
    ASSERT_TRUE(file.SetLength(90000));
    EXPECT_EQ(file.GetPosition(), 120001);
    EXPECT_EQ(file.GetLength(), 90000);
    // Growing again must give ten zero bytes at 90000 to 90009, not the old data that was cut off
    // there.
    ASSERT_TRUE(file.SetLength(90010));
    ASSERT_TRUE(file.Sync());
    ASSERT_TRUE(file.Close());
    // Both calls need an open file and report failure after Close.
    EXPECT_FALSE(file.SetLength(10));
    EXPECT_FALSE(file.Sync());

    std::vector<unsigned char> want(data.begin(), data.begin() + 90000);
    std::memcpy(want.data() + 5000, "ABCDEF", 6);
    want.resize(90010, 0);
    EXPECT_EQ(ReadAll(path), want);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // An equal inode number shows that the file was changed in place and not swapped for a new
    // one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Opening for update never creates a file.
    EXPECT_FALSE(file.Open(PathOf("absent.bin").c_str(), "r+b", false, false, false));
    EXPECT_FALSE(fs::exists(PathOf("absent.bin")));
}

// Calls with nothing to do are told apart from failures: on an open file, a null pointer or a
// length of zero or less makes Write return true and leaves the position alone, while on a closed
// file Write returns false and Read gives 0.
TEST_F(EioTest, WriteArgumentsAndClosedFiles)
{
    std::string path = PathOf("args.bin");
    eioclass file;
    EXPECT_FALSE(file.Write("a", 1));  // not open
    EXPECT_EQ(file.Read(nullptr, 1), 0);
    EXPECT_TRUE(file.Close());  // closing a closed file reports the flag
    ASSERT_TRUE(file.Open(path.c_str(), "wt"));
    EXPECT_TRUE(file.Write(nullptr, 5));
    EXPECT_TRUE(file.Write("abc", 0));
    EXPECT_TRUE(file.Write("abc", -3));
    EXPECT_EQ(file.GetPosition(), 0);
    // No line-end translation in text mode.
    ASSERT_TRUE(file.Write("a\nb\r\n", 5));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadAll(path), (std::vector<unsigned char>{'a', '\n', 'b', '\r', '\n'}));
    // Reading from a file opened for writing gives nothing.
    ASSERT_TRUE(file.Open(path.c_str(), "wb"));
    char c;
    EXPECT_EQ(file.Read(&c, 1), 0);
    EXPECT_TRUE(file.Close());
}

TEST_F(EioTest, PrintfFormatsAndCutsLongOutput)
{
    std::string path = PathOf("printf.txt");
    eioclass file;
    ASSERT_TRUE(file.Open(path.c_str(), "wt"));
    ASSERT_TRUE(file.Printf("%d-%s|", 42, "x"));
    std::string longText(6000, 'z');
    // Text beyond kEioPrintfMax is dropped and the call still returns true, so a caller cannot
    // tell from the result that its output was cut. The limit holds for each call, which is why
    // the five bytes written before are not counted against it.
    ASSERT_TRUE(file.Printf("%s", longText.c_str()));
    ASSERT_TRUE(file.Close());
    std::vector<unsigned char> bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 5u + kEioPrintfMax);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "42-x|");
}

// Paths are taken as given: no decoding of escapes, no dropped characters.
TEST_F(EioTest, OpenTakesThePathAsGiven)
{
    std::string folder = PathOf("50%off?*");
    ASSERT_TRUE(fs::create_directory(folder));
    // Decoded, %2F would be a slash and the path would lead into a folder named a, which does not
    // exist.
    std::string path = folder + "/a%2Fb%3F.txt";
    eioclass file;
    ASSERT_TRUE(file.Open(path.c_str(), "wb"));
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(fs::exists(path));
    // One entry means that no second file appeared under a decoded or shortened name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    struct Case
    {
        std::string path;
        const char* mode;
    } refused[] = {
        {"", "wb"},
        {PathOf("x"), "ab"},
        {PathOf("x"), ""},
        {"/" + std::string(kEioPathSize - 1, 'n'), "wb"},  // 400 characters
        {PathOf("missing"), "rb"},
        {PathOf("no/such/folder"), "wb"},
    };
    // The last argument turns retrying off; with it on, a failing open can take three pauses of
    // 200 ms.
    for (const Case& c : refused)
        EXPECT_FALSE(file.Open(c.path.c_str(), c.mode, false, false, false)) << c.path << " " << c.mode;
    EXPECT_FALSE(file.IsOpen());
}

// A file that appears while Open retries is opened; without retry one attempt fails.
TEST_F(EioTest, OpenRetriesUntilTheFileAppears)
{
    std::string path = PathOf("late.txt");
    eioclass file;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.Open(path.c_str(), "rb", false, false, false));
    // 150 ms is less than one pause, so even a single retry would show.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);

    std::thread creator([&] {
        // With pauses of 200 ms the attempts come at about 0, 200, 400 and 600 ms. The file
        // appears at 300, so the third one should find it.
        std::this_thread::sleep_for(300ms);
        std::ofstream(path) << "late";
    });
    EXPECT_TRUE(file.Open(path.c_str(), "rb", false, false, true));
    creator.join();
    // Zeroed so that the four bytes read are followed by a terminator for the string comparison.
    char text[8] = {};
    EXPECT_EQ(file.Read(text, sizeof text), 4);
    EXPECT_STREQ(text, "late");

    // All four attempts fail: three pauses of 200 ms.
    start = std::chrono::steady_clock::now();
    // Left out, the last argument means that retrying is on.
    EXPECT_FALSE(file.Open(PathOf("never").c_str(), "rb"));
    // Slightly under the 600 ms of the three pauses, to allow for clock rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 590ms);
}

// Descriptors are not inherited by programs the process starts.
TEST_F(EioTest, DescriptorsCloseOnExec)
{
    std::string path = PathOf("cloexec.bin");
    eioclass file;
    ASSERT_TRUE(file.Open(path.c_str(), "wb"));
    bool found = false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // The descriptor of this very listing is among the entries and others may close meanwhile.
        // With an error_code a failed read gives an empty path, which does not match, instead of
        // throwing.
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != path)
            continue;
        int fd = std::atoi(entry.path().filename().c_str());
        found = true;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    // Without this the test would pass if no entry had matched and no flag had been looked at.
    EXPECT_TRUE(found);
    EXPECT_TRUE(file.Close());
}

// The digest covers the plain bytes written; a kind not asked for reads as zeros.
TEST_F(EioTest, DigestOfWrittenBytes)
{
    std::vector<unsigned char> data = Pattern(700000, 9);
    CRCclass reference;
    reference.SetKinds(CRCclass::KindMd5 | CRCclass::KindSha1);
    // The reference takes all bytes in one call, while the files get them as 300000 and 400000, so
    // the digest must not depend on how the data is split.
    reference.Add(data.data(), data.size());
    reference.Finish();
    unsigned char expectMd5[20], expectSha1[20];
    reference.GetDigest(CRCclass::KindMd5, expectMd5, 20);
    reference.GetDigest(CRCclass::KindSha1, expectSha1, 20);

    struct Case
    {
        int kinds;
        bool buffered;
    } cases[] = {{CRCclass::KindMd5, true}, {CRCclass::KindSha1, false}, {10, true}};
    for (const Case& c : cases) {
        eioclass file;
        unsigned char out[20];
        // Before SetDigest there is no digest object: the length is 0 and the pointer is null.
        EXPECT_EQ(file.GetDigest(CRCclass::KindMd5, out, 20), 0);
        EXPECT_EQ(file.GetCRCclass(), nullptr);
        std::string path = PathOf("digest.bin");
        ASSERT_TRUE(c.buffered ? file.OpenBuffered(path.c_str(), "wb") : file.Open(path.c_str(), "wb"));
        // Set before the first Write, so that the digest covers the file from its first byte.
        file.SetDigest(c.kinds);
        ASSERT_TRUE(file.Write(data.data(), 300000));
        ASSERT_TRUE(file.Write(data.data() + 300000, 400000));
        ASSERT_TRUE(file.Close());
        ASSERT_NE(file.GetCRCclass(), nullptr);
        for (int kind : {CRCclass::KindMd5, CRCclass::KindSha1}) {
            // The fill is neither zero nor left over from the previous kind, so zeros found below
            // were put there by GetDigest.
            memset(out, 0xEE, sizeof out);
            int length = file.GetDigest(kind, out, 20);
            if (c.kinds & kind) {
                ASSERT_EQ(length, kind == CRCclass::KindMd5 ? 16 : 20);
                EXPECT_EQ(memcmp(out, kind == CRCclass::KindMd5 ? expectMd5 : expectSha1, length), 0);
            } else {
                EXPECT_EQ(length, 0);
                // All 20 bytes given are cleared although the returned length is 0.
                EXPECT_EQ(std::vector<unsigned char>(out, out + 20), std::vector<unsigned char>(20, 0));
            }
        }
    }
}

// ---- Write failures ---------------------------------------------------------

// Runs body on a thread of its own over a small file system at folder: a
// private tmpfs when the process may mount one (the mount lives in that thread's
// own mount namespace and goes with it), else a file-size limit with SIGXFSZ
// ignored. Returns whether tmpfs was used.
template <class Body>
bool OnSmallDisk(const std::string& folder, int64_t bytes, Body body)
{
    fs::create_directory(folder);
    bool tmpfs = false;
    std::thread runner([&] {
        std::string options = "size=" + std::to_string(bytes);
        // The order matters: the thread first leaves the shared mount namespace, then marks all
        // mounts private so that nothing spreads back, and only then mounts. If a step is refused,
        // the && stops and the size limit is used.
        tmpfs = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("vantle-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        struct rlimit old = {};
        void (*oldHandler)(int) = SIG_DFL;
        if (!tmpfs) {
            getrlimit(RLIMIT_FSIZE, &old);
            struct rlimit limit = old;
            // Lowers the soft limit alone, so the old value can be restored without privileges.
            // The limit and the signal handler belong to the whole process, not to this thread.
            limit.rlim_cur = static_cast<rlim_t>(bytes);
            setrlimit(RLIMIT_FSIZE, &limit);
            // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error.
            oldHandler = signal(SIGXFSZ, SIG_IGN);
        }
        // Paths below folder lead to the tmpfs on this thread, so the body must do its own checks
        // and removals there. A failed ASSERT returns from the body only, and the limit is still
        // restored.
        body();
        if (!tmpfs) {
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, oldHandler);
        }
    });
    runner.join();
    return tmpfs;
}

// The 3 MiB fill twelve buffers for a disk of 1 MiB. Write just hands them over and succeeds; the
// failure happens later in the writer thread, so Close is where the caller learns of it and its
// result must be checked.
TEST_F(EioTest, FullDiskFailsCloseThoughEveryBufferedWriteSucceeded)
{
    std::string folder = PathOf("small");
    std::vector<unsigned char> data = Pattern(3 << 20, 4);
    bool tmpfs = OnSmallDisk(folder, 1 << 20, [&] {
        {
            eioclass file;
            ASSERT_TRUE(file.OpenBuffered((folder + "/big.bin").c_str(), "wb"));
            ASSERT_TRUE(file.Write(data.data(), static_cast<int64_t>(data.size())));
            EXPECT_FALSE(file.Close());
            EXPECT_TRUE(file.HasError());
            // Sticky until the object is built again.
            ASSERT_TRUE(file.Open((folder + "/other.bin").c_str(), "wb"));
            EXPECT_FALSE(file.Write("x", 1));
            EXPECT_FALSE(file.Close());
        }
        // Frees the space the first file took, so that the direct write of 512 KiB below has room.
        fs::remove(folder + "/big.bin");
        fs::remove(folder + "/other.bin");
        {
            // Direct writes report the failure at once, and every later write
            // fails without touching the file.
            eioclass file;
            std::string path = folder + "/direct.bin";
            ASSERT_TRUE(file.Open(path.c_str(), "wb"));
            ASSERT_TRUE(file.Write(data.data(), 512 << 10));
            // 512 KiB are in place, so 1 MiB more cannot fit. Part of it may still land, hence the
            // upper bound on the size instead of an exact value.
            EXPECT_FALSE(file.Write(data.data(), 1 << 20));
            EXPECT_LE(SizeOf(path), 1 << 20);
            // Emptying the file makes room again. The next write would now fit, so its failure
            // comes from the remembered error, and a size of 0 proves that it wrote nothing.
            fs::resize_file(path, 0);
            EXPECT_FALSE(file.Write("abc", 3));
            EXPECT_EQ(SizeOf(path), 0);
            EXPECT_FALSE(file.Close());
        }
    });
    std::printf("small disk: %s\n", tmpfs ? "tmpfs of 1 MiB" : "RLIMIT_FSIZE of 1 MiB");
}

// ---- Writer thread ----------------------------------------------------------

TEST_F(EioTest, WriterDrainsOnStopAndStartsAgain)
{
    // Five full buffers go to the queue and 3 bytes stay with the file until Close.
    std::vector<unsigned char> data = Pattern(5 * kEioBufferSize + 3, 5);
    // The stopping pass comes first, so the second also shows that buffered writing works again
    // afterwards. There the pool is freed between Write and Close, and Close must still write the
    // last 3 bytes.
    for (bool stopping : {true, false}) {
        g_Stopping = stopping;
        std::string path = PathOf(stopping ? "stopping.bin" : "after.bin");
        eioclass file;
        ASSERT_TRUE(file.OpenBuffered(path.c_str(), "wb"));
        ASSERT_TRUE(file.Write(data.data(), static_cast<int64_t>(data.size())));
        if (!stopping)
            FreeAllEioBuffer();  // drains the queue before the pool goes
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(ReadAll(path), data);
    }
    g_Stopping = false;
}

// Many files written at once by many threads each get their own bytes in order.
TEST_F(EioTest, ConcurrentBufferedFilesStaySeparate)
{
    std::vector<std::thread> threads;
    std::vector<std::vector<unsigned char>> data;
    // Filled before any thread starts, because push_back can move the vectors the threads read.
    // Lengths and seeds differ by file, so swapped contents would show.
    for (int t = 0; t < 6; ++t)
        data.push_back(Pattern(static_cast<size_t>(2 * kEioBufferSize + 1000 * t), 20 + t));
    // int and not bool: vector<bool> packs its elements into shared words, and threads setting
    // neighbouring ones would race.
    std::vector<int> ok(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            eioclass file;
            std::string path = PathOf(("c" + std::to_string(t)).c_str());
            bool good = file.OpenBuffered(path.c_str(), "wb");
            // Pieces of 10000 bytes do not divide the buffer size, and a failed write ends the
            // loop and leaves ok[t] at 0.
            for (size_t at = 0; good && at < data[t].size(); at += 10000)
                good =
                    file.Write(data[t].data() + at, static_cast<int64_t>(std::min<size_t>(10000, data[t].size() - at)));
            ok[t] = good && file.Close();
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 6; ++t) {
        EXPECT_TRUE(ok[t]);
        EXPECT_EQ(ReadAll(PathOf(("c" + std::to_string(t)).c_str())), data[t]) << t;
    }
}

}  // namespace
