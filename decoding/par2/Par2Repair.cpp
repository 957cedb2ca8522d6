// Verify's driver, the repair and the writing of repaired files.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/eioclass.h"
#include "decoding/par2/Par2Gf.h"
#include "decoding/par2/Par2Kernels.h"
#include "decoding/par2/Par2Set.h"

namespace par2 {
namespace {

// Bytes of one slice stripe a thread works on before the next input slice:
// the input's piece stays in the first-level cache while every accumulator
// takes it.
constexpr size_t kStripeChunk = 16384;
// Present slices read per round of the accumulation.
constexpr int kBatch = 16;

template <typename Fn>
void ParallelFor(int threads, Fn fn)
{
    if (threads <= 1) {
        fn(0);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads - 1));
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(fn, t);
    fn(0);
    for (std::thread& th : pool)
        th.join();
}

bool EndsWithPar2(const char* name)
{
    size_t n = std::strlen(name);
    return n >= 5 && strcasecmp(name + n - 5, ".par2") == 0;
}

// Inverts the k x k matrix a in place (Gauss-Jordan over GF(2^16)); false when singular.
bool Invert(std::vector<uint16_t>& a, size_t k)
{
    std::vector<uint16_t> inv(k * k, 0);
    for (size_t i = 0; i < k; ++i)
        inv[i * k + i] = 1;
    for (size_t c = 0; c < k; ++c) {
        size_t pivot = c;
        while (pivot < k && a[pivot * k + c] == 0)
            ++pivot;
        if (pivot == k)
            return false;
        if (pivot != c) {
            for (size_t j = 0; j < k; ++j) {
                std::swap(a[pivot * k + j], a[c * k + j]);
                std::swap(inv[pivot * k + j], inv[c * k + j]);
            }
        }
        uint16_t scale = GfInverse(a[c * k + c]);
        for (size_t j = 0; j < k; ++j) {
            a[c * k + j] = GfMultiply(a[c * k + j], scale);
            inv[c * k + j] = GfMultiply(inv[c * k + j], scale);
        }
        for (size_t r = 0; r < k; ++r) {
            uint16_t f = a[r * k + c];
            if (r == c || f == 0)
                continue;
            for (size_t j = 0; j < k; ++j) {
                a[r * k + j] ^= GfMultiply(f, a[c * k + j]);
                inv[r * k + j] ^= GfMultiply(f, inv[c * k + j]);
            }
        }
    }
    a.swap(inv);
    return true;
}

}  // namespace

