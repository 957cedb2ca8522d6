#pragma once
// The first start's question how to set up the list of available newsgroups:
// download it from the server, or use the default list.
#include "ui/shell/SetupPrompt.h"

class CIniNgLst : public SetupPrompt
{
    Q_OBJECT
public:
    static constexpr int kDownload = 1;
    static constexpr int kUseDefault = 2;
    explicit CIniNgLst(QWidget* parent = nullptr);
};
