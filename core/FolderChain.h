#pragma once
// Making a folder and the missing levels above it, for the places that keep
// their own files under the user's home (registry, key file, desktop entries).
// Plain std::string and system calls only: the registry reads settings before
// the program's allocator is set up.
#include <sys/types.h>

#include <string>

// mkdir -p for an absolute folder: each level it has to make gets mode (less
// the umask); levels that exist keep theirs. True when folder is a folder at
// the end (a link to one counts); false for a relative or empty path.
bool CreateFolderChain(const std::string& folder, mode_t mode);
