#pragma once
// The property sheet of an interest group: "General options", "Newsgroups to
// scan", "Servers", "Message Filters", "Attached files", "Dates" and
// "Handheld", captioned with the group's name. Run it through
// OpenInterestGroupProperties, which commits what the pages wrote.
#include "ui/interest/GroupSheet.h"

class CIGPGenrl;
class CNgsProp;
class CIgpServers;
class CIGPSel;
class CIGPFiles;
class CIGPDates;
class CIgpHand;

class IGProp : public GroupSheet
{
    Q_OBJECT
public:
    IGProp(igclass* group, QWidget* parent = nullptr);

    CIGPGenrl* General() const { return m_general; }
    CNgsProp* Newsgroups() const { return m_newsgroups; }
    CIgpServers* Servers() const { return m_servers; }
    CIGPSel* Filters() const { return m_filters; }
    CIGPFiles* Files() const { return m_files; }
    CIGPDates* Dates() const { return m_dates; }
    CIgpHand* Handheld() const { return m_handheld; }

private:
    CIGPGenrl* m_general;
    CNgsProp* m_newsgroups;
    CIgpServers* m_servers;
    CIGPSel* m_filters;
    CIGPFiles* m_files;
    CIGPDates* m_dates;
    CIgpHand* m_handheld;
};

// Opens the sheet for group, modally, unless a newsgroup list is being
// fetched (the refusal is shown). Afterwards a renamed group is written to the
// group list file and a changed group is committed ("Project.tio") with the
// scanned newsgroups rebuilt. True when the name changed, so the caller
// refreshes what shows it.
bool OpenInterestGroupProperties(igclass* group, QWidget* parent);
