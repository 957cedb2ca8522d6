/*
 * Supplies SetupPrompt with two choices, each paired with its result value, and passes
 * kGetFromServer for both trailing values.
 */
#include "ui/shell/CAskDef.h"

#include "ui/shell/NewsgroupSetupTexts.h"

CAskDef::CAskDef(QWidget* parent)
    : SetupPrompt("Get list of newsgroups from server?", kAskDefText,
                  {{"Get list of newsgroups from server", kGetFromServer}, {"Use default newsgroup list", kUseDefault}},
                  kGetFromServer, kGetFromServer, parent)
{}
