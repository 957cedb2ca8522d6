#pragma once
// File-type filters: named lists of file extensions ("JPG JPEG JPE JP") that
// the search screens send with a search request. One list lives in memory
// for the whole run and in "bft.dat" in the data folder. The list belongs to
// the window thread: start-up, the search screens and shutdown.
//
// "bft.dat" is a sequence of frames and nothing else: a 4-byte little-endian
// length n, then n bytes of one TIO record list (10 name, 11 type, 22
// extension list when there is one, the end byte), one frame per filter in
// list order.
#include <cstdint>
#include <string>
#include <string_view>

// Longest name and extension list a filter holds.
constexpr size_t kBftNameMax = 49;
constexpr size_t kBftListMax = 4999;
// A frame longer than this is damage.
constexpr int32_t kBftMaxRecordLength = 64 * 1024;
// The filter of this type always exists; lookups fall back to it.
constexpr int32_t kBftAllTypes = 1;

struct BftFilter
{
    BftFilter* next = nullptr;
    std::string name;        // at most kBftNameMax characters
    int32_t type = 0;        // 0: the user's; 1 to 13: the built-in filter of that type
    std::string extensions;  // blank-separated; empty when the filter has none
    int32_t comboPosition = 0;
    bool changed = false;  // set by the edit dialog, read by the search screens
};

// The first filter of the list (null when empty).
BftFilter* GetBftList();
// Reads "bft.dat" into the list at start-up: the built-in filters when the
// file is missing or unreadable; a damaged file is set aside as "bft.bad" and
// the filters before the damage stay.
void LoadBftFile();
// Writes the whole list to "bft.dat" (temporary file, then rename). True when
// written, or when nothing may be written this run.
bool SaveBftFile();
// Replaces the built-in filters with the 13 standard ones (the user's filters
// stay), then saves.
void ResetBftDefaults();
// The first filter of that name (letter case ignored); else the filter of
// type 1. Never null.
BftFilter* FindBftFilter(const char* name);
// The first filter of that type; else the filter of type 1. Never null.
BftFilter* FindBftFilterByType(int32_t type);
// Takes ownership: the built-in filters first, then the user's by name
// (letter case ignored). Returns the filter's zero-based position.
int InsertBftFilter(BftFilter* filter);
// Takes the filter out of the list without freeing it; its former position,
// or -1 when it was not listed.
int RemoveBftFilter(BftFilter* filter);
// Frees every filter (at shutdown) and forgets what the last load found.
void FreeBftList();

// The edit dialog's OK: the typed name (its first 49 characters) and the typed
// list, squeezed: every character that is not a letter or digit becomes a
// blank, and blanks are trimmed and collapsed. An empty list removes the
// filter's list. Sets and returns the changed mark when either changed.
bool ApplyBftEdit(BftFilter& filter, std::string_view typedName, std::string_view typedList);
