#include "core/WindowServices.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"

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
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    if (n < 0)
        text[0] = 0;
    ShowError("Error", text);
}
