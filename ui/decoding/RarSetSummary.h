#pragma once
// What the RAR download offers (CRARcheck, CRARstart) are told about a set.
#include <cstdint>
#include <vector>

struct RarSetSummary
{
    // Sections named "partNN" are numbered from 1; ".rar", ".r00" ... from 0.
    bool partNaming = false;
    // Index 0 .. highest section: whether the section is there (empty entries
    // are missing sections). With partNaming index 0 is not used.
    std::vector<bool> present;
    int parCount = 0;            // PAR sections of the set (the PAR sentence)
    int parAvailable = 0;        // PAR recovery sections available
    bool parMaySuffice = false;  // those may be enough to recover the missing sections
    int messages = 0;
    int64_t totalBytes = 0;        // the RAR sections
    int64_t parBytes = 0;          // the PAR sections, added to the size while the PAR box is checked
    bool downloadPossible = true;  // something is left to fetch

    int FirstIndex() const { return partNaming ? 1 : 0; }
    int Highest() const { return static_cast<int>(present.size()) - 1; }
    // Sections from the first index to the highest.
    int SectionCount() const { return Highest() < FirstIndex() ? 0 : Highest() - FirstIndex() + 1; }
    int MissingCount() const
    {
        int n = 0;
        for (int i = FirstIndex(); i <= Highest(); ++i)
            n += present[static_cast<size_t>(i)] ? 0 : 1;
        return n;
    }
};
