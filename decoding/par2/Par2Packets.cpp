/*
 * Scans a byte buffer for PAR2 packets and sorts those it accepts into the lists of a PacketStore.
 * The scan searches for the magic, checks the length and MD5 of what follows, then picks a parser
 * by the 16-byte type. Each parser tests its body size and fields before storing anything.
 * Recovery data is not copied out: its packet records a buffer index and offset, and the whole
 * buffer moves into the store at the end.
 */
#include "decoding/par2/Par2Packets.h"

#include "core/Digest.h"

namespace par2 {
namespace {

constexpr uint8_t kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
constexpr size_t kHeaderSize = 64;

uint64_t Read64(const uint8_t* p)
{
    uint64_t v = 0;
    // Little-endian: the highest byte goes in first, so the bytes 00 01 followed by six zeros give
    // 256.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t Read32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

Md5Hash ReadHash(const uint8_t* p)
{
    Md5Hash h;
    std::memcpy(h.bytes, p, 16);
    return h;
}

// The array bound of 17 admits only literals of 16 characters plus the terminator, so memcmp never
// reads past the name. It also compares the embedded NULs, which strcmp would stop at.
bool TypeIs(const uint8_t* type, const char (&name)[17]) { return std::memcmp(type, name, 16) == 0; }

}  // namespace

int ParsePackets(std::vector<uint8_t> contents, PacketStore* store)
{
    const uint8_t* data = contents.data();
    const size_t size = contents.size();
    // The contents are appended to buffers only after the loop, so the present size is the index
    // they will get.
    const int bufferIndex = static_cast<int>(store->buffers.size());
    bool keep = false;
    int found = 0;
    size_t pos = 0;
    while (pos + kHeaderSize <= size) {
        const void* hit = memmem(data + pos, size - pos, kMagic, sizeof kMagic);
        if (!hit)
            break;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        // The hit may lie well past the old pos, so room for a full header is tested again before
        // any field is read.
        if (pos + kHeaderSize > size)
            break;
        const uint8_t* p = data + pos;
        uint64_t length = Read64(p + 8);
        // Comparing with size - pos, not adding length to pos, keeps a huge length from wrapping
        // round.
        if (length < kHeaderSize || length % 4 != 0 || length > size - pos) {
            // Moves on a single byte because the length can't be relied on here; a good packet may
            // begin inside the range it claims.
            ++pos;
            continue;
        }
        unsigned char digest[16];
        MD5Context md5;
        MD5Init(&md5);
        // The digest covers everything from the set id at offset 32 to the packet's end, thus
        // neither the magic, the length nor itself.
        MD5Update(&md5, p + 32, static_cast<size_t>(length - 32));
        MD5Final(digest, &md5);
        if (std::memcmp(digest, p + 16, 16) != 0) {
            ++pos;
            continue;
        }
        Md5Hash setId = ReadHash(p + 32);
        const uint8_t* type = p + 48;
        const uint8_t* body = p + kHeaderSize;
        const uint64_t bodyLength = length - kHeaderSize;
        bool valid = false;
        if (TypeIs(type, "PAR 2.0\0Main\0\0\0\0")) {
            if (bodyLength >= 12 && (bodyLength - 12) % 16 == 0) {
                uint64_t sliceSize = Read64(body);
                uint32_t count = Read32(body + 8);
                // count is held to the hashes really present: a 44-byte body has room for (44 -
                // 12) / 16 = 2. Hashes beyond count are ignored.
                if (sliceSize > 0 && sliceSize % 4 == 0 && sliceSize <= kMaxSliceSize &&
                    count <= (bodyLength - 12) / 16 && count <= kMaxInputSlices) {
                    MainPacket m;
                    m.setId = setId;
                    m.sliceSize = sliceSize;
                    for (uint32_t i = 0; i < count; ++i)
                        m.fileIds.push_back(ReadHash(body + 12 + 16 * i));
                    store->mains.push_back(std::move(m));
                    valid = true;
                }
            }
        } else if (TypeIs(type, "PAR 2.0\0FileDesc")) {
            if (bodyLength >= 56) {
                FileDescPacket f;
                f.setId = setId;
                f.fileId = ReadHash(body);
                f.hash = ReadHash(body + 16);
                f.hash16k = ReadHash(body + 32);
                f.length = Read64(body + 48);
                const char* name = reinterpret_cast<const char*>(body + 56);
                // The name may fill the body with no NUL, so the search is bounded by the bytes
                // left.
                f.name.assign(name, strnlen(name, static_cast<size_t>(bodyLength - 56)));
                store->files.push_back(std::move(f));
                valid = true;
            }
        } else if (TypeIs(type, "PAR 2.0\0IFSC\0\0\0\0")) {
            if (bodyLength >= 16 && (bodyLength - 16) % 20 == 0 && (bodyLength - 16) / 20 <= kMaxInputSlices) {
                ChecksumPacket c;
                c.setId = setId;
                c.fileId = ReadHash(body);
                size_t n = static_cast<size_t>((bodyLength - 16) / 20);
                c.slices.resize(n);
                for (size_t i = 0; i < n; ++i) {
                    c.slices[i].hash = ReadHash(body + 16 + 20 * i);
                    // Entries are 20 bytes, a hash and then its CRC: for i = 1 the hash is at body
                    // + 36 and the CRC at body + 52.
                    c.slices[i].crc = Read32(body + 16 + 20 * i + 16);
                }
                store->checksums.push_back(std::move(c));
                valid = true;
            }
        } else if (TypeIs(type, "PAR 2.0\0RecvSlic")) {
            if (bodyLength >= 4) {
                uint32_t exponent = Read32(body);
                if (exponent < kMaxExponent) {
                    RecoveryPacket r;
                    r.setId = setId;
                    r.exponent = exponent;
                    r.buffer = bufferIndex;
                    // Counted from the start of the file's contents, past the header and the
                    // 4-byte exponent.
                    r.offset = pos + kHeaderSize + 4;
                    r.length = bodyLength - 4;
                    store->recovery.push_back(r);
                    keep = true;
                    valid = true;
                }
            }
        } else {
            valid = true;  // creator and other packets: skipped whole
        }
        if (valid)
            ++found;
        // The MD5 matched, so the length holds even when the body was refused; such a packet is
        // stepped over whole but not counted.
        pos += static_cast<size_t>(length);
    }
    // The buffer's index is recorded in the recovery packets, so a buffer is
    // always added (emptied when it holds none).
    if (!keep)
        contents.clear();
    store->buffers.push_back(std::move(contents));
    return found;
}

}  // namespace par2
