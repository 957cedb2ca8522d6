#pragma once
// Shared pieces of the record-file tests: a temporary base folder with the
// program's event log installed, the hand-written byte fixtures, a small
// writer of old-layout files that knows the format tables and nothing of
// CFio, a fake frame and a settable clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/tests/TempFolderFixture.h"
#include "storage/CFio.h"

// Everything here lives in its own namespace: other test files of the same
// executable have helpers of the same names.
namespace fiotest {

using Bytes = std::vector<unsigned char>;

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the bytes a fixture file describes (see fixtures/fio/README.txt).
inline Bytes LoadHexFixture(const std::string& name)
{
    std::ifstream in(std::string(VANTLE_SOURCE_DIR) + "/storage/tests/fixtures/fio/" + name);
    EXPECT_TRUE(in.good()) << name;
    Bytes out;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        auto number = [&](const std::string& w) { return static_cast<size_t>(std::stoul(w, nullptr, 0)); };
        auto put = [&](size_t at, unsigned char b) {
            if (at >= out.size())
                out.resize(at + 1, 0);
            out[at] = b;
        };
        if (word == "size") {
            words >> word;
            out.resize(number(word), 0);
        } else if (word == "fill") {
            std::string a, n, b;
            words >> a >> n >> b;
            for (size_t i = 0; i < number(n); i++)
                put(number(a) + i, static_cast<unsigned char>(number(b)));
        } else if (word == "repeat") {
            std::string a, step, n;
            words >> a >> step >> n;
            std::vector<unsigned char> bytes;
            while (words >> word)
                bytes.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
            for (size_t k = 0; k < number(n); k++)
                for (size_t i = 0; i < bytes.size(); i++)
                    put(number(a) + k * number(step) + i, bytes[i]);
        } else if (word[0] == '@') {
            size_t at = number(word.substr(1));
            while (words >> word)
                put(at++, static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
        } else {
            ADD_FAILURE() << name << ": " << line;
        }
    }
    return out;
}

// Compares a file with its fixture and names the first differing byte.
inline void ExpectFileMatches(const std::string& path, const std::string& fixture)
{
    Bytes want = LoadHexFixture(fixture), got = ReadBytes(path);
    EXPECT_EQ(got.size(), want.size()) << fixture;
    size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; i++)
        if (got[i] != want[i]) {
            ADD_FAILURE() << fixture << ": byte " << i << " is " << int(got[i]) << ", expected " << int(want[i]);
            return;
        }
}

inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

inline void Put32(Bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; i++)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

inline uint32_t Get32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// A file header as the format table gives it.
inline Bytes MakeFileHeader(uint32_t flags, uint32_t blockSize, uint32_t nextAcc, uint32_t end, uint32_t first = 0,
                            uint32_t last = 0, uint32_t freeHead = 0, int32_t version = 1, uint32_t magic = 0xFFEEDDCC)
{
    Bytes b(512, 0);
    Put32(b, 0, magic);
    Put32(b, 4, static_cast<uint32_t>(version));
    Put32(b, 8, flags);
    Put32(b, 12, first);
    Put32(b, 16, last);
    Put32(b, 20, freeHead);
    Put32(b, 24, blockSize);
    Put32(b, 28, 4096);
    Put32(b, 32, nextAcc);
    Put32(b, 40, end);
    return b;
}

// Writes an old-layout file (flag 0x10 clear) straight from the format tables:
// records in a doubly linked list, continuation blocks in the main file, free
// blocks on the on-disk list. Byte-addressed or block-numbered.
class OldLayoutWriter
{
public:
    explicit OldLayoutWriter(bool blockNumbered) : m_blockNumbered(blockNumbered) {}

    struct Record
    {
        uint32_t acc;
        uint32_t flags;
        std::string seg0, seg1;
        int kind = 1;
        uint32_t owner = 0;  // kind 3: position of the head
        uint32_t position = 0;
    };

    // Adds a record; returns its position.
    uint32_t Add(uint32_t acc, const std::string& seg0, const std::string& seg1 = "", uint32_t flags = 0)
    {
        Record r{acc, flags, seg0, seg1};
        m_records.push_back(r);
        return PlaceRecord(m_records.back());
    }

