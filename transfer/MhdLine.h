#pragma once
// MhdLine: the pooled record that carries one overview (XOVER) line from a
// session to the header thread. The pool bounds memory while a fast XOVER
// stream outruns the header thread: at most kMhdMaxInUse records are handed
// out while the free list is empty; a producer waits for the consumer instead.
#include <cstddef>
#include <cstdint>
#include <memory>

// What a consumer hangs on a record beside its line (the header thread: what a
// session learnt, on the end marker of its batch). The record owns it: it goes
// when the record is released, so a record dropped unread frees it too.
class MhdAttachment
{
public:
    virtual ~MhdAttachment() = default;
};

struct MhdLine
{
    MhdLine* next = nullptr;  // link of the free list, or of a consumer's queue
    char* text = nullptr;     // the line, terminated; owned (memory type "msghdr")
    int capacity = 0;         // bytes of text, terminator included
    int length = 0;           // characters of the line
    int flag = 0;             // the consumer's own use
    int64_t word1 = 0;        // the consumer's own use
    // The consumer's own, freed on release.
    std::unique_ptr<MhdAttachment> attachment;

    // Copies length characters of line and a terminator, growing the buffer to
    // the larger of length and kMhdMinBuffer when it is too small.
    void SetLine(const char* line, size_t length);
};

constexpr int kMhdMaxInUse = 4000;   // records handed out before MhdGet waits
constexpr int kMhdMaxFree = 5000;    // free records kept for reuse
constexpr int kMhdMinBuffer = 550;   // smallest buffer a line gets
constexpr int kMhdKeepBuffer = 600;  // larger buffers are freed on release

// A cleared record. Waits in rounds of 10 s while kMhdMaxInUse records are in
// use and none is free; a program that is shutting down gets one at once.
MhdLine* MhdGet();
// Gives a record back (freeing its attachment) and wakes a waiting MhdGet. Null
// is ignored.
void MhdRelease(MhdLine* record);
// Frees the free list (shutdown).
void MhdFreeAll();
// Records handed out and records on the free list, for reports and tests.
int MhdInUseCount();
int MhdFreeCount();
