#pragma once
// The bytes of one queueing request as VantleNzb sends them over the local
// channel: the magic number and the body length (32-bit little-endian each),
// then the body's tagged fields, the options and the .nzb file's path among
// them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Tio.h"

inline std::vector<unsigned char> NzbRequestBytes(const std::string& nzbPath, int options)
{
    std::vector<unsigned char> request(nzbPath.size() + 64);
    unsigned char* at = request.data() + 8;
    at = TioPutInt(at, 13, 1);
    at = TioPutInt(at, 10, 1);
    at = TioPutInt(at, 12, options);
    at = TioPutString(at, 11, nzbPath.c_str());
    at = TioPutEnd(at);
    const uint32_t length = static_cast<uint32_t>(at - request.data() - 8);
    for (int i = 0; i < 4; ++i) {
        request[static_cast<size_t>(i)] = static_cast<unsigned char>(0x0131CC12u >> (8 * i));
        request[static_cast<size_t>(4 + i)] = static_cast<unsigned char>(length >> (8 * i));
    }
    request.resize(static_cast<size_t>(at - request.data()));
    return request;
}
