// fuzz-links: vantle_transfer
// Server records from a damaged configuration file: TioValidate on a heap copy
// of exactly the given size, as the configuration loader checks the file, then
// ReadSibRecords on what it accepted; the server list is freed after each
// input so that every input starts from an empty list and leaks show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/Tio.h"
#include "fuzz/FuzzHome.h"
#include "transfer/sib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader logs and looks for the password key under the user's
    // configuration folder: a folder of its own keeps the run off the real one.
    MakeFuzzHome("sib");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const std::unique_ptr<unsigned char[]> list(new unsigned char[size]);
    std::memcpy(list.get(), data, size);
    const int size32 = static_cast<int>(size);
    // The same limits as the configuration loader: tags up to 600, values as
    // long as the file.
    if (TioValidate(list.get(), 600, size32, size32) != kTioValid)
        return 0;
    (void)ReadSibRecords(list.get(), size32);
    // The reader always leaves a current server.
    if (GetCurrentSib() == nullptr)
        __builtin_trap();
    FreeSibList();
    return 0;
}
