// The file names a PAR2 file describes, read from its checked file-description
// packets. Only names: verifying and repairing belong to the PAR2 engine.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Digest.h"
#include "core/eioclass.h"
#include "postproc/RdcJobs.h"

namespace {

constexpr unsigned char kMagic[8] = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
constexpr char kFileDescType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0, 'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
constexpr size_t kHeaderSize = 64;
// File id, MD5, MD5 of the first 16 KiB and the length come before the name.
constexpr size_t kFileDescFixed = 56;
// The names are in the small packets at the front of every PAR2 file; a
// recovery volume's slices need not be read to find them.
constexpr int64_t kReadLimit = 64 << 20;

uint64_t Le64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::vector<std::string> ReadPar2FileNames(const char* path, bool encrypted)
{
    std::vector<std::string> names;
    eioclass in;
    if (!in.Open(path, "rb", encrypted, encrypted))
        return names;
    const int64_t length = std::min<int64_t>(in.GetLength(), kReadLimit);
    std::vector<unsigned char> data(static_cast<size_t>(std::max<int64_t>(length, 0)));
    int64_t got = 0;
    while (got < length) {
        const int64_t n = in.Read(data.data() + got, length - got);
        if (n <= 0)
            break;
        got += n;
    }
    in.Close();
    data.resize(static_cast<size_t>(got));
    size_t at = 0;
    while (at + kHeaderSize <= data.size()) {
        if (std::memcmp(data.data() + at, kMagic, sizeof kMagic) != 0) {
            ++at;
            continue;
        }
        const uint64_t size = Le64(data.data() + at + 8);
        if (size < kHeaderSize || size % 4 != 0 || size > data.size() - at) {
            ++at;
            continue;
        }
        unsigned char digest[Md5DigestSize];
        MD5Context md5;
        MD5Init(&md5);
        MD5Update(&md5, data.data() + at + 32, static_cast<size_t>(size) - 32);
        MD5Final(digest, &md5);
        if (std::memcmp(digest, data.data() + at + 16, Md5DigestSize) != 0) {
            ++at;
            continue;
        }
        const unsigned char* body = data.data() + at + kHeaderSize;
        const size_t bodySize = static_cast<size_t>(size) - kHeaderSize;
        if (std::memcmp(data.data() + at + 48, kFileDescType, sizeof kFileDescType) == 0 && bodySize > kFileDescFixed) {
            const char* name = reinterpret_cast<const char*>(body + kFileDescFixed);
            const std::string text(name, strnlen(name, bodySize - kFileDescFixed));
            bool seen = false;
            for (const std::string& n : names)
                seen = seen || n == text;
            if (!seen && !text.empty())
                names.push_back(text);
        }
        at += static_cast<size_t>(size);
    }
    return names;
}
