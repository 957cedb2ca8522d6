/*
 * Puts the logging switch above the live list, which refreshes itself; the page only creates it
 * and passes the log on.
 */
#include "ui/core/CEvlDisp.h"

#include <QCheckBox>
#include <QFrame>
#include <QVBoxLayout>

#include "core/EventLog.h"
#include "core/cfgclass.h"
#include "ui/core/CEvlView.h"

CEvlDisp::CEvlDisp(evlclass* log, QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Event Log"));
    auto* layout = new QVBoxLayout(this);
    m_enable = new QCheckBox(QStringLiteral("Enable event logging  (this adds overhead to execution)"), this);
    m_enable->setObjectName(QStringLiteral("1087"));
    m_enable->setChecked(IsEventLoggingEnabled());
    layout->addWidget(m_enable);
    // The list sits in a sunken frame in place of the dialog's group box.
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(2, 2, 2, 2);
    m_view = new CEvlView(log, frame);
    m_view->setMinimumSize(420, 10 * m_view->LineHeight());
    frameLayout->addWidget(m_view);
    layout->addWidget(frame, 1);
    // Uses clicked, which setChecked does not emit, so only a user's click switches logging, marks
    // the configuration as changed and sets the flag behind Changed().
    connect(m_enable, &QCheckBox::clicked, this, [this](bool on) {
        SetEventLoggingEnabled(on);
        cfg.MarkChanged();
        m_changed = true;
    });
}
