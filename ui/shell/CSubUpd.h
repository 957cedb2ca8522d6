#pragma once
// The box "Updating newsgroup subscription information...", shown while subscriptions are applied.
#include "ui/shell/WaitBox.h"

class CSubUpd : public WaitBox
{
    Q_OBJECT
public:
    explicit CSubUpd(QWidget* parent = nullptr);
};
