#pragma once
// "File List Selection" (main menu "File attachments"): every group; each
// click opens one more stored-files window of the group over the dialog and
// makes it the group under edit.
#include "ui/interest/GroupSelectionList.h"

class CIgFlist : public GroupSelectionList
{
    Q_OBJECT
public:
    explicit CIgFlist(QWidget* parent = nullptr);

protected:
    void OnGroupClicked(igclass* group) override;
};
