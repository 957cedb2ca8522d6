#pragma once
// The application object of the main program: the one QApplication. Its
// InitInstance runs on the window thread before any window exists: it records
// the window thread, fixes the program and data folders, starts the start-up
// log, registers the .nzb association, reads the command-line words, applies
// the crash sentinel and creates the main frame. The program ends when the
// frame is destroyed and the event loop ends.
#include <QApplication>

class CVTApp : public QApplication
{
    Q_OBJECT

public:
    CVTApp(int& argc, char** argv);
    ~CVTApp() override;

    // False ends the program at once (no frame was made).
    bool InitInstance();
    // Runs the event loop and the shutdown; the process's exit code.
    int Run();

private:
    int m_argc;
    char** m_argv;
};

// The one application object, or null.
CVTApp* TheApp();
