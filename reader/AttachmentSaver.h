#pragma once
// Saving the files of one attached-file list outside their group: one file
// through the save-file dialog "Select output file", several through the file
// selection ("Select files to save"), then each chosen file copied or moved
// from its stored name with the existing-file setting (tag 464: replace, ask
// for another name, or a unique "-N" name). The files the user chose and the
// files that arrived are counted, so a caller marks a message "files saved"
// (flag 0x4000, the reading window's "  (files saved)") only when every
// chosen file arrived.
//
// The saver asks its questions through SavePrompts. The windows answer with
// the dialogs of ui/reader/SaveDialogs.h, whose SaveAttachmentFiles is the
// entry point for a window; engine tests script the answers.
//
// Callers:
//  - the reading window's "Save files as..." (copy);
//  - the stored-files window's "Save-as" (copy) and "Move-to" (move);
//  - the message list's "save attachments as", the gallery and the slide show.
// Window thread only: the prompts show dialogs.
#include "core/Paths.h"

class AfdList;
struct AfdEntry;
class igclass;

// What the saver asks of the user.
class SavePrompts
{
public:
    virtual ~SavePrompts() = default;

    // The file selection. Every entry of list is shown, checked when its
    // selected flag is set; the user's checks come back in the flags. folder
    // (size bytes) holds the start folder and receives the chosen one with a
    // trailing '/'. promptEach holds the group's "Prompt for name and folder
    // for each file" (tag 89) and receives the box's last state. True for
    // "Save", false for "Cancel" (folder then unchanged).
    virtual bool SelectFiles(AfdList& list, char* folder, int size, bool& promptEach) = 0;
    // The save-file dialog titled "Select output file", starting at target (a
    // full path), without an overwrite question: the existing-file setting
    // decides. The chosen path goes to out (size bytes); false when cancelled.
    virtual bool AskOutputFile(const char* target, char* out, int size) = 0;
    // Around each copy or move: the windows show the wait cursor.
    virtual void BeginCopy() {}
    virtual void EndCopy() {}
};

// What one save came to.
struct SaveOutcome
{
    int chosen = 0;          // files the user chose to save
    int saved = 0;           // of those, files copied or moved to their target
    bool cancelled = false;  // the user cancelled a dialog before every chosen file was tried
    int lastError = 0;       // error code of the last failed copy (core/Paths.h), 0 when none failed

    // At least one file was chosen and every chosen file arrived: only then is
    // a message marked "files saved".
    bool AllChosenSaved() const { return chosen > 0 && saved == chosen && !cancelled; }
};

// The copy mode of the existing-file setting (tag 464): 1 replaces
// (kCopyReplace), 2 asks for another name (kCopyNoReplace), any other value
// makes a unique "-N" name (kCopyUnique).
int SavingCopyMode();

class AttachmentSaver
{
public:
    // prompts answers the questions and must outlive the saver; move moves
    // the files (the stored copy goes) instead of copying them.
    AttachmentSaver(SavePrompts* prompts, bool move);

    // Saves the files of list for group (a null group or list does nothing):
    //  - no entry: nothing happens;
    //  - one entry: SaveOne from the group's favourite folder;
    //  - several: the list is sorted by extension rank, the best-ranked
    //    entries are selected, and the file selection lets the user choose
    //    the files and the folder. The folder it returns (the start folder
    //    on Cancel) becomes the group's favourite folder. Each selected entry
    //    is then saved in list order into that folder, first asking "Select
    //    output file" when the group asks for a name per file (a cancel
    //    there stops the loop). A failure goes on with the next file, except
    //    a missing target folder the user declined to create, which stops.
    // Every entry's marked flag is cleared first and set for each file saved.
    SaveOutcome SaveFiles(igclass* group, AfdList* list);
    // One entry: "Select output file" from startFolder and the file's name;
    // on a choice the file is copied or moved there, the entry marked when it
    // arrived, and the chosen folder becomes the group's favourite folder.
    SaveOutcome SaveOne(igclass* group, AfdEntry* entry, const char* startFolder);

    // The outcome of the last SaveFiles or SaveOne.
    const SaveOutcome& Outcome() const { return m_outcome; }
    bool AllChosenSaved() const { return m_outcome.AllChosenSaved(); }

private:
    // Copies or moves the stored file of entry to target; true when it arrived.
    // *stop is set when the loop must end (a target folder not created).
    bool Transfer(igclass* group, AfdEntry* entry, const char* target, bool* stop);

    SavePrompts* m_prompts;
    bool m_move;
    SaveOutcome m_outcome;
};
