#pragma once
// Program-wide counters of the Message code, shared by its source files.
#include <atomic>
#include <cstdint>

struct MessageCounters
{
    std::atomic<int> alive{0};      // constructed and not destroyed
    std::atomic<int> partsHeld{0};  // parts linked into chains, not yet consumed
    std::atomic<int64_t> spillFilesCreated{0};
    std::atomic<int64_t> finishedBodies{1};
    std::atomic<int64_t> finishedBytes{0};
    std::atomic<int64_t> largestBody{0};
};

extern MessageCounters g_messageCounters;

// Line tests shared by the chain reader and the text operations.
// CR or LF first: the empty line that ends a header.
inline bool IsEmptyLine(const char* line) { return line[0] == '\r' || line[0] == '\n'; }
// "MIME-Version:", "Content-Type:", "Content-Transfer-Encoding:" or
// "Content-Disposition:" at the start, in any case.
bool IsMimeHeaderLine(const char* line);
// "(This file must be converted with BinHex" at the start.
bool IsBinHexMarker(const char* line);
// "begin " and a digit 0 to 7.
bool IsUuBeginLine(const char* line);
// Removes the part counter from a "Subject:" line in buffer (size bytes) and
// ends it with CR LF; returns its new length.
int CutSubjectLineCounter(char* buffer, int size);
