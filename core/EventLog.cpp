#include "core/EventLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "VantleVersion.h"
#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

std::atomic<evlclass*> g_EventLog{nullptr};

namespace {

// The event file is program-wide. Its stream is guarded by g_fileGuard, which a
// writer takes inside its busy mark (busy mark first, then the file guard).
std::mutex g_fileGuard;
FILE* g_eventFile = nullptr;
std::atomic<bool> g_eventFileOpen{false};

std::mutex g_pathGuard;
char g_eventFileName[kEventFilePathSize] = {};

// Prefixes in the order in which a category's bits are tested.
struct CategoryPrefix
{
    uint32_t bit;
    const char* prefix;
};
constexpr CategoryPrefix kPrefixes[] = {
    {kEventError, "Error: "},         {kEventDuplicate, "Dup: "},       {kEventNntp, "NNTP: "},
    {kEventParts, "Parts: "},         {kEventMessage, "Message: "},     {kEventNewsgroup, "Newsgroup: "},
    {kEventDialUp, "Dial: "},         {kEventServerInput, "In:  "},     {kEventServerOutput, "Out: "},
    {kEventBlockedSender, "Block: "}, {kEventSound, "Sound: "},         {kEventSession, "Session: "},
    {kEventEmail, "Email: "},         {kEventNzbRequest, "NZB file: "},
};

// Writes the closing line and closes the file; the caller holds g_fileGuard.
void CloseEventFileLocked()
{
    if (!g_eventFile)
        return;
    char date[64];
    FormatDate(date, "%Z", GetLocalNow());
    std::fprintf(g_eventFile, "-----  Event file closed  %s  -----\n", date);
    std::fclose(g_eventFile);
    g_eventFile = nullptr;
    g_eventFileOpen.store(false, std::memory_order_relaxed);
}

}  // namespace

evlclass::evlclass(int n)
{
    if (n <= 0)
        return;
    void* block = memalloc(sizeof(EvlEvent) * static_cast<size_t>(n), "event");
    m_entries = static_cast<EvlEvent*>(block);
    for (int i = 0; i < n; ++i)
        new (&m_entries[i]) EvlEvent();
    m_size = n;
}

evlclass::~evlclass()
{
    CloseEventFile();
    if (m_entries)
        memfree(m_entries);
}

void evlclass::GetEvent(int i, char* text, int size, bool* error) const
{
    if (error)
        *error = false;
    if (text && size > 0)
        text[0] = 0;
    if (i < 0 || i >= m_size)
        return;
    std::lock_guard<std::mutex> hold(m_guard);
    // The current entry is the oldest; the newest lies just before it.
    const EvlEvent& entry = m_entries[(m_current + m_size - i - 1) % m_size];
    if (text && size > 0)
        CopyString(text, entry.text, size);
    if (error)
        *error = entry.error;
}

bool evlclass::Lock()
{
    std::unique_lock<std::mutex> hold(m_guard);
    for (;;) {
        // While the program stops nobody may be left waiting on a writer that ended.
        if (g_Stopping.load(std::memory_order_acquire))
            return false;
        if (!m_busy) {
            m_busy = true;
            return true;
        }
        // A holder that is ended without Unlock must not hang the caller on the
        // stopping flag, so the wait is bounded and the flag is tested again.
        m_released.wait_for(hold, std::chrono::milliseconds(500));
    }
}

bool evlclass::TryLock()
{
    std::lock_guard<std::mutex> hold(m_guard);
    if (m_busy || g_Stopping.load(std::memory_order_acquire))
        return false;
    m_busy = true;
    return true;
}

void evlclass::Unlock()
{
    {
        std::lock_guard<std::mutex> hold(m_guard);
        m_busy = false;
    }
    m_released.notify_one();
}

void evlclass::AddEntry(const char* text, bool error)
{
    {
        std::lock_guard<std::mutex> hold(m_guard);
        EvlEvent& entry = m_entries[m_current];
        CopyString(entry.text, text, kEventRingTextSize);
        entry.error = error;
        m_current = (m_current + 1) % m_size;
    }
    m_totalCount.fetch_add(1, std::memory_order_relaxed);
    m_newCount.fetch_add(1, std::memory_order_relaxed);
}

const char* EventCategoryPrefix(uint32_t category)
{
    for (const CategoryPrefix& p : kPrefixes)
        if (category & p.bit)
            return p.prefix;
    return "Note: ";
}

void LogEvent(evlclass* log, uint32_t category, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VLogEvent(log, category, format, args);
    va_end(args);
}

