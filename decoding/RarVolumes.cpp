#include "decoding/RarVolumes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/eioclass.h"

namespace {

// Headers walked before the probe gives up: a real set holds a few hundred
// entries per volume at most, a hostile one could hold millions of empty blocks.
constexpr int kMaxProbedBlocks = 100000;
// Longest RAR 5 header the probe reads; the format caps headers at 2 MiB.
constexpr uint64_t kMaxRar5Header = 2u * 1024 * 1024;

constexpr unsigned char kRar4Signature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr unsigned char kRar5Signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

bool FileExists(const char* path, bool stored)
{
    char name[kPathSize];
    if (std::strlen(path) >= sizeof(name))
        return false;
    if (stored)
        EncryptPathName(path, name);
    else
        std::snprintf(name, sizeof(name), "%s", path);
    struct stat st
    {};
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadExact(eioclass& file, void* out, int64_t n)
{
    auto* bytes = static_cast<unsigned char*>(out);
    while (n > 0) {
        const int64_t got = file.Read(bytes, n);
        if (got <= 0)
            return false;
        bytes += got;
        n -= got;
    }
    return true;
}

// A RAR 5 variable-length integer: 7 bits a byte, low first, high bit set on
// all but the last; at most 10 bytes.
bool ReadVint(const unsigned char*& p, const unsigned char* end, uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
        const unsigned char byte = *p++;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

bool ReadVintFromFile(eioclass& file, uint64_t& value, int& length)
{
    value = 0;
    length = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        unsigned char byte = 0;
        if (!ReadExact(file, &byte, 1))
            return false;
        ++length;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// One block of a RAR 5 volume as WalkRar5Blocks hands it on: its type,
// header flags and sizes; p is the header after those fields, end its end.
struct Rar5Block
{
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t extraSize = 0;
    uint64_t dataSize = 0;
    const unsigned char* p = nullptr;
    const unsigned char* end = nullptr;
};

// Block walk of a RAR 5 volume (after its signature). Each block: CRC32,
// header size (vint), then that many bytes of header: type, flags, extra-area
// size (flag 1), data size (flag 2), type fields, extra area; the data follows
// the header. visit(block) answers std::nullopt to go on or the walk's answer;
// a malformed block answers false, the end of the walk walkedThrough.
template <typename Visit>
bool WalkRar5Blocks(eioclass& file, bool walkedThrough, Visit visit)
{
    std::vector<unsigned char> header;
    int64_t position = sizeof(kRar5Signature);
    const int64_t length = file.GetLength();
    for (int block = 0; block < kMaxProbedBlocks && position < length; ++block) {
        file.Seek(position + 4, 0);
        uint64_t headerSize = 0;
        int sizeLength = 0;
        if (!ReadVintFromFile(file, headerSize, sizeLength) || headerSize == 0 || headerSize > kMaxRar5Header)
            return false;
        header.resize(headerSize);
        if (!ReadExact(file, header.data(), static_cast<int64_t>(headerSize)))
            return false;
        Rar5Block b;
        b.p = header.data();
        b.end = b.p + headerSize;
        if (!ReadVint(b.p, b.end, b.type) || !ReadVint(b.p, b.end, b.flags))
            return false;
        if ((b.flags & 0x1) && !ReadVint(b.p, b.end, b.extraSize))
            return false;
        if ((b.flags & 0x2) && !ReadVint(b.p, b.end, b.dataSize))
            return false;
        if (const std::optional<bool> answer = visit(b))
            return *answer;
        const uint64_t advance = 4 + static_cast<uint64_t>(sizeLength) + headerSize;
        if (b.dataSize > static_cast<uint64_t>(length) ||
            advance + b.dataSize > static_cast<uint64_t>(length - position))
            return false;
        position += static_cast<int64_t>(advance + b.dataSize);
    }
    return walkedThrough;
}

// A RAR 5 volume is enciphered with an archive encryption header or a file
// header whose extra area holds an encryption record.
bool Rar5IsEncrypted(eioclass& file)
{
    return WalkRar5Blocks(file, false, [](const Rar5Block& b) -> std::optional<bool> {
        if (b.type == 4)  // archive encryption header: every header after it is enciphered
            return true;
        if (b.type == 5)  // end of archive
            return false;
        const unsigned char* end = b.end;
        if ((b.type == 2 || b.type == 3) && b.extraSize > 0 && b.extraSize <= static_cast<uint64_t>(end - b.p)) {
            // The extra area closes the header; type 1 there is the file's encryption record
            // (type 1 in the main header's extra area is its locator, never looked at).
            const unsigned char* record = end - b.extraSize;
            while (record < end) {
                uint64_t recordSize = 0, recordType = 0;
                if (!ReadVint(record, end, recordSize) || recordSize == 0 ||
                    recordSize > static_cast<uint64_t>(end - record))
                    break;
                const unsigned char* next = record + recordSize;
                if (!ReadVint(record, next, recordType))
                    break;
                if (b.type == 2 && recordType == 1)
                    return true;
                record = next;
            }
        }
        return std::nullopt;
    });
}

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// One block of a RAR 4 volume as WalkRar4Blocks hands it on: its type, flags
// and header size, its header bytes read so far (the first 7), and the size
// of the data after the header.
struct Rar4Block
{
    unsigned type = 0;
    uint16_t flags = 0;
    uint16_t headerSize = 0;
    unsigned char head[40] = {};
    uint64_t dataSize = 0;
};

// Block walk of a RAR 4 volume (after its signature). Each block: CRC16,
// type, flags, header size (16-bit each, little-endian), then for flag 0x8000
// (or a file block) a 32-bit data size after the header. visit(block) reads
// the rest of a file block's (type 0x74) fixed fields and sets its data size
// itself; it answers std::nullopt to go on or the walk's answer. A malformed
// block answers false, the end of the archive or of the walk walkedThrough.
template <typename Visit>
bool WalkRar4Blocks(eioclass& file, bool walkedThrough, Visit visit)
{
    int64_t position = sizeof(kRar4Signature);
    const int64_t length = file.GetLength();
    for (int block = 0; block < kMaxProbedBlocks && position + 7 <= length; ++block) {
        Rar4Block b;
        file.Seek(position, 0);
        if (!ReadExact(file, b.head, 7))
            return false;
        b.type = b.head[2];
        b.flags = Le16(b.head + 3);
        b.headerSize = Le16(b.head + 5);
        if (b.headerSize < 7)
            return false;
        if (const std::optional<bool> answer = visit(b))
            return *answer;
        if (b.type != 0x74 && (b.flags & 0x8000)) {
            if (b.headerSize < 11 || !ReadExact(file, b.head + 7, 4))
                return false;
            b.dataSize = Le32(b.head + 7);
        }
        if (b.type == 0x7B)  // end of archive
            return walkedThrough;
        position += b.headerSize + static_cast<int64_t>(b.dataSize);
    }
    return walkedThrough;
}

// Main header flag 0x80: headers are enciphered; file header flag 0x04: the
// file's data is.
bool Rar4IsEncrypted(eioclass& file)
{
    return WalkRar4Blocks(file, false, [&file](Rar4Block& b) -> std::optional<bool> {
        if (b.type == 0x73 && (b.flags & 0x80))
            return true;
        if (b.type == 0x74) {
            if (b.flags & 0x04)
                return true;
            if (b.headerSize < 11 || !ReadExact(file, b.head + 7, 4))
                return false;
            b.dataSize = Le32(b.head + 7);
        }
        return std::nullopt;
    });
}

}  // namespace

std::vector<std::string> RarSetVolumes(const char* firstVolume, bool stored)
{
    std::vector<std::string> volumes;
    if (!firstVolume || !FileExists(firstVolume, stored))
        return volumes;
    volumes.emplace_back(firstVolume);

    char ext[64];
    FileSetExtension(firstVolume, ext, sizeof(ext), false);
    const int first = RarVolumeNumber(ext);
    if (first < 0)
        return volumes;
    const size_t pathLength = std::strlen(firstVolume);
    const size_t extLength = std::strlen(ext);
    if (extLength + 1 > pathLength)
        return volumes;
    // The stem up to the dot before the set extension ("x" of "x.part01.rar").
    const std::string stem(firstVolume, pathLength - extLength - 1);
    const bool partStyle = IsRarPartName(ext);
    int digits = 0;
    std::string tail;  // what follows the digits of "partNN": ".rar"
    if (partStyle) {
        const char* p = ext + 4;
        while (p[digits] >= '0' && p[digits] <= '9')
            ++digits;
        tail = p + digits;
    }
    for (int n = first + 1;; ++n) {
        char volumeExt[32];
        RarVolumeExtension(n, partStyle, volumeExt, sizeof(volumeExt));
        if (!volumeExt[0])
            break;
        std::string path;
        if (partStyle) {
            // The digit count of the first volume's name is the set's.
            std::string number = std::to_string(n);
            if (number.size() < static_cast<size_t>(digits))
                number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
            path = stem + ".part" + number + tail;
        } else {
            // Keep the case of the first volume's extension (".RAR" sets use ".R00").
            std::string extension = volumeExt;
            if (ext[0] >= 'A' && ext[0] <= 'Z')
                for (char& c : extension)
                    if (c >= 'a' && c <= 'z')
                        c = static_cast<char>(c - 'a' + 'A');
            path = stem + extension;
        }
        if (path.size() >= static_cast<size_t>(kPathSize) || !FileExists(path.c_str(), stored))
            break;
        volumes.push_back(path);
    }
    return volumes;
}

bool RarVolumeIsEncrypted(const char* path, bool stored)
{
    eioclass file;
    if (!file.Open(path, "rb", stored, stored, false))
        return false;
    unsigned char signature[8] = {};
    if (!ReadExact(file, signature, sizeof(signature)))
        return false;
    if (std::memcmp(signature, kRar5Signature, sizeof(kRar5Signature)) == 0)
        return Rar5IsEncrypted(file);
    if (std::memcmp(signature, kRar4Signature, sizeof(kRar4Signature)) == 0)
        return Rar4IsEncrypted(file);
    return false;
}

bool RarSetHasRecoveryVolumes(const char* firstVolume, bool stored)
{
    char folder[kPathSize], name[kPathSize];
    if (!SplitFolderFile(firstVolume, folder, name))
        return false;
    char base[kPathSize];
    StripFileSetExtension(name, base, sizeof(base));
    // "x.part01.rar" and "x.rar" share the stem "x"; so do "x.part1.rev" and "x.rev".
    if (char* dot = std::strrchr(base, '.'); dot && IsRarPartName(dot + 1))
        *dot = 0;
    DIR* dir = ::opendir(folder[0] ? folder : ".");
    if (!dir)
        return false;
    bool found = false;
    const size_t baseLength = std::strlen(base);
    while (dirent* entry = ::readdir(dir)) {
        char plain[kPathSize];
        if (std::strlen(entry->d_name) >= sizeof(plain))
            continue;
        if (stored)
            DecryptPathName(entry->d_name, plain);
        else
            std::snprintf(plain, sizeof(plain), "%s", entry->d_name);
        const size_t length = std::strlen(plain);
        if (length > baseLength + 4 && strncasecmp(plain, base, baseLength) == 0 && plain[baseLength] == '.' &&
            strcasecmp(plain + length - 4, ".rev") == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

namespace {

// The file headers of one RAR 4 volume (after its signature): type 0x74
// gives each file's sizes, method and CRC-32; flag 0x01 continues the file of
// the volume before, 0x02 goes on in the next, 0x100 adds the high 32 bits of
// both sizes.
bool Rar4FileChecks(eioclass& file, std::vector<RarFileCheck>& files)
{
    return WalkRar4Blocks(file, true, [&file, &files](Rar4Block& b) -> std::optional<bool> {
        if (b.type != 0x74)
            return std::nullopt;
        const unsigned char* head = b.head;
        const bool large = (b.flags & 0x100) != 0;
        const uint16_t fixed = large ? 40 : 32;
        if (b.headerSize < fixed || !ReadExact(file, b.head + 7, fixed - 7))
            return false;
        b.dataSize = Le32(head + 7) | (large ? static_cast<uint64_t>(Le32(head + 32)) << 32 : 0);
        const uint64_t size = Le32(head + 11) | (large ? static_cast<uint64_t>(Le32(head + 36)) << 32 : 0);
        if ((b.flags & 0x01) == 0)
            files.push_back({static_cast<int64_t>(size), 0, head[25] == 0x30, false});
        else if (files.empty())
            return false;  // a continuation with nothing to continue
        if ((b.flags & 0x02) == 0) {
            files.back().crc = Le32(head + 16);
            files.back().complete = true;
        }
        return std::nullopt;
    });
}

// The file headers of one RAR 5 volume (after its signature): type 2 with
// header flag 0x08 continues the file of the volume before, 0x10 goes on in
// the next. File fields: flags (0x04: a CRC-32 follows the time, 0x08: size
// unknown), unpacked size, attributes, time (flag 0x02), CRC-32, compression
// information (bits 7-9: method, 0 stores).
bool Rar5FileChecks(eioclass& file, std::vector<RarFileCheck>& files)
{
    return WalkRar5Blocks(file, true, [&files](const Rar5Block& b) -> std::optional<bool> {
        if (b.type == 5)  // end of archive
            return true;
        if (b.type == 2) {
            const unsigned char* p = b.p;
            const unsigned char* end = b.end;
            uint64_t fileFlags = 0, size = 0, attributes = 0, compression = 0;
            if (!ReadVint(p, end, fileFlags) || !ReadVint(p, end, size) || !ReadVint(p, end, attributes))
                return false;
            if ((fileFlags & 0x02) && end - p >= 4)
                p += 4;
            uint32_t crc = 0;
            const bool hasCrc = (fileFlags & 0x04) != 0 && end - p >= 4;
            if (hasCrc) {
                crc = Le32(p);
                p += 4;
            }
            if (!ReadVint(p, end, compression))
                return false;
            if ((b.flags & 0x08) == 0)
                files.push_back(
                    {static_cast<int64_t>(size), 0, ((compression >> 7) & 7) == 0 && !(fileFlags & 0x08), false});
            else if (files.empty())
                return false;  // a continuation with nothing to continue
            if ((b.flags & 0x10) == 0) {
                files.back().crc = crc;
                files.back().complete = hasCrc;
            }
        }
        return std::nullopt;
    });
}

}  // namespace

std::vector<RarFileCheck> RarFileChecks(const std::vector<std::string>& volumes, bool stored)
{
    std::vector<RarFileCheck> files;
    for (const std::string& volume : volumes) {
        eioclass file;
        if (!file.Open(volume.c_str(), "rb", stored, stored, false))
            return {};
        unsigned char signature[sizeof(kRar5Signature)] = {};
        if (!ReadExact(file, signature, sizeof(signature)))
            return {};
        bool read = false;
        if (std::memcmp(signature, kRar5Signature, sizeof(kRar5Signature)) == 0)
            read = Rar5FileChecks(file, files);
        else if (std::memcmp(signature, kRar4Signature, sizeof(kRar4Signature)) == 0)
            read = Rar4FileChecks(file, files);
        if (!read)
            return {};
    }
    return files;
}
