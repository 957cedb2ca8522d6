#pragma once
// One session of the PAR2 engine: the packets of the files added, the chosen
// recovery set, what verify found where, and the repair.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/eioclass.h"
#include "decoding/par2/Par2Engine.h"
#include "decoding/par2/Par2Packets.h"
#include "decoding/par2/Par2Stream.h"

namespace par2 {

// Test seam: when set, called with the pass's name ("hash", "md5", "other",
// "slide", "accumulate", "write", "store") each time a pass takes a slice and
// asks whether to stop; null (the default) calls nothing.
using SliceHook = void (*)(const char* pass);
void SetSliceHook(SliceHook hook);

// One file of the recovery set.
struct SetFile
{
    FileDescPacket desc;
    std::vector<SliceCheck> slices;
    int64_t firstSlice = 0;  // global index of its first slice
    std::string target;      // plain path in the folder, empty when the name is not safe
    bool intact = false;
    int wholeSource = -1;  // a source holding the whole file under another name
    int ownSource = -1;    // the source that is the file under its own name, -1 when it is not there
};

// Bytes of slice s of f (the last one may be short).
inline uint64_t SliceLength(const SetFile& f, size_t s, uint64_t sliceSize)
{
    uint64_t start = static_cast<uint64_t>(s) * sliceSize;
    return std::min(sliceSize, f.desc.length - start);
}

// Where an input slice was found: a source file and the offset in it.
struct SliceLocation
{
    int source = -1;
    uint64_t offset = 0;
};

class Session
{
public:
    Session(std::string folder, bool cipher, std::atomic<bool>* cancel, int threads);

    bool AddFile(const std::string& path);
    Par2Result Run(bool repair, Par2Summary* summary);
    const std::vector<std::string>& Written() const { return m_written; }

private:
    // The files opened for reading by one thread, by source.
    using SourceFiles = std::vector<std::unique_ptr<eioclass>>;
    // A damaged file of the set mended where it lies: the slices written into
    // it, their new bytes and the bytes they replaced (so that a failed or
    // cancelled repair puts the file back as it was).
    struct Mend
    {
        size_t file = 0;
        uint64_t oldLength = 0;
        std::vector<int64_t> slices;        // global slices written, in file order
        std::vector<const uint8_t*> bytes;  // the new bytes of each
        std::vector<uint8_t> copied;        // slices found elsewhere in the folder
        std::vector<uint8_t> old;           // what each written slice replaced, within oldLength
        std::vector<uint64_t> oldAt;        // where each slice's old bytes start in old
        size_t written = 0;                 // slices written so far (the one that failed counts)
        bool cut = false;                   // the file was cut to its length
    };
    // CRC and MD5 of each full-size window at slice-aligned offsets of a file.
    struct AlignedHashes
    {
        std::vector<uint32_t> crc;
        std::vector<Md5Hash> md5;
    };

    bool Cancelled() const;
    // Cancelled, asked once per slice by the named pass.
    bool SliceCancelled(const char* pass) const;
    bool ChooseSet();
    // Bytes of one chunk of the streaming passes (whole slices), and the
    // chunks in flight at most.
    uint64_t ChunkBytes() const;
    int ChunkBuffers() const;
    void VerifyFiles();
    void ScanSetFile(int source, uint64_t length, const AlignedHashes& aligned, bool sliding);
    void ScanOther(const std::string& path);
    void ScanEnd(int source, ChunkReader& in);
    void ScanSliding(int source);
    bool CheckWindow(int source, const uint8_t* at, uint64_t offset);
    bool MarkWindow(int source, uint64_t offset, uint32_t crc, const Md5Hash& md5);
    void CheckTails(int source, const uint8_t* at, uint64_t offset, uint64_t available);
    int AddSource(const std::string& path);
    int64_t CountMissing() const;
    Par2Result Rebuild(const std::vector<int64_t>& missing);
    // Bytes [from, from + n) of an input slice where it was found, zero past
    // the end of its file's data.
    bool ReadSlice(SourceFiles& open, int64_t slice, uint64_t from, uint64_t n, uint8_t* out);
    Par2Result WriteOutputs(const std::vector<int64_t>& missing, const std::vector<std::vector<uint8_t>>& rebuilt);
    // True when the damaged file is mended where it lies: it is there under
    // its own name, and holds at least as much of its data as must be copied
    // into it from other files (a file whose data lies elsewhere is written anew).
    bool MendsInPlace(size_t file) const;
    Par2Result MendInPlace(std::vector<Mend>& mends, const std::vector<int>& rebuiltIndex,
                           const std::vector<std::vector<uint8_t>>& rebuilt);
    // Puts the mended files back as they were (best effort).
    void UndoMends(std::vector<Mend>& mends);
    std::string StoredName(const std::string& plain) const;

    std::string m_folder;
    bool m_cipher;
    std::atomic<bool>* m_cancel;
    int m_threads;
    bool m_ioError = false;

    std::vector<std::string> m_parFiles;
    PacketStore m_store;
    uint64_t m_sliceSize = 0;
    std::vector<SetFile> m_files;
    std::vector<int> m_sliceFile;                        // file of each global slice
    std::vector<std::pair<uint32_t, uint32_t>> m_byCrc;  // (CRC, global slice) of the full-size slices
    std::vector<SliceLocation> m_found;
    std::vector<std::string> m_sources;
    std::vector<const RecoveryPacket*> m_recovery;  // one per exponent
    std::vector<std::string> m_written;
};

}  // namespace par2
