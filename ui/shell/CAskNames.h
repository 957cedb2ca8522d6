#pragma once
// Whether to get the server's newsgroup list now.
#include "ui/shell/SetupPrompt.h"

class CAskNames : public SetupPrompt
{
    Q_OBJECT
public:
    static constexpr int kYes = 1;
    static constexpr int kNo = 0;
    explicit CAskNames(QWidget* parent = nullptr);
};
