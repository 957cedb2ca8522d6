#pragma once
// The small steps every way of saving a stored file shares: the target path
// in a folder, the copy (or move) from the stored name with the existing-file
// setting, the group's save folder asked for when it has none, and the place
// of the "Specify where to store" dialog on the screen.
//
// "Save file" of the message pane, "Save Files" of the reading window and
// "Save attachments" of the review window save into the group's save folder
// through SaveFilesToSaveFolder (the review window, which prepares the folder
// once for many messages, through SaveFilesToFolder); the save-as paths go through AttachmentSaver
// (reader/AttachmentSaver.h) or CVtSaveAs (ui/reader/CVtSaveAs.h).
#include "core/Paths.h"
#include "reader/AttachmentSaver.h"

class AfdList;
class igclass;

// folder (a trailing '/' added when missing) followed by the file-name part
// of storedPath (after its last '/' or '\\'). False on overflow or an empty
// name (out empty).
bool SaveTargetPath(const char* folder, const char* storedPath, char* out, int size = kPathSize);

// Copies (or, with move, moves) the stored file storedPath of group to the
// plain file target: the source read through the group's cipher when its
// files are stored encrypted, the collision rule of SavingCopyMode, a moved
// source overwritten first when the group asks for secure erasing. Failures
// are reported to the user by the copy itself; a missing source only with
// reportMissing. True when the file arrived; else false with the code in
// *error (kPathNotFound when the target folder is missing and was not made).
bool SaveStoredFile(const igclass* group, const char* storedPath, const char* target, bool move, bool reportMissing,
                    int* error = nullptr);

// The group's save folder with a trailing '/'. When it has none, the folder
// browser "Select directory for attached files" asks; the choice becomes the
// save folder and the group's project file is written. The folder is created
// with its parents. False when the user cancelled or the folder cannot be
// made (reported).
bool PrepareGroupSaveFolder(igclass* group, char* out, int size = kPathSize);

// Saves every entry of list into folder in list order (SaveStoredFile,
// copying), marking each entry that arrived; with stopAtFirstFailure the
// first failure ends the walk. The outcome counts every entry as chosen.
SaveOutcome SaveFilesToFolder(const igclass* group, AfdList& list, const char* folder, bool stopAtFirstFailure,
                              bool reportMissing);

// "Save file" of the message pane and "Save Files" of the reading window:
// PrepareGroupSaveFolder, then SaveFilesToFolder stopping at the first failure
// and reporting a missing source. A folder choice the user cancelled gives an
// outcome with cancelled set and nothing chosen.
SaveOutcome SaveFilesToSaveFolder(igclass* group, AfdList& list);

// A restored dialog position (only the position is restored): the left edge
// between half a work-area width left of the work area and 50 pixels before
// its right edge, the top edge between the work area's top and 50 pixels
// above its bottom. Coordinates as the placement text keeps them.
void FitSaveAsPosition(int workLeft, int workTop, int workRight, int workBottom, int* left, int* top);
