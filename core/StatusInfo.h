#pragma once
// Records that workers write and the window thread renders on its timer:
// StatusInfo, the current status texts and the counters of the current scanning
// run, and the program statistics, counters since the last reset. Numbers are
// atomics; texts are copied under a small lock of their own, so a reader never
// sees a half-written text.
#include <atomic>
#include <cstdint>
#include <mutex>

// Program-wide counters since the last ResetStatistics, shown by the statistics
// dialog. Code that counts one of these events adds to it directly.
struct ProgramStatistics
{
    std::atomic<uint32_t> messagesScanned{0};         // "Total messages scanned:"
    std::atomic<uint32_t> newsgroupsScanned{0};       // "Newsgroups scanned:"
    std::atomic<uint32_t> messagesStored{0};          // "Messages stored:"
    std::atomic<uint32_t> filesStored{0};             // "Files stored:"
    std::atomic<uint32_t> thumbnailPictures{0};       // "Thumbnail pictures:"
    std::atomic<uint32_t> newsgroupPostings{0};       // "Newsgroup postings:"
    std::atomic<uint32_t> emailReceived{0};           // "E-mail messages received:"
    std::atomic<uint32_t> emailSent{0};               // "E-mail messages sent:"
    std::atomic<uint64_t> bytesReceived{0};           // not shown
    std::atomic<uint32_t> part0Rejects{0};            // "Part 0 rejects:"
    std::atomic<uint32_t> partsCountDiscrepancy{0};   // "Parts count discrepancy:"
    std::atomic<uint32_t> partsStored{0};             // "Parts stored:"
    std::atomic<uint32_t> filesCompleted{0};          // "Files completed:"
    std::atomic<uint32_t> duplicatePartsRejected{0};  // "Duplicate parts rejected:"
    std::atomic<uint32_t> blackAndWhiteJpg{0};        // "Black and white JPG:"
    std::atomic<uint32_t> duplicateFileName{0};       // "Duplicate file name:"
    std::atomic<uint32_t> duplicateFileSignature{0};  // "Duplicate file signature:"
    std::atomic<uint32_t> duplicateMessageId{0};      // "Duplicate message ID:"
    std::atomic<uint32_t> includeFilter{0};           // "Include filter:"
    std::atomic<uint32_t> excludeFilter{0};           // "Exclude filter:"
    std::atomic<uint32_t> fileType{0};                // "File type:"
    std::atomic<uint32_t> excessiveCrossposting{0};   // "Excessive crossposting:"
    std::atomic<uint32_t> noFileAttachment{0};        // "No file attachment:"
    std::atomic<uint32_t> hasFileAttachment{0};       // "Has file attachment:"
    std::atomic<uint32_t> blockedSender{0};           // "Blocked sender:"
    std::atomic<uint32_t> messageSize{0};             // "Message size:"
    std::atomic<uint32_t> screenedOut{0};             // articles refused by screening, not shown
};

extern ProgramStatistics g_Statistics;

// Sets every program statistics counter to 0.
void ResetStatistics();

// Receives a new status text for the program's main task-status line. The
// task-status code installs it; without one the text is only kept.
using StatusTextSink = void (*)(const char* text);
void SetStatusTextSink(StatusTextSink sink);

class StatusInfo
{
public:
    static constexpr int kActionTextSize = 200;  // the dashboard status text
    static constexpr int kStatusTextSize = 600;  // the last status text passed on

    // When text differs from the last one, keeps it and passes it to the task line.
    void SetStatusText(const char* text);
    // When text differs from the dashboard status text, keeps it.
    void SetActionText(const char* text);
    // Copies the dashboard status text cut to size.
    void GetActionText(char* out, int size) const;

    // One more message kept, in the scan counters and the messages stored.
    void AddMessageKept();
    // Add n to the scan counter and to its program counter; nothing for 0.
    void AddFilesKept(uint32_t n);
    void AddMessagesScanned(uint32_t n);
    void AddNewsgroupsScanned(uint32_t n);
    void AddFilesCompleted(uint32_t n);
    // Duplicates rejected, also counted as duplicate parts rejected.
    void AddDuplicateParts(uint32_t n);
    // Duplicates rejected, the scan counter only.
    void AddDuplicates(uint32_t n);
    void AddBytesReceived(uint64_t n);

    // A connection opened (true) or closed (false).
    void ChangeConnections(bool opened);
    // Called every 0.1 s by the statistics thread: one tenth more connected time
    // while a connection is open.
    void TickConnected();

    uint32_t GetMessagesKept() const { return m_messagesKept.load(std::memory_order_relaxed); }
    uint32_t GetFilesKept() const { return m_filesKept.load(std::memory_order_relaxed); }
    uint64_t GetBytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    uint32_t GetMessagesScanned() const { return m_messagesScanned.load(std::memory_order_relaxed); }
    uint32_t GetFilesCompleted() const { return m_filesCompleted.load(std::memory_order_relaxed); }
    uint32_t GetDuplicates() const { return m_duplicates.load(std::memory_order_relaxed); }
    uint32_t GetNewsgroupsScanned() const { return m_newsgroupsScanned.load(std::memory_order_relaxed); }
    int32_t GetOpenConnections() const { return m_openConnections.load(std::memory_order_relaxed); }
    uint32_t GetConnectedTenths() const { return m_connectedTenths.load(std::memory_order_relaxed); }
    // Bytes per second of connected time, at most 1,000,000,000; 0 before any connected time.
    uint32_t GetRate() const;

    // Clears the scan counters and the connected time, then the program statistics.
    void ResetScanCounters();

private:
    mutable std::mutex m_textGuard;
    char m_actionText[kActionTextSize] = {};
    char m_statusText[kStatusTextSize] = {};

    std::atomic<uint32_t> m_messagesKept{0};
    std::atomic<uint32_t> m_filesKept{0};
    std::atomic<uint64_t> m_bytesReceived{0};
    std::atomic<uint32_t> m_messagesScanned{0};
    std::atomic<uint32_t> m_filesCompleted{0};
    std::atomic<uint32_t> m_duplicates{0};
    std::atomic<uint32_t> m_newsgroupsScanned{0};
    std::atomic<int32_t> m_openConnections{0};
    std::atomic<uint32_t> m_connectedTenths{0};
};

// The program's one status record, built before the program starts.
extern StatusInfo g_StatusInfo;
