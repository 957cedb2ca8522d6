#include "shell/ui/CAskNames.h"

#include "shell/ui/NewsgroupSetupTexts.h"

CAskNames::CAskNames(QWidget* parent)
    : SetupPrompt("Get list of newsgroups?", kAskNamesText, {{"Yes", kYes}, {"No", kNo}}, kYes, kNo, parent)
{}
