#include "decoding/par2/Par2Set.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/Digest.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/eioclass.h"
#include "decoding/Crc32.h"
#include "decoding/par2/Par2Crc.h"
#include "decoding/par2/Par2Gf.h"
#include "decoding/par2/Par2Kernels.h"

namespace par2 {
namespace {

constexpr int64_t kReadChunk = 1 << 20;

Md5Hash Md5Of(const uint8_t* data, uint64_t n, uint64_t padTo = 0)
{
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, data, static_cast<size_t>(n));
    static const uint8_t kZero[4096] = {};
    for (uint64_t left = padTo > n ? padTo - n : 0; left > 0;) {
        uint64_t k = std::min<uint64_t>(left, sizeof kZero);
        MD5Update(&c, kZero, static_cast<size_t>(k));
        left -= k;
    }
    Md5Hash h;
    MD5Final(h.bytes, &c);
    return h;
}

// The last part of a name from the set (after the last '/' or '\\'), made safe.
bool SafeTargetName(const std::string& name, char* out)
{
    size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    return MakeSafeFileName(last.c_str(), out, kPathSize);
}

}  // namespace

Session::Session(std::string folder, bool cipher, std::atomic<bool>* cancel, int threads)
    : m_folder(std::move(folder)), m_cipher(cipher), m_cancel(cancel), m_threads(threads)
{
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    if (m_threads <= 0)
        m_threads = std::max(1u, std::thread::hardware_concurrency());
}

bool Session::Cancelled() const
{
    return m_cancel->load(std::memory_order_acquire) || g_Stopping.load(std::memory_order_acquire);
}

namespace {
std::atomic<SliceHook> g_sliceHook{nullptr};
}

void SetSliceHook(SliceHook hook) { g_sliceHook.store(hook, std::memory_order_release); }

bool Session::SliceCancelled(const char* pass) const
{
    if (SliceHook hook = g_sliceHook.load(std::memory_order_acquire))
        hook(pass);
    return Cancelled();
}

std::string Session::StoredName(const std::string& plain) const
{
    if (!m_cipher)
        return plain;
    std::string out(plain.size() + 1, '\0');
    EncryptPathName(plain.c_str(), out.data());
    out.resize(plain.size());
    return out;
}

// Reads a whole file through the file layer; false when it cannot be opened or read.
static bool ReadWhole(const std::string& path, bool cipher, std::vector<uint8_t>* out, bool* ioError)
{
    eioclass f;
    if (!f.Open(path.c_str(), "rb", cipher, cipher, false))
        return false;
    int64_t length = f.GetLength();
    if (length < 0)
        return false;
    out->resize(static_cast<size_t>(length));
    int64_t done = 0;
    while (done < length) {
        int64_t n = f.Read(out->data() + done, std::min<int64_t>(length - done, kReadChunk));
        if (n <= 0) {
            *ioError = true;
            return false;
        }
        done += n;
    }
    f.Close();
    return true;
}

bool Session::AddFile(const std::string& path)
{
    std::vector<uint8_t> contents;
    if (!ReadWhole(path, m_cipher, &contents, &m_ioError))
        return false;
    m_parFiles.push_back(path);
    ParsePackets(std::move(contents), &m_store);
    return true;
}

