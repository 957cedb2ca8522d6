/*
 * Gives access to the installed picture services and uses them to make a message's gallery
 * thumbnails. GetPictureServices falls back to a built-in object, so its callers never have to
 * test for null. MakeThumbnails walks the attached files, skips those the gallery does not show,
 * and handles success or failure for each file separately.
 */
#include "interest/PictureServices.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/cfgclass.h"
#include "interest/DupDb.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "storage/Message.h"

namespace {
PictureServices g_defaults;
// Null stands for the defaults. The object is not owned here.
std::atomic<PictureServices*> g_installed{nullptr};
}  // namespace

void InstallPictureServices(PictureServices* services) { g_installed.store(services); }

PictureServices& GetPictureServices()
{
    PictureServices* services = g_installed.load();
    return services != nullptr ? *services : g_defaults;
}

bool MakeThumbnails(igclass* group, Message* message, int32_t record)
{
    PictureServices& pictures = GetPictureServices();
    if (group == nullptr || message == nullptr || !pictures.MakesThumbnails())
        return false;
    bool made = false;
    for (const MsgAttachedFile* file = message->GetAttachedFiles(); file != nullptr; file = file->next) {
        if (!IsGalleryPictureName(file->path))
            continue;
        char thumbnail[kPathSize];
        // A file without a gallery path is skipped, and the others still get their thumbnails.
        if (!GalleryFilePath(group, true, file->path, thumbnail))
            continue;
        // Widths below 50 are raised to 50. The height is rounded down: 160 gives 120, 50 gives
        // 37.
        const int width = std::max(50, static_cast<int>(cfg.thumbnailWidth));
        const int height = width * 3 / 4;
        const char* name = FileNameFromPath(file->path);
        LogEvent(g_EventLog.load(), kEventMessage, "Generate thumbnail image for %s", name);
        const char* dot = std::strrchr(name, '.');
        const bool gif = dot != nullptr && strcasecmp(dot + 1, "gif") == 0;
        const int ok = gif ? pictures.GifToThumbnail(file->path, group, thumbnail, width, height)
                           : pictures.JpegToThumbnail(file->path, group, thumbnail, width, height);
        if (ok != 0) {
            made = true;
            PgNotify(group, kPgnThumbnailMade, record, message->GetGroupNumber(), thumbnail);
        } else {
            LogEvent(g_EventLog.load(), kEventError, "Invalid JPEG file: %s", file->path);
            // With the name forgotten, the duplicate-file test no longer holds a damaged picture
            // against a later copy.
            undup::Forget(name);
        }
    }
    return made;
}