    // Adds a part record of the head at headPosition, in front of its chain.
    uint32_t AddPart(uint32_t acc, const std::string& seg0, uint32_t headPosition)
    {
        Record r{acc, 0, seg0, ""};
        r.kind = 3;
        r.owner = headPosition;
        m_records.push_back(r);
        uint32_t pos = PlaceRecord(m_records.back());
        size_t partIndex = Index(pos), headIndex = Index(headPosition);
        m_firstBlocks.erase(partIndex);
        Put32(m_blocks[partIndex], 20, headPosition);
        Put32(m_blocks[partIndex], 24, Get32(m_blocks[headIndex], 16));
        Put32(m_blocks[headIndex], 16, pos);
        return pos;
    }

    // A free block at the end, put on the free list.
    void AddFreeBlock()
    {
        uint32_t pos = NextPosition();
        Bytes block(512, 0);
        Put16(block, 0, 0x1234);
        Put32(block, 12, m_freeHead);
        m_freeHead = pos;
        m_blocks.push_back(block);
    }

    void Write(const std::string& path, uint32_t flags = 0)
    {
        // Link the record list.
        std::vector<size_t> firsts;
        for (size_t i = 0; i < m_blocks.size(); i++)
            if (m_firstBlocks.count(i) != 0)
                firsts.push_back(i);
        for (size_t k = 0; k < firsts.size(); k++) {
            Bytes& b = m_blocks[firsts[k]];
            Put32(b, 20, k > 0 ? Position(firsts[k - 1]) : 0);
            Put32(b, 24, k + 1 < firsts.size() ? Position(firsts[k + 1]) : 0);
        }
        uint32_t first = firsts.empty() ? 0 : Position(firsts.front());
        uint32_t last = firsts.empty() ? 0 : Position(firsts.back());
        uint32_t end = NextPosition();
        Bytes out =
            MakeFileHeader(flags | (m_blockNumbered ? 0x08 : 0), 512, m_maxAcc + 1, end, first, last, m_freeHead);
        for (const Bytes& b : m_blocks)
            out.insert(out.end(), b.begin(), b.end());
        WriteBytes(path, out);
    }

private:
    uint32_t Position(size_t index) const
    {
        return m_blockNumbered ? static_cast<uint32_t>(index + 1) : static_cast<uint32_t>(512 * (index + 1));
    }
    uint32_t NextPosition() const { return Position(m_blocks.size()); }
    size_t Index(uint32_t position) const { return m_blockNumbered ? position - 1 : position / 512 - 1; }

    uint32_t PlaceRecord(Record& r)
    {
        std::string stream = r.seg0 + std::string(12, '\0') + r.seg1;
        size_t firstIndex = m_blocks.size();
        r.position = NextPosition();
        m_firstBlocks.insert(firstIndex);
        m_maxAcc = std::max(m_maxAcc, r.acc);
        Bytes block(512, 0);
        Put16(block, 0, 0x1234);
        Put16(block, 2, static_cast<uint16_t>(r.kind));
        Put32(block, 4, r.acc);
        Put32(block, 28, r.flags);
        Put32(block, 32, static_cast<uint32_t>(r.seg0.size()));
        Put32(block, 36, static_cast<uint32_t>(r.seg1.size()));
        Put32(block, 44, static_cast<uint32_t>(r.seg0.size() + 12));
        Put32(block, 48, static_cast<uint32_t>(r.seg1.size()));
        size_t n = std::min<size_t>(456, stream.size());
        memcpy(block.data() + 56, stream.data(), n);
        m_blocks.push_back(block);
        size_t prev = firstIndex;
        uint32_t seq = 1;
        for (size_t at = n; at < stream.size(); at += 492, seq++) {
            Bytes c(512, 0);
            Put16(c, 0, 0x1234);
            Put16(c, 2, 2);
            Put32(c, 4, r.acc);
            Put32(c, 8, seq);
            memcpy(c.data() + 20, stream.data() + at, std::min<size_t>(492, stream.size() - at));
            Put32(m_blocks[prev], 12, NextPosition());
            prev = m_blocks.size();
            m_blocks.push_back(c);
        }
        return r.position;
    }

    bool m_blockNumbered;
    std::vector<Record> m_records;
    std::vector<Bytes> m_blocks;  // block i is at position i + 1 (or byte 512 * (i + 1))
    std::set<size_t> m_firstBlocks;
    uint32_t m_freeHead = 0;
    uint32_t m_maxAcc = 0;
};

