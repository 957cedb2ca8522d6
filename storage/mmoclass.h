#pragma once
// mmoclass: the header-information mark store of one newsgroup on one news
// server (or of one project). It remembers which article numbers were handled,
// so that the next header download asks the server only for what is new and,
// with "Rescan missing messages" on, also for the articles skipped or failed
// inside the range already seen. It also keeps the date of the last header scan
// and a start date before which articles are not wanted.
//
// A store is made on the stack of one download, read with mmoRead, used and
// written back with mmoWrite; nothing is cached between uses. A scan and its
// download workers share one store: every operation takes the store's own
// lock, so marks, high mark and file never tear.
//
// Marks: a wanted bit is 1 for an article still to fetch and 0 for one that was
// handled; bit i of a vector stands for its range start + i. Without bit mode
// the store keeps only the high mark, the highest article handled. Bit mode
// follows the setting "Rescan missing messages": every operation that uses the
// marks first switches the store into or out of it as the setting asks.
//
// File "<data>/Hdrinfo/%03d-%d.bv" (server id, newsgroup number) or
// "<data>/Projects/%d/Hdrinfo.bv" (project number), little-endian:
//   0   4  magic 7261999
//   4   4  length T of the TIO list
//   8   4  0
//   12  T  TIO list: 16 working start (int64), 10 its low 32 bits, 17 working
//          bit end (int64), 11 its low 32 bits, 18 high mark (int64), 12 its
//          low 32 bits, 13 header date, 14 start date (doubles), 15 bit mode
//   ..     (N + 7) / 8 bytes of working wanted bits, N = bit end - start + 1 in
//          bit mode, else 0
//   ..     50 bytes of zeros
#include <cstdint>
#include <vector>

#include "core/Bitvec.h"
#include "core/NamedLock.h"

// The store reaches the news server records through this interface, which the
// server list installs; with none installed the calls are skipped. The date
// setters may re-enter the server's list of newsgroup date entries.
class MmoServerRecords
{
public:
    virtual ~MmoServerRecords() = default;
    // True when a news server with this id is configured.
    virtual bool ServerExists(int serverId) = 0;
    // The server's cached header date and start date of a newsgroup.
    virtual void SetGroupHeaderDate(int serverId, int groupNumber, double date) = 0;
    virtual void SetGroupStartDate(int serverId, int groupNumber, double date) = 0;
    // Ids of every configured news server.
    virtual std::vector<int> GetServerIds() = 0;
};
// Installs (or, with null, removes) the server records' interface. The object
// must outlive every store that may use it.
void InstallMmoServerRecords(MmoServerRecords* records);

class mmoclass
{
public:
    static constexpr uint32_t kMagic = 7261999;
    // Files above this size are deleted unread.
    static constexpr int64_t kMaxFileSize = 4000000;
    // A range of more articles keeps no bits.
    static constexpr int64_t kMaxBits = 10000000;
    // Zero bytes written after the bits.
    static constexpr int kPaddingSize = 50;
    // Highest tag of the stored TIO list.
    static constexpr int kHighestTag = 30;
    // A 32-bit -1 widened without sign: the high-mark setters ignore it.
    static constexpr int64_t kNoArticle = 0x00000000FFFFFFFFLL;
    // Article numbers above this are refused from files and clamped from
    // servers, so that range arithmetic never overflows.
    static constexpr int64_t kMaxArticle = INT64_C(1) << 62;

    // Empty marks, zero ranges and dates, bit mode from the setting. A negative
    // server id or group number passed to mmoRead or mmoWrite means these.
    mmoclass(int serverId, int groupNumber, int projectNumber);
    ~mmoclass();
    mmoclass(const mmoclass&) = delete;
    mmoclass& operator=(const mmoclass&) = delete;

    // Loads the file; 1 when a valid file was read. A missing file leaves the
    // stored range empty; an oversized, damaged or short file is deleted.
    [[nodiscard]] int mmoRead(int serverId, int groupNumber, int projectNumber);
    // Writes the file when the store changed (through a temporary file that
    // replaces it). 0 when it could not be written: the old file stays and the
    // store stays dirty. 1 also when start-up failed and nothing was written.
    [[nodiscard]] int mmoWrite(int serverId, int groupNumber, int projectNumber);

    // High mark: the value kNoArticle is ignored; SetHigh stores any other
    // value, RaiseHigh only a higher one, LowerHigh only a lower one.
    void SetHigh(int64_t article);
    void RaiseHigh(int64_t article);
    void LowerHigh(int64_t article);
    int64_t GetHigh() const;

    // Date of the last header scan. A negative or future date becomes now; the
    // server record learns it too.
    void SetExpireDate(double date);
    // A header date later than now is first replaced by now.
    double GetExpireDate();
    // Articles older than the start date are not wanted. A positive new start
    // date restarts the store: header date = the date, no marks, no ranges.
    void SetStartDate(double date);
    double GetStartDate();

    // The server's first and last article from its answer to the group selection.
    void SetRange(int64_t first, int64_t last);
    // The next run of wanted articles above after, at most batch articles: 1
    // with the run in first..last, 0 when nothing is wanted.
    [[nodiscard]] int NextUnmarked(int64_t after, int64_t* first, int64_t* last, int batch, int serverId);
    // How many articles from..to (both included) are still wanted.
    int64_t CountUnmarked(int64_t from, int64_t to);
    // Whether an article has been handled.
    bool IsMarked(int64_t article);
    // Records an article as handled.
    void Mark(int64_t article);

    // State for callers that show or test it.
    bool IsBitMode() const;
    bool IsDirty() const;
    int64_t GetStoredStart() const;
    int64_t GetStoredEnd() const;
    int64_t GetWorkingStart() const;
    int64_t GetWorkingEnd() const;
    int64_t GetWorkingBitEnd() const;
    int GetStoredBitCount() const;
    int GetWorkingBitCount() const;

    // The path of a store's file (the project's when the project number is
    // above 0); false when it does not fit.
    static bool BuildPath(char* path, int size, int serverId, int groupNumber, int projectNumber);

private:
    void SwitchMode();
    void EnterBitMode();
    void LeaveBitMode();
    void EmptyStored();
    int ReadLocked(const char* path);

    Bitvec m_stored;  // wanted bits of the stored range, as read from the file
    int64_t m_storedStart = 0;
    int64_t m_storedEnd = 0;
    int64_t m_high = 0;       // highest article handled
    Bitvec m_working;         // wanted bits of the working range
    int64_t m_workStart = 0;  // the server's range as last set
    int64_t m_workEnd = 0;
    int64_t m_workBitEnd = 0;  // last article the working bits cover; below the start without bits
    double m_headerDate = 0;   // date of the last header scan
    double m_startDate = 0;    // 0 = no start date
    int32_t m_serverId = 0;
    int32_t m_groupNumber = 0;
    int32_t m_projectNumber = 0;
    int32_t m_bitMode = 0;
    int32_t m_dirty = 0;
    mutable NamedLock m_lock{"mmoclass"};
};

// Deletes the file of one store.
void DeleteHdrinfo(int serverId, int groupNumber, int projectNumber);
// Deletes every file "NNN-<group>.bv" of a server in the "Hdrinfo" folder.
void DeleteServerHdrinfo(int serverId);
// Deletes the file of a newsgroup for every configured server.
void DeleteGroupHdrinfo(int groupNumber);
