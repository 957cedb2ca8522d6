#pragma once
// "Message selection list" (main menu "Messages"): every group with its
// unread and total messages; a click opens the group's message review window
// over the dialog and makes it the group under edit.
#include "ui/interest/GroupSelectionList.h"

class IGMsg : public GroupSelectionList
{
    Q_OBJECT
public:
    explicit IGMsg(QWidget* parent = nullptr);

protected:
    void OnGroupClicked(igclass* group) override;
};
