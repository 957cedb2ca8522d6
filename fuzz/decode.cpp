// fuzz-links: vantle_decoding
// The message decoder on a raw article (header and body as they come from a
// peer): DecodeMessage for a subscribed group whose files folder lies in a
// temporary data folder made once for the whole run. What an input writes is
// removed after it, so a long run neither fills the disk nor makes later
// inputs meet the files of earlier ones.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/ConfigAccessors.h"
#include "core/IgBase.h"
#include "core/memalloc.h"
#include "decoding/DecodeMessage.h"
#include "decoding/DecoderHooks.h"
#include "storage/Message.h"

namespace {

std::string g_folder;
std::string g_files;
IgBase* g_group = nullptr;

void RemoveFolder() { std::filesystem::remove_all(g_folder); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-fuzz-decode-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    g_folder = pattern;
    std::atexit(RemoveFolder);
    // Settings and caches a decode may look for stay inside the folder too.
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS"}) {
        const std::string path = g_folder + "/" + variable;
        std::filesystem::create_directories(path);
        setenv(variable, path.c_str(), 1);
    }
    const std::string data = g_folder + "/data";
    std::filesystem::create_directories(data);
    SetDataFolder(data.c_str());
    g_group = new IgBase;
    g_group->number = 7;
    g_group->kind = kIgSubscribed;
    g_files = data + "/Projects/7/Files";
    InstallDecoderHooks(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    Message* source = MessageGet(1);
    source->Append(reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
    source->EndWrite();
    // A subscribed group decodes a part of a set in place (only interest
    // groups hand parts to the pending-parts database), so the source is
    // still ours afterwards.
    Message* result = DecodeMessage(source, g_group, 1, 0);
    MessageRelease(source);
    if (result != nullptr) {
        memfree(result->GetText(0));
        MessageRelease(result);
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_files, ignored);
    return 0;
}
