#pragma once
// The parts of a multipart post that no server could give: where the data of
// each part that is there lies in the file, and filler parts that stand in
// for the missing ones, so that the decoder writes every part that came at
// its own place and zeros where one is missing.
//
// yEnc parts say where their data belongs ("=ypart begin= end=", with the
// file's "size=" on "=ybegin"). UU and base64 MIME parts do not: a missing
// one is taken to be as long as the post's other whole parts, at the place
// the part order gives.
#include <cstdint>
#include <string>

class Message;

enum class PartEncoding
{
    Unknown,  // neither yEnc nor UU data: nothing is filled in
    Yenc,
    Uu,
    Base64,  // MIME base64 data (a message/partial set, or one body split over articles)
};

// What one stored part (its article, header first) holds.
struct PartLayout
{
    PartEncoding encoding = PartEncoding::Unknown;
    // yEnc: the part's bytes are [begin, end) of the file, begin -1 when the
    // part names no place; fileSize -1 when "=ybegin" gives no size.
    int64_t begin = -1;
    int64_t end = -1;
    int64_t fileSize = -1;
    int lineLength = 128;
    std::string name;  // "name=" as the part gives it
    // UU and base64: the bytes of the part's data lines; UU: whether it
    // holds the "begin" and the "end" line.
    int64_t bytes = 0;
    bool uuBegin = false;
    bool uuEnd = false;
    // Base64: the MIME separator line ("--" and the boundary) before the
    // part's data, when the part holds one; its closing line ends the data.
    std::string separator;
};

// Reads part from its start (it is rewound again afterwards).
PartLayout ReadPartLayout(Message* part);

// The body of a yEnc part that stands for bytes [begin, end) of the file:
// start, place and end lines and data lines of zeros of lineLength bytes.
std::string YencFillerBody(int part, int total, const std::string& name, int64_t fileSize, int64_t begin, int64_t end,
                           int lineLength);
// The body of a UU part that stands for bytes of zeros, with the "end" line
// when it stands for the post's last part.
std::string UuFillerBody(int64_t bytes, bool withEnd);
// The base64 data lines that stand for bytes of zeros.
std::string Base64FillerBody(int64_t bytes);
// The line that closes the MIME body part opened by separator ("--" and the boundary).
std::string MimeClosingLine(const std::string& separator);
// The header fields that make a filler standing for a base64 post's first
// part a base64 part of its own (CR LF ended; the file's name comes from the
// subject).
std::string Base64FillerFields();
