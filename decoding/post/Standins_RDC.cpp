// Stand-ins until the RAR extraction class lands. Owner of every function
// here: helper RAR (RAR3class, its extraction and its PAR2 repair glue).
// Nothing is extracted and no repair is made.
#include "decoding/RAR3class.h"

#include <cstdio>

RAR3class::RAR3class() = default;
RAR3class::~RAR3class() = default;

bool RAR3class::SetDestFolder(const char* path)
{
    const int n = std::snprintf(m_destFolder, sizeof m_destFolder, "%s", path);
    return n >= 0 && n < static_cast<int>(sizeof m_destFolder);
}

int RAR3class::Extract(const char*) { return kRarFailed; }

int RAR3class::DoPARprocessing(const char*) { return 1; }
