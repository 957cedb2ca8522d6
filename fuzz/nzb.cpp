// fuzz-links: vantle_nzb
// The .nzb reader on raw bytes (it reads attachments nobody asked for): the
// parse, then the summary with both lists, on a terminated copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoding/NzbClass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes a terminated text, as the decoder hands it one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    NzbClass nzb;
    if (!nzb.Parse(text.c_str(), "subject", "file.nzb"))
        return 0;
    int files = 0;
    int parts = 0;
    int64_t total = 0;
    NzbFileEntry* fileList = nullptr;
    NzbGroupEntry* groupList = nullptr;
    if (nzb.Summarize(&files, &parts, &total, &fileList, &groupList)) {
        FreeNzbFileList(fileList);
        FreeNzbGroupList(groupList);
    }
    for (NzbElement* e = NzbClass::FindElement(nzb.GetRoot(), "segment"); e != nullptr;
         e = NzbClass::FindNext("segment", e))
        (void)NzbClass::GetAttribute("bytes", e);
    return 0;
}
