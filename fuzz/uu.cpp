// fuzz-links: vantle_decoding
// The UU file decoder on raw bytes: the first byte picks the start offset (0
// to 3), the rest is the body after the start line. Fed line by line (as the
// message decoder's line reader does) and block by block at two chunk sizes
// (its fast path over raw article bytes), it must give the same bytes, counts
// and outcome; a difference is a crash. Each line also goes through the line
// rules alone, which must never write more than a line's count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "decoding/Uu.h"
#include "decoding/tests/UuDrivers.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int offset = data[0] & 3;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The line rules on every line, each on a heap copy of exactly its length.
    for (size_t pos = 0; pos < body.size();) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos)
            end = body.size();
        const size_t length = end - pos;
        const std::unique_ptr<char[]> line(new char[length]);
        std::memcpy(line.get(), body.data() + pos, length);
        const int start = FindUuStart(line.get(), length);
        if (start >= 0) {
            char name[kUuNameSize];
            Check(GetUuFileName(line.get(), length, start, name, sizeof name) < sizeof name);
        }
        uint8_t out[64];
        const int n = DecodeUuLine(line.get(), length, out);
        Check(n >= 0 && n <= 63);
        (void)IsUuDataLine(line.get(), length, kUuUsualCount);
        (void)IsUuEndLine(line.get(), length);
        pos = end + 1;
    }

    const UuDecoded lines = DecodeUuBodyByLines(body, offset);
    Check(lines.result.bytes == static_cast<int64_t>(lines.bytes.size()));
    Check(SameUuDecode(lines, DecodeUuBodyByBlocks(body, offset, 7)));
    Check(SameUuDecode(lines, DecodeUuBodyByBlocks(body, offset, 4096)));
    return 0;
}
