#pragma once
// The window side of the window services: the implementation the shell
// installs for engine code (core/WindowServices.h), and the services that take
// windows, fonts and pictures: window placements, fitting a text into a pixel
// width, .bmp files, the open-file dialogs.
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "core/WindowServices.h"

class QFontMetrics;
class QPainter;
class QWidget;

// Runs engine requests for boxes and dialogs on the window thread. A call
// from another thread is queued to the window thread and waited for; it gives
// the unattended answer when the program is stopping, so a worker never hangs
// on a window that will not come. PumpWaitingMessages processes the window
// thread's waiting events (user input included, as the long loops expect).
class QtWindowServices final : public WindowServices
{
public:
    // Boxes are owned by mainWindow (may be null, may be set later).
    explicit QtWindowServices(QWidget* mainWindow = nullptr);
    void SetMainWindow(QWidget* mainWindow);

    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                    MessageBoxButtons buttons) override;
    bool AskQuestion(const char* text, const char* caption) override;
    bool SelectDirectory(const char* title, char* folder, size_t size) override;
    bool ChooseSaveFileName(const char* title, const char* filter, const char* initialName, const char* initialFolder,
                            char* out, size_t size) override;
    void ChooseDataFolder(char* folder, size_t size) override;
    void PumpWaitingMessages() override;
    void OpenHelpTopic(int topic) override;
    void ShowError(const char* title, const char* text) override;

private:
    QWidget* Owner() const;
    QWidget* m_mainWindow = nullptr;
};

// Installs one QtWindowServices for the program (and the error-box handler of
// platform/ErrorBox.h); RemoveQtWindowServices restores the unattended ones.
void InstallQtWindowServices(QWidget* mainWindow);
void RemoveQtWindowServices();

// ---- Window placements ---------------------------------------------------------

// Before a window is shown: with a stored placement the window takes its
// normal position kept on the screen's available area and its maximized state
// (a stored minimized state is ignored) and the answer is true; without one it
// gets 95 % of the available area, centred, and false.
bool LoadWindowPlacement(const char* name, QWidget* window);
// Stores the window's placement; with themeCorrection the caption correction
// (ThemeCaptionCorrection) is taken off the bottom edge.
bool SaveWindowPlacement(const char* name, QWidget* window, bool themeCorrection);

// ---- Texts and pictures -----------------------------------------------------------

// Fits up to 498 characters of text (count of them, trailing blanks dropped)
// into width pixels: a text that fits is copied; otherwise it is cut, trailing
// blanks and dots removed, and "..." appended, one character shorter at a time
// until it fits into width - 3 pixels (never more than size - 3 characters of
// text). Returns the length written to out.
int FitTextToWidth(const QFontMetrics& metrics, int width, const char* text, int count, char* out, int size);

// The 40-byte bitmap header of a .bmp file (file offset 14), little-endian fields.
struct BmpInfoHeader
{
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

// Reads a whole .bmp file through the file layer (stored: the stored-file
// name and cipher) and decodes it. A damaged or missing file gives a null
// image; header (when given) receives the bitmap header only for a good file.
QImage LoadBmpFile(const char* path, BmpInfoHeader* header, bool stored);
// Draws image at x, y from the source offset srcX, srcY (the rest of it), with
// the wait cursor shown.
void DrawBitmap(QPainter& painter, const QImage& image, int x, int y, int srcX, int srcY);

// ---- Open-file dialogs ----------------------------------------------------------------

// The open-file dialogs run through RunModalDialog (ui/base/MessageBox.h)
// while a test step file drives the program, so that the file's dialog
// blocks answer them; the step-file runner sets this once at start. Without
// it a box script or the box log means nobody is there to choose: the
// dialogs are refused at once and never wait for a user.
void SetStepFileRunning(bool on);
bool IsStepFileRunning();

// The open-file dialog owned by the main window. filter is pairs of
// description and pattern separated by '|' ("All files|*.*" when empty). The
// chosen path (at most size - 1 characters) goes to out; false when cancelled.
bool ChooseFileName(const char* title, const char* filter, const char* initialName, const char* defaultExt,
                    const char* initialFolder, char* out, size_t size);
// The open-file dialog with multiple selection of existing files: the chosen
// paths (a single one after DropDoubledExtension); empty when cancelled.
QStringList ChooseFileNames(const char* title, const char* filter, const char* initialFolder);
// Turns a '|'-separated filter into the dialog's filter list: each entry is
// the text the dialog shows (the description, followed by its patterns in
// parentheses unless it ends in a parenthesised part already) and then the
// patterns it matches ("*.*" matches every file, "*"). The dialog hides the
// second part (QFileDialog::HideNameFilterDetails).
QString DialogFilter(const char* filter);
