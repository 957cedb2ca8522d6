// Bodies larger than the memory limit: chunks first, the rest in a spill file,
// read back byte for byte, and no file left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/MemCache.h"
#include "core/Paths.h"
#include "core/memalloc.h"
#include "storage/tests/MessageFixture.h"

namespace {

// Lines of 1 to 300 bytes of every value but LF, each ending in LF, cut to n bytes.
std::string LineText(size_t n, uint32_t seed)
{
    std::string text(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    size_t lineLeft = 0;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        if (lineLeft == 0) {
            lineLeft = 1 + (x >> 8) % 300;
        }
        if (--lineLeft == 0) {
            text[i] = '\n';
            continue;
        }
        char c = static_cast<char>(x >> 24);
        text[i] = c == '\n' ? 'x' : c;
    }
    return text;
}

std::vector<std::string> TempFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/Temp", ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

class MessageSpill : public MessageFixture
{
protected:
    // Appends text in uneven pieces, ends the write and checks every way of reading.
    void WriteAndCheck(const std::string& text, int64_t expectChunkBytes)
    {
        Message* m = MessageGet(3);
        size_t at = 0;
        size_t piece = 1;
        while (at < text.size()) {
            const size_t n = std::min(piece, text.size() - at);
            ASSERT_EQ(m->Append(text.data() + at, static_cast<int64_t>(n)), 0);
            at += n;
            piece = piece * 3 % 1000003 + 1;
        }
        ASSERT_EQ(m->GetSize(), static_cast<int64_t>(text.size()));
        EXPECT_EQ(m->GetChunkBytes(), expectChunkBytes);
        const bool spilled = expectChunkBytes < static_cast<int64_t>(text.size());
        ASSERT_EQ(m->HasSpillFile(), spilled);
        const std::string spillPath = m->GetTempPath();
        if (spilled) {
            EXPECT_EQ(spillPath.rfind(m_folder + "/Temp/", 0), 0u) << spillPath;
            struct stat st
            {};
            ASSERT_EQ(::stat(spillPath.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        m->EndWrite();

        // Read in uneven pieces up to the end, and nothing after it.
        std::string back;
        back.reserve(text.size());
        std::vector<char> buffer(1 << 20);
        int64_t want = 1;
        for (int64_t n; (n = m->Read(buffer.data(), want)) > 0;) {
            back.append(buffer.data(), static_cast<size_t>(n));
            want = want * 7 % (1 << 20) + 1;
        }
        EXPECT_EQ(m->Read(buffer.data(), 10), 0);
        EXPECT_EQ(m->GetChar(), -1);
        EXPECT_TRUE(back == text) << "Read differs";

        m->Rewind();
        EXPECT_TRUE(ReadAllLines(m, 1024) == text) << "ReadLine differs";

        char* whole = m->GetText(5);
        EXPECT_EQ(std::memcmp(whole, text.data(), text.size()), 0) << "GetText differs";
        EXPECT_EQ(whole[text.size()], 0);
        memfree(whole);

        MessageRelease(m);
        if (spilled) {
            EXPECT_FALSE(std::filesystem::exists(spillPath)) << "spill file left after release";
        }
        EXPECT_TRUE(TempFiles(m_folder).empty());
    }
};

TEST_F(MessageSpill, TwelveMegabytesUnderTheDefaultLimit)
{
    // A Message made before the limits are raised keeps the default one.
    ASSERT_TRUE(SetMessageCacheLimits());
    SetMessageChunkLimit(kDefaultMessageChunkLimit);
    WriteAndCheck(LineText(12000000, 1), kDefaultMessageChunkLimit);
}

// About 3 s: 150 MB written to the spill file and read back three times.
TEST_F(MessageSpill, HundredFiftyMegabytesUnderTheProgramLimits)
{
    ASSERT_TRUE(SetMessageCacheLimits());
    EXPECT_EQ(GetMessageCache().GetChunkSize(), 131072);
    WriteAndCheck(LineText(150000000, 2), kConfiguredMessageChunkLimit);
    EXPECT_EQ(GetMessageCache().GetBytesInUse(), 0);
}

TEST_F(MessageSpill, TinyCacheSpillsAlmostEverything)
{
    MemCache tiny;
    ASSERT_TRUE(tiny.AllocMemory(3 * (1000 + 4), 0, 0, 1000));
    SetMessageMemoryCache(&tiny);
    WriteAndCheck(LineText(777777, 3), 3000);
    WriteAndCheck(LineText(4097, 4), 3000);
    MessageFreeAll();
    EXPECT_EQ(tiny.GetFreeChunks(), 3);
}

TEST_F(MessageSpill, ExistingSpillNameIsLeftAlone)
{
    WriteText(Path("Temp/1.tmp"), "someone else's file");
    SetSpillFileCounter(0);
    MemCache tiny;
    ASSERT_TRUE(tiny.AllocMemory(1004, 0, 0, 1000));
    SetMessageMemoryCache(&tiny);
    Message* m = MessageGet(1);
    const std::string text = LineText(5000, 5);
    ASSERT_EQ(m->Append(text.data(), 5000), 0);
    EXPECT_EQ(std::string(m->GetTempPath()), Path("Temp/2.tmp"));
    m->EndWrite();
    EXPECT_TRUE(ReadAllLines(m) == text);
    MessageRelease(m);
    EXPECT_EQ(ReadText(Path("Temp/1.tmp")), "someone else's file");
    EXPECT_FALSE(std::filesystem::exists(Path("Temp/2.tmp")));
    MessageFreeAll();
}

// A spill file that cannot be made keeps only what fitted in memory, and says so.
TEST_F(MessageSpill, AppendCountsOnlyKeptBytes)
{
    UseDataFolder("x" + std::string(kMsgPathSize, 'y'));
    MemCache tiny;
    ASSERT_TRUE(tiny.AllocMemory(2 * 1004, 0, 0, 1000));
    SetMessageMemoryCache(&tiny);
    Message* m = MessageGet(1);
    const std::string text = LineText(3000, 6);
    EXPECT_EQ(m->Append(text.data(), 1500), 0);
    EXPECT_EQ(m->Append(text.data() + 1500, 1500), 1);
    EXPECT_EQ(m->GetSize(), 2000);
    EXPECT_FALSE(m->HasSpillFile());
    m->EndWrite();
    char* whole = m->GetText(0);
    EXPECT_TRUE(std::string(whole, 2000) == text.substr(0, 2000));
    memfree(whole);
    MessageRelease(m);
    MessageFreeAll();
}

// Secure erasing overwrites the spill file before it goes: a second name for the
// same file sees the overwritten bytes.
TEST_F(MessageSpill, SecureEraseOnReleaseAndDeletebody)
{
    MemCache tiny;
    ASSERT_TRUE(tiny.AllocMemory(1004, 0, 0, 1000));
    SetMessageMemoryCache(&tiny);
    const std::string text(20000, 'S');
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "release" : "Deletebody");
        Message* m = MessageGet(1);
        m->SetSecureErase(true);
        ASSERT_EQ(m->Append(text.data(), 20000), 0);
        m->EndWrite();
        const std::string spill = m->GetTempPath();
        const std::string twin = Path("twin" + std::to_string(way));
        ASSERT_EQ(::link(spill.c_str(), twin.c_str()), 0);
        if (way == 0) {
            MessageRelease(m);
        } else {
            m->Deletebody();
            EXPECT_EQ(m->GetSize(), 0);
            MessageRelease(m);
        }
        EXPECT_FALSE(std::filesystem::exists(spill));
        const std::string after = ReadText(twin);
        EXPECT_EQ(after.find("SSSSSSSSSSSSSSSS"), std::string::npos) << "not overwritten";
    }
    MessageFreeAll();
}

// The edge cases of the Message object and pool, one row each.
TEST_F(MessageSpill, PoolAndObjectEdgeCases)
{
    struct Row
    {
        const char* name;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"a partial last buffer is readable after EndWrite",
         [&] {
             MemCache tiny;
             ASSERT_TRUE(tiny.AllocMemory(1004, 0, 0, 1000));
             SetMessageMemoryCache(&tiny);
             Message* m = MessageGet(1);
             const std::string text = LineText(1000 + 4096 + 17, 9);
             ASSERT_EQ(m->Append(text.data(), static_cast<int64_t>(text.size())), 0);
             m->EndWrite();
             char* whole = m->GetText(0);
             EXPECT_TRUE(std::string(whole, text.size()) == text);
             memfree(whole);
             MessageRelease(m);
             MessageFreeAll();
             SetMessageMemoryCache(nullptr);
         }},
        {"with 3001 pooled a released Message is destroyed",
         [&] {
             MessageFreeAll();
             std::vector<Message*> taken;
             for (int i = 0; i < kMaxMessagesPooled + 2; ++i)
                 taken.push_back(MessageGet(1));
             const int alive = GetMessagePoolStatistics().alive;
             for (Message* m : taken)
                 MessageRelease(m);
             const MessagePoolStatistics s = GetMessagePoolStatistics();
             EXPECT_EQ(s.pooled, kMaxMessagesPooled + 1);
             EXPECT_EQ(s.alive, alive - 1);
             // The last one was destroyed: releasing it again must not touch its memory.
             MessageRelease(taken.back());
             EXPECT_EQ(GetMessagePoolStatistics().inUse, s.inUse);
             MessageFreeAll();
             EXPECT_EQ(GetMessagePoolStatistics().pooled, 0);
         }},
        {"a second release of the same Message is ignored",
         [&] {
             Message* m = MessageGet(1);
             const int inUse = GetMessagePoolStatistics().inUse;
             MessageRelease(m);
             MessageRelease(m);
             EXPECT_EQ(GetMessagePoolStatistics().inUse, inUse - 1);
             Message* again = MessageGet(7);
             EXPECT_EQ(again->GetGroupNumber(), 7);
             MessageRelease(again);
         }},
        {"a reused Message comes back reset",
         [&] {
             Message* m = MessageGet(1);
             m->SetSubject("old");
             m->SetFlags(0x200);
             m->AddAttachedFile("/a/b", 10);
             m->SetSubFolder("sub");
             m->AppendString("body\r\n");
             const uint32_t serial = m->GetSerialNumber();
             MessageRelease(m);
             Message* n = MessageGet(4);
             EXPECT_STREQ(n->Subject(), "");
             EXPECT_EQ(n->GetFlags(), 0u);
             EXPECT_EQ(n->CountAttachedFiles(), 0);
             EXPECT_EQ(n->GetSubFolder(), nullptr);
             EXPECT_EQ(n->GetSize(), 0);
             EXPECT_EQ(n->GetTag21(), -1);
             EXPECT_EQ(n->GetGroupNumber(), 4);
             EXPECT_NE(n->GetSerialNumber(), serial);
             MessageRelease(n);
         }},
        {"References of 1000 characters keep the tail from a whole id",
         [&] {
             std::string refs;
             for (int i = 0; refs.size() < 1000; ++i)
                 refs += "<id" + std::to_string(i) + "@host.example> ";
             refs.resize(1000);
             Message* m = MessageGet(1);
             m->SetReferences(refs.c_str());
             const std::string kept = m->References();
             EXPECT_LE(kept.size(), 799u);
             EXPECT_EQ(kept[0], '<');
             EXPECT_EQ(refs.substr(refs.size() - kept.size()), kept);
             EXPECT_GT(kept.size(), 780u);
             MessageRelease(m);
         }},
        {"GetAttachedFile past the end returns 1 and leaves the buffer",
         [&] {
             Message* m = MessageGet(1);
             m->AddAttachedFile("/x/one.bin", 5);
             m->AddAttachedFile("/x/two.bin", 6);
             char out[kMsgPathSize] = "untouched";
             EXPECT_EQ(m->GetAttachedFile(2, out), 1);
             EXPECT_STREQ(out, "untouched");
             EXPECT_EQ(m->GetAttachedFile(1, out), 0);
             EXPECT_STREQ(out, "/x/two.bin");
             EXPECT_EQ(m->GetFlags() & 0x2000u, 0x2000u);
             EXPECT_EQ(m->GetAttachedFileSize(), 11);
             MessageRelease(m);
         }},
        {"bounded text fields",
         [&] {
             Message* m = MessageGet(1);
             const std::string longText(2000, 'q');
             m->SetSubject(longText.c_str());
             m->SetFrom(longText.c_str());
             m->SetMessageId(longText.c_str());
             m->SetNewsgroupName(longText.c_str());
             m->SetTag45Text(longText.c_str());
             m->SetSearchText1(longText.c_str());
             EXPECT_EQ(std::strlen(m->Subject()), 599u);
             EXPECT_EQ(std::strlen(m->From()), 149u);
             EXPECT_EQ(std::strlen(m->MessageId()), 119u);
             EXPECT_EQ(std::strlen(m->NewsgroupName()), 99u);
             EXPECT_EQ(std::strlen(m->Tag45Text()), 399u);
             EXPECT_EQ(std::strlen(m->SearchText1()), 99u);
             m->SetSubject(nullptr);
             EXPECT_STREQ(m->Subject(), "");
             m->SetSubFolder("");
             EXPECT_EQ(m->GetSubFolder(), nullptr);
             m->SetBytesOrUnknown(5, 1);
             EXPECT_EQ(m->GetBytes(), -1);
             m->SetLinesOrUnknown(5, 0);
             EXPECT_EQ(m->GetLines(), 5);
             MessageRelease(m);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.check();
    }
}

TEST_F(MessageSpill, StoreWritesTheBodyUnderItsNumber)
{
    Message* m = MakeMessage("Subject: s\r\n\r\nline one\r\n" + std::string(5000, 'L') + "\r\n");
    m->SetRecord(42);
    m->Store();
    EXPECT_EQ(ReadText(Path("Messages/42.tmp")), "Subject: s\r\n\r\nline one\r\n" + std::string(5000, 'L') + "\r\n");
    MessageRelease(m);
}

}  // namespace
