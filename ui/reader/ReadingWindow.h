#pragma once
// Opening a reading window. The window deletes itself when it is closed; the
// opener learns of it through ReadingWindowOwner::ReadingWindowGone (and may
// keep a QPointer to the window returned).
#include <cstdint>

class CMsgRead;
class ReadingWindowOwner;

// Opens a reading window in mode (ReadingMode) over owner's group and shows
// the message at position (a row in the row modes, a record address in the
// others). unreadOnly: "Next" skips read messages. Returns the window, or
// null when it closed at once (a row without a stored body is fetched by the
// owner instead).
CMsgRead* OpenReadingWindow(ReadingWindowOwner* owner, int mode, int32_t position, bool unreadOnly = false);
