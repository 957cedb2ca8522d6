#pragma once
// The property sheet of a subscribed newsgroup: "General options", "Message
// Filters", "Attached files" and "Handheld". Run it with exec(); the group is the group
// under edit (held) while the sheet lives, and the caller commits it when
// its changed mark is set.
#include "ui/interest/GroupSheet.h"

class CNGPGenrl;
class CNGPSel;
class CNGPFiles;
class CIgpHand;

class NGProp : public GroupSheet
{
    Q_OBJECT
public:
    NGProp(const QString& title, igclass* group, QWidget* parent = nullptr);

    CNGPGenrl* General() const { return m_general; }
    CNGPSel* Filters() const { return m_filters; }
    CNGPFiles* Files() const { return m_files; }
    CIgpHand* Handheld() const { return m_handheld; }

private:
    CNGPGenrl* m_general;
    CNGPSel* m_filters;
    CNGPFiles* m_files;
    CIgpHand* m_handheld;
};
