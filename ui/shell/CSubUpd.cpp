#include "shell/ui/CSubUpd.h"

CSubUpd::CSubUpd(QWidget* parent) : WaitBox("Updating newsgroup subscription information...", parent) {}
