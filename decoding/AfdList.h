#pragma once
// The attached-file list: the names of the files a message saved, as the
// message base hands them to the decoder and the readers. A singly linked
// list; Push puts an entry at the head.
constexpr int kAfdNameSize = 400;

struct AfdEntry
{
    AfdEntry();
    AfdEntry(const AfdEntry&) = delete;
    AfdEntry& operator=(const AfdEntry&) = delete;

    AfdEntry* next = nullptr;
    char name[kAfdNameSize] = {};  // the saved file's path, at most 399 characters
};

class AfdList
{
public:
    // A new empty list.
    AfdList() = default;
    // Deletes every entry still in the list.
    ~AfdList();
    AfdList(const AfdList&) = delete;
    AfdList& operator=(const AfdList&) = delete;

    // Inserts entry (allocated with new; the list takes it) at the head.
    void Push(AfdEntry* entry);
    AfdEntry* GetHead() const { return m_head; }
    int GetCount() const { return m_count; }

private:
    AfdEntry* m_head = nullptr;
    int m_count = 0;
};
