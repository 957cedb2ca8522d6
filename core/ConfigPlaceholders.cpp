#include "core/ConfigPlaceholders.h"

#include <atomic>
#include <mutex>

#include "core/TextUtil.h"

namespace {
// Fixed buffers: the out-of-memory report reads the folder when the heap is spent.
constexpr int kFolderSize = 400;
constinit std::mutex g_folderLock;
constinit char g_dataFolder[kFolderSize] = {};
constinit std::atomic<bool> g_builtInPictureViewer{true};
// The folder text handed out stays valid on its thread until the next GetDataFolder there.
thread_local char t_folderCopy[kFolderSize];
}  // namespace

const char* GetDataFolder()
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    CopyString(t_folderCopy, g_dataFolder, kFolderSize);
    return t_folderCopy;
}

void SetDataFolder(const char* folder)
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    CopyString(g_dataFolder, folder ? folder : "", kFolderSize);
}

bool GetUseBuiltInPictureViewer() { return g_builtInPictureViewer.load(); }
void SetUseBuiltInPictureViewer(bool on) { g_builtInPictureViewer.store(on); }
