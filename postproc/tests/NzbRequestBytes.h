#pragma once
// The bytes of one queueing request as VantleNzb sends them over the local
// channel: the magic number and the body length (32-bit little-endian each),
// then the body's tagged fields, the options and the .nzb file's path among
// them. Both programs build them with MakeNzbRequest, whose bytes
// core/tests/LocalChannelFormatTest.cpp holds against hand-written ones.
#include <string>
#include <vector>

#include "core/LocalChannelFormat.h"

inline std::vector<unsigned char> NzbRequestBytes(const std::string& nzbPath, int options)
{
    return MakeNzbRequest(nzbPath, options);
}
