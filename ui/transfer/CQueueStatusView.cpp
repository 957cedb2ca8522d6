/*
 * Hosts the totals dialog and places it again on each resize, before the resize callback runs.
 */
#include "ui/transfer/CQueueStatusView.h"

#include <QResizeEvent>
#include <algorithm>

#include "ui/transfer/CQueueStatusDlg.h"

CQueueStatusView::CQueueStatusView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CQueueStatusView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    m_dialog = new CQueueStatusDlg(this);
    PlaceDialog();
}

CQueueStatusView::~CQueueStatusView() = default;

void CQueueStatusView::PlaceDialog()
{
    const QSize wanted = m_dialog->sizeHint();
    // In a pane lower than the dialog the offset stays 0, so the upper fields remain visible and
    // the bottom is cut off.
    const int top = std::max(0, (height() - wanted.height()) / 2);
    m_dialog->setGeometry(0, top, std::max(wanted.width(), width()), wanted.height());
}

void CQueueStatusView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceDialog();
    if (m_resized)
        m_resized();
}
