#pragma once
// File-system services shared by every subsystem.

// Error codes EraseFile reports for a file that is already gone; any other
// failure reports the system's error number.
constexpr int kEraseFileNotFound = 2;  // no such file
constexpr int kErasePathNotFound = 3;  // a folder of the path is missing or not a folder

// Deletes a file. True on success; else false with the error code in *error
// (when error is given).
bool EraseFile(const char* path, int* error = nullptr);
