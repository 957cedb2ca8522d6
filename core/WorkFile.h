#pragma once
// Work files: temporary files (such as those made to open an attachment) that
// are deleted some time after use by a background thread. Every access to the
// list holds the named lock "WorkFileCS".
#include <string>

class WorkFile
{
public:
    WorkFile(const char* path, double registered, double due);
    virtual ~WorkFile();
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    WorkFile* m_next = nullptr;
    // The whole path: a shortened one would name, and delete, another file.
    std::string m_path;
    double m_registered;  // UTC time values
    double m_due;
};

// The clock the work files run on: returns the current UTC time value.
using WorkFileClock = double (*)();
// Replaces the clock (tests step time with it); null restores GetUtcNow.
void SetWorkFileClock(WorkFileClock clock);

// Registers a file for deletion 30 seconds from now. False (nothing registered)
// for a null or empty path.
bool AddWorkFile(const char* path);
// Deletes every registered file whose due time has passed.
void CheckWorkFileTimeout();
// Deletes every registered file now. A file that cannot be deleted stays
// registered with onlyDeletable, else it is forgotten. Returns the number of
// entries examined.
int DeleteAllWorkFiles(bool onlyDeletable);

// Starts the thread that checks the list every 5 seconds. False when it runs already.
bool StartWorkFiles();
// At exit: deletes every registered file it can, forgets the rest and ends the
// thread (when it was started).
void StopWorkFiles();
