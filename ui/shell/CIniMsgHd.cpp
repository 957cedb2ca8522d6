/*
 * Fills the shared prompt with its caption, text and two result codes; Cancel is 0.
 */
#include "ui/shell/CIniMsgHd.h"

#include "ui/shell/NewsgroupSetupTexts.h"

CIniMsgHd::CIniMsgHd(QWidget* parent)
    : SetupPrompt("Get initial list of messages", kIniMsgHdText,
                  {{"Get list of available messages", kGetHeaders}, {"Cancel", kCancel}}, kGetHeaders, kCancel, parent)
{}
