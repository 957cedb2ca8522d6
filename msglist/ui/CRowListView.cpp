/*
 * Shows one grey line where the message list will be and swallows the pane commands posted to it,
 * keeping their count and the last code; other events go on to QWidget.
 */
#include "msglist/ui/CRowListView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/frame/InternalCommands.h"

CRowListView::CRowListView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CRowListView"));
    auto* layout = new QVBoxLayout(this);
    m_line = new QLabel(QStringLiteral("The message list is not built yet."), this);
    m_line->setTextFormat(Qt::PlainText);
    QPalette palette = m_line->palette();
    palette.setColor(QPalette::WindowText, Qt::gray);
    m_line->setPalette(palette);
    layout->addWidget(m_line, 0, Qt::AlignTop | Qt::AlignLeft);
}

CRowListView::~CRowListView() = default;

bool CRowListView::event(QEvent* event)
{
    // The type test guards the static_cast, which is valid only for a PaneCommandEvent.
    if (event->type() == PaneCommandEventType()) {
        ++m_paneCommands;
        m_lastPaneCommand = static_cast<PaneCommandEvent*>(event)->Code();
        return true;
    }
    return QWidget::event(event);
}
