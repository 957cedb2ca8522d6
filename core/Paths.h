#pragma once
// File-system services shared by every subsystem: where the program and its data
// live, folder chains (with a cache so hot paths do not hit the disk), size and
// existence checks, reading a whole file, deleting files (optionally overwriting
// them first) and folder trees, copying and moving files between plain and
// protected ("stored") folders without overwriting anything by accident, safe
// names for files named from outside input, the system error box, trace files
// and the help pages. (The once-only "DOPFLAGS" markers live in core/Registry.h.)
//
// Paths use '/' as the separator and hold at most kPathSize - 1 bytes. The
// name-splitting helpers also take '\\' as a separator, since names kept by older
// data still carry it. Builders that write a path fail on overflow rather than cut
// it: a cut path names another file. Sizes are 64-bit.
//
// A function with a "stored" flag works on protected storage: the file's real name
// is EncryptPathName of the plain path given, and its contents pass through the
// stored-file cipher.
#include <cstdint>

class IgBase;

// Path buffers throughout the engine hold this many bytes with the terminator.
inline constexpr int kPathSize = 400;

// Error codes the file functions report. A missing file or folder keeps its own
// code; any other failure reports the system's error number (never one of these).
inline constexpr int kFileNotFound = 2;  // no such file
inline constexpr int kPathNotFound = 3;  // a folder of the path is missing or not a folder
inline constexpr int kFileExists = 80;   // the target exists and was not to be replaced
// The names EraseFile's callers know these by.
inline constexpr int kEraseFileNotFound = kFileNotFound;
inline constexpr int kErasePathNotFound = kPathNotFound;

// Copy modes of TransferFile and MoveFileChecked.
inline constexpr int kCopyNoReplace = 0;  // an existing target is kept; the user may pick another name
inline constexpr int kCopyReplace = 1;    // an existing target is replaced
inline constexpr int kCopyUnique = 3;     // the copy gets a new "-N" name (CopyFileUnique)

// Highest "-N" a copy tries before it gives up.
inline constexpr int kMaxCopyNumber = 499;

// --- Program and data folders ---

// The registry value "Path", else the folder of the running executable; no trailing '/'.
bool GetProgramPath(char* out, int size = kPathSize);
// The registry value "DataPath" (true); when empty "~/VantleData" and false. No trailing '/'.
bool GetDataPath(char* out, int size = kPathSize);
// Stores path as "DataPath" without a trailing '/'.
void SetDataPath(const char* path);
// The program folder, '/', then name. False on overflow.
bool ProgramFilePath(const char* name, char* out, int size = kPathSize);
// folder ("/" when empty) with a '/' when missing, then the file-name part of path
// (after its last '/', '\\' or ':'). False on overflow.
bool PathInFolder(const char* path, const char* folder, char* out, int size = kPathSize);
// The part of path after its last '/' or '\\' (the whole path when there is none).
const char* FileNameFromPath(const char* path);
// Appends '/' to a non-empty path that ends in neither '/' nor '\\'. False when
// the path has no room for it (it is left unchanged).
bool AddBackslash(char* path, int size = kPathSize);
// Cuts a path longer than 150 bytes to 150; when it ended with a separator, the
// 150th byte becomes '/'. Returns the end of the path.
char* LimitFolderPath(char* path);
// folder: path up to and including its last separator; name: the rest without
// its last extension; ext: the text after the last '.' of the rest. When the rest
// has no '.', both name and ext receive the whole rest. Each output holds size
// bytes; false (outputs empty) on overflow.
bool SplitPathParts(const char* path, char* folder, char* name, char* ext, int size = kPathSize);
// The same without the extension split.
bool SplitFolderFile(const char* path, char* folder, char* name, int size = kPathSize);
// The group's folder, "Gallery" (created when create is set), then the file-name
// part of file cut to fit, its last '.' turned into '-', and ".bmp" ("pic.jpg"
// gives ".../Gallery/pic-jpg.bmp"). False when the folder part does not fit or
// the folder cannot be created.
bool GalleryFilePath(IgBase* group, bool create, const char* file, char* out, int size = kPathSize);

// --- Names from outside input ---

// Turns a name from outside input (subject, header, attachment, .nzb, archive)
// into one safe file name: percent escapes decoded and the characters no file
// name may hold dropped, then the rules of CleanFileName (a single name, no
// control characters, no "." or "..", no leading '.', at most 255 bytes). False
// (out empty) when nothing safe remains or out is too small.
bool MakeSafeFileName(const char* text, char* out, int size = kPathSize);
// folder, '/', then MakeSafeFileName of name; false on overflow, when no safe
// name remains, or when the result would not lie directly inside folder.
bool JoinSafePath(const char* folder, const char* name, char* out, int size = kPathSize);

// --- Folders ---

