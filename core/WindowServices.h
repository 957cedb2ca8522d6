#pragma once
// The one interface through which engine code asks for a window: message and
// question boxes, the folder and save-file dialogs, the data-folder dialog,
// pumping the window thread's messages and opening a help page. The shell
// installs its implementation at start-up (it runs each window on the window
// thread and hands the answer back); tests install a fake.
//
// With nothing installed the engine still works unattended: a question answers
// No, a file or folder dialog cancels, the data-folder dialog takes its
// proposal, a message box answers its default, and errors and other message
// texts go to the event log (errors as category 0x1, the rest as notes).
#include <cstddef>

enum class MessageBoxIcon
{
    None,
    Information,
    Warning,  // the exclamation icon
    Error,    // the stop icon
    Question,
};

enum class MessageBoxButtons
{
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel,
    RetryCancel,
};

enum class MessageBoxResult
{
    Ok,
    Cancel,
    Yes,
    No,
    Retry,
};

class WindowServices
{
public:
    virtual ~WindowServices() = default;

    // Every member may be called from any thread, except PumpWaitingMessages,
    // which the free function below calls only on the window thread.

    // A message box owned by the main window; returns the button chosen.
    virtual MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                            MessageBoxButtons buttons) = 0;
    // A question with Yes and No (question icon); true for Yes.
    virtual bool AskQuestion(const char* text, const char* caption) = 0;
    // The folder browser (file-system folders only). folder holds the starting
    // folder and receives the chosen one; false and folder unchanged when cancelled.
    virtual bool SelectDirectory(const char* title, char* folder, size_t size) = 0;
    // The save-file dialog. filter is description and pattern pairs separated by
    // '|'; initialName and initialFolder may be empty. The chosen path goes to
    // out; false when cancelled.
    virtual bool ChooseSaveFileName(const char* title, const char* filter, const char* initialName,
                                    const char* initialFolder, char* out, size_t size) = 0;
    // The data-folder dialog: folder holds the proposal and receives the folder
    // the user chose, possibly empty.
    virtual void ChooseDataFolder(char* folder, size_t size) = 0;
    // Dispatches every waiting message of the window thread.
    virtual void PumpWaitingMessages() = 0;
    // Opens the help page of a topic (0 opens the index).
    virtual void OpenHelpTopic(int topic) = 0;
    // An error box (error icon) titled title.
    virtual void ShowError(const char* title, const char* text) = 0;
};

// Installs services (null restores the unattended defaults). The object must
// outlive its installation and every call that may still be running through it.
void InstallWindowServices(WindowServices* services);
// The installed services, or the unattended defaults; never null.
WindowServices* GetWindowServices();

// Shortcuts through GetWindowServices().
MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon, MessageBoxButtons buttons);
bool AskQuestion(const char* text, const char* caption);
bool SelectDirectory(const char* title, char* folder, size_t size);
bool ChooseSaveFileName(const char* title, const char* filter, const char* initialName, const char* initialFolder,
                        char* out, size_t size);
void ChooseDataFolder(char* folder, size_t size);
void OpenHelpTopic(int topic);
void ShowError(const char* title, const char* text);
// Runs the window thread's message pump; on any other thread it does nothing, so
// long loops shared with workers may call it anywhere.
void PumpWaitingMessages();
// Formats at most 255 characters and shows them in an error box titled "Error".
void ErrorMessageBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
