#pragma once
// Writes an .nzb file for posts found by the newsgroup search: one "file"
// element per post with its sender, date, subject, newsgroups and the
// Message-IDs of its parts, so that another reader can fetch the post without
// its headers.
//
// The texts come from news servers: each is taken as UTF-8 when it is valid
// UTF-8 and as Windows-1252 otherwise, loses its control characters (all but
// TAB; XML cannot carry most of them), is escaped and cut to its bound on a
// whole character or entity. A post without a Message-ID has no part size and
// is left out. The file is written under a temporary name beside the target
// and renamed over it only when every byte reached the disk, so a failed write
// leaves any earlier file as it was.
#include <cstdint>
#include <string>
#include <vector>

// One post to write.
struct NzbWriterResult
{
    std::string subject;     // without its part counter
    std::string sender;      // the From text
    double date = 0;         // local time value of the post
    int64_t totalSize = 0;   // bytes of all parts together
    std::string messageIds;  // "<id1><id2>...", part 1 first; an empty "<>" is a missing part
    std::string groups;      // newsgroup names, each followed by '|'
};

// Bounds of the written texts in bytes, after escaping.
constexpr int kNzbWriterSenderBytes = 350;
constexpr int kNzbWriterSubjectBytes = 800;
constexpr int kNzbWriterGroupBytes = 300;
constexpr int kNzbWriterMessageIdBytes = 600;
// A Message-ID is cut to this many bytes before it is escaped.
constexpr int kNzbWriterMessageIdCut = 598;

// The first lines of every file and its last line.
extern const char kNzbWriterHeader[];
extern const char kNzbWriterFooter[];

// Appends the "file" element of result to out and returns its share of the
// size estimate; -1 (nothing appended) when the result has no Message-ID,
// which leaves no size per part.
int64_t WriteFileElement(std::string& out, const NzbWriterResult& result);

// Writes the .nzb file at path: the results ordered by subject ignoring ASCII
// case (equal subjects keep their order). sizeEstimate receives the estimated
// length of the file, for announcing it as an attachment; leftOut the number
// of results without a Message-ID, which are logged and left out (either may
// be null). False when no result is left to write (nothing is touched) or
// when the file cannot be written: then the box "Unable to create file" is
// shown and a file already at path stays as it was.
[[nodiscard]] bool WriteNzbFile(const char* path, const std::vector<NzbWriterResult>& results, int64_t* sizeEstimate,
                                int* leftOut);
