#include "transfer/ui/CQuorvaneWarn.h"

#include <QPushButton>

#include "transfer/ui/CServTunnelNotice.h"

CQuorvaneWarn::CQuorvaneWarn(QWidget* parent) : QDialog(parent)
{
    m_webPage = BuildTunnelNotice(this, "Quorvane", "QuorvaneWebPage");
}
