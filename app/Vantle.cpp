// Vantle's entry point: the program-wide objects, the application object, its
// event loop, and the exit.
#include "core/Globals.h"
#include "shell/App.h"
#include "ui/shell/CVantleApp.h"

int main(int argc, char** argv)
{
    InitProgramGlobals();
    int code = 0;
    {
        CVTApp app(argc, argv);
        code = app.Run();
    }
    // Tears the program-wide objects down after an orderly shutdown; with a
    // worker left running it leaves at once, without static destructors.
    EndProcess(code);
}
