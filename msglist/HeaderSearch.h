#pragma once
// The message list's header search: the settings its find and filter
// commands use (edited by the header-search dialog) and the text tests they
// run on a row or a message descriptor.
#include <functional>
#include <set>
#include <string>

#include "reader/FindOptions.h"

struct DisplayFilter;
struct Md;

// The header search's find text holds at most kFindTextSize - 1 bytes.
constexpr int kFindTextSize = 199;

// The header search's settings are the program's find options: the list's
// find command edits the same record as the find dialog of the message
// windows (text, direction, case, whole word), with its own fields (field
// searched, stop at subjects found, the filter request).
using HeaderSearchState = FindOptions;

// True when the find text occurs in text. Letters fold unless matchCase; with
// wholeWord a match starts at a word start and does not run on into a letter
// or digit. An empty find text matches nothing.
bool FindTextMatch(const char* text, const HeaderSearchState& state);

// The subjects found so far in one search (compared exactly).
class FoundSubjects
{
public:
    void Clear() { m_subjects.clear(); }
    // Whether a row with this subject may count as a match: a new subject is
    // remembered and may; one found before may only with stopAtFound.
    bool Admit(const char* subject, bool stopAtFound);

private:
    std::set<std::string> m_subjects;
};

// The search's test of a message descriptor: its subject (shaped by filter
// when given), its sender, or for field 2 its subject and else its body,
// which readBody supplies for a downloaded message (false: none).
bool MessageMatchesFind(const Md* md, const HeaderSearchState& state, const DisplayFilter* filter,
                        const std::function<bool(std::string* body)>& readBody);
