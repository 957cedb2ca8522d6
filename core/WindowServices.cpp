#include "core/WindowServices.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "core/EventLog.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/SocketErrors.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"

namespace {

// The answers of a program with no window: nothing waits for a user, nothing is
// chosen, and whatever would have been shown is kept in the event log.
class UnattendedWindowServices final : public WindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                    MessageBoxButtons buttons) override
    {
        LogEvent(g_EventLog, icon == MessageBoxIcon::Error ? kEventError : kEventNote, "%s: %s", caption ? caption : "",
                 text ? text : "");
        switch (buttons) {
        case MessageBoxButtons::Ok: return MessageBoxResult::Ok;
        case MessageBoxButtons::YesNo:
        case MessageBoxButtons::YesNoCancel: return MessageBoxResult::No;
        case MessageBoxButtons::OkCancel:
        case MessageBoxButtons::RetryCancel: return MessageBoxResult::Cancel;
        }
        return MessageBoxResult::Cancel;
    }
    bool AskQuestion(const char*, const char*) override { return false; }
    bool SelectDirectory(const char*, char*, size_t) override { return false; }
    bool ChooseSaveFileName(const char*, const char*, const char*, const char*, char*, size_t) override
    {
        return false;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override {}
    void OpenHelpTopic(int) override {}
    void ShowError(const char* title, const char* text) override
    {
        LogEvent(g_EventLog, kEventError, "%s: %s", title ? title : "", text ? text : "");
    }
};

UnattendedWindowServices g_unattended;
std::atomic<WindowServices*> g_installed{nullptr};

}  // namespace

void InstallWindowServices(WindowServices* services) { g_installed.store(services, std::memory_order_release); }

WindowServices* GetWindowServices()
{
    WindowServices* services = g_installed.load(std::memory_order_acquire);
    return services ? services : &g_unattended;
}

MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon, MessageBoxButtons buttons)
{
    return GetWindowServices()->ShowMessageBox(text ? text : "", caption ? caption : "", icon, buttons);
}

bool AskQuestion(const char* text, const char* caption)
{
    return GetWindowServices()->AskQuestion(text ? text : "", caption ? caption : "");
}

bool SelectDirectory(const char* title, char* folder, size_t size)
{
    if (!folder || size == 0)
        return false;
    return GetWindowServices()->SelectDirectory(title && *title ? title : "Select a directory", folder, size);
}

bool ChooseSaveFileName(const char* title, const char* filter, const char* initialName, const char* initialFolder,
                        char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    return GetWindowServices()->ChooseSaveFileName(title ? title : "", filter && *filter ? filter : "All files|*.*",
                                                   initialName ? initialName : "", initialFolder ? initialFolder : "",
                                                   out, size);
}

void ChooseDataFolder(char* folder, size_t size)
{
    if (!folder || size == 0)
        return;
    GetWindowServices()->ChooseDataFolder(folder, size);
}

void OpenHelpTopic(int topic) { GetWindowServices()->OpenHelpTopic(topic); }

void ShowError(const char* title, const char* text)
{
    GetWindowServices()->ShowError(title ? title : "", text ? text : "");
}

void PumpWaitingMessages()
{
    if (IsWindowThread())
        GetWindowServices()->PumpWaitingMessages();
}

void ErrorMessageBox(const char* format, ...)
{
    char text[256];
    text[0] = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        if (n < 0)
            text[0] = 0;
    }
    ShowError("Error", text);
}

// ---- Window placements ---------------------------------------------------------

bool ParseWindowPlacement(const char* text, WindowPlacement* placement)
{
    if (!text || !placement)
        return false;
    WindowPlacement read;
    if (std::sscanf(text, "%d %d %d %d %d %d %d", &read.minimized, &read.maximized, &read.flags, &read.left,
                    &read.right, &read.top, &read.bottom) != 7)
        return false;
    *placement = read;
    return true;
}

void FormatWindowPlacement(const WindowPlacement& placement, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    std::snprintf(out, size, "%d %d %d %d %d %d %d", placement.minimized, placement.maximized, placement.flags,
                  placement.left, placement.right, placement.top, placement.bottom);
}

bool ReadWindowPlacement(const char* name, WindowPlacement* placement)
{
    if (!name || !*name)
        return false;
    char text[128];
    if (!GetRegString(name, text, sizeof(text)))
        return false;
    return ParseWindowPlacement(text, placement);
}

bool WriteWindowPlacement(const char* name, const WindowPlacement& placement)
{
    if (!name || !*name)
        return false;
    char text[128];
    FormatWindowPlacement(placement, text, sizeof(text));
    return WriteRegString(name, text) != 0;
}

PlacementRect FitPlacementToWorkArea(const PlacementRect& stored, const PlacementRect& workArea)
{
    const int width = workArea.right - workArea.left;
    const int height = workArea.bottom - workArea.top;
    PlacementRect r = stored;
    // Each rule clamps one edge so that a part of the window stays on the work
    // area and can be grabbed; later rules win over earlier ones.
    r.left = std::max(std::min(r.left, workArea.right - 50), workArea.left - width / 2);
    r.right = std::min(std::max(r.right, workArea.left + 50), workArea.right + width / 2);
    if (r.right <= r.left + 80)
        r.right = r.left + 100;
    r.top = std::max(std::min(r.top, workArea.bottom - 50), workArea.top);
    r.bottom = std::min(std::max(r.bottom, workArea.top + 50), workArea.bottom + height / 2);
    if (r.bottom - r.top < 80)
        r.bottom = r.top + 80;
    if (r.right - r.left > width)
        r.right = r.left + width;
    if (r.bottom - r.top > height)
        r.bottom = r.top + height;
    return r;
}

