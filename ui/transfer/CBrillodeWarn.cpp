/*
 * Builds a dialog whose content comes from the shared BuildTunnelNotice helper.
 */
#include "ui/transfer/CBrillodeWarn.h"

#include <QPushButton>

#include "ui/transfer/CServTunnelNotice.h"

CBrillodeWarn::CBrillodeWarn(QWidget* parent) : QDialog(parent)
{
    m_webPage = BuildTunnelNotice(this, "Brillode", "BrillodeWebPage");
}
