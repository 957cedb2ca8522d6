#include "transfer/ui/CBrillodeWarn.h"

#include <QPushButton>

#include "transfer/ui/CServTunnelNotice.h"

CBrillodeWarn::CBrillodeWarn(QWidget* parent) : QDialog(parent)
{
    m_webPage = BuildTunnelNotice(this, "Brillode", "BrillodeWebPage");
}
