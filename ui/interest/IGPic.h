#pragma once
// "Picture gallery selection list" (main menu "Picture gallery"): the groups
// that take messages with files, while thumbnails are made, with their unread
// and total messages; a click opens the group in the picture gallery.
#include "ui/interest/GroupSelectionList.h"

class IGPic : public GroupSelectionList
{
    Q_OBJECT
public:
    explicit IGPic(QWidget* parent = nullptr);

protected:
    void OnGroupClicked(igclass* group) override;
};
