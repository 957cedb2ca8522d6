#pragma once
// The streaming helpers of verify and repair: a forward reader that keeps a
// window of a file's bytes in a bounded buffer, and a pool of threads that
// produce chunks in any order while each stream's chunks are consumed in
// order, with the chunks in flight limited to a fixed set of buffers.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/eioclass.h"

namespace par2 {

// Reads one file front to back through the file layer (cipher-aware), keeping
// the bytes from the last window asked for up to the buffer's capacity.
class ChunkReader
{
public:
    ChunkReader(const std::string& path, bool cipher, uint64_t capacity);
    bool IsOpen() const { return m_open; }
    uint64_t Length() const { return m_length; }
    bool Failed() const { return m_failed; }
    // Bytes [offset, offset + n) of the file, n at most the capacity and
    // offset + n at most the length. An offset below an earlier call's is
    // read again. Null (and Failed) when a read fails.
    const uint8_t* Window(uint64_t offset, uint64_t n)
    {
        if (offset >= m_base && offset + n <= m_base + m_size)
            return m_data.data() + (offset - m_base);
        return Fill(offset, n);
    }

private:
    const uint8_t* Fill(uint64_t offset, uint64_t n);

    eioclass m_file;
    std::vector<uint8_t> m_data;
    uint64_t m_base = 0;
    uint64_t m_size = 0;
    uint64_t m_filePosition = 0;
    uint64_t m_length = 0;
    bool m_open = false;
    bool m_failed = false;
};

// Reads n bytes at offset of an open file; false on a short read.
bool ReadAt(eioclass& file, uint64_t offset, uint8_t* out, uint64_t n);

// One chunk of an ordered run: the index-th chunk of a stream.
struct ChunkTask
{
    size_t stream;
    uint64_t index;
};

// The tasks of streams with the given chunk counts, chunk 0 of every stream
// first, then chunk 1 of each, and so on: the streams advance together.
std::vector<ChunkTask> InterleavedTasks(const std::vector<uint64_t>& chunkCounts);

// Ordered consumers of one stream that run side by side (each sees every chunk).
constexpr int kMaxLanes = 2;

// Runs produce(thread, task, buffer) for every task on threads threads, in
// task order as buffers come free, and for each lane consume(lane, task,
// buffer) on each stream's chunks in index order, one call at a time per
// stream and lane; a stream's lanes run side by side on different threads.
// buffers buffers of bufferSize bytes are in flight at most. Stops taking
// tasks once stop() answers true (produce and consume should check it too).
void RunOrdered(int threads, const std::vector<ChunkTask>& tasks, size_t streams, size_t bufferSize, int buffers,
                int lanes, const std::function<void(int, const ChunkTask&, uint8_t*)>& produce,
                const std::function<void(int, const ChunkTask&, uint8_t*)>& consume, const std::function<bool()>& stop);

}  // namespace par2
