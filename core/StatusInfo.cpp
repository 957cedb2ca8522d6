/*
 * Holds the running counters and the two short texts that describe the program's activity. The Add
 * methods raise a counter of the StatusInfo object and, except for AddDuplicates, its counterpart
 * in g_Statistics. The counters are relaxed atomics, so a reader may see one of a pair raised
 * before the other; the texts are guarded by m_textGuard instead. SetStatusText also passes a
 * changed text on to the registered sink, and ResetScanCounters clears both sets of counters.
 */
#include "core/StatusInfo.h"

#include <cstring>

#include "core/TextUtil.h"

ProgramStatistics g_Statistics;
StatusInfo g_StatusInfo;

namespace {
// While this is null, status texts are stored but passed to no one.
std::atomic<StatusTextSink> g_statusTextSink{nullptr};
}  // namespace

void ResetStatistics()
{
    ProgramStatistics& s = g_Statistics;
    // A new 32-bit counter must be added to this list or it survives a reset. The counters are
    // cleared one after another, so an addition made meanwhile may be kept in one and lost in
    // another.
    for (std::atomic<uint32_t>* counter : {&s.messagesScanned,
                                           &s.newsgroupsScanned,
                                           &s.messagesStored,
                                           &s.filesStored,
                                           &s.thumbnailPictures,
                                           &s.newsgroupPostings,
                                           &s.emailReceived,
                                           &s.emailSent,
                                           &s.part0Rejects,
                                           &s.partsCountDiscrepancy,
                                           &s.partsStored,
                                           &s.filesCompleted,
                                           &s.duplicatePartsRejected,
                                           &s.blackAndWhiteJpg,
                                           &s.duplicateFileName,
                                           &s.duplicateFileSignature,
                                           &s.duplicateMessageId,
                                           &s.includeFilter,
                                           &s.excludeFilter,
                                           &s.fileType,
                                           &s.excessiveCrossposting,
                                           &s.noFileAttachment,
                                           &s.hasFileAttachment,
                                           &s.blockedSender,
                                           &s.messageSize,
                                           &s.screenedOut})
        counter->store(0, std::memory_order_relaxed);
    // Cleared apart because the list above takes only 32-bit counters.
    s.bytesReceived.store(0, std::memory_order_relaxed);
}

// The release store pairs with the acquire load in SetStatusText: what the registering thread
// prepared beforehand is visible to the thread that calls the sink.
void SetStatusTextSink(StatusTextSink sink) { g_statusTextSink.store(sink, std::memory_order_release); }

void StatusInfo::SetStatusText(const char* text)
{
    if (!text)
        text = "";
    // A private copy, so that the sink can be given the text after the lock is released, when
    // another thread may already be replacing m_statusText.
    char copy[kStatusTextSize];
    {
        std::lock_guard<std::mutex> hold(m_textGuard);
        // Compared as it would be kept, so a long text repeated is still a repeat.
        CopyString(copy, text, kStatusTextSize);
        // A repeated text ends here, so the sink hears of changes only.
        if (std::strcmp(copy, m_statusText) == 0)
            return;
        std::memcpy(m_statusText, copy, sizeof(copy));
    }
    // The task line takes its own lock: it is called without ours held.
    if (StatusTextSink sink = g_statusTextSink.load(std::memory_order_acquire))
        sink(copy);
}

void StatusInfo::SetActionText(const char* text)
{
    std::lock_guard<std::mutex> hold(m_textGuard);
    CopyString(m_actionText, text ? text : "", kActionTextSize);
}

void StatusInfo::GetActionText(char* out, int size) const
{
    if (!out || size <= 0)
        return;
    std::lock_guard<std::mutex> hold(m_textGuard);
    CopyString(out, m_actionText, size);
}

void StatusInfo::AddMessageKept()
{
    m_messagesKept.fetch_add(1, std::memory_order_relaxed);
    g_Statistics.messagesStored.fetch_add(1, std::memory_order_relaxed);
}

