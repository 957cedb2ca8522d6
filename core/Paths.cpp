#include "core/Paths.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool EraseFile(const char* path, int* error)
{
    if (::unlink(path) == 0) {
        if (error)
            *error = 0;
        return true;
    }
    int code;
    switch (errno) {
    case ENOENT: code = kEraseFileNotFound; break;
    case ENOTDIR: code = kErasePathNotFound; break;
    default:
        code = errno;
        if (code == kEraseFileNotFound || code == kErasePathNotFound || code == 0)
            code = EIO;
        break;
    }
    if (error)
        *error = code;
    return false;
}

bool GetProgramPath(char* out, int size)
{
    if (size > 0)
        out[0] = 0;
    return false;
}
bool GetDataPath(char* out, int size)
{
    if (size > 0)
        out[0] = 0;
    return false;
}
void SetDataPath(const char*) {}
bool ProgramFilePath(const char*, char* out, int size)
{
    if (size > 0)
        out[0] = 0;
    return false;
}
bool PathInFolder(const char*, const char*, char* out, int size)
{
    if (size > 0)
        out[0] = 0;
    return false;
}
const char* FileNameFromPath(const char* path) { return path; }
bool AddBackslash(char*, int) { return false; }
char* LimitFolderPath(char* path) { return path + std::strlen(path); }
bool SplitPathParts(const char*, char*, char*, char*, int) { return false; }
bool SplitFolderFile(const char*, char*, char*, int) { return false; }
bool GalleryFilePath(igclass*, bool, const char*, char* out, int size)
{
    if (size > 0)
        out[0] = 0;
    return false;
}
bool MakeSafeFileName(const char*, char* out, int size)
{
    if (size > 0)
        out[0] = 0;
    return false;
}
bool JoinSafePath(const char*, const char*, char* out, int size)
{
    if (size > 0)
        out[0] = 0;
    return false;
}
bool CreatePath(const char*, bool) { return false; }
void ClearDirectoryCache() {}
bool CreateTempFolder(bool) { return false; }
bool AskCreateFolder(const char*) { return false; }
int64_t CheckFile(const char*) { return -1; }
bool FileExists(const char*) { return false; }
double GetBigFileSize(const char*) { return 0; }
char* ReadFileString(const char*, bool) { return nullptr; }
bool SecureEraseFile(const char* path, int* error) { return EraseFile(path, error); }
bool DelTempFile(const char* path) { return EraseFile(path); }
bool DeleteMdbFile(const char*) { return false; }
int DeleteDirectoryTree(const char*, bool, bool) { return -1; }
int CleanTempFolder() { return 0; }
void FreeSecureEraseBuffer() {}
bool TransferFile(const char*, const char*, int, bool, bool, bool, int*) { return false; }
bool CopyFileUnique(const char*, const char*, bool, bool, bool, char*, int*) { return false; }
bool MoveFileChecked(const char*, const char*, int, bool, bool, bool, bool, int*) { return false; }
int CreateNewFile(const char*, bool, bool, int, char*, int, char*, int*) { return -1; }
void FormatSystemError(const char*, int) {}
void WriteTraceFile(const char*, const char*) {}
void ShowHelpTopic(int) {}
