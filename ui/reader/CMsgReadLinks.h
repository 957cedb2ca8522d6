#pragma once
// What the reading window asks of the program's other parts: opening links
// and attached files, resolving attached-file markers, the find dialog and
// printing. One place, so that each reaches its service the same way.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;
class igclass;
class MsgBase;
class ReadingWindowOwner;

namespace reading {

// Message record flags the reading window sets.
constexpr uint32_t kFlagFilesSaved = 0x4000;
constexpr uint32_t kFlagOpened = 0x8000;
// Sets flags on record under owner's base lock (label) when they are not set
// yet: writes the record and tells the group's windows (events 4).
void MarkRecord(ReadingWindowOwner* owner, int32_t record, uint32_t flags, const char* label);

// Opens a link of the text (web, news or "www.") through the desktop opener.
void OpenLink(QWidget* from, const std::string& link);
// Opens an attached file; false when it was not opened.
bool OpenFile(QWidget* from, const std::string& path, igclass* group);
// The saved file an attached-file marker names: an entry of the record's
// saved-file list (read from base, whose lock the caller holds) whose name
// equals the marker's byte for byte; empty otherwise.
std::string MarkerPath(igclass* group, MsgBase* base, int32_t record, const std::string& markerText);

// The find dialog "Search the message text" without direction controls:
// false when cancelled; else what (decoded), flags 4 match case and 2 whole
// word, fromStart for "Find first" and up for the direction.
bool RunFindDialog(QWidget* parent, QString* what, int* flags, bool* fromStart, bool* up);
// The text of the shared find options (empty when none).
QString FindText();
// Prints body under subject; false when it was not printed.
bool PrintBody(QWidget* parent, const std::string& body, const std::string& subject);

// Writes data to path through a temporary file in its folder that replaces
// path only when everything was written; on failure nothing is left and
// error says why.
bool WriteFileReplacing(const std::string& path, const char* data, size_t size, std::string* error);
// "Save files as...": saves the stored files of paths outside the group with
// the save-as dialog; true only when every chosen file was copied.
bool SaveFilesAs(QWidget* parent, igclass* group, const std::vector<std::string>& paths);
// The block-sender dialog on address; on OK the sender is blocked.
void BlockSender(QWidget* parent, const char* address);

}  // namespace reading
