#pragma once
// IdsList: a list of text keys, each with a text or plain value, newest first.
// One cursor; no locking (the owner serialises access).

struct IdsEntry
{
    IdsEntry* next;
    char* key;          // always a copy
    const void* value;  // a copied text when copied is set, else as given (not owned)
    bool copied;
};

class IdsList
{
public:
    IdsList() = default;
    ~IdsList();
    IdsList(const IdsList&) = delete;
    IdsList& operator=(const IdsList&) = delete;

    // A new entry in front of the others. The key is copied; the value is
    // copied as a terminated text when copyValue is set, else kept as given.
    void Add(const char* key, const void* value, bool copyValue);
    void Rewind();
    // The entry at the cursor (its key, and value when asked for); the cursor
    // advances. Null at the end.
    IdsEntry* Next(const char** key, const void** value = nullptr);
    // The first entry whose key equals key byte for byte; null when absent.
    IdsEntry* Find(const char* key, const void** value = nullptr) const;
    // Frees every entry, its key and its value when copied.
    void FreeAll();

private:
    IdsEntry* m_head = nullptr;
    IdsEntry* m_cursor = nullptr;
};
