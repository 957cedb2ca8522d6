#pragma once
// The packets of PAR2 files: found by their magic at any offset, kept only
// when their length and MD5 check, and checked against the bounds below before
// anything is sized or indexed from their fields.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace par2 {

struct Md5Hash
{
    uint8_t bytes[16] = {};
    bool operator==(const Md5Hash& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
    bool operator!=(const Md5Hash& other) const { return !(*this == other); }
    bool operator<(const Md5Hash& other) const { return std::memcmp(bytes, other.bytes, 16) < 0; }
};

// Largest slice accepted: 1 GiB.
constexpr uint64_t kMaxSliceSize = uint64_t{1} << 30;
// Input slices of one recovery set: the field's constants run out after 32,768.
constexpr int64_t kMaxInputSlices = 32768;
// Recovery exponents are below the order of the field.
constexpr uint32_t kMaxExponent = 65535;

struct MainPacket
{
    Md5Hash setId;
    uint64_t sliceSize = 0;
    std::vector<Md5Hash> fileIds;  // the recovery set, in constant order
};

struct FileDescPacket
{
    Md5Hash setId;
    Md5Hash fileId;
    Md5Hash hash;
    Md5Hash hash16k;
    uint64_t length = 0;
    std::string name;  // as stored, up to its first NUL
};

struct SliceCheck
{
    Md5Hash hash;
    uint32_t crc = 0;
};

struct ChecksumPacket
{
    Md5Hash setId;
    Md5Hash fileId;
    std::vector<SliceCheck> slices;
};

struct RecoveryPacket
{
    Md5Hash setId;
    uint32_t exponent = 0;
    int buffer = 0;       // index of the file buffer holding the data
    uint64_t offset = 0;  // of the data in that buffer
    uint64_t length = 0;  // of the data
};

// Every valid packet of the files parsed so far.
struct PacketStore
{
    std::vector<MainPacket> mains;
    std::vector<FileDescPacket> files;
    std::vector<ChecksumPacket> checksums;
    std::vector<RecoveryPacket> recovery;
    std::vector<std::vector<uint8_t>> buffers;  // the contents of files holding recovery data
};

// Adds the valid packets of one file's contents to store (the contents are
// kept in store when they hold recovery data). Returns the packets found.
int ParsePackets(std::vector<uint8_t> contents, PacketStore* store);

}  // namespace par2
