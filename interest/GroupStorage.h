#pragma once
// The parts of a group's stored files that are not members of igclass: a
// record's folder, the attachment note of a file, the split of a record's
// file list, and moving a message with its files between groups.
#include <cstdint>
#include <string>
#include <vector>

class igclass;

// The files folder for the record's newsgroup plus the record's sub-folder
// (each component made safe) and '/'; out holds kPathSize bytes. 1 when the
// record has a sub-folder, 0 otherwise (out then the files folder, empty when
// the record is missing). lock takes the base lock ("GetSubfold").
int GetSubfold(igclass* group, int32_t record, char* out, bool lock);

// "\r\n<< Attached file: <name> (<length with separators> bytes) >>\r\n";
// *date and *length receive the file's modification time (local seconds
// since the epoch) and length. False (out empty) when the file is missing.
bool MakeFileMessageText(const char* path, const char* name, std::string* out, double* date, int64_t* length);

// A record's file list: '|'-separated when it begins with '|', else ','.
std::vector<std::string> SplitFileList(const char* list);
// The list written back in the '|' form; empty for no names.
std::string JoinFileList(const std::vector<std::string>& names);

// True for the names whose pictures have gallery thumbnails (jpg, jpeg, jpe,
// jp and gif, any case).
bool IsGalleryPictureName(const char* name);

// Moves one message with its files from source to target. Every file is
// copied into the target's files folder first; only when all arrived does
// the message go into the target and leave the source (with its files as the
// source deletes them). Otherwise the copies are removed, nothing is stored
// and the result is 0. The new record address on success.
int32_t MoveMessage(igclass* source, igclass* target, int32_t record);

// Removes the download requests of a message (holder names the caller for
// the request lock's report). The requests are kept by the message list's
// request store, which installs its remover at start-up; until it is built a
// message has none and this does nothing.
void DeleteDownload(igclass* group, int32_t record, const char* holder);
using DeleteDownloadFn = void (*)(igclass* group, int32_t record, const char* holder);
// Installs the remover (null restores the default, which does nothing).
void InstallDeleteDownload(DeleteDownloadFn remover);