// The recovery set is the first valid main packet's; its files need a
// description and a checksum packet whose slice count fits the length.
bool Session::ChooseSet()
{
    if (m_store.mains.empty())
        return false;
    const MainPacket& main = m_store.mains.front();
    m_sliceSize = main.sliceSize;
    int64_t total = 0;
    for (const Md5Hash& id : main.fileIds) {
        SetFile file;
        bool haveDesc = false;
        for (const FileDescPacket& d : m_store.files) {
            if (d.setId == main.setId && d.fileId == id) {
                file.desc = d;
                haveDesc = true;
                break;
            }
        }
        if (!haveDesc)
            return false;
        uint64_t count = file.desc.length / m_sliceSize + (file.desc.length % m_sliceSize ? 1 : 0);
        if (count > static_cast<uint64_t>(kMaxInputSlices - total))
            return false;
        bool haveChecks = false;
        for (const ChecksumPacket& c : m_store.checksums) {
            if (c.setId == main.setId && c.fileId == id && c.slices.size() == count) {
                file.slices = c.slices;
                haveChecks = true;
                break;
            }
        }
        if (!haveChecks)
            return false;
        file.firstSlice = total;
        total += static_cast<int64_t>(count);
        char safe[kPathSize];
        if (SafeTargetName(file.desc.name, safe))
            file.target = m_folder + "/" + safe;
        if (file.target.size() >= static_cast<size_t>(kPathSize))
            file.target.clear();
        m_files.push_back(std::move(file));
    }
    m_found.assign(static_cast<size_t>(total), SliceLocation{});
    m_sliceFile.assign(static_cast<size_t>(total), 0);
    for (size_t f = 0; f < m_files.size(); ++f) {
        for (size_t s = 0; s < m_files[f].slices.size(); ++s)
            m_sliceFile[static_cast<size_t>(m_files[f].firstSlice) + s] = static_cast<int>(f);
    }
    // The full-size slices by CRC, for the window checks.
    m_byCrc.clear();
    for (size_t g = 0; g < m_found.size(); ++g) {
        const SetFile& f = m_files[static_cast<size_t>(m_sliceFile[g])];
        size_t s = g - static_cast<size_t>(f.firstSlice);
        if (SliceLength(f, s, m_sliceSize) == m_sliceSize)
            m_byCrc.emplace_back(f.slices[s].crc, static_cast<uint32_t>(g));
    }
    std::sort(m_byCrc.begin(), m_byCrc.end());
    // One recovery slice per exponent, with data exactly one slice long.
    std::map<uint32_t, const RecoveryPacket*> byExponent;
    for (const RecoveryPacket& r : m_store.recovery) {
        if (r.setId == main.setId && r.length == m_sliceSize && !byExponent.count(r.exponent))
            byExponent[r.exponent] = &r;
    }
    for (const auto& [exponent, packet] : byExponent)
        m_recovery.push_back(packet);
    return true;
}

int Session::AddSource(const std::string& path)
{
    m_sources.push_back(path);
    return static_cast<int>(m_sources.size()) - 1;
}

uint64_t Session::ChunkBytes() const
{
    constexpr uint64_t kChunkTarget = uint64_t{2} << 20;
    return std::max<uint64_t>(1, kChunkTarget / m_sliceSize) * m_sliceSize;
}

int Session::ChunkBuffers() const
{
    constexpr uint64_t kInFlight = uint64_t{48} << 20;
    uint64_t fit = kInFlight / ChunkBytes();
    return static_cast<int>(std::clamp<uint64_t>(fit, 2, static_cast<uint64_t>(2 * m_threads + 2)));
}

// Checks the full-size window at offset (its bytes at at) against every
// missing full-size slice with its CRC; marks all that match. True when one
// matched.
bool Session::CheckWindow(int source, const uint8_t* at, uint64_t offset)
{
    uint32_t crc = Crc32Update(0, at, static_cast<size_t>(m_sliceSize));
    auto first = std::lower_bound(m_byCrc.begin(), m_byCrc.end(), std::make_pair(crc, uint32_t{0}));
    bool wanted = false;
    for (auto it = first; it != m_byCrc.end() && it->first == crc; ++it)
        wanted = wanted || m_found[it->second].source < 0;
    if (!wanted)
        return false;
    return MarkWindow(source, offset, crc, Md5Of(at, m_sliceSize));
}

// Marks every missing full-size slice with this CRC and MD5 as found at offset.
bool Session::MarkWindow(int source, uint64_t offset, uint32_t crc, const Md5Hash& md5)
{
    bool matched = false;
    auto first = std::lower_bound(m_byCrc.begin(), m_byCrc.end(), std::make_pair(crc, uint32_t{0}));
    for (auto it = first; it != m_byCrc.end() && it->first == crc; ++it) {
        size_t g = it->second;
        const SetFile& f = m_files[static_cast<size_t>(m_sliceFile[g])];
        size_t s = g - static_cast<size_t>(f.firstSlice);
        if (m_found[g].source < 0 && md5 == f.slices[s].hash) {
            m_found[g] = SliceLocation{source, offset};
            matched = true;
        }
    }
    return matched;
}

