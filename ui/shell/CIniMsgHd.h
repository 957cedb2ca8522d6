#pragma once
// After the first subscriptions: whether to get the message headers of the
// subscribed newsgroups now.
#include "ui/shell/SetupPrompt.h"

class CIniMsgHd : public SetupPrompt
{
    Q_OBJECT
public:
    static constexpr int kGetHeaders = 2000000;
    static constexpr int kCancel = 0;
    explicit CIniMsgHd(QWidget* parent = nullptr);
};
