#pragma once
// One session of the PAR2 engine: the packets of the files added, the chosen
// recovery set, what verify found where, and the repair.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/eioclass.h"
#include "decoding/par2/Par2Engine.h"
#include "decoding/par2/Par2Packets.h"

namespace par2 {

// One file of the recovery set.
struct SetFile
{
    FileDescPacket desc;
    std::vector<SliceCheck> slices;
    int64_t firstSlice = 0;  // global index of its first slice
    std::string target;      // plain path in the folder, empty when the name is not safe
    bool intact = false;
    int wholeSource = -1;  // a source holding the whole file under another name
};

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
    bool Cancelled() const;
    bool ChooseSet();
    // CRC and MD5 of each full-size window at slice-aligned offsets of a file.
    struct AlignedHashes
    {
        std::vector<uint32_t> crc;
        std::vector<Md5Hash> md5;
    };
    void VerifyFiles();
    void ScanOther(const std::string& path);
    void ScanData(int source, const std::vector<uint8_t>& data, bool sliding, const AlignedHashes* aligned);
    bool CheckWindow(int source, const uint8_t* data, uint64_t offset, uint64_t available);
    bool MarkWindow(int source, uint64_t offset, uint32_t crc, const Md5Hash& md5);
    void CheckTails(int source, const uint8_t* data, uint64_t offset, uint64_t available);
    int AddSource(const std::string& path);
    int64_t CountMissing() const;
    Par2Result Rebuild(const std::vector<int64_t>& missing);
    bool ReadSlice(int64_t slice, uint8_t* out);
    Par2Result WriteOutputs(const std::vector<int64_t>& missing, const std::vector<std::vector<uint8_t>>& rebuilt);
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
    std::vector<std::unique_ptr<eioclass>> m_open;  // by source, opened by ReadSlice
    std::vector<const RecoveryPacket*> m_recovery;  // one per exponent
    std::vector<std::string> m_written;
};

}  // namespace par2
