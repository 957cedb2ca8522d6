#pragma once
// "HTML Document List" (main menu "HTML"): every group; a click writes the
// group's HTML index page and opens it in the browser.
#include "ui/interest/GroupSelectionList.h"

class IGHtml : public GroupSelectionList
{
    Q_OBJECT
public:
    explicit IGHtml(QWidget* parent = nullptr);

protected:
    void OnGroupClicked(igclass* group) override;
};
