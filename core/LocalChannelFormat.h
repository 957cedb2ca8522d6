#pragma once
// The bytes of the local channel (platform/LocalChannel.h): one request from
// VantleNzb and one reply from the running Vantle. Both ends build and read
// them here, so the two programs cannot drift apart.
//
// A message is a header of two 32-bit little-endian words, the signature and
// the length L of the body, then the body: a TIO list (Tio.h) of L bytes.
//
// Request: signature 0x0131CC12 and L from 1 to 5,000; records 13 (always 1,
// never read), 10 the function (1, queue an .nzb file; required), 12 the
// option bits (when absent the listener applies its default), 11 the path.
// Reply: signature 0x0131CC13 and L from 5 to 10,000; records 10 the status
// (1 queued, 2 failed), 11 files, 12 parts, 13 the size as a double, 14 the
// text for the user.
//
// The body arrives from another process: the reading end checks the length
// (IsNzbRequestLength, IsNzbReplyLength) before it reads the body, and a
// request body must pass CheckNzbRequestBody before ReadNzbRequestBody.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kNzbRequestSignature = 0x0131CC12;
inline constexpr uint32_t kNzbReplySignature = 0x0131CC13;
// The two words before every body.
inline constexpr size_t kNzbHeaderSize = 8;

// Request bodies longer than this are refused unread: a path of 399
// characters and the other records fit with room to spare.
inline constexpr int32_t kNzbRequestMaxLength = 5000;
// The highest tag a request may carry; a higher one marks a damaged request.
inline constexpr int kNzbRequestHighestTag = 50;
// The shortest reply body (a text record of one character and the end byte)
// and the longest (a text cut to 9,996 characters).
inline constexpr int32_t kNzbReplyMinLength = 5;
inline constexpr int32_t kNzbReplyMaxLength = 10'000;

// The one function of a request: queue the files of an .nzb file.
inline constexpr int32_t kNzbFunctionQueue = 1;
// Reply statuses. Anything but kNzbStatusFailed counts as queued.
inline constexpr int32_t kNzbStatusQueued = 1;
inline constexpr int32_t kNzbStatusFailed = 2;

// A path this long or longer is refused whole by both ends, never cut to the
// name of another file: Vantle reads at most 399 characters of it.
inline constexpr size_t kNzbPathSize = 400;
// Reply texts are cut to this many characters when read.
inline constexpr size_t kNzbReplyTextMax = 999;

// The 32-bit little-endian words of the header.
void PutChannelWord(unsigned char* at, uint32_t value);
uint32_t GetChannelWord(const unsigned char* at);

// ---- The request -------------------------------------------------------------

// The whole request (header and body) queueing the .nzb file at path with the
// option bits. The path holds no NUL (the caller refuses such a path).
std::vector<unsigned char> MakeNzbRequest(const std::string& path, int32_t options);

// A request body's length word is within 1 and kNzbRequestMaxLength.
bool IsNzbRequestLength(int32_t length);
// TioValidate's code for a request body of length bytes (kTioValid when the
// readers may trust it): no tag above kNzbRequestHighestTag, no value longer
// than the body.
[[nodiscard]] int CheckNzbRequestBody(const unsigned char* body, int length);

struct NzbRequestFields
{
    int32_t function = 0;     // 0 when the record is absent
    bool hasOptions = false;  // record 12 was present
    int32_t options = 0;      // its value, else 0
    std::string path;         // every byte of record 11, NULs included
};
// The fields of a body that passed CheckNzbRequestBody.
NzbRequestFields ReadNzbRequestBody(const unsigned char* body, int length);

// ---- The reply ---------------------------------------------------------------

struct NzbReplyFields
{
    int32_t status = 0;  // kNzbStatusQueued or kNzbStatusFailed; 0 when absent
    int32_t files = 0;
    int32_t parts = 0;
    double size = 0;   // bytes
    std::string text;  // written up to its first NUL
};
// The whole reply (header and body).
std::vector<unsigned char> MakeNzbReply(const NzbReplyFields& reply);

// A reply body's length word is within kNzbReplyMinLength and kNzbReplyMaxLength.
bool IsNzbReplyLength(int32_t length);
// The fields of a reply body of length bytes, read in one bounded pass: a
// damaged body gives what was read before the damage, absent fields 0 and the
// text cut to kNzbReplyTextMax characters.
NzbReplyFields ReadNzbReplyBody(const unsigned char* body, int length);
