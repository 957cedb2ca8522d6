#pragma once
// Pending files taken out of the pending-parts database before their last part
// arrived: the parts present are joined (the database unchanged) and decoded,
// to look at the file, to save it elsewhere or to keep it in a group.
class Message;
class igclass;

// What PreviewPartial does with the decoded file.
constexpr int kPartialPreview = 1;  // open it in its viewer
constexpr int kPartialSaveAs = 2;   // decode it into the "Parts" folder for the caller to move
constexpr int kPartialStoreIn = 3;  // store the decoded message in the target group

// Joins and decodes the pending file of key. Modes 1 and 2 decode into a
// temporary group of pending parts whose files folder is "<data>/Parts/";
// mode 3 decodes into target and stores the message there (counted and
// announced, thumbnails made when they are on). outPath (kPathSize bytes, or
// null) receives the first decoded file, or the key when nothing was decoded;
// *outMessage (or null) receives the decoded message, which the caller then
// releases. Failures are shown in boxes. 1 when the file was joined and
// decoded (and stored, in mode 3), else 0.
int PreviewPartial(const char* key, char* outPath, int mode, igclass* target, Message** outMessage);

// Opens a decoded preview in its viewer (the desktop's file opener); false
// when nothing was opened. The program installs it with the windows; until
// then previews are decoded but not opened.
using PartialViewer = bool (*)(const char* path);
void InstallPartialViewer(PartialViewer viewer);
