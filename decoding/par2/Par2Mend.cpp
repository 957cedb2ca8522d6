// Repair where the damaged file lies: a download written with zero-filled
// gaps, or a file with some bad slices, gets only its rebuilt slices written
// at their offsets, so that a few damaged megabytes of a large file cost a
// few megabytes of writing, and the file keeps its inode and permissions.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/Digest.h"
#include "core/EventLog.h"
#include "core/RunOnThreads.h"
#include "core/eioclass.h"
#include "decoding/Crc32.h"
#include "decoding/par2/Par2Crc.h"
#include "decoding/par2/Par2Set.h"

namespace par2 {
namespace {

// Most bytes of a mended file that are copied into it from other files of the
// folder (data found there, not rebuilt): they are held in memory until
// written. A file whose data lies elsewhere in greater amounts is written anew.
constexpr uint64_t kMaxCopiedBytes = uint64_t{64} << 20;

// The CRC and MD5 of a slice's bytes, zero-padded to the slice size as the
// set's checksums are.
bool SliceMatches(const SliceCheck& check, const uint8_t* data, uint64_t n, uint64_t sliceSize)
{
    uint32_t crc = Crc32ZeroExtend(Crc32Update(0, data, static_cast<size_t>(n)), sliceSize - n);
    if (crc != check.crc)
        return false;
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, data, static_cast<size_t>(n));
    static const uint8_t kZero[4096] = {};
    for (uint64_t left = sliceSize - n; left > 0;) {
        uint64_t k = std::min<uint64_t>(left, sizeof kZero);
        MD5Update(&c, kZero, static_cast<size_t>(k));
        left -= k;
    }
    Md5Hash h;
    MD5Final(h.bytes, &c);
    return h == check.hash;
}

}  // namespace

bool Session::MendsInPlace(size_t file) const
{
    const SetFile& f = m_files[file];
    if (f.intact || f.ownSource < 0 || f.wholeSource >= 0 || f.target.empty())
        return false;
    uint64_t kept = 0;
    uint64_t copied = 0;
    for (size_t s = 0; s < f.slices.size(); ++s) {
        const SliceLocation& l = m_found[static_cast<size_t>(f.firstSlice) + s];
        uint64_t n = SliceLength(f, s, m_sliceSize);
        if (l.source == f.ownSource && l.offset == s * m_sliceSize)
            kept += n;
        else if (l.source >= 0)
            copied += n;
    }
    return copied <= kept && copied <= kMaxCopiedBytes;
}

