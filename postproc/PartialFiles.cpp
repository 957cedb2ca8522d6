/*
 * Turns a pending file into a decoded message in one pass: the parts are joined by key, the joined
 * message is decoded into a group, and the mode then decides whether the result is shown, left on
 * disk or stored. The modes differ only in which group receives the decoding and in that last
 * step. The viewer is the one piece of shared state, an atomic pointer set separately from the
 * previews.
 */
#include "postproc/PartialFiles.h"

#include <atomic>
#include <memory>
#include <string>

#include "core/IgBase.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "decoding/DecodeMessage.h"
#include "decoding/PartsDb.h"
#include "interest/PictureServices.h"
#include "interest/igclass.h"
#include "storage/Message.h"

namespace {

// Null until a viewer is installed; the preview then skips the opening step and still returns 1.
std::atomic<PartialViewer> g_viewer{nullptr};

void ShowFailure(const char* text)
{
    ShowMessageBox(text, "Preview error", MessageBoxIcon::Question, MessageBoxButtons::OkCancel);
}

// The group modes 1 and 2 decode into: pending parts, its files beside the
// part files.
std::unique_ptr<igclass> MakePreviewGroup()
{
    auto group = std::make_unique<igclass>(0);
    group->kind = kIgPendingParts;
    group->InitNamed("Pending parts");
    const std::string folder = cfg.dataFolder.Get() + "/Parts/";
    CopyString(group->saveFolder, folder.c_str(), sizeof group->saveFolder);
    group->storeInSaveFolder = 1;
    return group;
}

}  // namespace

void InstallPartialViewer(PartialViewer viewer) { g_viewer.store(viewer, std::memory_order_release); }

int PreviewPartial(const char* key, char* outPath, int mode, igclass* target, Message** outMessage)
{
    // Cleared before any early return, so the caller finds null after a failure up to the
    // decoding.
    if (outMessage != nullptr)
        *outMessage = nullptr;
    if (key == nullptr || (mode == kPartialStoreIn && target == nullptr))
        return 0;
    std::string fileName;
    Message* joined = PartsDb::BuildPreview(key, &fileName);
    if (joined == nullptr) {
        ShowFailure("Unable to reconstruct message");
        return 0;
    }
    // Owns the preview group until the function returns, since group is only a plain pointer to
    // it.
    std::unique_ptr<igclass> temporary;
    igclass* group = target;
    if (mode != kPartialStoreIn) {
        temporary = MakePreviewGroup();
        group = temporary.get();
    }
    Message* decoded = DecodeMessage(joined, group, 0, 1);
    // Released before the null test, so the failure path needs no release of its own.
    MessageRelease(joined);
    if (decoded == nullptr) {
        ShowFailure("Unable to reconstruct message");
        return 0;
    }
    char path[kPathSize] = {};
    // Zero from GetAttachedFile means success, but an empty path still counts as nothing saved.
    const bool saved = decoded->GetAttachedFile(0, path, sizeof path) == 0 && path[0] != '\0';
    if (!saved)
        CopyString(path, key, sizeof path);
    if (outPath != nullptr)
        CopyString(outPath, path, kPathSize);

    int result = 1;
    if (mode == kPartialPreview) {
        if (!saved) {
            ShowMessageBox("Unable to extract file from partial message", "Preview error", MessageBoxIcon::Error,
                           MessageBoxButtons::Ok);
        } else if (PartialViewer viewer = g_viewer.load(std::memory_order_acquire)) {
            viewer(path);
        }
    } else if (mode == kPartialStoreIn) {
        const int32_t record = group->AddMessage(decoded, true);
        if (record == 0)
            result = 0;
        else if (cfg.generateThumbnails != 0 && saved)
            MakeThumbnails(group, decoded, record);
    }
    // Exactly one side ends up with the message: the caller, even when storing gave record 0, or
    // the release here.
    if (outMessage != nullptr)
        *outMessage = decoded;
    else
        MessageRelease(decoded);
    return result;
}
