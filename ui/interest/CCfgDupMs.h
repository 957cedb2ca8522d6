#pragma once
// "Duplicate msg": the Message-ID checks of Gleanor and the list of the
// Message-IDs in "DupMsg.db".
#include "ui/interest/DupSettingsPage.h"

class CCfgDupMs : public DupSettingsPage
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 219;
    explicit CCfgDupMs(QWidget* parent = nullptr);
};
