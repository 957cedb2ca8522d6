#include "storage/MdList.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<SubjectDisplayRule> g_subjectRule{nullptr};
}  // namespace

void SetSubjectDisplayRule(SubjectDisplayRule rule) { g_subjectRule.store(rule, std::memory_order_release); }

SubjectDisplayRule GetSubjectDisplayRule() { return g_subjectRule.load(std::memory_order_acquire); }

MdList::MdList() = default;

MdList::~MdList() = default;

char* MdList::AllocText(size_t n) { return static_cast<char*>(m_arena.Alloc(n)); }

char* MdList::CopyText(const char* text)
{
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    char* copy = AllocText(n + 1);
    if (n != 0)
        std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void MdList::FreeTexts() { m_arena.FreeAll(); }
