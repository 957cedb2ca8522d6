#pragma once
// The services the message pane takes from the opener, the find dialog,
// printing and the save-as dialog, in one place.
#include <QFont>
#include <QString>
#include <cstdint>
#include <string>

class QWidget;
class igclass;

// Opens a web link with the desktop's opener.
void PaneOpenUrl(const char* link, QWidget* caller);
// Opens a saved attachment file of record.
void PaneOpenAttachment(const char* path, int32_t record, QWidget* caller, bool encrypted);
// The font dialog; *ok false when cancelled.
QFont PaneChooseFont(const QFont& current, QWidget* parent, bool* ok);
// The save-as dialog for a stored file; false when cancelled or skipped.
bool PaneChooseSaveTarget(igclass* group, const std::string& source, QWidget* parent, std::string* target);

// The find options the pane searches with.
struct PaneFindRequest
{
    QString text;
    bool matchCase = false;
    bool wholeWord = false;
    bool up = false;
};
// Runs the find dialog "Search the message text"; false when cancelled.
// *fromStart is true when the dialog ended with "Find first".
bool PaneRunFindDialog(QWidget* parent, bool* fromStart);
bool PaneFindOptions(PaneFindRequest* request);
// Prints text under subject.
void PanePrintText(const char* text, const char* subject, QWidget* parent);
