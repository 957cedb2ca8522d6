/*
 * Joins the event list page and the category page in one modal sheet and decides when the category
 * boxes take effect. They are applied through Leave() in two places: when the tab changes away
 * from their page, and in accept() when that page is showing. Open checks the permission first,
 * runs the sheet, then saves the configuration if either page reports a change, whichever button
 * closed the sheet.
 */
#include "ui/core/EvlProp.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CEvlCtrl.h"
#include "ui/core/CEvlDisp.h"

EvlProp::EvlProp(evlclass* log, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Event Log"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_display = new CEvlDisp(log, m_tabs);
    m_control = new CEvlCtrl(log, m_tabs);
    m_tabs->addTab(m_display, m_display->windowTitle());
    m_tabs->addTab(m_control, m_control->windowTitle());
    layout->addWidget(m_tabs, 1);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &EvlProp::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &EvlProp::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] { ShowHelpTopic(kHelpTopic); });
    // Leaving the control page applies its boxes, as OK does while it shows.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // currentChanged arrives after the switch, so m_current still holds the page being left.
        // The tabs were added before this connection was made, so its start value 0 matches the
        // first page.
        if (m_tabs->widget(m_current) == m_control)
            m_control->Leave();
        m_current = index;
    });
}

bool EvlProp::ConfigChanged() const { return m_display->Changed() || m_control->Changed(); }

void EvlProp::accept()
{
    if (m_tabs->currentWidget() == m_control)
        m_control->Leave();
    QDialog::accept();
}

bool EvlProp::Allowed() { return !IsProtectionOn() || IsPrivilegedMode(); }

void EvlProp::Open(QWidget* parent)
{
    if (!Allowed()) {
        ShowBox(parent, "You must be in Privileged Mode to access the event log.", "Privilege restriction",
                MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    // A local object, so its pages can still be asked for changes after the modal run has ended.
    EvlProp sheet(g_EventLog.load(std::memory_order_acquire), parent);
    RunModalDialog(&sheet, QDialog::Rejected);
    if (sheet.ConfigChanged())
        cfg.SaveConfig();
}
