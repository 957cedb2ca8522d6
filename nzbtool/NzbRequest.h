#pragma once
// VantleNzb's side of the local channel, and the subject and file-name routines
// it uses to show the files of an .nzb file. Texts are 8-bit; letters, digits
// and case folding are ASCII only (bytes from 0x80 are neither letters nor digits).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// kNzbPathSize, kNzbReplyTextMax: the channel's limits.
#include "core/LocalChannelFormat.h"
#include "nzbtool/NzbExitCode.h"

// ---- The request to the running Vantle ---------------------------------------

// Waits of one request: the whole send of each of header and body, and each
// receive of the reply's header (Vantle answers only after it has read and
// queued the whole file) and of its body.
struct NzbRequestLimits
{
    std::chrono::milliseconds send{20'000};
    std::chrono::milliseconds replyHeader{600'000};
    std::chrono::milliseconds replyBody{120'000};
};
// Tests shorten the waits; the program keeps the defaults.
void SetNzbRequestLimits(const NzbRequestLimits& limits);

// Sends one request to queue the files of the .nzb file at path (absolute) with
// the option bits (1 process the file set, 2 delete the parts after joining,
// 4 tag for later) and waits for the reply. kNzbExitQueued when the files were
// queued, with the reply's text in replyText; otherwise what went wrong, as
// VantleNzb's exit code names it (kNzbExitNotRunning: no connection;
// kNzbExitRefused: a failure reply, with Vantle's own text; kNzbExitNoAnswer:
// the exchange broke off or the reply is not one; kNzbExitNotNzb: the path is
// not sent), with the text to show under "Error queueing files for download by
// Vantle". At most kNzbReplyTextMax characters. A path of kNzbPathSize
// characters or more is refused ("The path of this .nzb file is too long.").
[[nodiscard]] int SendNzbRequest(const std::string& path, int options, std::string& replyText);

// ---- Subject and file-name routines ---------------------------------------------

// Output buffers of these routines hold kNzbNameSize bytes (names up to 249 characters).
inline constexpr size_t kNzbNameSize = 250;

// The file name a subject names (empty when none) and its part counter n of m
// (1 and 1 when there is none).
void NzbFileNameFromSubject(std::string_view subject, std::string& name, int& part, int& total);
// Removes the part counter of the text's file name and the blanks before it.
void NzbStripPartCounter(std::string& text);
// Start and end (one past) of the file name inside subject; false when none.
bool NzbLocateFileName(std::string_view subject, size_t& start, size_t& end);
// Score of the dot at position dot as the start of an extension; 0 = not one.
int NzbScoreExtension(std::string_view subject, size_t dot);
// Position after the request and repost prefixes at the front of subject.
size_t NzbCleanSubject(std::string_view subject);
// The extension of a file name (an all-digit last extension is looked past when
// there is an earlier dot), at most size - 1 characters, normalised when asked.
std::string NzbGetExtension(std::string_view name, size_t size, bool normalise);
// RAR members become "rar", PAR files "par", and jpg/jpe/jp to jpeg, mpg/mpegv to
// mpeg, htm to html, aif to aiff, tif to tiff.
void NzbNormalizeExtension(std::string& extension);
bool NzbIsRarExtension(std::string_view extension);
bool NzbIsParExtension(std::string_view extension);
// The name ends in ".ts" (any case).
bool NzbIsTsName(std::string_view name);
// Keeps what follows the last '\', '/' or ':', drops leading '-' and the characters
// '"', '%', '*', ';', '<', '>', turns '|' into '-', keeps at most 249 characters.
// False (name unchanged) when the rest is 250 characters or more.
bool NzbSanitizeFileName(std::string& name);
