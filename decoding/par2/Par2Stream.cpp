/*
 * Reads files in buffered pieces and runs chunked work on several threads so that chunks may be
 * produced in any order while each stream's are consumed in order. ChunkReader keeps one buffer
 * that moves along a file, and ReadAt fills a caller's buffer from a given offset.
 * InterleavedTasks makes the task list that RunOrdered hands out. There each worker takes a task
 * and a free buffer, produces without the lock, then consumes whatever has become next in that
 * stream. One mutex guards the task counter, the free buffers and the stream states.
 */
#include "decoding/par2/Par2Stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/RunOnThreads.h"

namespace par2 {

ChunkReader::ChunkReader(const std::string& path, bool cipher, uint64_t capacity)
{
    m_open = m_file.Open(path.c_str(), "rb", cipher, cipher, false);
    if (!m_open)
        return;
    int64_t length = m_file.GetLength();
    m_length = length > 0 ? static_cast<uint64_t>(length) : 0;
    // The buffer is never larger than the file, and a request for more than it holds is refused by
    // Fill.
    m_data.resize(static_cast<size_t>(std::min(capacity, m_length)));
}

// Moves the buffer so that it starts at offset, which overwrites what earlier pointers into it
// showed. With 8 bytes held from 10, Fill(15, 5) keeps the 3 bytes at 15 to 17, moves them to the
// front and reads on from 18.
const uint8_t* ChunkReader::Fill(uint64_t offset, uint64_t n)
{
    if (!m_open || m_failed || n > m_data.size() || offset + n > m_length)
        return nullptr;
    // The bytes already held from offset on move to the front.
    uint64_t keep = 0;
    if (offset >= m_base && offset < m_base + m_size) {
        keep = m_base + m_size - offset;
        std::memmove(m_data.data(), m_data.data() + (offset - m_base), static_cast<size_t>(keep));
    }
    m_base = offset;
    m_size = keep;
    // Reads ahead to the buffer's size or the file's end, not just the n bytes asked for.
    uint64_t want = std::min<uint64_t>(m_data.size(), m_length - offset);
    uint64_t from = offset + keep;
    if (m_filePosition != from) {
        m_file.Seek(static_cast<int64_t>(from), 0);
        m_filePosition = from;
    }
    while (m_size < want) {
        int64_t got = m_file.Read(m_data.data() + m_size, static_cast<int64_t>(want - m_size));
        if (got <= 0) {
            // A failed read is final: every later Fill returns null.
            m_failed = true;
            m_size = 0;
            return nullptr;
        }
        m_size += static_cast<uint64_t>(got);
        m_filePosition += static_cast<uint64_t>(got);
    }
    return m_data.data();
}

bool ReadAt(eioclass& file, uint64_t offset, uint8_t* out, uint64_t n)
{
    if (static_cast<uint64_t>(file.GetPosition()) != offset)
        file.Seek(static_cast<int64_t>(offset), 0);
    // The position is asked again because a seek that failed shows only here.
    if (static_cast<uint64_t>(file.GetPosition()) != offset)
        return false;
    uint64_t done = 0;
    while (done < n) {
        int64_t got = file.Read(out + done, static_cast<int64_t>(n - done));
        if (got <= 0)
            return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

// Takes chunk 0 of every stream, then chunk 1, and so on: counts {3, 1} give (0,0), (1,0), (0,1),
// (0,2).
std::vector<ChunkTask> InterleavedTasks(const std::vector<uint64_t>& chunkCounts)
{
    std::vector<ChunkTask> tasks;
    uint64_t most = 0;
    for (uint64_t c : chunkCounts)
        most = std::max(most, c);
    for (uint64_t index = 0; index < most; ++index) {
        for (size_t s = 0; s < chunkCounts.size(); ++s) {
            if (index < chunkCounts[s])
                tasks.push_back({s, index});
        }
    }
    return tasks;
}

void RunOrdered(int threads, const std::vector<ChunkTask>& tasks, size_t streams, size_t bufferSize, int buffers,
                int lanes, const std::function<void(int, const ChunkTask&, uint8_t*)>& produce,
                const std::function<void(int, const ChunkTask&, uint8_t*)>& consume, const std::function<bool()>& stop)
{
    if (tasks.empty())
        return;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(tasks.size())));
    buffers = std::max(1, buffers);
    lanes = std::max(1, std::min(lanes, kMaxLanes));
    std::vector<std::unique_ptr<uint8_t[]>> pool;
    std::vector<int> freeBuffers;
    for (int b = 0; b < buffers; ++b) {
        pool.emplace_back(new uint8_t[bufferSize]);
        freeBuffers.push_back(b);
    }
    struct Ready
    {
        int buffer;
        int lanesLeft;
    };
    struct Stream
    {
        // Starts at 0 and goes up by one, so a stream's task indexes must have no gaps; chunks
        // after a gap would keep their buffers.
        uint64_t next[kMaxLanes] = {};    // the chunk each lane consumes next
        bool busy[kMaxLanes] = {};        // a thread is consuming this lane's chunks
        std::map<uint64_t, Ready> ready;  // produced chunks some lane still needs
    };
    std::vector<Stream> state(streams);
    std::mutex lock;
    std::condition_variable freed;
    size_t nextTask = 0;
    // Runs one lane of a stream while its next chunk is there; the lock is held on entry and exit.
    auto drain = [&](std::unique_lock<std::mutex>& held, size_t stream, int lane) {
        Stream& s = state[stream];
        bool ran = false;
        s.busy[lane] = true;
        for (auto it = s.ready.find(s.next[lane]); it != s.ready.end(); it = s.ready.find(s.next[lane])) {
            ran = true;
            ChunkTask done{stream, s.next[lane]};
            int buffer = it->second.buffer;
            held.unlock();
            consume(lane, done, pool[static_cast<size_t>(buffer)].get());
            held.lock();
            ++s.next[lane];
            // The entry is still there, since this lane had not yet been counted off.
            it = s.ready.find(done.index);
            if (--it->second.lanesLeft == 0) {
                s.ready.erase(it);
                freeBuffers.push_back(buffer);
                freed.notify_all();
            }
        }
        // Cleared under the same hold of the lock as the failed lookup, so a chunk added later
        // finds the lane idle and its own thread runs it.
        s.busy[lane] = false;
        return ran;
    };
    // Buffers are handed out in task order, so the earliest task not yet
    // consumed always holds one: every stream's chunks keep flowing.
    auto work = [&](int thread) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            // The timed wait lets stop be asked again even when no buffer is freed.
            while (nextTask < tasks.size() && freeBuffers.empty() && !stop())
                freed.wait_for(held, std::chrono::milliseconds(50));
            if (nextTask >= tasks.size() || stop())
                return;
            const ChunkTask& task = tasks[nextTask++];
            int buffer = freeBuffers.back();
            freeBuffers.pop_back();
            held.unlock();
            produce(thread, task, pool[static_cast<size_t>(buffer)].get());
            held.lock();
            Stream& s = state[task.stream];
            // Queued even when produce gave up early, so consume must check for that itself. If
            // chunk 2 is done before chunk 1, it waits here until chunk 1 has been consumed.
            s.ready.emplace(task.index, Ready{buffer, lanes});
            // Every idle lane that can go on is run here, until none can.
            for (bool ran = true; ran;) {
                ran = false;
                for (int lane = 0; lane < lanes; ++lane) {
                    if (!s.busy[lane])
                        ran = drain(held, task.stream, lane) || ran;
                }
            }
        }
    };
    RunOnThreads("Par2Stream", static_cast<size_t>(threads), [&](size_t t) { work(static_cast<int>(t)); });
}

}  // namespace par2
