#pragma once
// The engine of UninstallVantleData: which stored data goes, and deleting it.
//
// The program reads the two folders Vantle keeps in the registry, "Path" (the
// program folder) and "DataPath" (the data folder). A data folder of its own
// is offered for deletion with everything in it; a data folder that is the
// program folder loses only Vantle's own files there (the lists below), since
// the program folder holds the program and, on this system, often other
// programs too. Without a data folder nothing is deleted.
//
// Folder trees go through DeleteDirectoryTree (core/Paths.h): links are removed,
// never followed, nothing outside the folder is touched, and "/", the home
// folder and every folder that holds it are refused. A path is never cut: a
// value or a joined path too long for a path buffer is left alone.
#include <string>

// The two folders as the registry names them, without trailing '/' ("/" stays);
// empty when the value is missing, empty or too long for a path buffer.
struct UninstallFolders
{
    std::string programFolder;  // "Path"
    std::string dataFolder;     // "DataPath"
};

// What the program does with the folders it read.
enum class UninstallStep
{
    Nothing,            // no data folder: nothing is deleted
    AskDataFolder,      // a data folder of its own: ask, and on Yes delete its tree
    ProgramFolderData,  // the data folder is the program folder: delete the lists, unasked
};

// Reads "Path" and "DataPath" (the user's registry file, then the machine's).
// The data folder is the stored value only, never the default a new
// installation would be offered.
UninstallFolders ReadUninstallFolders();

// Removes the trailing '/' of a folder (keeping a lone "/"); empty when the
// result does not fit in a path buffer.
std::string TrimFolder(const std::string& folder);

// True when both name the same folder: the same device and inode, or, when
// either cannot be looked at, the same text.
bool IsSameFolder(const std::string& a, const std::string& b);

UninstallStep ChooseUninstallStep(const UninstallFolders& folders);

// A file-name pattern of '*' (any run of bytes) and '?' (one byte) against a
// name, ignoring ASCII case.
bool MatchesNamePattern(const char* name, const char* pattern);

// Deletes the tree of folder through DeleteDirectoryTree, the folder itself
// too with removeFolder. A folder that is a symbolic link loses only the link
// (with removeFolder; without it nothing happens). Returns the number of files
// deleted, 0 for a link removed, -1 when refused.
int DeleteFolderTree(const std::string& folder, bool removeFolder);

// Deletes the entries of folder (not its subfolders, never recursing) whose
// names match pattern (MatchesNamePattern). Returns the number deleted.
int DeleteMatchingFiles(const std::string& folder, const char* pattern);

// Deletes Vantle's own data from the program folder, in this order: the data
// files (kDataFileNames), the files matching kDataFilePatterns, and the
// folders (kDataFolderNames) with everything in them. Names match ignoring
// ASCII case; a name that is a folder is never deleted as a file. Other
// entries of the folder stay. Returns the number of files deleted.
int DeleteProgramFolderData(const std::string& folder);

// The lists DeleteProgramFolderData applies, each ended by a null.
extern const char* const kDataFileNames[];
extern const char* const kDataFilePatterns[];
extern const char* const kDataFolderNames[];

// The exit code of the program, whatever happened.
inline constexpr int kUninstallExitCode = 1;
