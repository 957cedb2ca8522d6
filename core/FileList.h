#pragma once
// FileList: a list of file paths, each with an unowned pointer and a number.
// One cursor; no locking (the owner serialises access).
#include <cstdint>

class FileList
{
public:
    static constexpr int kPathSize = 400;  // with the terminator

    FileList() = default;
    virtual ~FileList();
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // Appends an entry; the path is copied bounded to kPathSize.
    void Add(const char* path, void* pointer, int32_t number);
    void Rewind();
    // Copies the cursor's path into path (size bytes; a negative size means
    // kPathSize), gives its pointer and number when asked for and advances.
    // False, with an empty path, at the end.
    bool GetNext(char* path, int size, void** pointer = nullptr, int32_t* number = nullptr);
    // Deletes every entry.
    void Clear();

private:
    struct Entry
    {
        Entry* next = nullptr;
        char path[kPathSize] = {};
        void* pointer = nullptr;
        int32_t number = 0;
    };

    Entry* m_first = nullptr;
    Entry* m_last = nullptr;
    Entry* m_cursor = nullptr;
};