PlacementRect DefaultPlacement(const PlacementRect& workArea)
{
    const int width = workArea.right - workArea.left;
    const int height = workArea.bottom - workArea.top;
    const int w = std::max(0, (width - 20) * 95 / 100);
    const int h = std::max(0, (height - 30) * 95 / 100);
    PlacementRect r;
    r.left = workArea.left + (width - w) / 2;
    r.top = workArea.top + (height - h) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
}

int ThemeCaptionCorrection() { return cfg.visualTheme.Equals("Classic") ? 0 : 8; }

// ---- User-idle time -------------------------------------------------------------

namespace {
std::atomic<uint32_t> g_idleSeconds{0};
}  // namespace

void ResetIdleTime() { g_idleSeconds.store(0, std::memory_order_relaxed); }
double GetIdleTime() { return static_cast<double>(g_idleSeconds.load(std::memory_order_relaxed)); }
void AdvanceIdleTime() { g_idleSeconds.fetch_add(1, std::memory_order_relaxed); }

// ---- Names of files being downloaded now ------------------------------------------

namespace {
constexpr size_t kActiveNameMax = 119;
NamedLock& ActiveDownloadLock()
{
    // Workers may still check names while the program ends: never destroyed.
    static NamedLock* lock = new NamedLock("cmdcs");
    return *lock;
}
std::list<std::string>& ActiveDownloads()
{
    static auto* names = new std::list<std::string>();
    return *names;
}
std::string ActiveName(const char* name) { return std::string(name, strnlen(name, kActiveNameMax)); }
}  // namespace

bool CheckActiveDownload(const char* name)
{
    if (!name || !*name)
        return false;
    std::string key = ActiveName(name);
    NamedLockHold hold(ActiveDownloadLock(), "CheckActiveDownload");
    auto& names = ActiveDownloads();
    if (std::find(names.begin(), names.end(), key) != names.end())
        return true;
    names.push_front(std::move(key));
    return false;
}

void FinishedActiveDownload(const char* name)
{
    if (!name || !*name)
        return;
    std::string key = ActiveName(name);
    NamedLockHold hold(ActiveDownloadLock(), "FinishedActiveDownload");
    auto& names = ActiveDownloads();
    auto found = std::find(names.begin(), names.end(), key);
    if (found != names.end())
        names.erase(found);
}

void FreeAllCmd()
{
    NamedLockHold hold(ActiveDownloadLock(), "FreeAllCmd");
    ActiveDownloads().clear();
}

// ---- Result texts and host helpers --------------------------------------------------

char* FormatIPv4(uint32_t address, char* out)
{
    if (!out)
        return out;
    // Lowest byte first whatever the machine's order, as a socket address holds it.
    std::snprintf(out, 16, "%d.%d.%d.%d", static_cast<int>(address & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 24) & 0xFF));
    return out;
}

namespace {
std::mutex g_localHostGuard;
bool g_localHostKnown = false;
uint32_t g_localHostAddress = 0;
char g_localHostName[150] = {};
}  // namespace

bool GetLocalHostAddress(uint32_t* address, char* name, size_t nameSize)
{
    std::lock_guard<std::mutex> hold(g_localHostGuard);
    if (!g_localHostKnown) {
        char host[100] = {};
        if (gethostname(host, sizeof(host) - 1) != 0 || !host[0])
            return false;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
            return false;
        uint32_t first = 0;
        for (addrinfo* entry = found; entry; entry = entry->ai_next)
            if (entry->ai_family == AF_INET && entry->ai_addr) {
                sockaddr_in in{};
                std::memcpy(&in, entry->ai_addr, sizeof(in));
                // s_addr holds the bytes in network order; read them lowest
                // first as the address of a socket address.
                const unsigned char* b = reinterpret_cast<const unsigned char*>(&in.sin_addr.s_addr);
                first = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
                break;
            }
        freeaddrinfo(found);
        if (!first)
            return false;
        g_localHostAddress = first;
        std::snprintf(g_localHostName, sizeof(g_localHostName), "%s", host);
        g_localHostKnown = true;
    }
    if (address)
        *address = g_localHostAddress;
    if (name && nameSize > 0)
        std::snprintf(name, nameSize, "%s", g_localHostName);
    return true;
}

// ---- Process-wide switches ------------------------------------------------------------

namespace {
std::atomic<bool> g_backgroundAllowed{true};
std::atomic<bool> g_verboseLog{false};
std::atomic<bool> g_verboseMute{false};
}  // namespace

bool SetBackgroundAllowed(bool allowed) { return g_backgroundAllowed.exchange(allowed); }
bool IsBackgroundAllowed() { return g_backgroundAllowed.load(); }
void SetVerboseLog(bool on) { g_verboseLog.store(on); }
void SetVerboseLogMute(bool mute) { g_verboseMute.store(mute); }
bool IsVerboseLog(bool respectMute) { return g_verboseLog.load() && !(respectMute && g_verboseMute.load()); }
