#include "core/ConfigPlaceholders.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {
std::mutex g_folderLock;
std::string g_dataFolder;
std::atomic<bool> g_builtInPictureViewer{true};
// The folder text handed out stays valid until the next SetDataFolder.
thread_local std::string t_folderCopy;
}  // namespace

const char* GetDataFolder()
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    t_folderCopy = g_dataFolder;
    return t_folderCopy.c_str();
}

void SetDataFolder(const char* folder)
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    g_dataFolder.assign(folder ? folder : "");
    if (g_dataFolder.size() > 399)
        g_dataFolder.resize(399);
}

bool GetUseBuiltInPictureViewer() { return g_builtInPictureViewer.load(); }
void SetUseBuiltInPictureViewer(bool on) { g_builtInPictureViewer.store(on); }
