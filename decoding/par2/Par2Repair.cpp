// Verify's driver, the repair and the writing of repaired files.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/Digest.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/RunOnThreads.h"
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
// Bytes of its accumulators a thread works on at once (they stay in the
// second-level cache).
constexpr size_t kAccumulatorBytes = 65536;
// Smallest byte range of the slices one thread accumulates on its own.
constexpr size_t kMinStripe = 8192;

template <typename Fn>
void ParallelFor(int threads, Fn fn)
{
    if (threads <= 1) {
        fn(0);
        return;
    }
    RunOnThreads("Par2Repair", static_cast<size_t>(threads), [&fn](size_t t) { fn(static_cast<int>(t)); });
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
    // A pass stopped part way has found less than there is.
    if (Cancelled())
        return Par2Result::Cancelled;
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
    const MulAddManyKernel many = ChosenMulAddMany();
    std::vector<int64_t> present;
    for (size_t g = 0; g < m_found.size(); ++g) {
        if (m_found[g].source >= 0)
            present.push_back(static_cast<int64_t>(g));
    }
    // The present slices' terms are taken out in one pass. Each thread owns a
    // cell: a byte range of the slices and a share of the accumulators. It
    // reads its range of every present slice itself, so no thread ever waits
    // for another. Ranges are split first; accumulators are shared out when
    // the slices are too small to split further.
    const int stripes = std::max(1, std::min<int>(m_threads, static_cast<int>(w / kMinStripe)));
    const int groups = std::max(1, std::min<int>(m_threads / stripes, static_cast<int>(k)));
    const size_t per = ((w + 63) / 64 + static_cast<size_t>(stripes) - 1) / static_cast<size_t>(stripes) * 64;
    std::atomic<int> failure{0};
    ParallelFor(stripes * groups, [&](int cell) {
        const size_t lo = std::min(w, per * static_cast<size_t>(cell % stripes));
        const size_t hi = std::min(w, lo + per);
        const size_t group = static_cast<size_t>(cell / stripes);
        if (lo >= hi)
            return;
        std::vector<size_t> mine;
        for (size_t i = group; i < k; i += static_cast<size_t>(groups))
            mine.push_back(i);
        SourceFiles files;
        std::vector<uint8_t> pieces(static_cast<size_t>(kBatch) * (hi - lo));
        std::vector<MulTables> tables(static_cast<size_t>(kBatch) * mine.size());
        std::vector<uint8_t*> targets(mine.size());
        // The scalar kernel builds its byte tables at each call: it takes longer steps.
        const size_t step =
            many == MulAddManyScalar
                ? kStripeChunk
                : std::clamp<size_t>(kAccumulatorBytes / std::max<size_t>(1, mine.size()) / 64 * 64, 256, kStripeChunk);
        for (size_t start = 0; start < present.size(); start += kBatch) {
            const size_t count = std::min<size_t>(kBatch, present.size() - start);
            for (size_t b = 0; b < count; ++b) {
                if (SliceCancelled("accumulate") || failure.load(std::memory_order_relaxed) != 0)
                    return;
                if (!ReadSlice(files, present[start + b], lo, hi - lo, pieces.data() + b * (hi - lo))) {
                    failure = 1;
                    return;
                }
                uint16_t c = InputConstant(static_cast<int>(present[start + b]));
                for (size_t j = 0; j < mine.size(); ++j)
                    BuildMulTables(GfPower(c, chosen[mine[j]]->exponent), &tables[b * mine.size() + j]);
            }
            // The accumulators' pieces stay in the cache while every input
            // of the batch adds to them.
            for (size_t at = lo; at < hi; at += step) {
                const size_t n = std::min(step, hi - at);
                for (size_t j = 0; j < mine.size(); ++j)
                    targets[j] = syndromes[mine[j]].data() + at;
                for (size_t b = 0; b < count; ++b) {
                    const uint8_t* src = pieces.data() + b * (hi - lo) + (at - lo);
                    many(targets.data(), &tables[b * mine.size()], mine.size(), src, n);
                }
            }
        }
    });
    if (Cancelled())
        return Par2Result::Cancelled;
    if (failure != 0)
        return Par2Result::IoError;
    rebuilt.assign(k, std::vector<uint8_t>(w, 0));
    ParallelFor(std::min<int>(m_threads, static_cast<int>(k)), [&](int t) {
        int step = std::min<int>(m_threads, static_cast<int>(k));
        MulTables tb;
        for (size_t m = static_cast<size_t>(t); m < k && !Cancelled(); m += static_cast<size_t>(step)) {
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

// A damaged file that is there under its own name is mended where it lies
// (MendInPlace): only its bad slices are written. Every other damaged file is
// written whole under a temporary name, closed, and its MD5 checked; only when
// all are right, and the mended files are right too, are they renamed onto
// their targets. A file found whole under another name is hard-linked (copied
// when links fail), never moved. The files are written together: their chunks
// are put together on all threads, and each file's chunks are written in
// order, hashed on the way, so nothing is read back.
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
    struct Output
    {
        size_t file = 0;
        eioclass out;
        MD5Context md5;
        std::atomic<bool> failed{false};
    };
    std::vector<std::unique_ptr<Output>> outputs;
    auto closeAll = [&]() {
        bool ok = true;
        for (auto& o : outputs)
            ok = o->out.Close() && ok;
        return ok;
    };
    std::vector<Mend> mends;
    for (size_t i = 0; i < m_files.size(); ++i) {
        const SetFile& f = m_files[i];
        if (f.intact)
            continue;
        if (MendsInPlace(i)) {
            mends.emplace_back();
            mends.back().file = i;
            continue;
        }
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
        auto output = std::make_unique<Output>();
        output->file = i;
        char full[kEioPathSize];
        if (!output->out.CreateNewFile(tempBase.c_str(), full, nullptr, nullptr, m_cipher, m_cipher)) {
            closeAll();
            discard();
            return Par2Result::IoError;
        }
        pending.push_back({full, f.target});
        MD5Init(&output->md5);
        outputs.push_back(std::move(output));
    }
    std::vector<int> rebuiltIndex(m_found.size(), -1);
    for (size_t m = 0; m < missing.size(); ++m)
        rebuiltIndex[static_cast<size_t>(missing[m])] = static_cast<int>(m);
    const uint64_t w = m_sliceSize;
    const uint64_t chunk = ChunkBytes();
    std::vector<uint64_t> chunkCounts;
    for (const auto& o : outputs)
        chunkCounts.push_back((m_files[o->file].desc.length + chunk - 1) / chunk);
    std::vector<SourceFiles> open(static_cast<size_t>(m_threads));
    auto produce = [&](int thread, const ChunkTask& task, uint8_t* buffer) {
        Output& o = *outputs[task.stream];
        const SetFile& f = m_files[o.file];
        const uint64_t offset = task.index * chunk;
        const uint64_t n = std::min(chunk, f.desc.length - offset);
        for (uint64_t p = 0; p < n; p += w) {
            if (SliceCancelled("write") || o.failed.load(std::memory_order_relaxed))
                return;
            int64_t g = f.firstSlice + static_cast<int64_t>((offset + p) / w);
            int m = rebuiltIndex[static_cast<size_t>(g)];
            if (m >= 0)
                std::memcpy(buffer + p, rebuilt[static_cast<size_t>(m)].data(),
                            static_cast<size_t>(std::min(w, n - p)));
            else if (!ReadSlice(open[static_cast<size_t>(thread)], g, 0, w, buffer + p))
                o.failed = true;
        }
    };
    // Two lanes take each file's chunks in order side by side: one writes
    // them, the other hashes them.
    auto consume = [&](int lane, const ChunkTask& task, uint8_t* buffer) {
        Output& o = *outputs[task.stream];
        const SetFile& f = m_files[o.file];
        const uint64_t offset = task.index * chunk;
        const uint64_t n = std::min(chunk, f.desc.length - offset);
        for (uint64_t p = 0; p < n; p += w) {
            if (SliceCancelled("store") || o.failed.load(std::memory_order_relaxed))
                return;
            const uint64_t piece = std::min(w, n - p);
            if (lane == 1)
                MD5Update(&o.md5, buffer + p, static_cast<size_t>(piece));
            else if (!o.out.Write(buffer + p, static_cast<int64_t>(piece)))
                o.failed = true;
        }
    };
    RunOrdered(m_threads, InterleavedTasks(chunkCounts), outputs.size(), static_cast<size_t>(chunk), ChunkBuffers(), 2,
               produce, consume, [this]() { return Cancelled(); });
    open.clear();
    bool closed = closeAll();
    if (Cancelled()) {
        discard();
        return Par2Result::Cancelled;
    }
    bool failed = !closed;
    for (const auto& o : outputs)
        failed = failed || o->failed;
    if (failed) {
        discard();
        return Par2Result::IoError;
    }
    for (const auto& o : outputs) {
        Md5Hash h;
        MD5Final(h.bytes, &o->md5);
        if (h != m_files[o->file].desc.hash) {
            LogEvent(g_EventLog.load(), kEventMessage, "PAR2: the rebuilt %s does not match its checksum",
                     m_files[o->file].target.c_str());
            discard();
            return Par2Result::NotRepairable;
        }
    }
    // The files that stay where they are come before any rename, so that a
    // rename that fails puts them back as well.
    Par2Result mended = MendInPlace(mends, rebuiltIndex, rebuilt);
    if (mended != Par2Result::Repaired) {
        discard();
        return mended;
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
    auto undo = [&]() {
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
            if (it->aside.empty())
                unlink(StoredName(it->target).c_str());
            else
                rename(StoredName(it->aside).c_str(), StoredName(it->target).c_str());
        }
        discard();
        UndoMends(mends);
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
    // The old versions go on all threads: freeing a large file's blocks takes a while.
    std::atomic<size_t> nextAside{0};
    ParallelFor(std::max(1, std::min<int>(m_threads, static_cast<int>(replaced.size()))), [&](int) {
        for (size_t i = nextAside++; i < replaced.size(); i = nextAside++) {
            if (!replaced[i].aside.empty())
                unlink(StoredName(replaced[i].aside).c_str());
        }
    });
    for (const Replaced& r : replaced)
        m_written.push_back(r.target);
    for (const Mend& m : mends)
        m_written.push_back(m_files[m.file].target);
    return Par2Result::Repaired;
}

}  // namespace par2
