#pragma once
// Where the program touches the desktop system itself: the .nzb file
// association, system shutdown, file times, the folder browser, and the
// Windows-only services that have nothing to do on this system.
#include <cstdint>
#include <string>
#include <vector>

// Writes the desktop entry "VantleNzb.desktop" (MimeType=application/x-nzb,
// Exec naming VantleNzb in programFolder) under
// ${XDG_DATA_HOME:-~/.local/share}/applications and makes it the handler of
// application/x-nzb with "xdg-mime default" when no handler is set yet.
// 1 when every step succeeded; 0 when VantleNzb is not in programFolder or a
// step failed.
int RegisterNzbAssociation(const char* programFolder);
// The name of the desktop entry the association writes.
inline constexpr const char* kNzbDesktopEntryName = "VantleNzb.desktop";

// The uninstall entry, media-player recent lists, firewall programs and COM
// servers are Windows matters: these do nothing. DetectFirewall gives an empty
// text and 0; RegisterComServer gives 0.
void FixUninstallString();
void ClearMediaPlayerRecentLists();
int DetectFirewall(char* text, int size);
int RegisterComServer(const char* library, int registerServer);

// A normal user may ask for a power-off without a privilege: always 1, error
// text emptied when given.
int EnablePrivilege(const char* name, char* errorText, int errorSize);

// Asks the system for a normal power-off (never forced: other programs keep
// the chance to save) after the given seconds, with "Vantle downloads
// finished." as the message. 1 when the request was handed over; else 0 and
// "Unable to initiate shutdown.  Error = %d" in errorText.
int ShutdownWindows(int seconds, char* errorText, int errorSize);
// The power-off command as an argument vector (default "systemctl poweroff");
// tests replace it with a harmless program. An empty vector restores the default.
void SetShutdownCommand(const std::vector<std::string>& argv);

// Size and times (time values of the UTC clock, 0 when the file system keeps
// none) of the file at path. 1 on success; on failure every given output is 0
// and the result is 0. Null outputs are skipped.
int GetFileInfo(const char* path, double* creationTime, int64_t* size, double* lastWriteTime, double* lastAccessTime);

// The folder browser of the desktop, opening at initialFolder, through the
// window services the shell installs. On a choice path (size characters)
// holds the folder with a trailing '/', and the result is 1; 0 on cancel or
// when no window services are installed.
int BrowseForFolder(const char* title, char* path, int size, const char* initialFolder);
