#pragma once
// The box "Setting up newsgroup categories...", shown while the newsgroup categories are read.
#include "ui/shell/WaitBox.h"

class CSetCat : public WaitBox
{
    Q_OBJECT
public:
    explicit CSetCat(QWidget* parent = nullptr);
};

// Builds the newsgroup category tree when it does not exist, with the box
// shown meanwhile. While a newsgroup listing holds the table the tree stays
// unbuilt and the user is told to wait. True when the tree exists afterwards.
bool EnsureNewsgroupCategories(QWidget* parent);
