/*
 * Manages the memory and texts of search hits and reads the Message-ID lists they carry. A hit
 * owns several buffers, so lists are freed through SearchHitDeleter, which calls FreeBuffers
 * before delete. A SearchHitChain holds a linked list until Take hands it over or the destructor
 * frees it. The list readers scan for '<' and return views into the caller's text, which must
 * outlive them.
 */
#include "storage/SearchHit.h"

#include <cstring>

#include "core/TextUtil.h"
#include "core/memalloc.h"

void SearchHit::Clear()
{
    flags = 0;
    value = 0;
    integer = 0;
    text1[0] = '\0';
    text2[0] = '\0';
    idList1 = nullptr;
    idList2 = nullptr;
    size = 0;
    partCount = 0;
    hasPart0 = false;
    date = 0;
    subject[0] = '\0';
    from[0] = '\0';
    results.clear();
    next = nullptr;
    setNext = nullptr;
    messageIds = nullptr;
    newsgroups = nullptr;
    subFolder = nullptr;
    newestSetDate = 0;
    setSize = 0;
    newsValue = 0;
    newsServer[0] = '\0';
    fileSet = nullptr;
    setIndex = -1;
    item = nullptr;
    // Clears just the bits in kHitAllFlags; a flag added outside that mask would survive Clear.
    hitFlags &= ~kHitAllFlags;
}

void SearchHit::FreeBuffers()
{
    // The lists may point at the two buffers freed below, so they are compared and dropped while
    // the old addresses are still known; a list pointing elsewhere is kept.
    if (idList1 == messageIds || idList1 == newsgroups)
        idList1 = nullptr;
    if (idList2 == messageIds || idList2 == newsgroups)
        idList2 = nullptr;
    memfree(messageIds);
    messageIds = nullptr;
    memfree(newsgroups);
    newsgroups = nullptr;
    memfree(subFolder);
    subFolder = nullptr;
    delete item;
    item = nullptr;
}

void FreeSearchHitList(SearchHit* first)
{
    while (first != nullptr) {
        // Read before the hit is deleted. Only next is followed, so a hit linked by setNext alone
        // is not freed here.
        SearchHit* next = first->next;
        SearchHitDeleter()(first);
        first = next;
    }
}

SearchHitChain::SearchHitChain(SearchHit* first, FreeFunction free)
    : m_first(first), m_free(free != nullptr ? free : &FreeSearchHitList)
{}

SearchHitChain::~SearchHitChain()
{
    if (SearchHit* first = m_first.load(std::memory_order_acquire); first != nullptr)
        m_free(first);
}

// The exchange reads and empties the pointer in one step, so of two concurrent callers one gets
// the chain and the other null.
SearchHit* SearchHitChain::Take() { return m_first.exchange(nullptr, std::memory_order_acq_rel); }

void SearchHit::SetSubject(const char* text)
{
    CopyString(subject, text != nullptr ? text : "", kHitSubjectLength + 1);
}

void SearchHit::SetSender(const char* text) { CopyString(from, text != nullptr ? text : "", kHitSenderLength + 1); }

void SearchHit::SetFullSubject(const char* text)
{
    memfree(subFolder);
    subFolder = nullptr;
    if (text == nullptr)
        return;
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    if (length == 0)
        return;
    const bool separator = text[length - 1] == '/';
    size_t kept = length < static_cast<size_t>(kHitSubFolderLength) ? length : kHitSubFolderLength;
    subFolder = static_cast<char*>(memalloc(kHitSubFolderLength + 2, "mp3msub"));
    std::memcpy(subFolder, text, kept);
    if (separator && subFolder[kept - 1] != '/') {
        // Reached only when the cut lost the final '/': for 160 characters ending in '/', kept
        // drops from 150 to 149 and the '/' fills index 149.
        if (kept == static_cast<size_t>(kHitSubFolderLength))
            --kept;
        subFolder[kept++] = '/';
    }
    subFolder[kept] = '\0';
}

bool MessageIdListEntry(const char* list, int index, std::string_view* entry)
{
    *entry = {};
    if (list == nullptr || index < 0)
        return false;
    const char* p = std::strchr(list, '<');
    for (int i = 0; p != nullptr && i < index; ++i)
        p = std::strchr(p + 1, '<');
    if (p == nullptr)
        return false;
    ++p;
    const char* end = std::strchr(p, '<');
    // An entry runs to the next '<', so index 0 of "<a@x> <b@x>" gives "a@x>": the blank goes, the
    // '>' stays.
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\t'))
        --length;
    *entry = std::string_view(p, length);
    return true;
}

// Null comes back together with the last entry too, so a loop must use entry before it tests the
// returned cursor.
const char* NextMessageIdEntry(const char* cursor, std::string_view* entry)
{
    *entry = {};
    const char* p = cursor != nullptr ? std::strchr(cursor, '<') : nullptr;
    if (p == nullptr)
        return nullptr;
    ++p;
    const char* end = std::strchr(p, '<');
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\t'))
        --length;
    *entry = std::string_view(p, length);
    return end;
}

int CountMessageIdEntries(const char* list)
{
    int count = 0;
    for (const char* p = list != nullptr ? std::strchr(list, '<') : nullptr; p != nullptr; p = std::strchr(p + 1, '<'))
        ++count;
    return count;
}