// A frame that does the granted work on a thread of its own and then releases
// the lock, as the window thread would after its command ran.
class FakeFrame : public FrameCommands
{
public:
    std::function<void(LockRequest&)> work;
    std::atomic<int> grants{0};
    std::vector<std::string> errors;
    std::mutex guard;
    std::vector<std::thread> threads;

    void PostLockGrant(std::unique_ptr<LockRequest> request) override
    {
        LockRequest* r = request.release();
        std::lock_guard<std::mutex> lock(guard);
        threads.emplace_back([this, r] {
            std::unique_ptr<LockRequest> owned(r);
            if (work)
                work(*owned);
            grants.fetch_add(1);
            owned->file->Unlock();
        });
    }
    void ShowErrorText(const char* text) override
    {
        std::lock_guard<std::mutex> lock(guard);
        errors.emplace_back(text);
    }
    void Join()
    {
        for (;;) {
            std::vector<std::thread> taken;
            {
                std::lock_guard<std::mutex> lock(guard);
                taken.swap(threads);
            }
            if (taken.empty())
                return;
            for (std::thread& t : taken)
                t.join();
        }
    }
    ~FakeFrame() override { Join(); }
};

// A settable clock for the flush timing.
inline std::atomic<double> g_fioTestNow{1000.0};
inline double FioTestClock() { return g_fioTestNow.load(); }

class FioFixture : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        std::filesystem::create_directories(Path("Projects/7"));
        m_log = new evlclass(200);
        m_oldLog = g_EventLog.exchange(m_log);
        m_oldLogging = IsEventLoggingEnabled();
        SetEventLoggingEnabled(true);
        g_fioTestNow.store(1000.0);
        SetFioClockSource(FioTestClock);
        SetFioWriteFailAfter(-1);
    }

    void TearDown() override
    {
        SetFioWriteFailAfter(-1);
        InstallFrameCommands(nullptr);
        SetFioClockSource(nullptr);
        SetEventLoggingEnabled(m_oldLogging);
        g_EventLog.store(m_oldLog);
        delete m_log;
        TempFolderFixture::TearDown();
    }

    std::string MainPath() { return Path("Projects/7/New.vtl"); }
    std::string Side(const char* name) { return Path(std::string("Projects/7/") + name); }

    // Every ring entry containing text.
    bool Logged(const std::string& text)
    {
        for (int i = 0; i < m_log->GetSize(); i++) {
            char line[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, line, sizeof line, &error);
            if (strstr(line, text.c_str()) != nullptr)
                return true;
        }
        return false;
    }

    static std::string Seg0(CFio& fio, int32_t address)
    {
        FioRecordOut out;
        out.wantSeg0 = true;
        if (!fio.ReadRec(address, &out))
            return "<unreadable>";
        std::string s(out.seg0, static_cast<size_t>(out.len0));
        out.Clear();
        return s;
    }

    static std::string Seg1(CFio& fio, int32_t address)
    {
        FioRecordOut out;
        out.wantSeg1 = true;
        if (!fio.ReadRec(address, &out))
            return "<unreadable>";
        std::string s(out.seg1, static_cast<size_t>(out.len1));
        out.Clear();
        return s;
    }

    // accession number -> segment 0 + "|" + segment 1 of every record read in file order.
    static std::vector<std::pair<uint32_t, std::string>> Walk(CFio& fio)
    {
        std::vector<std::pair<uint32_t, std::string>> all;
        FioRecordOut out;
        out.wantSeg0 = out.wantSeg1 = true;
        fio.Rewind();
        while (fio.ReadSequential(&out) != 0)
            all.emplace_back(out.accNum, std::string(out.seg0, static_cast<size_t>(out.len0)) + "|" +
                                             std::string(out.seg1, static_cast<size_t>(out.len1)));
        out.Clear();
        return all;
    }

    // Reads the header flags straight from the disk.
    uint32_t DiskFlags() { return Get32(ReadBytes(MainPath()), 8); }

    evlclass* m_log = nullptr;
    evlclass* m_oldLog = nullptr;
    bool m_oldLogging = false;
};

}  // namespace fiotest

// The byte helpers and the old-layout writer are shared with the message-base
// tests; the fixture and the fake frame stay inside the namespace.
using fiotest::Bytes;
using fiotest::Get32;
using fiotest::LoadHexFixture;
using fiotest::MakeFileHeader;
using fiotest::OldLayoutWriter;
using fiotest::Put16;
using fiotest::Put32;
using fiotest::ReadBytes;
using fiotest::WriteBytes;
