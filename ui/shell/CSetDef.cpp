/*
 * Supplies WaitBox with the fixed text of this one wait.
 */
#include "ui/shell/CSetDef.h"

CSetDef::CSetDef(QWidget* parent) : WaitBox("Setting default newsgroup list for server...", parent) {}