void VLogEvent(evlclass* log, uint32_t category, const char* format, va_list args)
{
    // The gate: with logging off a call costs two flag tests. The log is tested
    // first: a call before start-up built it may come before the settings exist.
    if (!log || (!IsEventLoggingEnabled() && !IsEventFileSwitchOn()))
        return;
    if (!format || g_Stopping.load(std::memory_order_acquire))
        return;

    // Errors, notes, and input and output lines (for the file) pass whatever the mask.
    const uint32_t mask = log->GetMask();
    const bool alwaysPasses = category == kEventError || category == kEventNote || category == kEventServerInput ||
                              category == kEventServerOutput;
    if (!alwaysPasses && (category & mask) == 0)
        return;
    if (log->m_size <= 0)
        return;

    // On the stack: an event may report that memory ran short.
    char line[kEventLineSize];
    char* end = FormatDate(line, "%X  ", GetLocalNow());
    const char* prefix = EventCategoryPrefix(category);
    const size_t prefixLength = std::strlen(prefix);
    std::memcpy(end, prefix, prefixLength);
    end += prefixLength;
    *end++ = ' ';
    // vsnprintf bounds the result, so an overlong message is cut without ever
    // splitting a directive of the format.
    const size_t room = static_cast<size_t>(line + sizeof(line) - end);
    int written = std::vsnprintf(end, room, format, args);
    if (written < 0)
        *end = 0;
    for (char* c = end; *c; ++c)
        if (*c == '\r' || *c == '\n')
            *c = ' ';

    char ringText[kEventRingTextSize];
    CopyString(ringText, line, kEventRingTextSize);
    for (char* c = ringText; *c; ++c)
        if (*c == '\t')
            *c = ' ';

    if (!log->Lock())
        return;
    {
        std::lock_guard<std::mutex> hold(g_fileGuard);
        if (g_eventFile) {
            if (IsEventFileSwitchOn()) {
                std::fputs(line, g_eventFile);
                std::fputc('\n', g_eventFile);
                // A debugging log is most needed after a crash: every line reaches the system.
                std::fflush(g_eventFile);
            } else {
                // The switch was turned off since the last event: this event closes the file.
                CloseEventFileLocked();
            }
        }
    }
    if (category == kEventError || category == kEventNote || (category & mask) != 0)
        log->AddEntry(ringText, category == kEventError);
    log->Unlock();
}

bool IsEventLoggingEnabled() { return cfg.eventDisplayLogging != 0; }
void SetEventLoggingEnabled(bool on) { cfg.eventDisplayLogging = on ? 1 : 0; }
bool IsEventFileSwitchOn() { return cfg.eventFileOn != 0; }
void SetEventFileSwitch(bool on) { cfg.eventFileOn = on ? 1 : 0; }

void GetEventFileName(char* out, int size)
{
    std::lock_guard<std::mutex> hold(g_pathGuard);
    CopyString(out, g_eventFileName, size);
}

void SetEventFileName(const char* path)
{
    std::lock_guard<std::mutex> hold(g_pathGuard);
    CopyString(g_eventFileName, path ? path : "", kEventFilePathSize);
}

bool GetEventFilePath(char* out, int size)
{
    if (!out || size <= 0)
        return false;
    out[0] = 0;
    const char* folder = GetDataFolder();
    if (!folder || !*folder)
        return false;
    // A cut path would name another file: refuse instead.
    const int n = std::snprintf(out, static_cast<size_t>(size), "%s/Event.log", folder);
    if (n < 0 || n >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool OpenEventFile(const char* path)
{
    std::lock_guard<std::mutex> hold(g_fileGuard);
    if (g_eventFile)
        return true;
    // The user chose this path for this run's log, so an old log there is replaced.
    FILE* file = (path && *path) ? std::fopen(path, "we") : nullptr;
    if (!file) {
        SetEventFileSwitch(false);
        return false;
    }
    char date[64];
    FormatDate(date, "%Z", GetLocalNow());
    std::fprintf(file, "-----  Event file opened %s  Version %d.%d.%d  -----\n", date, VANTLE_VERSION_MAJOR,
                 VANTLE_VERSION_MINOR, VANTLE_VERSION_REVISION);
    std::fflush(file);
    g_eventFile = file;
    g_eventFileOpen.store(true, std::memory_order_relaxed);
    return true;
}

void CloseEventFile()
{
    std::lock_guard<std::mutex> hold(g_fileGuard);
    if (!g_eventFile)
        return;
    CloseEventFileLocked();
    SetEventFileSwitch(false);
}

bool IsEventFileOpen() { return g_eventFileOpen.load(std::memory_order_relaxed); }
