#pragma once
// The box "Setting default newsgroup list for server...", shown while the default newsgroup list is loaded.
#include "ui/shell/WaitBox.h"

class CSetDef : public WaitBox
{
    Q_OBJECT
public:
    explicit CSetDef(QWidget* parent = nullptr);
};
