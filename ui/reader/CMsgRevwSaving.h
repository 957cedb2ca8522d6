#pragma once
// Saving the files of one of the review window's messages into a folder.
#include <cstdint>

class MsgBase;
class igclass;

struct ReviewSaveResult
{
    int listed = 0;         // files the record lists
    int copied = 0;         // of them, copied
    bool allSaved = false;  // the record lists files and every one was copied
};

// Copies every file the record lists into folder (ending in '/') under its
// own name, with the existing-file rule the user chose, going on after a
// failure. The sources are the group's stored paths
// (igclass::GetStoredFilePath), so a listed name cannot reach outside the
// group's files; a name that gives no path, or a missing source, counts as
// not copied and is passed over without a box.
ReviewSaveResult SaveReviewMessageFiles(igclass* group, MsgBase* base, int32_t record, const char* folder);
