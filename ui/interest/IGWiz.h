#pragma once
// The short creation wizard, used once an interest group exists: general
// options, newsgroups, servers, newsgroup dates, message filters and
// attached files, over the new group under edit. Run it while the creating
// flag is set (GroupCreationWizard.h does).
#include "ui/interest/GroupSheet.h"

class CIgwDays;

class IGWiz : public GroupSheet
{
    Q_OBJECT
public:
    explicit IGWiz(igclass* group, QWidget* parent = nullptr);
    CIgwDays* Dates() const { return m_dates; }

private:
    CIgwDays* m_dates;
};
