#include "ui/base/DesktopOpener.h"

#include "ui/base/MessageBox.h"

MessageBoxResult DesktopOpener::ShowBox(QWidget* parent, const char* text, const char* caption, MessageBoxIcon icon,
                                        MessageBoxButtons buttons)
{
    return ::ShowBox(parent, text, caption, icon, buttons);
}

int DesktopOpener::OpenNzbFile(QWidget* parent, const char* path, bool stored)
{
    return m_nzbReader ? m_nzbReader(parent, path, stored) : 0;
}

bool DesktopOpener::ConfirmSplitFile(QWidget* parent, const char* path)
{
    return m_splitFileNotice ? m_splitFileNotice(parent, path) : false;
}

bool DesktopOpener::ShowPicture(const char* path, int row, QWidget* parent, QWidget* context, int x, int y, bool stored)
{
    return m_pictureWindow ? m_pictureWindow(path, row, parent, context, x, y, stored) : false;
}

namespace {
DesktopOpener g_programOpener;
}  // namespace

DesktopOpener& InstallDesktopOpener()
{
    InstallOpener(&g_programOpener);
    return g_programOpener;
}

void RemoveDesktopOpener()
{
    if (InstalledOpener() == &g_programOpener)
        InstallOpener(nullptr);
}
