#pragma once
// The property sheet of a message collection of the navigation tree that is
// not a newsgroup: "General options" and "Message filter". It is titled
// "Message Search Properties" for the text message search group, else with
// the group's display name. Run it with exec(); the group is the group under
// edit (held) while the sheet lives.
#include "ui/interest/GroupSheet.h"

class CMlGenrl;
class CMlFiltr;

class CMlocProp : public GroupSheet
{
    Q_OBJECT
public:
    explicit CMlocProp(igclass* group, QWidget* parent = nullptr);

    CMlGenrl* General() const { return m_general; }
    CMlFiltr* Filter() const { return m_filter; }

private:
    CMlGenrl* m_general;
    CMlFiltr* m_filter;
};

// The sheet's title for group.
QString MessageCollectionSheetTitle(const igclass* group);
