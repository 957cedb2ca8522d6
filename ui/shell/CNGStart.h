#pragma once
// The first start's offer to choose newsgroup subscriptions now.
#include "ui/shell/SetupPrompt.h"

class CNGStart : public SetupPrompt
{
    Q_OBJECT
public:
    static constexpr int kSetUp = 1;
    static constexpr int kNone = 2;
    explicit CNGStart(QWidget* parent = nullptr);
};