// Algorithm: first every slice to be written is gathered (rebuilt ones are in
// memory; the rest are read from where verify found them), so that no write
// can spoil a byte still to be read. Then, one file at a time, each slice's
// old bytes are kept and its new ones written at its offset; the files are
// flushed to the disk, every written slice is read back and checked against
// the set's checksums, and a file longer than the set says is cut last (the
// bytes past its end may hold nothing any slice needs, but are kept until
// all else is sure). Any failure or cancel before the end puts the files back.
Par2Result Session::MendInPlace(std::vector<Mend>& mends, const std::vector<int>& rebuiltIndex,
                                const std::vector<std::vector<uint8_t>>& rebuilt)
{
    if (mends.empty())
        return Par2Result::Repaired;
    const uint64_t w = m_sliceSize;
    SourceFiles open;
    for (Mend& m : mends) {
        const SetFile& f = m_files[m.file];
        size_t copies = 0;
        for (size_t s = 0; s < f.slices.size(); ++s) {
            const int64_t g = f.firstSlice + static_cast<int64_t>(s);
            const SliceLocation& l = m_found[static_cast<size_t>(g)];
            if (l.source == f.ownSource && l.offset == s * w)
                continue;
            m.slices.push_back(g);
            copies += rebuiltIndex[static_cast<size_t>(g)] < 0 ? 1 : 0;
        }
        m.copied.resize(copies * w);
        uint64_t oldBytes = 0;
        m.oldAt.resize(m.slices.size());
        for (size_t i = 0; i < m.slices.size(); ++i) {
            m.oldAt[i] = oldBytes;
            oldBytes += SliceLength(f, static_cast<size_t>(m.slices[i] - f.firstSlice), w);
        }
        m.old.resize(oldBytes);
        size_t copy = 0;
        for (int64_t g : m.slices) {
            if (SliceCancelled("write"))
                return Par2Result::Cancelled;
            int r = rebuiltIndex[static_cast<size_t>(g)];
            if (r >= 0) {
                m.bytes.push_back(rebuilt[static_cast<size_t>(r)].data());
                continue;
            }
            uint8_t* to = m.copied.data() + copy++ * w;
            if (!ReadSlice(open, g, 0, w, to))
                return Par2Result::IoError;
            m.bytes.push_back(to);
        }
    }
    open.clear();

    std::vector<std::unique_ptr<eioclass>> files;
    auto fail = [&](Par2Result result) {
        files.clear();
        UndoMends(mends);
        return result;
    };
    for (Mend& m : mends) {
        const SetFile& f = m_files[m.file];
        auto io = std::make_unique<eioclass>();
        if (!io->Open(f.target.c_str(), "r+b", m_cipher, m_cipher, false))
            return fail(Par2Result::IoError);
        m.oldLength = static_cast<uint64_t>(io->GetLength());
        for (size_t i = 0; i < m.slices.size(); ++i) {
            if (SliceCancelled("store"))
                return fail(Par2Result::Cancelled);
            const uint64_t offset = static_cast<uint64_t>(m.slices[i] - f.firstSlice) * w;
            const uint64_t n = SliceLength(f, static_cast<size_t>(m.slices[i] - f.firstSlice), w);
            const uint64_t before = offset < m.oldLength ? std::min(n, m.oldLength - offset) : 0;
            if (before > 0 && !ReadAt(*io, offset, m.old.data() + m.oldAt[i], before))
                return fail(Par2Result::IoError);
            ++m.written;
            io->Seek(static_cast<int64_t>(offset), 0);
            if (static_cast<uint64_t>(io->GetPosition()) != offset || !io->Write(m.bytes[i], static_cast<int64_t>(n)))
                return fail(Par2Result::IoError);
        }
        if (!io->Sync())
            return fail(Par2Result::IoError);
        files.push_back(std::move(io));
    }

    // Every written slice read back, on all threads.
    std::vector<std::pair<size_t, size_t>> checks;
    for (size_t k = 0; k < mends.size(); ++k) {
        for (size_t i = 0; i < mends[k].slices.size(); ++i)
            checks.emplace_back(k, i);
    }
    std::atomic<size_t> next{0};
    std::atomic<int> bad{0};  // 1 a read failed, 2 a slice does not match
    size_t badFile = 0;       // the file of the slice that did not match (written by the thread that set 2)
    const size_t threads = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(m_threads), checks.size()));
    RunOnThreads("Par2Mend", threads, [&](size_t) {
        std::vector<std::unique_ptr<eioclass>> in(mends.size());
        std::vector<uint8_t> buffer(static_cast<size_t>(w));
        for (size_t c = next++; c < checks.size() && bad.load() == 0; c = next++) {
            const Mend& m = mends[checks[c].first];
            const SetFile& f = m_files[m.file];
            const size_t s = static_cast<size_t>(m.slices[checks[c].second] - f.firstSlice);
            std::unique_ptr<eioclass>& file = in[checks[c].first];
            if (!file) {
                file = std::make_unique<eioclass>();
                if (!file->Open(f.target.c_str(), "rb", m_cipher, m_cipher, false)) {
                    bad = 1;
                    return;
                }
            }
            const uint64_t n = SliceLength(f, s, w);
            if (!ReadAt(*file, s * w, buffer.data(), n)) {
                bad = 1;
                return;
            }
            if (!SliceMatches(f.slices[s], buffer.data(), n, w)) {
                int none = 0;
                if (bad.compare_exchange_strong(none, 2))
                    badFile = m.file;
            }
        }
    });
    if (bad.load() == 2) {
        LogEvent(g_EventLog.load(), kEventMessage, "PAR2: the rebuilt %s does not match its checksum",
                 m_files[badFile].target.c_str());
        return fail(Par2Result::NotRepairable);
    }
    if (bad.load() != 0)
        return fail(Par2Result::IoError);

    for (size_t k = 0; k < mends.size(); ++k) {
        Mend& m = mends[k];
        eioclass& io = *files[k];
        const uint64_t length = m_files[m.file].desc.length;
        if (static_cast<uint64_t>(io.GetLength()) > length) {
            m.cut = true;
            if (!io.SetLength(static_cast<int64_t>(length)) || !io.Sync())
                return fail(Par2Result::IoError);
        }
        if (static_cast<uint64_t>(io.GetLength()) != length || !io.Close())
            return fail(Par2Result::IoError);
    }
    return Par2Result::Repaired;
}

// Each written slice gets its old bytes back and the file its old length. A
// file already cut to its length regains the old length with zeros: the bytes
// past the set's end are gone (no slice of the set needs them).
void Session::UndoMends(std::vector<Mend>& mends)
{
    for (Mend& m : mends) {
        if (m.written == 0 && !m.cut)
            continue;
        const SetFile& f = m_files[m.file];
        eioclass io;
        if (!io.Open(f.target.c_str(), "r+b", m_cipher, m_cipher, false))
            continue;
        for (size_t i = 0; i < m.written; ++i) {
            const uint64_t offset = static_cast<uint64_t>(m.slices[i] - f.firstSlice) * m_sliceSize;
            if (offset >= m.oldLength)
                continue;
            const uint64_t n = std::min(SliceLength(f, static_cast<size_t>(m.slices[i] - f.firstSlice), m_sliceSize),
                                        m.oldLength - offset);
            io.Seek(static_cast<int64_t>(offset), 0);
            io.Write(m.old.data() + m.oldAt[i], static_cast<int64_t>(n));
        }
        io.SetLength(static_cast<int64_t>(m.oldLength));
        io.Sync();
        io.Close();
        m.written = 0;
        m.cut = false;
    }
}

}  // namespace par2
