#pragma once
// The property sheet of one file folder: "General" (CFfpGenrl), and the
// interest-group pages "Message Filters" and "Handheld", which are not built
// yet and show as grey pages.
#include <QDialog>

class QTabWidget;
class CFfpGenrl;
class igclass;

class CFFProp : public QDialog
{
    Q_OBJECT
public:
    // Titled with the folder's name.
    CFFProp(igclass* folder, QWidget* parent);
    CFfpGenrl* General() const { return m_general; }
    QTabWidget* Tabs() const { return m_tabs; }
    // What OK does: the pages store their fields into the folder.
    void Apply();

private:
    igclass* m_folder;
    QTabWidget* m_tabs = nullptr;
    CFfpGenrl* m_general = nullptr;
};

// Runs the sheet modally for folder, which is the group under edit meanwhile;
// on OK the pages store their fields and a changed folder is committed.
void OpenFolderProperties(igclass* folder, QWidget* parent);