void StatusInfo::AddFilesKept(uint32_t n)
{
    if (n == 0)
        return;
    m_filesKept.fetch_add(n, std::memory_order_relaxed);
    g_Statistics.filesStored.fetch_add(n, std::memory_order_relaxed);
}

void StatusInfo::AddMessagesScanned(uint32_t n)
{
    if (n == 0)
        return;
    m_messagesScanned.fetch_add(n, std::memory_order_relaxed);
    g_Statistics.messagesScanned.fetch_add(n, std::memory_order_relaxed);
}

void StatusInfo::AddNewsgroupsScanned(uint32_t n)
{
    if (n == 0)
        return;
    m_newsgroupsScanned.fetch_add(n, std::memory_order_relaxed);
    g_Statistics.newsgroupsScanned.fetch_add(n, std::memory_order_relaxed);
}

void StatusInfo::AddFilesCompleted(uint32_t n)
{
    if (n == 0)
        return;
    m_filesCompleted.fetch_add(n, std::memory_order_relaxed);
    g_Statistics.filesCompleted.fetch_add(n, std::memory_order_relaxed);
}

void StatusInfo::AddDuplicateParts(uint32_t n)
{
    if (n == 0)
        return;
    m_duplicates.fetch_add(n, std::memory_order_relaxed);
    g_Statistics.duplicatePartsRejected.fetch_add(n, std::memory_order_relaxed);
}

// Raises the same m_duplicates as AddDuplicateParts but leaves duplicatePartsRejected alone.
// Reporting one duplicate through both methods would count it twice.
void StatusInfo::AddDuplicates(uint32_t n)
{
    if (n == 0)
        return;
    m_duplicates.fetch_add(n, std::memory_order_relaxed);
}

void StatusInfo::AddBytesReceived(uint64_t n)
{
    if (n == 0)
        return;
    m_bytesReceived.fetch_add(n, std::memory_order_relaxed);
    g_Statistics.bytesReceived.fetch_add(n, std::memory_order_relaxed);
}

// Each opening must be matched by one closing, since TickConnected counts time for as long as the
// balance is above zero.
void StatusInfo::ChangeConnections(bool opened)
{
    m_openConnections.fetch_add(opened ? 1 : -1, std::memory_order_relaxed);
}

// One call stands for a tenth of a second, however many connections are open. GetRate is right
// only if the calls come ten times a second.
void StatusInfo::TickConnected()
{
    if (m_openConnections.load(std::memory_order_relaxed) > 0)
        m_connectedTenths.fetch_add(1, std::memory_order_relaxed);
}

// Average bytes per second over the connected time: 500000 bytes in 25 tenths give 5000000 / 25 =
// 200000. Without connected time the result is 0, which also avoids a division by zero.
uint32_t StatusInfo::GetRate() const
{
    const uint32_t tenths = GetConnectedTenths();
    if (tenths == 0)
        return 0;
    const uint64_t bytes = GetBytesReceived();
    // bytes * 10 overflows only past 1.8e18 bytes; the quotient is capped below.
    const uint64_t rate = bytes > UINT64_MAX / 10 ? bytes / tenths * 10 : bytes * 10 / tenths;
    // The cap keeps the value within 32 bits before the cast.
    return rate > 1000000000u ? 1000000000u : static_cast<uint32_t>(rate);
}

// m_openConnections is left out on purpose: connections still open will be subtracted when they
// close, and a cleared count would then fall below zero.
void StatusInfo::ResetScanCounters()
{
    for (std::atomic<uint32_t>* counter : {&m_messagesKept, &m_filesKept, &m_messagesScanned, &m_filesCompleted,
                                           &m_duplicates, &m_newsgroupsScanned, &m_connectedTenths})
        counter->store(0, std::memory_order_relaxed);
    m_bytesReceived.store(0, std::memory_order_relaxed);
    ResetStatistics();
}
