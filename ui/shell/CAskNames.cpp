/*
 * Supplies SetupPrompt with a yes-or-no question, passing kYes, then kNo.
 */
#include "ui/shell/CAskNames.h"

#include "ui/shell/NewsgroupSetupTexts.h"

CAskNames::CAskNames(QWidget* parent)
    : SetupPrompt("Get list of newsgroups?", kAskNamesText, {{"Yes", kYes}, {"No", kNo}}, kYes, kNo, parent)
{}
