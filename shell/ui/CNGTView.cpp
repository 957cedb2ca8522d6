#include "shell/ui/CNGTView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/frame/InternalCommands.h"

CNGTView::CNGTView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CNGTView"));
    auto* layout = new QVBoxLayout(this);
    m_line = new QLabel(QStringLiteral("The navigation tree is not built yet."), this);
    m_line->setTextFormat(Qt::PlainText);
    QPalette palette = m_line->palette();
    palette.setColor(QPalette::WindowText, Qt::gray);
    m_line->setPalette(palette);
    layout->addWidget(m_line, 0, Qt::AlignTop | Qt::AlignLeft);
}

CNGTView::~CNGTView() = default;

bool CNGTView::event(QEvent* event)
{
    if (event->type() == PaneCommandEventType()) {
        ++m_paneCommands;
        m_lastPaneCommand = static_cast<PaneCommandEvent*>(event)->Code();
        m_lastPaneParam = static_cast<PaneCommandEvent*>(event)->Param();
        return true;
    }
    return QWidget::event(event);
}
void CNGTView::Refresh() {}