Par2Result Session::Run(bool repair, Par2Summary* summary)
{
    if (!ChooseSet()) {
        LogEvent(g_EventLog.load(), kEventMessage, "PAR2: no usable recovery set in %s", m_folder.c_str());
        return m_ioError ? Par2Result::IoError : Par2Result::NotRepairable;
    }
    summary->files = static_cast<int>(m_files.size());
    summary->sourceBlocks = static_cast<int64_t>(m_found.size());
    summary->recoveryBlocks = static_cast<int64_t>(m_recovery.size());
    VerifyFiles();
    if (Cancelled())
        return Par2Result::Cancelled;
    bool allIntact = std::all_of(m_files.begin(), m_files.end(), [](const SetFile& f) { return f.intact; });
    if (allIntact)
        return Par2Result::Complete;

    // Slices still missing may lie in the folder's other regular files: those
    // sharing the first PAR2 file's base name first.
    if (CountMissing() > 0 || std::any_of(m_files.begin(), m_files.end(), [](const SetFile& f) { return !f.intact; })) {
        std::string base;
        if (!m_parFiles.empty()) {
            std::string first = m_parFiles.front().substr(m_parFiles.front().find_last_of('/') + 1);
            base = first.substr(0, first.find('.'));
        }
        std::vector<std::pair<int, std::string>> others;
        if (DIR* dir = opendir(m_folder.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string stored = m_folder + "/" + e->d_name;
                struct stat st;
                if (e->d_name[0] == '.' || lstat(stored.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                std::string plain = stored;
                if (m_cipher) {
                    std::vector<char> out(stored.size() + 1);
                    DecryptPathName(stored.c_str(), out.data());
                    plain = out.data();
                }
                std::string name = plain.substr(plain.find_last_of('/') + 1);
                if (EndsWithPar2(name.c_str()))
                    continue;
                bool known = std::find(m_parFiles.begin(), m_parFiles.end(), plain) != m_parFiles.end();
                for (const SetFile& f : m_files)
                    known = known || f.target == plain;
                if (!known)
                    others.emplace_back(!base.empty() && name.compare(0, base.size(), base) == 0 ? 0 : 1, plain);
            }
            closedir(dir);
        }
        std::sort(others.begin(), others.end());
        for (const auto& other : others) {
            if (Cancelled())
                return Par2Result::Cancelled;
            bool wanted = CountMissing() > 0;
            for (const SetFile& f : m_files)
                wanted = wanted || (!f.intact && f.wholeSource < 0);
            if (!wanted)
                break;
            ScanOther(other.second);
        }
    }
    if (m_ioError)
        return Par2Result::IoError;

    std::vector<int64_t> missing;
    for (size_t g = 0; g < m_found.size(); ++g) {
        if (m_found[g].source < 0)
            missing.push_back(static_cast<int64_t>(g));
    }
    summary->missingBlocks = static_cast<int64_t>(missing.size());
    for (const SetFile& f : m_files)
        summary->damagedFiles += f.intact ? 0 : 1;
    int64_t needed = static_cast<int64_t>(missing.size()) - static_cast<int64_t>(m_recovery.size());
    bool unsafe =
        std::any_of(m_files.begin(), m_files.end(), [](const SetFile& f) { return !f.intact && f.target.empty(); });
    if (needed > 0 || unsafe) {
        summary->blocksNeeded = std::max<int64_t>(needed, 0);
        LogEvent(g_EventLog.load(), kEventMessage, "PAR2: %s cannot be repaired: %lld more recovery blocks needed",
                 m_folder.c_str(), static_cast<long long>(summary->blocksNeeded));
        return Par2Result::NotRepairable;
    }
    if (!repair)
        return Par2Result::Repaired;
    return Rebuild(missing);
}

// Rebuilds the missing slices. With the constants c of the missing slices and
// the exponents x of k chosen recovery slices, recovery slice i equals
// sum over missing m of c_m^x_i * D_m plus the present slices' terms; removing
// those terms (one pass over the present data) leaves the syndromes S, and the
// missing slices are the inverse of the k x k matrix applied to S.
Par2Result Session::Rebuild(const std::vector<int64_t>& missing)
{
    const size_t k = missing.size();
    const size_t w = static_cast<size_t>(m_sliceSize);
    std::vector<std::vector<uint8_t>> rebuilt;
    if (k == 0)
        return WriteOutputs(missing, rebuilt);

    std::vector<uint16_t> constants(k);
    for (size_t l = 0; l < k; ++l)
        constants[l] = InputConstant(static_cast<int>(missing[l]));
    // Recovery slices are taken in exponent order; one whose row depends on
    // those already taken is passed over (a singular choice).
    std::vector<const RecoveryPacket*> chosen;
    std::vector<std::vector<uint16_t>> echelon;
    std::vector<size_t> pivots;
    for (const RecoveryPacket* r : m_recovery) {
        if (chosen.size() == k)
            break;
        std::vector<uint16_t> row(k);
        for (size_t l = 0; l < k; ++l)
            row[l] = GfPower(constants[l], r->exponent);
        std::vector<uint16_t> reduced = row;
        for (size_t e = 0; e < echelon.size(); ++e) {
            uint16_t f = reduced[pivots[e]];
            if (f == 0)
                continue;
            uint16_t scale = GfDivide(f, echelon[e][pivots[e]]);
            for (size_t l = 0; l < k; ++l)
                reduced[l] ^= GfMultiply(scale, echelon[e][l]);
        }
        size_t pivot = 0;
        while (pivot < k && reduced[pivot] == 0)
            ++pivot;
        if (pivot == k)
            continue;
        echelon.push_back(std::move(reduced));
        pivots.push_back(pivot);
        chosen.push_back(r);
    }
    if (chosen.size() < k) {
        LogEvent(g_EventLog.load(), kEventMessage, "PAR2: %s cannot be repaired: %lld more recovery blocks needed",
                 m_folder.c_str(), static_cast<long long>(k - chosen.size()));
        return Par2Result::NotRepairable;
    }
    std::vector<uint16_t> matrix(k * k);
    for (size_t i = 0; i < k; ++i) {
        for (size_t l = 0; l < k; ++l)
            matrix[i * k + l] = GfPower(constants[l], chosen[i]->exponent);
    }
    if (!Invert(matrix, k))
        return Par2Result::NotRepairable;

    std::vector<std::vector<uint8_t>> syndromes(k);
    for (size_t i = 0; i < k; ++i) {
        const std::vector<uint8_t>& buffer = m_store.buffers[static_cast<size_t>(chosen[i]->buffer)];
        syndromes[i].assign(buffer.begin() + static_cast<std::ptrdiff_t>(chosen[i]->offset),
                            buffer.begin() + static_cast<std::ptrdiff_t>(chosen[i]->offset + w));
    }
    const MulAddKernel kernel = ChosenMulAdd();
    std::vector<int64_t> present;
    for (size_t g = 0; g < m_found.size(); ++g) {
        if (m_found[g].source >= 0)
            present.push_back(static_cast<int64_t>(g));
    }
    // The work is split by accumulator when there are enough of them, else by
    // stripes of the slice.
    const int byStripe = std::max(1, std::min<int>(m_threads, static_cast<int>((w + kStripeChunk - 1) / kStripeChunk)));
    const int byAccumulator = std::max(1, std::min<int>(m_threads, static_cast<int>(k)));
    const bool splitAccumulators = byAccumulator >= byStripe;
    const int threads = splitAccumulators ? byAccumulator : byStripe;
    // Two batches: the threads accumulate one while the next is read.
    std::vector<std::vector<uint8_t>> batch[2];
    std::vector<MulTables> tables[2];
    for (int slot = 0; slot < 2; ++slot) {
        batch[slot].assign(kBatch, std::vector<uint8_t>(w));
        tables[slot].resize(static_cast<size_t>(kBatch) * k);
    }
    auto readBatch = [&](size_t start, int slot) {
        size_t count = std::min<size_t>(kBatch, present.size() - start);
        for (size_t b = 0; b < count; ++b) {
            if (Cancelled())
                return Par2Result::Cancelled;
            if (!ReadSlice(present[start + b], batch[slot][b].data()))
                return Par2Result::IoError;
            uint16_t c = InputConstant(static_cast<int>(present[start + b]));
            for (size_t i = 0; i < k; ++i)
                BuildMulTables(GfPower(c, chosen[i]->exponent), &tables[slot][b * k + i]);
        }
        return Par2Result::Complete;
    };
    auto accumulate = [&](size_t count, int slot) {
        ParallelFor(threads, [&](int t) {
            size_t lo = 0;
            size_t hi = w;
            size_t firstAccumulator = 0;
            size_t accumulatorStep = 1;
            if (splitAccumulators) {
                firstAccumulator = static_cast<size_t>(t);
                accumulatorStep = static_cast<size_t>(threads);
            } else {
                size_t per = ((w + 63) / 64 + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads) * 64;
                lo = std::min(w, per * static_cast<size_t>(t));
                hi = std::min(w, lo + per);
            }
            for (size_t c = lo; c < hi; c += kStripeChunk) {
                size_t n = std::min(kStripeChunk, hi - c);
                for (size_t b = 0; b < count; ++b) {
                    for (size_t i = firstAccumulator; i < k; i += accumulatorStep)
                        kernel(syndromes[i].data() + c, batch[slot][b].data() + c, n, tables[slot][b * k + i]);
                }
            }
        });
    };
    if (!present.empty()) {
        Par2Result read = readBatch(0, 0);
        if (read != Par2Result::Complete)
            return read;
    }
    for (size_t start = 0; start < present.size(); start += kBatch) {
        int slot = static_cast<int>((start / kBatch) & 1);
        size_t count = std::min<size_t>(kBatch, present.size() - start);
        std::thread worker(accumulate, count, slot);
        Par2Result next = Par2Result::Complete;
        if (start + kBatch < present.size())
            next = readBatch(start + kBatch, slot ^ 1);
        worker.join();
        if (next != Par2Result::Complete)
            return next;
    }
    rebuilt.assign(k, std::vector<uint8_t>(w, 0));
    ParallelFor(std::min<int>(m_threads, static_cast<int>(k)), [&](int t) {
        int step = std::min<int>(m_threads, static_cast<int>(k));
        MulTables tb;
        for (size_t m = static_cast<size_t>(t); m < k; m += static_cast<size_t>(step)) {
            for (size_t i = 0; i < k; ++i) {
                uint16_t f = matrix[m * k + i];
                if (f == 0)
                    continue;
                BuildMulTables(f, &tb);
                kernel(rebuilt[m].data(), syndromes[i].data(), w, tb);
            }
        }
    });
    if (Cancelled())
        return Par2Result::Cancelled;
    return WriteOutputs(missing, rebuilt);
}

// Every damaged file is written whole under a temporary name, closed, and its
// MD5 checked; only when all are right are they renamed onto their targets.
// A file found whole under another name is hard-linked (copied when links
// fail), never moved.
Par2Result Session::WriteOutputs(const std::vector<int64_t>& missing, const std::vector<std::vector<uint8_t>>& rebuilt)
{
    struct Pending
    {
        std::string temp;
        std::string target;
    };
    std::vector<Pending> pending;
    auto discard = [&]() {
        for (const Pending& p : pending)
            unlink(StoredName(p.temp).c_str());
    };
    std::vector<uint8_t> slice(static_cast<size_t>(m_sliceSize));
    for (const SetFile& f : m_files) {
        if (f.intact)
            continue;
        std::string tempBase = f.target + ".vtmp";
        if (f.wholeSource >= 0) {
            std::string from = StoredName(m_sources[static_cast<size_t>(f.wholeSource)]);
            bool linked = false;
            for (int n = 0; n < 100 && !linked; ++n) {
                std::string temp = n == 0 ? tempBase : tempBase + "-" + std::to_string(n);
                if (link(from.c_str(), StoredName(temp).c_str()) == 0) {
                    pending.push_back({temp, f.target});
                    linked = true;
                } else if (errno != EEXIST) {
                    break;
                }
            }
            if (linked)
                continue;
        }
        eioclass out;
        char full[kEioPathSize];
        if (!out.CreateNewFile(tempBase.c_str(), full, nullptr, nullptr, m_cipher, m_cipher)) {
            discard();
            return Par2Result::IoError;
        }
        pending.push_back({full, f.target});
        out.SetDigest(8);
        bool ok = true;
        for (size_t s = 0; s < f.slices.size() && ok; ++s) {
            if (Cancelled()) {
                out.Close();
                discard();
                return Par2Result::Cancelled;
            }
            int64_t g = f.firstSlice + static_cast<int64_t>(s);
            uint64_t len = std::min(m_sliceSize, f.desc.length - s * m_sliceSize);
            auto it = std::lower_bound(missing.begin(), missing.end(), g);
            if (it != missing.end() && *it == g)
                ok = out.Write(rebuilt[static_cast<size_t>(it - missing.begin())].data(), static_cast<int64_t>(len));
            else
                ok = ReadSlice(g, slice.data()) && out.Write(slice.data(), static_cast<int64_t>(len));
        }
        ok = out.Close() && ok;
        unsigned char digest[20] = {};
        out.GetDigest(8, digest, sizeof digest);
        Md5Hash h;
        std::memcpy(h.bytes, digest, 16);
        if (!ok) {
            discard();
            return Par2Result::IoError;
        }
        if (h != f.desc.hash) {
            LogEvent(g_EventLog.load(), kEventMessage, "PAR2: the rebuilt %s does not match its checksum",
                     f.target.c_str());
            discard();
            return Par2Result::NotRepairable;
        }
    }
    // The targets are replaced one by one. A file being replaced is first
    // moved aside, so that when a later rename fails every earlier one is
    // undone and the folder is as it was.
    struct Replaced
    {
        std::string target;
        std::string aside;  // empty when the target did not exist
    };
    std::vector<Replaced> replaced;
    m_open.clear();
    auto undo = [&]() {
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
            if (it->aside.empty())
                unlink(StoredName(it->target).c_str());
            else
                rename(StoredName(it->aside).c_str(), StoredName(it->target).c_str());
        }
        discard();
    };
    for (const Pending& p : pending) {
        std::string target = StoredName(p.target);
        std::string aside;
        struct stat st;
        // A folder under the target's name is left alone: the rename below fails.
        if (lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            for (int n = 0; n < 100 && aside.empty(); ++n) {
                std::string name = p.target + ".vold" + (n == 0 ? std::string() : "-" + std::to_string(n));
                struct stat other;
                if (lstat(StoredName(name).c_str(), &other) != 0 && errno == ENOENT)
                    aside = name;
            }
            if (aside.empty() || rename(target.c_str(), StoredName(aside).c_str()) != 0) {
                undo();
                return Par2Result::IoError;
            }
        }
        if (rename(StoredName(p.temp).c_str(), target.c_str()) != 0) {
            if (!aside.empty())
                rename(StoredName(aside).c_str(), target.c_str());
            undo();
            return Par2Result::IoError;
        }
        replaced.push_back({p.target, aside});
    }
    for (const Replaced& r : replaced) {
        if (!r.aside.empty())
            unlink(StoredName(r.aside).c_str());
        m_written.push_back(r.target);
    }
    return Par2Result::Repaired;
}

}  // namespace par2
