#include "ui/interest/IGProp.h"

#include "interest/GroupLists.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/CIGPDates.h"
#include "ui/interest/CIGPFiles.h"
#include "ui/interest/CIGPGenrl.h"
#include "ui/interest/CIGPSel.h"
#include "ui/interest/CIgpHand.h"
#include "ui/interest/CIgpServers.h"
#include "ui/interest/CNgsProp.h"

IGProp::IGProp(igclass* group, QWidget* parent)
    : GroupSheet(DisplayString(group != nullptr ? group->name : ""), group, parent)
{
    setObjectName(QStringLiteral("IGProp"));
    m_general = new CIGPGenrl(this);
    m_newsgroups = new CNgsProp(this);
    m_servers = new CIgpServers(this);
    m_filters = new CIGPSel(this);
    m_files = new CIGPFiles(this);
    m_dates = new CIGPDates(this);
    m_handheld = new CIgpHand(this);
    AddPage(m_general);
    AddPage(m_newsgroups);
    AddPage(m_servers);
    AddPage(m_filters);
    AddPage(m_files);
    AddPage(m_dates);
    AddPage(m_handheld);
    Start();
}

bool OpenInterestGroupProperties(igclass* group, QWidget* parent)
{
    if (group == nullptr || RefuseDuringNewsgroupFetch(parent))
        return false;
    const IgRef hold = IgRef::Hold(group);
    {
        // The sheet publishes the group as the group under edit while it lives.
        IGProp sheet(group, parent);
        RunModalDialog(&sheet, QDialog::Rejected);
    }
    bool renamed = false;
    if (!igIsRemoved(group) && group->nameChanged.exchange(false)) {
        WriteGroupList(false);
        renamed = true;
    }
    if (!igIsRemoved(group)) {
        if (group->changed.load())
            igCommit(group);
        // Screening and the scanned newsgroups take the sheet's rules. The
        // scanner's periodic save may have written the group while the sheet
        // was open and cleared its change mark: they are rebuilt all the same.
        BuildScannedNewsgroupSet();
    }
    return renamed;
}
