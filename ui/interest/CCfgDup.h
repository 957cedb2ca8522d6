#pragma once
// "Duplicate files": the file-name checks of Gleanor downloads and the list
// of the names in "DupFiles.db", which "Add files" seeds from files on disk.
#include "ui/interest/DupSettingsPage.h"

class CCfgDup : public DupSettingsPage
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 146;
    explicit CCfgDup(QWidget* parent = nullptr);
};
