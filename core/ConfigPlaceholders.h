#pragma once
// Settings that the configuration object will own. Until it exists they are
// plain program-wide values that start-up code and tests set.

// The data folder (400 characters at most); empty until set.
const char* GetDataFolder();
void SetDataFolder(const char* folder);

// Setting 28: show pictures in the program's own picture window (default on).
bool GetUseBuiltInPictureViewer();
void SetUseBuiltInPictureViewer(bool on);
