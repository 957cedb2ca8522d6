/*
 * A WaitBox with a fixed message; CSibNG::Apply holds one while it works.
 */
#include "ui/shell/CSubUpd.h"

CSubUpd::CSubUpd(QWidget* parent) : WaitBox("Updating newsgroup subscription information...", parent) {}
