#pragma once
// The program's registry: a small store of named values under key paths, kept
// in a text file of our own that Vantle, VantleNzb and UninstallVantleData
// share.
//
// Two scopes are read: the user's file
//   ${XDG_CONFIG_HOME:-~/.config}/Tolvane/Vantle/registry
// and, when a value is not there, the machine's read-only file under the first
// folder of ${XDG_CONFIG_DIRS:-/etc/xdg} (same relative path). Writes and
// deletions go to the user's file only.
//
// The file holds sections "[key path]" followed by one value a line:
//   "name"=sz:"text"       text; \\, \" and \xHH (control bytes and 0x7F) escaped
//   "name"=dword:hhhhhhhh  32-bit number, 8 hex digits
//   "name"=bin:hex         bytes as hex pairs, possibly none
// Key paths and value names match ignoring ASCII case. A write takes an
// exclusive flock on "registry.lock" beside the file, reads the file again,
// changes one value and replaces the file through a temporary file that is
// fsynced and renamed, so readers never see a half-written file and two
// processes never lose each other's values.
//
// Every function opens and reads the file on each call and keeps no state, so
// any thread (and any process) may call them. None of them allocates through
// memalloc: the allocator reads "TrackMemory" during its first allocation,
// which may come before main.
#include <cstdint>
#include <string>
#include <vector>

// Which file a read looks in. Writes to the machine scope are refused.
enum class RegRoot
{
    CurrentUser,   // the user's file
    LocalMachine,  // the machine's read-only file
};

// The key that holds the program's values.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Tolvane\\Vantle\\1.0";

// Full paths of the two registry files (and the user's lock file); empty when
// no folder can be found (no HOME and no XDG variable).
std::string GetRegistryFilePath(RegRoot root);
std::string GetRegistryFolder(RegRoot root);

// While one lives, this thread's registry writes skip their fsyncs: the file is
// still replaced whole through a rename, so a crash of the program loses
// nothing, and only a crash of the system may lose the newest change. For
// records that matter only after the program's own crash (the open-file
// records), not for settings the user made.
class UnsyncedRegistryWrites
{
public:
    UnsyncedRegistryWrites();
    ~UnsyncedRegistryWrites();
    UnsyncedRegistryWrites(const UnsyncedRegistryWrites&) = delete;
    UnsyncedRegistryWrites& operator=(const UnsyncedRegistryWrites&) = delete;

private:
    bool m_previous;
};

// Text value of the settings key under root: at most size - 1 characters,
// always terminated. 1 when the value exists as text, else 0 with an empty
// buffer. size must be positive (nothing is written otherwise).
int ReadRegString(RegRoot root, const char* name, char* buffer, int size);
// Writes a text value of the settings key in the user's file; 1 on success.
int WriteRegString(const char* name, const char* text);
// 32-bit value of the settings key under root; 1 on success, *out untouched otherwise.
int ReadRegDword(RegRoot root, const char* name, uint32_t* out);
// Writes a 32-bit value of the settings key in the user's file; 1 on success.
int WriteRegDword(const char* name, uint32_t value);
// Byte value of the settings key under root; 1 on success (out replaced),
// else 0 with out untouched.
int ReadRegBinary(RegRoot root, const char* name, std::vector<unsigned char>* out);
// Writes a byte value (length may be 0) of the settings key; 1 on success.
int WriteRegBinary(const char* name, const void* data, size_t length);
// Deletes a value of the settings key in the user's file; 1 when it existed and is gone.
int DeleteRegValue(const char* name);

// The reads above under the current user, then under the local machine.
int GetRegString(const char* name, char* buffer, int size);
int GetRegDword(const char* name, uint32_t* out);
int GetRegBinary(const char* name, std::vector<unsigned char>* out);

// Stores folder as "Path" of the settings key when that value does not exist
// yet (the key is created on the way); any failure ends it silently.
void RegisterProgramPath(const char* folder);
// The data folder proposed to a new installation: "$HOME/VantleData". Returns
// out; empty when it does not fit in size characters with the terminator.
char* GetDefaultDataFolder(char* out, int size);

// Creates the key path (every level) in the user's file when missing; 1 when
// it exists afterwards. The machine scope only answers whether it exists.
int EnsureRegKey(RegRoot root, const char* path);
// Writes a text value into an existing key of the user's file; 1 on success.
int WriteRegValueAt(RegRoot root, const char* key, const char* name, const char* text);

// Do-once markers in the settings value "DOPFLAGS". TestAndSetDopFlag is false
// when the bits of mask are all set already; otherwise it sets them and is
// true. ClearDopFlag clears the bits, writing only when one was set.
// Both are one locked read-change-write of the file, so two processes agree.
bool TestAndSetDopFlag(uint32_t mask);
void ClearDopFlag(uint32_t mask);
