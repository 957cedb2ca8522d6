/*
 * Leaves the whole dialog to BuildTunnelNotice and keeps the button it returns.
 */
#include "ui/transfer/CQuorvaneWarn.h"

#include <QPushButton>

#include "ui/transfer/CServTunnelNotice.h"

CQuorvaneWarn::CQuorvaneWarn(QWidget* parent) : QDialog(parent)
{
    m_webPage = BuildTunnelNotice(this, "Quorvane", "QuorvaneWebPage");
}
