// The data folder and the picture-viewer setting as plain functions for code
// that runs before, or independently of, the configuration load.
#include "core/ConfigAccessors.h"

#include "core/cfgclass.h"

namespace {
// The folder text handed out stays valid on its thread until the next
// GetDataFolder there. A fixed buffer: the out-of-memory report reads the
// folder when the heap is spent, so nothing here may allocate.
constexpr int kFolderSize = 400;
thread_local char t_folderCopy[kFolderSize];
}  // namespace

const char* GetDataFolder()
{
    cfg.dataFolder.CopyTo(t_folderCopy, kFolderSize);
    return t_folderCopy;
}

void SetDataFolder(const char* folder) { cfg.dataFolder.Set(folder); }

bool GetUseBuiltInPictureViewer() { return cfg.builtInPictureViewer != 0; }
void SetUseBuiltInPictureViewer(bool on) { cfg.builtInPictureViewer = on ? 1 : 0; }
