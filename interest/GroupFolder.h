#pragma once
// Deleting a removed group's folder without touching what is not the
// program's: a folder under "<data>/Projects" goes whole; any other folder
// (a home folder the user chose) loses only the files and folders the
// program made there, and goes itself only when nothing else is left.
class igclass;

// The names the program makes in a group folder.
inline constexpr const char* kGroupMadeFiles[] = {"Project.tio",   "Project.tio.tmp", "New.vtl",
                                                  "MainIndex.vtl", "MpData.vtl",      "MpIndex.vtl"};
inline constexpr const char* kGroupMadeFolders[] = {"msg", "Gallery"};

// True when folder lies inside "<data>/Projects" (after resolving "." and
// ".." and symbolic links): the folder is the program's own.
bool IsInsideProjects(const char* folder);
// Deletes the group's folder as above; secure overwrites files first.
void DeleteGroupFolder(const igclass& group, bool secure);