// Creates every missing folder of path. With useCache, a folder checked less than
// 600 s ago is taken as existing without touching the disk. True when the whole
// chain exists afterwards; no message is shown.
bool CreatePath(const char* path, bool useCache);
// Marks every cached folder unchecked, so the next CreatePath looks at the disk.
void ClearDirectoryCache();
// Drops path's entry from CreatePath's cache (a trailing '/' does not matter), so
// the next CreatePath of it looks at the disk: for a caller that found a cached
// folder gone.
void ForgetCreatedPath(const char* path);
// Makes a new folder for one job's files directly inside parent (which must
// exist): name made one safe name (MakeSafeFileName) when no file or folder of
// that name is there, else the first free of name-1, name-2, ... name-999. The
// name is cut (never inside a UTF-8 sequence) so that it with its number fits
// size - 1 bytes, one file name and a path. Each try creates the folder
// exclusively, so two callers never get the same one. chosen (size bytes)
// receives the name made, without parent. False (chosen empty) when nothing
// safe is left of name, parent is no folder, every number is taken, or the
// file system refuses the folder for another reason.
bool CreateUniqueFolder(const char* parent, const char* name, char* chosen, int size);
// CreatePath of the data folder's "Temp" folder.
bool CreateTempFolder(bool useCache);
// Asks "Error: the folder does not exist, ...\nDo you want to create it?" for the
// folder part of path; on Yes creates it. True when the folder exists afterwards.
bool AskCreateFolder(const char* path);

// --- Files ---

// The file's size; -1 when it cannot be opened for reading or is not a file.
int64_t CheckFile(const char* path);
// The file can be opened for reading (folders do not count).
bool FileExists(const char* path);
// The file's size; 0 when it cannot be opened.
double GetBigFileSize(const char* path);
// The whole file plus a terminator in a new block (memory type "filebuf"; free it
// with memfree); with stored, read from its stored name and deciphered. Null when
// the file cannot be opened or read.
char* ReadFileString(const char* path, bool stored);
// The secure-deletion setting: while on, EraseFile and DelTempFile overwrite a
// file before deleting it. The settings code switches it; off by default.
void SetSecureDeletion(bool on);
bool IsSecureDeletionOn();
// Deletes a file, overwriting it first while the secure-deletion setting is on.
// True on success; else false with the error code in *error (when given).
bool EraseFile(const char* path, int* error = nullptr);
// Deletes a file after overwriting its whole length, whatever the setting: for
// callers whose data asks for secure erasing (protected groups, messages marked so).
bool SecureEraseFile(const char* path, int* error = nullptr);
// Deletes the work files that may go now, then the file (EraseFile).
bool DelTempFile(const char* path);
// Deletes the file of the same name with the extension "mdb".
bool DeleteMdbFile(const char* path);
// Deletes every file of folder and, recursively, of its subfolders (which are
// removed), overwriting each first when secure; the folder itself goes too with
// removeFolder. Symbolic links are removed, never followed; nothing outside folder
// is touched. "/", the home folder and a folder that is itself a symbolic link are
// refused (-1). Returns the number of files deleted.
int DeleteDirectoryTree(const char* folder, bool removeFolder, bool secure);
// Deletes the work files that may go now, then empties the data folder's "Temp"
// folder, keeping it. Returns the number of files deleted there.
int CleanTempFolder();
// Frees the random block of secure erasing; called once at shutdown.
void FreeSecureEraseBuffer();

// --- Copying and moving ---

// True when both paths name one file: the same text, or the same device and
// inode (a symbolic link or another spelling of the same file).
bool SameFileOnDisk(const char* a, const char* b);
// Copies source to target through a temporary file in the target's folder, moved
// into place only when complete. mode: kCopyNoReplace, kCopyReplace or kCopyUnique.
// An existing target that is not to be replaced lets the user choose another name;
// a missing target folder is offered for creation; other failures (a missing source
// only with reportMissing) are shown in the system-error box. True on success; else
// false with the error code in *error.
bool TransferFile(const char* source, const char* target, int mode, bool reportMissing, bool sourceStored,
                  bool targetStored, int* error = nullptr);
// Copies source under target's name, or, when that exists, the first of
// "name-1.ext" ... "name-499.ext" that does not ("-N" goes before the last two
// extensions: "movie.part01.rar" gives "movie-1.part01.rar"; with a stored side
// before the extension dot BestExtensionDot picks); never replaces a file, and
// fails once all 499 names exist. The plain name used goes to chosenName
// (kPathSize bytes) when given. Failures are reported as TransferFile does.
bool CopyFileUnique(const char* source, const char* target, bool reportMissing, bool sourceStored, bool targetStored,
                    char* chosenName = nullptr, int* error = nullptr);
// Moves a file: renamed (never over an existing file) when both sides are stored
// alike, else copied with TransferFile and the source deleted, through
// SecureEraseFile when secureDelete is set.
bool MoveFileChecked(const char* source, const char* target, int mode, bool reportMissing, bool sourceStored,
                     bool targetStored, bool secureDelete, int* error = nullptr);

// --- Messages, traces, help ---

// Shows the system text of the error code (errno when 0), then "\r\n" and text when
// given, in an error box titled "Error"; at most 800 bytes.
void FormatSystemError(const char* text, int code);
// While tracing is on and writing is allowed: writes message and a line end to
// name + ".trc" in the data folder, replacing what it held.
void WriteTraceFile(const char* name, const char* message);
// Opens the program's help at the topic with that context id, or at its index for 0.
void ShowHelpTopic(int contextId);
