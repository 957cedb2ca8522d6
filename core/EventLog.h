#pragma once
// The event log: one entry point, LogEvent, for errors and the progress of
// background work. Each event becomes one line "HH:MM:SS  Prefix: text". While
// logging is on the line goes to the ring of the last events (shown live by the
// event-log page) and, while an event file runs, to that file. With logging off
// LogEvent returns after two flag tests, so calls cost nothing by default.
//
// Text that comes from outside (subjects, server replies, file names) must be
// passed as an argument of "%s", never as the format.
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Category bits, the second argument of LogEvent; a call passes one bit.
constexpr uint32_t kEventError = 0x1;                  // "Error: ", always reaches the ring
constexpr uint32_t kEventNote = 0x2;                   // "Note: ", always reaches the ring
constexpr uint32_t kEventDuplicate = 0x4;              // "Dup: " duplicate control
constexpr uint32_t kEventNntp = 0x8;                   // "NNTP: " communication with the news server
constexpr uint32_t kEventParts = 0x10;                 // "Parts: " multipart message construction
constexpr uint32_t kEventMessage = 0x20;               // "Message: " incoming messages
constexpr uint32_t kEventNewsgroup = 0x40;             // "Newsgroup: " newsgroup events
constexpr uint32_t kEventDialUp = 0x80;                // "Dial: " dial-up connections
constexpr uint32_t kEventOutbox = 0x100;               // the outbox and its sender (shown as notes)
constexpr uint32_t kEventMailIn = 0x200;               // receiving e-mail (shown as notes)
constexpr uint32_t kEventServerInput = 0x400;          // "In:  " input from the server; file always, ring by mask
constexpr uint32_t kEventServerOutput = 0x800;         // "Out: " output to the server; file always, ring by mask
constexpr uint32_t kEventBlockedSender = 0x1000;       // "Block: " blocked senders
constexpr uint32_t kEventSound = 0x2000;               // "Sound: " sounds
constexpr uint32_t kEventSession = 0x4000;             // "Session: " connections with news servers
constexpr uint32_t kEventEmail = 0x8000;               // "Email: " e-mail
constexpr uint32_t kEventNzbRequest = 0x10000;         // "NZB file: " NZB file download requests
constexpr uint32_t kEventAllCategories = 0xFFFFFFFFu;  // the default mask

// Length limits of the log.
constexpr int kEventLineSize = 20000;      // a whole line, terminator included
constexpr int kEventRingTextSize = 120;    // a ring entry keeps 119 characters
constexpr int kEventFilePathSize = 400;    // the event-file path keeps 399 characters
constexpr int kProgramEventRingSize = 25;  // entries of the program's log

// One ring entry. Entries that were never written hold an empty text.
struct EvlEvent
{
    bool error = false;  // the event was exactly an error (category 0x1)
    char text[kEventRingTextSize] = {};
};

class evlclass
{
public:
    // Builds a ring of n entries (memory type "event"); n <= 0 gives a log that keeps nothing.
    explicit evlclass(int n);
    // Closes the event file and frees the entries.
    ~evlclass();
    evlclass(const evlclass&) = delete;
    evlclass& operator=(const evlclass&) = delete;

    // The category mask: which categories enter the ring (errors and notes always do).
    uint32_t GetMask() const { return m_mask.load(std::memory_order_relaxed); }
    void SetMask(uint32_t mask) { m_mask.store(mask, std::memory_order_relaxed); }

    // Events added since the last call (the viewer's count), reset to 0.
    int TakeNewCount() { return m_newCount.exchange(0, std::memory_order_relaxed); }
    // Events added since the log was built.
    uint64_t GetTotalCount() const { return m_totalCount.load(std::memory_order_relaxed); }
    int GetSize() const { return m_size; }

    // Copies the i-th most recent entry (0 = newest) cut to size, and its error mark.
    // An index outside the ring gives an empty text and no error mark.
    void GetEvent(int i, char* text, int size, bool* error) const;

    // Takes the busy mark, waiting while a writer or the viewer holds it. While the
    // program is stopping it returns false at once without taking the mark; only a
    // true result is paired with Unlock.
    bool Lock();
    // Takes the busy mark only when it is free at once (never waits); a true
    // result is paired with Unlock. For the window thread, which must not wait.
    bool TryLock();
    void Unlock();

private:
    friend void VLogEvent(evlclass* log, uint32_t category, const char* format, va_list args);

    // Stores one ring text; called by the writer that holds the busy mark.
    void AddEntry(const char* text, bool error);

    EvlEvent* m_entries = nullptr;
    int m_size = 0;
    int m_current = 0;  // next entry to be overwritten, also the oldest
    std::atomic<int> m_newCount{0};
    std::atomic<uint64_t> m_totalCount{0};
    std::atomic<uint32_t> m_mask{kEventAllCategories};
    // The busy mark and the entries' texts are guarded by m_guard; the mark
    // serialises whole events (file line and ring entry) between writers.
    mutable std::mutex m_guard;
    std::condition_variable m_released;
    bool m_busy = false;
};

// The program's event log, built at the start of start-up with
// kProgramEventRingSize entries and destroyed at the end of shutdown. Null
// before and after; LogEvent ignores a null log.
extern std::atomic<evlclass*> g_EventLog;

// Records one event of the given category in log (see the rules in EventLog.cpp).
void LogEvent(evlclass* log, uint32_t category, const char* format, ...) __attribute__((format(printf, 3, 4)));
void VLogEvent(evlclass* log, uint32_t category, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The prefix of a category: that of its first set bit in the order error, dup,
// NNTP, parts, message, newsgroup, dial, in, out, block, sound, session, email,
// NZB; "Note: " when none of them is set.
const char* EventCategoryPrefix(uint32_t category);

// "Enable event logging" (setting 526) and the event-file switch (setting 42,
// off after every load), kept in the configuration object as
// cfg.eventDisplayLogging and cfg.eventFileOn. Logging is on while either is on.
bool IsEventLoggingEnabled();
void SetEventLoggingEnabled(bool on);
bool IsEventFileSwitchOn();
void SetEventFileSwitch(bool on);

// The program-wide event-file path chosen by the user (empty until first used).
void GetEventFileName(char* out, int size);
void SetEventFileName(const char* path);

// The default event-file path, "Event.log" in the data folder. False (and an
// empty text) when the data folder is not set or the path does not fit in size.
bool GetEventFilePath(char* out, int size);
// Starts the event file at path: truncates it and writes the opening line. True
// when a file is open afterwards; on failure the event-file switch is turned off.
bool OpenEventFile(const char* path);
// Writes the closing line, closes the event file and turns the switch off.
// Nothing happens when no file is open.
void CloseEventFile();
// True while an event file is open.
bool IsEventFileOpen();
