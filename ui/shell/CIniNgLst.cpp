/*
 * Fills the shared prompt with two answers, 1 to download and 2 for the default list.
 */
#include "ui/shell/CIniNgLst.h"

#include "ui/shell/NewsgroupSetupTexts.h"

CIniNgLst::CIniNgLst(QWidget* parent)
    : SetupPrompt("Setup List of Available Newsgroups", kIniNgLstText,
                  {{"Download newsgroup list from server", kDownload}, {"Use default list of newsgroups", kUseDefault}},
                  kDownload, kUseDefault, parent)
{}