// Checks the short last slices of the set's files at offset (zero-padded),
// available bytes being there from at.
void Session::CheckTails(int source, const uint8_t* at, uint64_t offset, uint64_t available)
{
    for (const SetFile& f : m_files) {
        if (f.slices.empty())
            continue;
        size_t s = f.slices.size() - 1;
        uint64_t r = SliceLength(f, s, m_sliceSize);
        size_t g = static_cast<size_t>(f.firstSlice) + s;
        if (r == m_sliceSize || r > available || m_found[g].source >= 0)
            continue;
        uint32_t crc = Crc32ZeroExtend(Crc32Update(0, at, static_cast<size_t>(r)), m_sliceSize - r);
        if (crc == f.slices[s].crc && Md5Of(at, r, m_sliceSize) == f.slices[s].hash)
            m_found[g] = SliceLocation{source, offset};
    }
}

// The short last slices of the set's files: after the last full-size window
// at a slice-aligned offset, and at the very end of the source.
void Session::ScanEnd(int source, ChunkReader& in)
{
    const uint64_t length = in.Length();
    const uint64_t w = m_sliceSize;
    const uint64_t held = std::min(length, w);
    if (held == 0)
        return;
    const uint64_t base = length - held;
    const uint8_t* end = in.Window(base, held);
    if (!end) {
        m_ioError = true;
        return;
    }
    uint64_t partial = length / w * w;
    if (partial < length)
        CheckTails(source, end + (partial - base), partial, length - partial);
    for (const SetFile& f : m_files) {
        if (!f.slices.empty()) {
            uint64_t r = SliceLength(f, f.slices.size() - 1, w);
            if (r < w && r <= length)
                CheckTails(source, end + (length - r - base), length - r, r);
        }
    }
}

// Finds slices at every byte offset of a source (shifted or renamed data):
// a CRC window slides one byte at a time, and a window whose CRC is wanted
// is checked by its MD5. After a slice is found the search goes on after it,
// trying the short last slices there first.
void Session::ScanSliding(int source)
{
    const uint64_t w = m_sliceSize;
    ChunkReader in(m_sources[static_cast<size_t>(source)], m_cipher, 2 * w + ChunkBytes());
    const uint64_t length = in.Length();
    if (!in.IsOpen() || length < w)
        return;
    // A filter of the CRCs still wanted, so that most offsets cost two lookups.
    std::vector<uint8_t> wanted(65536 / 8, 0);
    for (size_t g = 0; g < m_found.size(); ++g) {
        const SetFile& f = m_files[static_cast<size_t>(m_sliceFile[g])];
        size_t s = g - static_cast<size_t>(f.firstSlice);
        uint32_t key = f.slices[s].crc & 0xFFFF;
        wanted[key >> 3] = static_cast<uint8_t>(wanted[key >> 3] | (1 << (key & 7)));
    }
    // Cancel is asked at least once per slice's worth of offsets.
    const uint64_t checkEvery = std::min<uint64_t>(w, uint64_t{1} << 20);
    uint64_t sinceCheck = 0;
    RollingCrc rolling(w);
    uint64_t p = 0;
    const uint8_t* d = in.Window(0, w);
    if (!d) {
        m_ioError = true;
        return;
    }
    uint32_t crc = Crc32Update(0, d, static_cast<size_t>(w));
    while (p + w <= length) {
        if (++sinceCheck >= checkEvery) {
            sinceCheck = 0;
            if (SliceCancelled("slide"))
                return;
        }
        uint32_t key = crc & 0xFFFF;
        if ((wanted[key >> 3] >> (key & 7)) & 1) {
            // The window and the slice after it, for the short last slices.
            const uint8_t* at = in.Window(p, std::min(length - p, 2 * w));
            if (!at) {
                m_ioError = true;
                return;
            }
            if (CheckWindow(source, at, p)) {
                p += w;
                CheckTails(source, at + w, p, std::min(length - p, w));
                if (p + w > length)
                    break;
                crc = Crc32Update(0, at + w, static_cast<size_t>(w));
                sinceCheck += w;
                continue;
            }
        }
        if (p + w >= length)
            break;
        const uint8_t* at = in.Window(p, w + 1);
        if (!at) {
            m_ioError = true;
            return;
        }
        crc = rolling.Roll(crc, at[0], at[w]);
        ++p;
    }
}

// A file of the set that is there but not whole: its slices at their
// offsets (hashed while verifying), the short last slices, and with sliding
// (its length is wrong) every byte offset.
void Session::ScanSetFile(int source, uint64_t length, const AlignedHashes& aligned, bool sliding)
{
    for (size_t s = 0; s < aligned.crc.size(); ++s)
        MarkWindow(source, s * m_sliceSize, aligned.crc[s], aligned.md5[s]);
    {
        ChunkReader in(m_sources[static_cast<size_t>(source)], m_cipher, m_sliceSize);
        if (!in.IsOpen() || in.Length() != length) {
            m_ioError = true;
            return;
        }
        ScanEnd(source, in);
    }
    if (sliding && length >= m_sliceSize && CountMissing() > 0 && !Cancelled())
        ScanSliding(source);
}

