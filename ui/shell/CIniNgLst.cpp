#include "shell/ui/CIniNgLst.h"

#include "shell/ui/NewsgroupSetupTexts.h"

CIniNgLst::CIniNgLst(QWidget* parent)
    : SetupPrompt("Setup List of Available Newsgroups", kIniNgLstText,
                  {{"Download newsgroup list from server", kDownload}, {"Use default list of newsgroups", kUseDefault}},
                  kDownload, kUseDefault, parent)
{}
