#pragma once
// Error boxes from engine code. The shell installs a handler that shows a
// message box on the window thread; without one the text goes to stderr.
// Tests install a recording fake.

class ErrorBoxHandler
{
public:
    virtual ~ErrorBoxHandler() = default;
    // Shows text under title with the error icon. May be called on any thread.
    virtual void ShowError(const char* title, const char* text) = 0;
};

// Installs handler (null restores the stderr default). The handler must outlive its installation.
void InstallErrorBoxHandler(ErrorBoxHandler* handler);
ErrorBoxHandler* GetErrorBoxHandler();

// Shows an error box through the installed handler.
void ShowErrorBox(const char* title, const char* text);
