// fuzz-links: vantle_core
// Overview (XOVER) lines from a peer: ParseOverviewField on every field index
// the line has and one past it, into heap buffers of exactly the given size,
// so the sanitizer sees any byte written past the end. The session's reading
// of overview replies off the connection is fuzzed by nntp.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/ParseOverviewField.h"

namespace {

constexpr int kSizes[] = {1, 2, 9, 512};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    // The session hands the parser a terminated line.
    const std::string line(reinterpret_cast<const char*>(data), size);
    int fields = 1;
    for (const char c : line)
        fields += c == '\t' ? 1 : 0;
    for (const int bufferSize : kSizes) {
        const std::unique_ptr<char[]> buffer(new char[bufferSize]);
        for (int n = -1; n <= fields; ++n) {
            if (ParseOverviewField(line.c_str(), buffer.get(), bufferSize, n) != buffer.get())
                __builtin_trap();
            // Cut to the buffer, terminated, and never past a field's end.
            const size_t length = std::strlen(buffer.get());
            if (length >= static_cast<size_t>(bufferSize) || std::strcspn(buffer.get(), "\t\r\n") != length)
                __builtin_trap();
        }
    }
    return 0;
}
