#pragma once
// The property sheet of one file folder: "General" (CFfpGenrl), and the
// interest-group pages "Message Filters" (CIGPSel) and "Handheld" (CIgpHand),
// which edit the folder as the group under edit. A page that refuses to be
// left keeps its tab.
#include <QDialog>

class QTabWidget;
class CFfpGenrl;
class CIGPSel;
class CIgpHand;
class igclass;

class CFFProp : public QDialog
{
    Q_OBJECT
public:
    // Titled with the folder's name.
    CFFProp(igclass* folder, QWidget* parent);
    CFfpGenrl* General() const { return m_general; }
    CIGPSel* Filters() const { return m_filters; }
    CIgpHand* Handheld() const { return m_handheld; }
    QTabWidget* Tabs() const { return m_tabs; }
    // What OK does: the page shown stores its fields into the folder as when
    // it is left; false when it refused.
    bool Apply();

private:
    // Leaves the page at index; false when it refused.
    bool Leave(int index);
    void OnTabChanged(int index);

    igclass* m_folder;
    QTabWidget* m_tabs = nullptr;
    CFfpGenrl* m_general = nullptr;
    CIGPSel* m_filters = nullptr;
    CIgpHand* m_handheld = nullptr;
    int m_current = 0;
};

// Runs the sheet modally for folder, which is the group under edit meanwhile;
// on OK the page shown stores its fields; a changed folder is committed
// either way (Cancel keeps what pages left earlier stored).
void OpenFolderProperties(igclass* folder, QWidget* parent);
