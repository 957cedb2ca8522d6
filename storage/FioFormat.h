#pragma once
// The bytes of the record files: little-endian field access and the offsets of
// the file header, the record header and the continuation header.
#include <cstdint>

constexpr uint32_t kFioMagic = 0xFFEEDDCCu;  // file and side-file headers
constexpr uint16_t kFioBlockMagic = 0x1234;  // every block of a record chain, free blocks too
constexpr int kAuxHeaderBytes = 72;
constexpr int kFioRecordHeaderBytes = 56;
constexpr int kFioContinuationHeaderBytes = 20;
constexpr int kFioSlackBytes = 12;  // between segment 0 and segment 1
constexpr int kFioMaxContinuationBlocks = 32767;

// File header offsets.
constexpr int kFhMagic = 0, kFhVersion = 4, kFhFlags = 8, kFhFirst = 12, kFhLast = 16, kFhFreeHead = 20,
              kFhBlockSize = 24, kFh28 = 28, kFhNextAcc = 32, kFhEnd = 40;
// Record header offsets.
constexpr int kRhMagic = 0, kRhKind = 2, kRhAcc = 4, kRhSeq = 8, kRhNext = 12, kRhMpHead = 16, kRhPrev = 20,
              kRhNextRec = 24, kRhFlags = 28, kRhLen0 = 32, kRhLen1 = 36, kRhPartNum = 40, kRhPartTotal = 42,
              kRhStored0 = 44, kRhStored1 = 48;

inline uint16_t GetU16(const unsigned char* p, int at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }
inline uint32_t GetU32(const unsigned char* p, int at)
{
    return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
           (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}
inline int32_t GetI32(const unsigned char* p, int at) { return static_cast<int32_t>(GetU32(p, at)); }
inline void PutU16(unsigned char* p, int at, uint16_t v)
{
    p[at] = static_cast<unsigned char>(v);
    p[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(unsigned char* p, int at, uint32_t v)
{
    p[at] = static_cast<unsigned char>(v);
    p[at + 1] = static_cast<unsigned char>(v >> 8);
    p[at + 2] = static_cast<unsigned char>(v >> 16);
    p[at + 3] = static_cast<unsigned char>(v >> 24);
}
inline void PutI32(unsigned char* p, int at, int32_t v) { PutU32(p, at, static_cast<uint32_t>(v)); }

// Continuation blocks a record needs for its stored lengths with block size b:
// the smallest c >= 0 with 56 + stored0 + stored1 <= b + c * (b - 20); -1 when
// the lengths are negative or need more than the format allows.
inline int FioChainBlocks(int64_t stored0, int64_t stored1, int b)
{
    if (stored0 < 0 || stored1 < 0)
        return -1;
    int64_t total = kFioRecordHeaderBytes + stored0 + stored1;
    if (total <= b)
        return 0;
    int64_t per = b - kFioContinuationHeaderBytes;
    int64_t c = (total - b + per - 1) / per;
    return c > kFioMaxContinuationBlocks ? -1 : static_cast<int>(c);
}
