#pragma once
// Helpers shared by the MsgBase*.cpp files (internal).
#include <cstdarg>

// Formats a path into out; false (and an empty out) when it does not fit:
// a cut path would name another file.
bool MbBuildPath(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

class Message;
// Segment 0 of a message: the header fields in their fixed order, exactly as
// long as they need (memfree it). Also read by the byte-exact layout test.
unsigned char* BuildMessageSeg0(Message* message, int* length);
