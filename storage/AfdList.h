#pragma once
// The attached-file list: the files the decoder saved for one or more stored
// messages, read from a message's "filenames" field, for the code that opens,
// plays, saves, moves, deletes or post-processes them. A singly linked list
// that owns its entries; it can rank the files by extension, so the most
// interesting file of a message (a video before a picture before a page)
// comes first or is picked alone.
//
// The field holds full paths either as "|path1|path2|...|" (a leading '|'
// makes '|' the separator) or as "path1,path2,..." (',' separates).
//
// Lists are private to the thread that builds them.
#include <cstdint>

#include "core/memalloc.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

struct Md;

constexpr int kAfdNameSize = 400;

struct AfdEntry
{
    // An entry with an empty name, no sub-folder, row index -1, no row and
    // every flag 0.
    AfdEntry();
    // Frees the sub-folder text.
    ~AfdEntry();
    AfdEntry(const AfdEntry&) = delete;
    AfdEntry& operator=(const AfdEntry&) = delete;

    AfdEntry* Next() const { return next; }
    // Copies at most 399 characters of name; null gives an empty name.
    void SetName(const char* text);
    // Copies the name into out (size bytes, at most 400 used), terminated.
    void CopyName(char* out, int size = kAfdNameSize) const;
    // Sets or replaces the owned sub-folder text (memory type "AfdSubfol");
    // null or an empty text leaves none.
    void SetSubfolder(const char* text);
    void FreeSubfolder();

    AfdEntry* next = nullptr;
    char name[kAfdNameSize] = {};  // full path of the stored file, at most 399 characters
    char* subfolder = nullptr;     // the message's sub-folder for saved files, null when it has none
    int32_t rowIndex = -1;         // index of the message in the message list, -1 when not given
    Md* row = nullptr;             // the message list row the entry came from
    int32_t selected = 0;          // chosen by SelectBestRank or by the caller
    int32_t marked = 0;            // the caller's own mark (for example: handled)
    int32_t extensionRank = 0;     // set by Sort
};

class AfdList
{
public:
    AfdList() = default;
    // Frees every entry still in the list.
    ~AfdList();
    AfdList(const AfdList&) = delete;
    AfdList& operator=(const AfdList&) = delete;

    // Appends the files of one more stored message after the current last
    // entry, in field order. With lock the message base's lock is taken
    // around the record read (label "AFDMA1"); without it the caller holds it.
    // A record that cannot be read adds nothing.
    void Build(MsgBase* base, int32_t address, int32_t rowIndex, Md* row, bool lock);
    // Appends one entry per name of a "filenames" field (format above), each
    // with a copy of subfolder (when not empty), rowIndex and row. Returns the
    // number of entries added.
    int AddFromField(const char* field, const char* subfolder, int32_t rowIndex, Md* row);

    // Inserts entry (allocated with new; the list takes it) at the head.
    void Push(AfdEntry* entry);

    AfdEntry* First() const { return m_first; }
    int Count() const;
    int CountSelected() const;
    int CountMarked() const;
    void ClearMarks();

    // Ranks every entry by its extension and, with two or more entries,
    // orders them by rank, highest first, equal ranks by name ignoring case.
    void Sort();
    // Selects every entry whose rank is at least the best rank of the list,
    // the best rank being never below 0, and deselects the others: files of
    // negative rank only are never picked. Uses the ranks set by Sort.
    void SelectBestRank();

    // Frees every entry and its sub-folder text; the list is empty after.
    void FreeAll();

    // Older names of First and Count.
    AfdEntry* GetHead() const { return First(); }
    int GetCount() const { return Count(); }

private:
    AfdEntry* m_first = nullptr;
};

// The rank of a file name's extension: the text after the last '.' of the
// file's own name (the part after the last '/'), or that whole name when it
// has no '.', without leading blanks and tabs and trailing blanks, compared in
// upper case with the table in AfdList.cpp; an unknown extension ranks 0.
int AfdExtensionRank(const char* path);

// A new list of the files of one stored message, in field order, or null when
// the message has none (or its record cannot be read). The caller deletes it.
AfdList* BuildAfdList(MsgBase* base, int32_t address, int32_t rowIndex, Md* row, bool lock);

// The folder of the first file of a "filenames" field, up to and including
// its last '/', into out (size bytes); empty when the field has no file or
// the name has no '/'. True when a folder was found.
bool GetAfdFolderFromField(const char* field, char* out, int size);
// As GetAfdFolderFromField, for the stored message at address (lock as in
// AfdList::Build).
bool GetAfdFolder(MsgBase* base, int32_t address, bool lock, char* out, int size = kAfdNameSize);

// The record reads stay inline: callers of the readers link the message base,
// while the rest of the list (used by the decoder) does not need it.
inline void AfdList::Build(MsgBase* base, int32_t address, int32_t rowIndex, Md* row, bool lock)
{
    if (base == nullptr)
        return;
    MbHold hold(lock ? base : nullptr, "AFDMA1");
    char* names = nullptr;
    char subfolder[kAfdNameSize] = {};
    if (base->ReadRecord(address)) {
        names = base->GetFileNames(nullptr);
        if (!base->GetSubFolder(subfolder, sizeof subfolder))
            subfolder[0] = '\0';
    }
    hold.Release();
    AddFromField(names, subfolder, rowIndex, row);
    memfree(names);
}

inline AfdList* BuildAfdList(MsgBase* base, int32_t address, int32_t rowIndex, Md* row, bool lock)
{
    auto* list = new AfdList;
    list->Build(base, address, rowIndex, row, lock);
    if (list->First() == nullptr) {
        delete list;
        return nullptr;
    }
    return list;
}

inline bool GetAfdFolder(MsgBase* base, int32_t address, bool lock, char* out, int size)
{
    if (out == nullptr || size < 1)
        return false;
    out[0] = '\0';
    if (base == nullptr)
        return false;
    MbHold hold(lock ? base : nullptr, "AFDMA1");
    char* names = base->ReadRecord(address) ? base->GetFileNames(nullptr) : nullptr;
    hold.Release();
    const bool found = GetAfdFolderFromField(names, out, size);
    memfree(names);
    return found;
}
