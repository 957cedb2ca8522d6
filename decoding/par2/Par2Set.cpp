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

static uint64_t SliceLength(const SetFile& f, size_t s, uint64_t w)
{
    uint64_t start = static_cast<uint64_t>(s) * w;
    return std::min(w, f.desc.length - start);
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

// Checks the full-size window at offset against every missing full-size slice
// with its CRC; marks all that match. True when one matched.
bool Session::CheckWindow(int source, const uint8_t* data, uint64_t offset, uint64_t available)
{
    if (available < m_sliceSize)
        return false;
    uint32_t crc = Crc32Update(0, data + offset, static_cast<size_t>(m_sliceSize));
    auto first = std::lower_bound(m_byCrc.begin(), m_byCrc.end(), std::make_pair(crc, uint32_t{0}));
    bool wanted = false;
    for (auto it = first; it != m_byCrc.end() && it->first == crc; ++it)
        wanted = wanted || m_found[it->second].source < 0;
    if (!wanted)
        return false;
    return MarkWindow(source, offset, crc, Md5Of(data + offset, m_sliceSize));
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

// Checks the short last slices of the set's files at offset (zero-padded).
void Session::CheckTails(int source, const uint8_t* data, uint64_t offset, uint64_t available)
{
    for (const SetFile& f : m_files) {
        if (f.slices.empty())
            continue;
        size_t s = f.slices.size() - 1;
        uint64_t r = SliceLength(f, s, m_sliceSize);
        size_t g = static_cast<size_t>(f.firstSlice) + s;
        if (r == m_sliceSize || r > available || m_found[g].source >= 0)
            continue;
        uint32_t crc = Crc32ZeroExtend(Crc32Update(0, data + offset, static_cast<size_t>(r)), m_sliceSize - r);
        if (crc == f.slices[s].crc && Md5Of(data + offset, r, m_sliceSize) == f.slices[s].hash)
            m_found[g] = SliceLocation{source, offset};
    }
}

// Finds slices in one file's contents: at slice-aligned offsets (hashed
// beforehand when aligned is given), then (with sliding) at every byte
// offset, and short last slices at the end of the data and after every slice
// found.
void Session::ScanData(int source, const std::vector<uint8_t>& data, bool sliding, const AlignedHashes* aligned)
{
    const uint64_t length = data.size();
    const uint8_t* d = data.data();
    const uint64_t w = m_sliceSize;
    for (uint64_t p = 0, s = 0; p < length && !Cancelled(); p += w, ++s) {
        if (length - p >= w) {
            if (aligned)
                MarkWindow(source, p, aligned->crc[s], aligned->md5[s]);
            else
                CheckWindow(source, d, p, length - p);
        } else {
            CheckTails(source, d, p, length - p);
        }
    }
    for (const SetFile& f : m_files) {
        if (!f.slices.empty()) {
            uint64_t r = SliceLength(f, f.slices.size() - 1, w);
            if (r < w && r <= length)
                CheckTails(source, d, length - r, r);
        }
    }
    if (!sliding || length < w || CountMissing() == 0)
        return;
    // A filter of the CRCs still wanted, so that most offsets cost two lookups.
    std::vector<uint8_t> wanted(65536 / 8, 0);
    for (size_t g = 0; g < m_found.size(); ++g) {
        const SetFile& f = m_files[static_cast<size_t>(m_sliceFile[g])];
        size_t s = g - static_cast<size_t>(f.firstSlice);
        uint32_t key = f.slices[s].crc & 0xFFFF;
        wanted[key >> 3] = static_cast<uint8_t>(wanted[key >> 3] | (1 << (key & 7)));
    }
    RollingCrc rolling(w);
    uint64_t p = 0;
    uint32_t crc = Crc32Update(0, d, static_cast<size_t>(w));
    while (p + w <= length) {
        if ((p & 0xFFFFF) == 0 && Cancelled())
            return;
        uint32_t key = crc & 0xFFFF;
        if ((wanted[key >> 3] >> (key & 7)) & 1) {
            if (CheckWindow(source, d, p, length - p)) {
                p += w;
                CheckTails(source, d, p, length - p);
                if (p + w > length)
                    break;
                crc = Crc32Update(0, d + p, static_cast<size_t>(w));
                continue;
            }
        }
        if (p + w >= length)
            break;
        crc = rolling.Roll(crc, d[p], d[p + w]);
        ++p;
    }
}

// Reads every file of the set that is there, then hashes them on all
// threads at once: each file's MD5, and the CRC and MD5 of each full-size
// slice at its offset. Then, in the set's order, a file with the right length
// and MD5 is complete; the others are searched for their slices.
void Session::VerifyFiles()
{
    struct FileScan
    {
        bool present = false;
        std::vector<uint8_t> data;
        Md5Hash md5;
        AlignedHashes aligned;
    };
    std::vector<FileScan> scans(m_files.size());
    struct Task
    {
        size_t file;
        size_t from;
        size_t to;
        bool whole;
    };
    std::vector<Task> tasks;
    const uint64_t w = m_sliceSize;
    // The files are read on all threads too: from the page cache one thread
    // cannot copy as fast as the others hash.
    std::vector<char> readError(m_files.size(), 0);
    {
        std::atomic<size_t> nextFile{0};
        auto read = [&]() {
            for (size_t i = nextFile++; i < m_files.size() && !Cancelled(); i = nextFile++) {
                const SetFile& f = m_files[i];
                // Only a regular file counts; a link or folder under the name is missing.
                struct stat st;
                if (f.target.empty() || lstat(StoredName(f.target).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                bool failed = false;
                scans[i].present = ReadWhole(f.target, m_cipher, &scans[i].data, &failed);
                readError[i] = failed ? 1 : 0;
            }
        };
        int readers = std::max(1, std::min<int>(m_threads, static_cast<int>(m_files.size())));
        std::vector<std::thread> pool;
        for (int t = 1; t < readers; ++t)
            pool.emplace_back(read);
        read();
        for (std::thread& th : pool)
            th.join();
    }
    for (size_t i = 0; i < m_files.size(); ++i) {
        m_ioError = m_ioError || readError[i] != 0;
        FileScan& scan = scans[i];
        if (!scan.present)
            continue;
        size_t windows = static_cast<size_t>(scan.data.size() / w);
        scan.aligned.crc.resize(windows);
        scan.aligned.md5.resize(windows);
        tasks.push_back({i, 0, 0, true});
        for (size_t from = 0; from < windows; from += 32)
            tasks.push_back({i, from, std::min(windows, from + 32), false});
    }
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t t = next++; t < tasks.size() && !Cancelled(); t = next++) {
            const Task& task = tasks[t];
            FileScan& scan = scans[task.file];
            if (task.whole) {
                scan.md5 = Md5Of(scan.data.data(), scan.data.size());
                continue;
            }
            for (size_t s = task.from; s < task.to; ++s) {
                const uint8_t* at = scan.data.data() + s * w;
                scan.aligned.crc[s] = Crc32Update(0, at, static_cast<size_t>(w));
                scan.aligned.md5[s] = Md5Of(at, w);
            }
        }
    };
    int threads = std::max(1, std::min<int>(m_threads, static_cast<int>(tasks.size())));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& th : pool)
        th.join();
    for (size_t i = 0; i < m_files.size() && !Cancelled(); ++i) {
        SetFile& f = m_files[i];
        FileScan& scan = scans[i];
        if (!scan.present)
            continue;
        int source = AddSource(f.target);
        if (scan.data.size() == f.desc.length && scan.md5 == f.desc.hash) {
            // A file of the right length and MD5 is complete: its slices need no checks.
            f.intact = true;
            for (size_t s = 0; s < f.slices.size(); ++s)
                m_found[static_cast<size_t>(f.firstSlice) + s] = SliceLocation{source, s * m_sliceSize};
        } else {
            ScanData(source, scan.data, scan.data.size() != f.desc.length, &scan.aligned);
        }
        std::vector<uint8_t>().swap(scan.data);
    }
}

// A regular file of the folder that is not one of the set's: a whole set file
// under another name, or slices of one.
void Session::ScanOther(const std::string& path)
{
    int source = AddSource(path);
    std::vector<uint8_t> data;
    if (!ReadWhole(path, m_cipher, &data, &m_ioError))
        return;
    for (SetFile& f : m_files) {
        if (!f.intact && f.wholeSource < 0 && data.size() == f.desc.length &&
            Md5Of(data.data(), data.size()) == f.desc.hash) {
            f.wholeSource = source;
            for (size_t s = 0; s < f.slices.size(); ++s)
                m_found[static_cast<size_t>(f.firstSlice) + s] = SliceLocation{source, s * m_sliceSize};
        }
    }
    if (CountMissing() > 0)
        ScanData(source, data, true, nullptr);
}

int64_t Session::CountMissing() const
{
    int64_t n = 0;
    for (const SliceLocation& l : m_found)
        n += l.source < 0 ? 1 : 0;
    return n;
}

bool Session::ReadSlice(int64_t slice, uint8_t* out)
{
    const SliceLocation& l = m_found[static_cast<size_t>(slice)];
    const SetFile& f = m_files[static_cast<size_t>(m_sliceFile[static_cast<size_t>(slice)])];
    uint64_t len = SliceLength(f, static_cast<size_t>(slice - f.firstSlice), m_sliceSize);
    std::fill(out + len, out + m_sliceSize, 0);
    // Each source is opened once and stays open for the session.
    if (m_open.size() < m_sources.size())
        m_open.resize(m_sources.size());
    std::unique_ptr<eioclass>& in = m_open[static_cast<size_t>(l.source)];
    if (!in) {
        auto file = std::make_unique<eioclass>();
        if (!file->Open(m_sources[static_cast<size_t>(l.source)].c_str(), "rb", m_cipher, m_cipher, false))
            return false;
        in = std::move(file);
    }
    in->Seek(static_cast<int64_t>(l.offset), 0);
    uint64_t done = 0;
    while (done < len) {
        int64_t n = in->Read(out + done, static_cast<int64_t>(len - done));
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace par2
