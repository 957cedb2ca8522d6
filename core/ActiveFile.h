#pragma once
// Crash recovery of open files: a long operation on a file records itself
// under a small id while it runs. The record is a list entry in memory and a
// registry value "ActiveFile0" .. "ActiveFile4" of the settings key holding
// "path|description|id|kind|extra|group|project|", so that the next start can
// tell which file a crash left half-done (a record file stores its group as
// id; a mark file has an empty description, its server as id and its mode as
// kind). Five slots exist; a sixth operation at once is still listed in
// memory but gets no registry value.
//
// All functions are safe from any thread.

// Records the file at path (description cut to 299 characters) under id. With
// log set writes "(id) path description" to the start-up log.
void ActiveFileBegin(const char* path, const char* description, int id, int kind, int log, int extra);
// Removes the record of id and its registry value. With log set writes
// "(id) Finished path description" (or "(***) File open completed" when no
// record has that id) and then lists the records still active.
void ActiveFileEnd(int id, int log);

// The same for a long operation on a record file of a group (no log lines).
void ActiveDatabaseBegin(const char* path, const char* displayName, int groupNumber, int kind);
void ActiveDatabaseEnd(int groupNumber);

// The same for reading a mark file of a group on a server (no log lines).
void ActiveMarkFileBegin(const char* path, int serverId, int groupNumber, int projectNumber, int mode);
void ActiveMarkFileEnd(int serverId, int groupNumber, int projectNumber);

// How many records are active now (for tests and the crash report).
int CountActiveFiles();
