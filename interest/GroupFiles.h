#pragma once
// Whole-file reading and replacing for the group model's small files
// ("Project.tio", "ig.tio", "pig.tio").
#include <cstdint>
#include <string>
#include <vector>

// The file's size, -1 when it cannot be opened as a regular file.
int64_t GroupFileSize(const std::string& path);
// Reads the whole file into bytes followed by padding zero bytes; false when
// it cannot be read or is not exactly size bytes long.
bool ReadGroupFile(const std::string& path, int64_t size, int padding, std::vector<unsigned char>* bytes);
// Replaces path with bytes through "<path>.tmp": written, synced, renamed.
// On failure the old file stays, the temporary file goes, errno tells why
// and the result is false.
bool ReplaceGroupFile(const std::string& path, const unsigned char* bytes, size_t length);
