#pragma once
// The data folder and setting 28 as plain functions, for code that should not
// depend on the configuration object's header (the allocator among them).

// The data folder (400 characters at most); empty until set. Never allocates.
const char* GetDataFolder();
void SetDataFolder(const char* folder);

// Setting 28: show pictures in the program's own picture window (default on).
bool GetUseBuiltInPictureViewer();
void SetUseBuiltInPictureViewer(bool on);
