#pragma once
// The one record of find options of the program. The find dialog of the
// message pane and of the reading windows edits it, and so does the message
// list's header search; "Find next" in any window, and the main frame's
// "Find next occurrence", follow the last search through it. Window thread
// only.
#include <cstddef>
#include <string_view>

// The longest find text in bytes. The text is UTF-8 and is cut on a character
// boundary, so a cut text may be shorter.
constexpr size_t kFindTextBytes = 199;

// The field the message list's header search looks in.
constexpr int kFindSubject = 0;
constexpr int kFindSender = 1;  // the recipient in the outbox
constexpr int kFindBodies = 2;

struct FindOptions
{
    char findText[kFindTextBytes + 1] = {};  // UTF-8, terminated
    bool searchUp = false;                   // search toward the start
    bool matchCase = false;
    bool wholeWord = false;
    // The find dialog shows its whole-word box disabled (a caller's choice).
    bool wholeWordDisabled = false;
    // The dialog was closed with "Find next" (false: "Find first").
    bool findNext = false;

    // The message list's header search only.
    int field = kFindSubject;
    bool stopAtFound = false;  // stop at messages whose subject was already found
    bool filter = false;       // the header search asked to show only the matches
};

// The program-wide record.
FindOptions& SharedFindOptions();

// Stores text as the find text, cut to at most maxBytes bytes (and never more
// than kFindTextBytes) before a UTF-8 character that would not fit whole.
void SetFindText(FindOptions* options, std::string_view text, size_t maxBytes = kFindTextBytes);

// True while the record holds a find text.
bool HasFindText(const FindOptions& options);

// The length of the longest start of text, at most maxBytes long, that does
// not end inside a UTF-8 sequence.
size_t Utf8CutLength(std::string_view text, size_t maxBytes);
