#pragma once
// NameList: a list of copied names, each with an unowned data pointer.
// One cursor; no locking (the owner serialises access).

struct NameEntry
{
    NameEntry* next = nullptr;
    char* name = nullptr;  // a copy, owned by the list
    void* data = nullptr;  // not owned
};

class NameList
{
public:
    NameList() = default;
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // Appends an entry with a copy of name. A cursor at the end moves to it.
    NameEntry* Add(const char* name, void* data);
    void Rewind();
    // Copies the cursor's name (bounded, always terminated) and advances;
    // false and an empty buffer at the end.
    bool NextName(char* buffer, int size);
    // The cursor's data pointer, then advances; false and null at the end.
    bool NextData(void** data);
    int Count() const { return m_count; }
    NameEntry* First() const { return m_head; }
    // Hands every entry and the cursor to other, which is emptied first, and
    // leaves this list empty.
    void MoveTo(NameList& other);
    // Unlinks the entry (the cursor moves to the following one) and frees it.
    void Remove(NameEntry* entry);
    // Frees every entry and its name; data pointers are not freed.
    void FreeAll();

private:
    NameEntry* m_head = nullptr;
    NameEntry* m_tail = nullptr;
    NameEntry* m_cursor = nullptr;
    int m_count = 0;
};
