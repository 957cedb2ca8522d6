#pragma once
// MdList: the message list of one group as the descriptors see it. This is
// its start: the string arena that holds every text of its descriptors, and
// the hook through which the list window shapes a Subject for display. The
// message-list work grows it into the whole list.
#include <cstddef>

#include "core/StringBlock.h"

// The list window's subject display rules: edits a Subject in place (leading
// blanks, control characters and one "Re:" go). Installed by the list window
// while it exists; null while there is none.
using SubjectDisplayRule = void (*)(char* subject);
void SetSubjectDisplayRule(SubjectDisplayRule rule);
SubjectDisplayRule GetSubjectDisplayRule();

class MdList
{
public:
    // Texts of a list come from blocks of this many bytes, freed with the list.
    static constexpr size_t kArenaBlockSize = 6000000;

    MdList();
    ~MdList();
    MdList(const MdList&) = delete;
    MdList& operator=(const MdList&) = delete;

    // n bytes from the arena; never freed alone.
    char* AllocText(size_t n);
    // A copy of text (terminated) in the arena.
    char* CopyText(const char* text);
    // Frees every arena text at once; the descriptors that used them must be gone.
    void FreeTexts();
    size_t GetArenaBytes() const { return m_arena.GetBytesHandedOut(); }

private:
    StringBlock m_arena{kArenaBlockSize};
};
