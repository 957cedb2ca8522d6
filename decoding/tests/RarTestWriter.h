#pragma once
// A small writer of stored (uncompressed) RAR 4 archives for tests and the
// extraction benchmark: one archive or a volume set in old (".rar", ".r00")
// or new (".part01.rar") naming, files split across volumes as the format
// allows. Fields are written one by one, little-endian, from the format's
// header tables: marker block, main header, file headers, end-of-archive.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoding/Crc32.h"

namespace rartest {

struct StoredFile
{
    std::string name;  // as stored, '/' or '\\' between folders
    int64_t size = 0;
    // Fills n bytes of the file's data from offset.
    std::function<void(int64_t offset, unsigned char* out, size_t n)> fill;
};

// Bytes of a file from a seed: fast, repeatable, not compressible.
inline void FillFromSeed(uint64_t seed, int64_t offset, unsigned char* out, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint64_t x = seed + static_cast<uint64_t>(offset + static_cast<int64_t>(i)) / 8 * 0x9E3779B97F4A7C15ull;
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        out[i] = static_cast<unsigned char>(x >> (8 * ((offset + static_cast<int64_t>(i)) % 8)));
    }
}

inline StoredFile SeededFile(const std::string& name, int64_t size, uint64_t seed)
{
    return {name, size, [seed](int64_t offset, unsigned char* out, size_t n) { FillFromSeed(seed, offset, out, n); }};
}

inline StoredFile TextFile(const std::string& name, const std::string& data)
{
    return {name, static_cast<int64_t>(data.size()),
            [data](int64_t offset, unsigned char* out, size_t n) { std::memcpy(out, data.data() + offset, n); }};
}

namespace detail {

inline void Put16(std::string& s, uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
// HEAD_CRC: the low 16 bits of the CRC-32 of the header after the CRC field.
inline void SealHeader(std::string& header)
{
    const uint32_t crc = Crc32Update(0, header.data() + 2, header.size() - 2);
    header[0] = static_cast<char>(crc & 0xFF);
    header[1] = static_cast<char>((crc >> 8) & 0xFF);
}

inline std::string MainHeader(bool volume, bool partStyle, bool first)
{
    std::string h;
    Put16(h, 0);
    h.push_back(0x73);
    Put16(h, (volume ? 0x0001 : 0) | (volume && partStyle ? 0x0010 : 0) | (volume && first ? 0x0100 : 0));
    Put16(h, 13);
    Put16(h, 0);
    Put32(h, 0);
    SealHeader(h);
    return h;
}

inline std::string FileHeader(const std::string& name, uint32_t flags, uint32_t packed, uint32_t unpacked, uint32_t crc)
{
    std::string h;
    Put16(h, 0);
    h.push_back(0x74);
    Put16(h, 0x8000 | flags);
    Put16(h, static_cast<uint32_t>(32 + name.size()));
    Put32(h, packed);
    Put32(h, unpacked);
    h.push_back(3);        // host: Unix
    Put32(h, crc);         // FILE_CRC
    Put32(h, 0x5A8E6000);  // 2025-04-14 12:00:00 as a DOS time
    h.push_back(20);       // version needed: 2.0
    h.push_back(0x30);     // method: store
    Put16(h, static_cast<uint32_t>(name.size()));
    Put32(h, 0100644);  // Unix mode of a regular file
    h += name;
    SealHeader(h);
    return h;
}

inline std::string EndHeader(bool nextVolume)
{
    std::string h;
    Put16(h, 0);
    h.push_back(0x7B);
    Put16(h, 0x4000 | (nextVolume ? 0x0001 : 0));
    Put16(h, 7);
    SealHeader(h);
    return h;
}

inline std::string VolumeName(const std::string& base, int index, bool partStyle, int count)
{
    char name[32];
    if (count <= 1)
        return base + ".rar";
    if (partStyle) {
        const int digits = count >= 100 ? 3 : 2;
        std::snprintf(name, sizeof(name), ".part%0*d.rar", digits, index + 1);
    } else if (index == 0) {
        return base + ".rar";
    } else {
        std::snprintf(name, sizeof(name), ".r%02d", index - 1);
    }
    return base + name;
}

}  // namespace detail

// Writes files as a stored RAR 4 archive at base + ".rar", or, with
// volumeData > 0, as volumes each holding at most volumeData bytes of file
// data. Returns the volume paths in order; empty when a write failed.
inline std::vector<std::string> WriteStoredRar4(const std::string& base, const std::vector<StoredFile>& files,
                                                int64_t volumeData = 0, bool partStyle = true)
{
    using namespace detail;
    int64_t total = 0;
    for (const StoredFile& f : files)
        total += f.size;
    const bool volumes = volumeData > 0;
    int count = 1;
    if (volumes)
        count = static_cast<int>(total / volumeData + (total % volumeData ? 1 : 0));
    if (count < 1)
        count = 1;
    std::vector<std::string> paths;
    std::vector<unsigned char> buffer(1 << 20);
    size_t fileIndex = 0;
    int64_t fileOffset = 0;
    uint32_t fileCrc = 0;
    for (int v = 0; v < count; ++v) {
        const std::string path = VolumeName(base, v, partStyle, count);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            return {};
        paths.push_back(path);
        static const unsigned char kMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
        bool ok = std::fwrite(kMarker, 1, 7, out) == 7;
        const std::string mainHeader = MainHeader(volumes, partStyle, v == 0);
        ok = ok && std::fwrite(mainHeader.data(), 1, mainHeader.size(), out) == mainHeader.size();
        int64_t room = volumes ? volumeData : total;
        while (ok && fileIndex < files.size() && (room > 0 || files[fileIndex].size == 0)) {
            const StoredFile& f = files[fileIndex];
            const int64_t part = std::min(room, f.size - fileOffset);
            const bool before = fileOffset > 0;
            const bool after = fileOffset + part < f.size;
            // Header first with a zero CRC, then the data, then the header again.
            const long headerAt = std::ftell(out);
            std::string header = FileHeader(f.name, 0, 0, 0, 0);
            ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
            uint32_t partCrc = 0;
            for (int64_t done = 0; ok && done < part;) {
                const size_t n =
                    static_cast<size_t>(std::min<int64_t>(part - done, static_cast<int64_t>(buffer.size())));
                f.fill(fileOffset + done, buffer.data(), n);
                partCrc = Crc32Update(partCrc, buffer.data(), n);
                fileCrc = Crc32Update(fileCrc, buffer.data(), n);
                ok = std::fwrite(buffer.data(), 1, n, out) == n;
                done += static_cast<int64_t>(n);
            }
            const uint32_t flags = (before ? 0x01 : 0) | (after ? 0x02 : 0);
            header = FileHeader(f.name, flags, static_cast<uint32_t>(part), static_cast<uint32_t>(f.size),
                                after ? partCrc : fileCrc);
            const long end = std::ftell(out);
            ok = ok && std::fseek(out, headerAt, SEEK_SET) == 0 &&
                 std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                 std::fseek(out, end, SEEK_SET) == 0;
            room -= part;
            fileOffset += part;
            if (!after) {
                ++fileIndex;
                fileOffset = 0;
                fileCrc = 0;
            }
        }
        const std::string endHeader = EndHeader(v + 1 < count);
        ok = ok && std::fwrite(endHeader.data(), 1, endHeader.size(), out) == endHeader.size();
        if (std::fclose(out) != 0 || !ok)
            return {};
    }
    return paths;
}

}  // namespace rartest
