/*
 * Builds the sheet and keeps its tabs, title and pages in step. m_current is the page whose fields
 * are still to be written; the tab widget's own index can run ahead of it. A tab change and OK
 * both go through LeavePage, and m_current moves only when that page agrees. The title and the
 * help topic follow m_current.
 */
#include "ui/transfer/CServPs.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/Paths.h"
#include "ui/transfer/CServProp.h"
#include "ui/transfer/CServStat.h"

CServPs::CServPs(sib* server, QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_general = new CServProp(server, m_tabs);
    m_statistics = new CServStat(server, m_tabs);
    m_tabs->addTab(m_general, QStringLiteral("General"));
    m_tabs->addTab(m_statistics, QStringLiteral("Statistics && Limits"));
    layout->addWidget(m_tabs);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_help = buttons->button(QDialogButtonBox::Help);
    connect(buttons, &QDialogButtonBox::accepted, this, &CServPs::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CServPs::reject);
    connect(m_help, &QPushButton::clicked, this, &CServPs::ShowHelp);
    layout->addWidget(buttons);
    setWindowTitle(m_general->Caption());
    connect(m_tabs, &QTabWidget::currentChanged, this, &CServPs::OnTabChanged);
}

bool CServPs::TreeNeedsRefresh() const { return m_general->TreeNeedsRefresh(); }

bool CServPs::LeavePage(int index) { return index == 0 ? m_general->OnKillActive() : m_statistics->OnKillActive(); }

// The tab widget has already switched when this runs: index is the new page, m_current the one
// being left. On a refusal the tabs go back with their signals blocked, so that the way back does
// not count as another page change.
void CServPs::OnTabChanged(int index)
{
    if (index == m_current)
        return;
    if (!LeavePage(m_current)) {
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(m_current);
        return;
    }
    m_current = index;
    setWindowTitle(index == 0 ? m_general->Caption() : m_statistics->Caption());
}

// Only the page in front is left here: the other one was written when the user moved off it, or
// was not opened.
void CServPs::accept()
{
    if (!LeavePage(m_current))
        return;
    QDialog::accept();
}

void CServPs::ShowHelp() { ShowHelpTopic(m_current == 0 ? CServProp::kHelpTopic : CServStat::kHelpTopic); }

void CServPs::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        ShowHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}
