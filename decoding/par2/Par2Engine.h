#pragma once
// Par2Engine: verifies and repairs the files of one PAR2 recovery set in their
// folder. The caller names the folder and the set's PAR2 files, then asks for
// a verify or a repair; afterwards it may read the list of files the engine
// wrote, which it deletes once they are no longer needed.
//
// Order of calls: Begin, Reset, SetFolder, UseGroupCipher (when the set lies
// in enciphered storage), AddFile for each PAR2 file, Repair, GetDeleteName
// from index 0 until it answers false, Finish. One object is used by one
// thread at a time; only Cancel may be called from another thread.
//
// A damaged file that is there under its own name (a download written with
// zero-filled gaps, a file with bad slices, one cut short or too long) is
// mended where it lies: only its rebuilt slices are written, its length set,
// and it is flushed to the disk and its written slices checked; it keeps its
// inode and permissions. A missing file, or one whose data lies mostly in
// other files, is written anew and renamed into place.
//
// Paths given and returned are plain (never the stored names of enciphered
// storage). With the group cipher on, every file is opened by its stored name
// and read and written through the stored-file cipher.
#include <atomic>
#include <cstdint>
#include <memory>

// What Repair found and did; the caller reacts as each line says.
enum class Par2Result : int
{
    Complete = 0,       // every file verified: use the set as it is
    Repaired = 1,       // damaged or missing files were rebuilt: use the set
    NotRepairable = 2,  // too few recovery blocks, or no usable PAR2 packets: the set stays as it was
    Cancelled = -21,    // Cancel or program shutdown: nothing was changed, stop the job
    IoError = -6,       // a read or write failed (disk full): nothing was changed, report the failure
};

// True for the two results after which the set's files are whole.
inline bool IsPar2Success(Par2Result result)
{
    return result == Par2Result::Complete || result == Par2Result::Repaired;
}

// Counts of the last Repair, for messages and logs.
struct Par2Summary
{
    int64_t sourceBlocks = 0;    // input slices of the recovery set
    int64_t recoveryBlocks = 0;  // usable recovery slices found in the PAR2 files
    int64_t missingBlocks = 0;   // input slices not found intact anywhere
    int64_t blocksNeeded = 0;    // recovery slices lacking for a repair (0 when repairable)
    int files = 0;               // files of the recovery set
    int damagedFiles = 0;        // files that are missing or not intact
};

class Par2Set;

class Par2Engine
{
public:
    Par2Engine();
    ~Par2Engine();
    Par2Engine(const Par2Engine&) = delete;
    Par2Engine& operator=(const Par2Engine&) = delete;

    // Prepares a new session; returns 0.
    int Begin();
    // Forgets the folder, the PAR2 files, the cipher choice, the delete list and
    // the cancel request.
    void Reset();
    // The folder that holds the set's files; targets resolve only inside it.
    void SetFolder(const char* folder);
    // On: files are opened by their stored names and pass the stored-file cipher.
    void UseGroupCipher(bool on);
    // Adds one PAR2 file (full plain path). False when the path is empty or too long.
    bool AddFile(const char* path);
    // Verifies the set; with repair, rebuilds what is damaged or missing when the
    // recovery data suffice. Nothing in the folder changes unless the whole set
    // can be made whole: a repair that fails or is cancelled gives the files it
    // mended their old bytes and lengths back.
    [[nodiscard]] Par2Result Repair(bool repair);
    // The path of the index-th file the engine wrote (repaired files, mended in
    // place or written anew, and links made under the names the set expects). False past the end of the list, or
    // when the path does not fit size bytes.
    bool GetDeleteName(int index, char* buffer, int size) const;
    // Ends the session and frees its memory.
    void Finish();

    // Asks a running Repair to stop; safe from any thread. Repair also stops when
    // the program is shutting down. Reset clears the request.
    void Cancel() { m_cancel.store(true, std::memory_order_release); }
    bool IsCancelled() const { return m_cancel.load(std::memory_order_acquire); }

    // Worker threads of verify and repair: 0 (the default) uses every core.
    void SetThreadCount(int threads);
    const Par2Summary& GetSummary() const { return m_summary; }

private:
    std::unique_ptr<Par2Set> m_set;
    std::atomic<bool> m_cancel{false};
    Par2Summary m_summary;
    int m_threads = 0;
};
