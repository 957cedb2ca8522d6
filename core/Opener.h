#pragma once
// Handing a saved file or a web address to the desktop: attachments opened
// from the reader windows, the file folders and the message list, text-like
// files sent to the text editor, .nzb files read by the program itself, and
// web addresses opened in the browser.
//
// Downloaded programs are never started: a file whose extension names a
// program, or whose content starts like one (ELF, "#!"), or that carries an
// execute bit is refused with a box, whoever asks. Local paths are used as
// they are ('%' is legal in a name); only a "file:" address is decoded.
// Addresses open only for the schemes http, https, ftp, news, nntp and mailto.
//
// What needs windows or layers above core goes through the Opener seam below:
// the boxes on the calling window, the .nzb reader, the split-file notice and
// the program's picture window. Starting the desktop's programs goes through
// it too, so that window tests can record what would have been opened. The
// program installs its implementation at start-up (ui/base/DesktopOpener);
// until then nothing is started and every box goes to the window services.
//
// Call everything on the window thread.
#include <string>

#include "core/WindowServices.h"

// The window a request comes from. Engine code never looks inside it; the
// installed opener owns its boxes by it. Null means the main window.
class QWidget;

// Launch results, read as the desktop's launch results are read: above 32 the
// file was opened.
inline constexpr int kOpenNothing = 0;         // nothing was opened (refused, cancelled, or answered by a box)
inline constexpr int kOpenFailed = 1;          // the opener ran and failed: "Unable to run program ..."
inline constexpr int kOpenFileNotFound = 2;    // the file is not there: "Unable to find file"
inline constexpr int kOpenPathNotFound = 3;    // a folder of the path is not there: treated as not found
inline constexpr int kOpenNoAssociation = 31;  // no program is set for this kind of file
inline constexpr int kOpenDone = 33;           // opened, or handed to a program that still runs

// Text buffers ExpandUrlTemplate works in: the result keeps at most 1,099 characters.
inline constexpr int kUrlTemplateSize = 1100;

// The text of the refusal box; %s is the folder that holds the file.
inline constexpr const char* kProgramRefusedText =
    "Vantle does not start programs received as attachments. The file is in %s.";

// What the opener asks of the windows and the desktop. Each member has the
// neutral answer of a program without that part; the window side overrides
// what it has. Members are called on the window thread, with no lock held.
class Opener
{
public:
    virtual ~Opener() = default;

    // ---- Windows -------------------------------------------------------------
    // A message box owned by parent (null: the main window). Default: the
    // window services' box.
    virtual MessageBoxResult ShowBox(QWidget* parent, const char* text, const char* caption, MessageBoxIcon icon,
                                     MessageBoxButtons buttons);
    // Offers a file to the .nzb reader: 0 it is not an .nzb file (the default),
    // 1 it was one and was handled, -1 an .nzb file whose contents are not valid.
    virtual int OpenNzbFile(QWidget* /*parent*/, const char* /*path*/, bool /*stored*/) { return 0; }
    // The notice before a file section (".001") goes to the desktop: true to
    // open it anyway ("Launch external program"), false to stop ("Close", the default).
    virtual bool ConfirmSplitFile(QWidget* /*parent*/, const char* /*path*/) { return false; }
    // Shows a picture in the program's own picture window at x, y (0, 0; -1, -1
    // and -2, -2 are position modes); row is handed back to the owner when the
    // window closes. False when the program has no picture window (the default):
    // the picture then goes to the desktop.
    virtual bool ShowPicture(const char* /*path*/, int /*row*/, QWidget* /*parent*/, QWidget* /*context*/, int /*x*/,
                             int /*y*/, bool /*stored*/)
    {
        return false;
    }

    // ---- The desktop ---------------------------------------------------------
    // Opens a local file (an absolute path) with the desktop's program for its
    // kind, in folder; a kOpen* result. Default: nothing is started, kOpenNoAssociation.
    virtual int LaunchFile(const char* path, const char* folder);
    // Opens a checked address (one of the allowed schemes, no control
    // characters) in the browser; true when it was handed over. Default: false.
    virtual bool LaunchAddress(const char* address);
    // Opens a local file in the desktop's text editor, in folder; true when the
    // editor started. Default: false (the file is then opened by its kind).
    virtual bool LaunchTextEditor(const char* /*path*/, const char* /*folder*/) { return false; }
};

// Installs the opener (null restores the neutral one). It must outlive its
// installation and every call that may still run through it.
void InstallOpener(Opener* opener);
// The installed opener, or the neutral one; never null.
Opener* GetOpener();
// The installed opener, or null when none is installed.
Opener* InstalledOpener();

// Opens a saved attachment. path: a local path, or a "file:" address;
// row: handed to the picture window's owner; parent: the calling window, which
// owns the boxes; context: the window that gets the focus back; position: the
// picture window's position mode, negative for the stored one; stored: the file
// is kept under its stored name and enciphered (a plain copy is opened from the
// data folder's "Temp" folder, deleted by the next such launch or 30 s later).
// Returns the launch result (above 32 opened), or 0 when nothing was opened:
// a refused program, an answered notice, a handled .nzb file, a failure box.
int OpenAttachmentFile(const char* path, int row, QWidget* parent, QWidget* context, int position, bool stored);

// Opens a file by its kind: the .nzb reader, then the text editor for text-like
// files, then the desktop. Returns kOpenDone for a file the program or the
// editor took, else the desktop's result; a program is refused with a box and 0.
int OpenWithShell(const char* file, QWidget* window);

// When the text-editor setting is on and the file's extension is "nfo", "sfv",
// "csv" or "log" (any case): opens it in the desktop's text editor with the
// file's folder as working folder and returns true. Otherwise, or when no
// editor could be started, false.
bool ViewTextFile(const char* file, QWidget* window);

// Opens a web address in the browser: http, https, ftp, news, nntp and mailto
// only, without control characters; "www." opens as "http://www.". Another
// address is logged and not opened. True when the browser was started.
bool OpenUrl(const char* address, QWidget* window);

// In place (text holds size bytes, at most kUrlTemplateSize are used): "{name}"
// (key compared case-insensitively) becomes the user's name setting
// percent-encoded (blanks kept), "{version}" becomes "%.1f.%d" of the program's
// version and revision, any other key in braces goes with its braces; then
// every blank becomes '+'. The result keeps at most 1,099 characters.
void ExpandUrlTemplate(char* text, int size);
// The same with the name and version given.
void ExpandUrlTemplateWith(char* text, int size, const char* userName, double version, int revision);

// Opens the local help page on search expressions ("SearchHelp.html" in the
// program folder) in the browser, with no owner window.
void ShowSearchHelp();

// The program folder followed by "/Styles/".
std::string StylesFolder();

// True for a file the program must never hand over to be run: a program
// extension ("exe", "com", "bat", "scr", "reg", "pif", "shs", "scf", "setreg",
// "vbs", "desktop", "sh", "run", "bin", "appimage", "jar", "py", "msi", "deb",
// any case, trailing dots and blanks of the name ignored), content beginning
// with ELF's magic or "#!", or an execute bit.
bool IsProgramFile(const char* path);

// Deletes the plain copy of the protected attachment opened last (securely
// while secure deletion is on), when there is one.
void DeleteOpenedTempCopy();
