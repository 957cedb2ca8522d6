#pragma once
// "File signatures": the SHA-1 checks of Gleanor downloads and the list of
// the digests in "DupCRC.db", which "Add files" seeds from files on disk.
#include "ui/interest/DupSettingsPage.h"

class CCfgFileSig : public DupSettingsPage
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 426;
    explicit CCfgFileSig(QWidget* parent = nullptr);
};
