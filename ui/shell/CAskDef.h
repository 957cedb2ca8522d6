#pragma once
// The question before a first newsgroup list when the default list is available:
// use the default list now, or get the server's list.
#include "ui/shell/SetupPrompt.h"

class CAskDef : public SetupPrompt
{
    Q_OBJECT
public:
    static constexpr int kUseDefault = 1;
    static constexpr int kGetFromServer = 2;
    explicit CAskDef(QWidget* parent = nullptr);
};