// Streams every file of the set that is there through all threads: the CRC
// and MD5 of each full-size slice at its offset in any order, and the file's
// MD5 in order beside them. The file's MD5 is given up as soon as a slice
// at its offset fails its checks: the file cannot be whole. Then, in the
// set's order, a file with the right length and MD5 is complete; the others
// are searched for their slices.
void Session::VerifyFiles()
{
    struct FileScan
    {
        bool present = false;
        uint64_t length = 0;
        bool lengthRight = false;
        std::atomic<bool> damaged{false};
        std::atomic<bool> failed{false};
        MD5Context md5;
        uint64_t hashed = 0;
        AlignedHashes aligned;
    };
    const uint64_t w = m_sliceSize;
    const uint64_t chunk = ChunkBytes();
    std::vector<FileScan> scans(m_files.size());
    std::vector<size_t> streamFile;
    std::vector<uint64_t> chunkCounts;
    for (size_t i = 0; i < m_files.size(); ++i) {
        const SetFile& f = m_files[i];
        FileScan& scan = scans[i];
        // Only a regular file counts; a link or folder under the name is missing.
        struct stat st;
        if (f.target.empty() || lstat(StoredName(f.target).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        scan.present = true;
        scan.length = static_cast<uint64_t>(st.st_size);
        scan.lengthRight = scan.length == f.desc.length;
        MD5Init(&scan.md5);
        size_t windows = static_cast<size_t>(scan.length / w);
        scan.aligned.crc.resize(windows);
        scan.aligned.md5.resize(windows);
        streamFile.push_back(i);
        chunkCounts.push_back((scan.length + chunk - 1) / chunk);
    }
    std::vector<SourceFiles> open(static_cast<size_t>(m_threads));
    for (SourceFiles& files : open)
        files.resize(m_files.size());
    auto produce = [&](int thread, const ChunkTask& task, uint8_t* buffer) {
        const size_t i = streamFile[task.stream];
        FileScan& scan = scans[i];
        const SetFile& f = m_files[i];
        if (scan.failed.load(std::memory_order_relaxed) || Cancelled())
            return;
        std::unique_ptr<eioclass>& in = open[static_cast<size_t>(thread)][i];
        if (!in) {
            in = std::make_unique<eioclass>();
            if (!in->Open(f.target.c_str(), "rb", m_cipher, m_cipher, false)) {
                scan.failed = true;
                return;
            }
        }
        const uint64_t offset = task.index * chunk;
        const uint64_t n = std::min(chunk, scan.length - offset);
        if (!ReadAt(*in, offset, buffer, n)) {
            scan.failed = true;
            return;
        }
        for (uint64_t p = 0; p + w <= n; p += w) {
            if (SliceCancelled("hash"))
                return;
            size_t s = static_cast<size_t>((offset + p) / w);
            uint32_t crc = Crc32Update(0, buffer + p, static_cast<size_t>(w));
            Md5Hash md5 = Md5Of(buffer + p, w);
            scan.aligned.crc[s] = crc;
            scan.aligned.md5[s] = md5;
            if (scan.lengthRight && (crc != f.slices[s].crc || md5 != f.slices[s].hash))
                scan.damaged.store(true, std::memory_order_relaxed);
        }
    };
    auto consume = [&](int, const ChunkTask& task, uint8_t* buffer) {
        FileScan& scan = scans[streamFile[task.stream]];
        const uint64_t offset = task.index * chunk;
        const uint64_t n = std::min(chunk, scan.length - offset);
        for (uint64_t p = 0; p < n; p += w) {
            if (!scan.lengthRight || scan.damaged.load(std::memory_order_relaxed) ||
                scan.failed.load(std::memory_order_relaxed) || SliceCancelled("md5"))
                return;
            uint64_t piece = std::min(w, n - p);
            MD5Update(&scan.md5, buffer + p, static_cast<size_t>(piece));
            scan.hashed += piece;
        }
    };
    RunOrdered(m_threads, InterleavedTasks(chunkCounts), streamFile.size(), static_cast<size_t>(chunk), ChunkBuffers(),
               1, produce, consume, [this]() { return Cancelled(); });
    open.clear();
    for (size_t i = 0; i < m_files.size() && !Cancelled(); ++i) {
        SetFile& f = m_files[i];
        FileScan& scan = scans[i];
        if (!scan.present)
            continue;
        if (scan.failed) {
            m_ioError = true;
            continue;
        }
        int source = AddSource(f.target);
        f.ownSource = source;
        bool whole = false;
        if (scan.lengthRight && !scan.damaged && scan.hashed == scan.length) {
            Md5Hash h;
            MD5Final(h.bytes, &scan.md5);
            whole = h == f.desc.hash;
        }
        if (whole) {
            // A file of the right length and MD5 is complete: its slices need no checks.
            f.intact = true;
            for (size_t s = 0; s < f.slices.size(); ++s)
                m_found[static_cast<size_t>(f.firstSlice) + s] = SliceLocation{source, s * m_sliceSize};
        } else {
            ScanSetFile(source, scan.length, scan.aligned, !scan.lengthRight);
        }
        std::vector<uint32_t>().swap(scan.aligned.crc);
        std::vector<Md5Hash>().swap(scan.aligned.md5);
    }
}

// A regular file of the folder that is not one of the set's: a whole set file
// under another name, or slices of one. One pass hashes it whole (when a
// damaged set file has its length) and checks its slice-aligned windows; a
// second slides over every byte offset when slices are still missing.
void Session::ScanOther(const std::string& path)
{
    int source = AddSource(path);
    const uint64_t w = m_sliceSize;
    ChunkReader in(path, m_cipher, std::max(w, ChunkBytes()));
    if (!in.IsOpen())
        return;
    const uint64_t length = in.Length();
    bool candidate = false;
    for (const SetFile& f : m_files)
        candidate = candidate || (!f.intact && f.wholeSource < 0 && length == f.desc.length);
    MD5Context md5;
    MD5Init(&md5);
    for (uint64_t p = 0; p < length; p += w) {
        if (SliceCancelled("other"))
            return;
        uint64_t n = std::min(w, length - p);
        const uint8_t* at = in.Window(p, n);
        if (!at) {
            m_ioError = true;
            return;
        }
        if (candidate)
            MD5Update(&md5, at, static_cast<size_t>(n));
        if (n == w)
            CheckWindow(source, at, p);
        else
            CheckTails(source, at, p, n);
    }
    ScanEnd(source, in);
    if (candidate) {
        Md5Hash h;
        MD5Final(h.bytes, &md5);
        for (SetFile& f : m_files) {
            if (!f.intact && f.wholeSource < 0 && length == f.desc.length && h == f.desc.hash) {
                f.wholeSource = source;
                for (size_t s = 0; s < f.slices.size(); ++s)
                    m_found[static_cast<size_t>(f.firstSlice) + s] = SliceLocation{source, s * m_sliceSize};
            }
        }
    }
    if (CountMissing() > 0 && length >= w && !Cancelled())
        ScanSliding(source);
}

int64_t Session::CountMissing() const
{
    int64_t n = 0;
    for (const SliceLocation& l : m_found)
        n += l.source < 0 ? 1 : 0;
    return n;
}

bool Session::ReadSlice(SourceFiles& open, int64_t slice, uint64_t from, uint64_t n, uint8_t* out)
{
    const SliceLocation& l = m_found[static_cast<size_t>(slice)];
    const SetFile& f = m_files[static_cast<size_t>(m_sliceFile[static_cast<size_t>(slice)])];
    uint64_t len = SliceLength(f, static_cast<size_t>(slice - f.firstSlice), m_sliceSize);
    uint64_t data = from < len ? std::min(n, len - from) : 0;
    std::fill(out + data, out + n, 0);
    if (data == 0)
        return true;
    // Each source is opened once per reader and stays open.
    if (open.size() < m_sources.size())
        open.resize(m_sources.size());
    std::unique_ptr<eioclass>& in = open[static_cast<size_t>(l.source)];
    if (!in) {
        auto file = std::make_unique<eioclass>();
        if (!file->Open(m_sources[static_cast<size_t>(l.source)].c_str(), "rb", m_cipher, m_cipher, false))
            return false;
        in = std::move(file);
    }
    return ReadAt(*in, l.offset + from, out, data);
}

}  // namespace par2
