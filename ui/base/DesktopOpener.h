#pragma once
// The window side of the opener (core/Opener.h): its boxes belong to the
// window that asked, and the windows of layers above (the .nzb reader, the
// split-file notice, the picture window) are functions the program hands in at
// start-up. Files and addresses go to the desktop through LaunchingOpener.
#include <functional>

#include "core/DesktopLauncher.h"

class DesktopOpener : public LaunchingOpener
{
public:
    // 0 not an .nzb file, 1 read and handled, -1 contents not valid.
    using NzbReader = std::function<int(QWidget* parent, const char* path, bool stored)>;
    // True to open a file section anyway.
    using SplitFileNotice = std::function<bool(QWidget* parent, const char* path)>;
    // True when the picture window took the file.
    using PictureWindow =
        std::function<bool(const char* path, int row, QWidget* parent, QWidget* context, int x, int y, bool stored)>;

    // Each function may be empty: the opener then answers as a program without that window.
    void SetNzbReader(NzbReader reader) { m_nzbReader = std::move(reader); }
    void SetSplitFileNotice(SplitFileNotice notice) { m_splitFileNotice = std::move(notice); }
    void SetPictureWindow(PictureWindow window) { m_pictureWindow = std::move(window); }

    MessageBoxResult ShowBox(QWidget* parent, const char* text, const char* caption, MessageBoxIcon icon,
                             MessageBoxButtons buttons) override;
    int OpenNzbFile(QWidget* parent, const char* path, bool stored) override;
    bool ConfirmSplitFile(QWidget* parent, const char* path) override;
    bool ShowPicture(const char* path, int row, QWidget* parent, QWidget* context, int x, int y, bool stored) override;

private:
    NzbReader m_nzbReader;
    SplitFileNotice m_splitFileNotice;
    PictureWindow m_pictureWindow;
};

// Installs the program's one DesktopOpener and returns it, for the start-up to
// hand in its window functions; RemoveDesktopOpener restores the neutral opener.
DesktopOpener& InstallDesktopOpener();
void RemoveDesktopOpener();
