/*
 * Runs a tabbed editor in which one page at a time is active and all pages work on the same filter
 * object. A tab change or OK first asks the active page to write itself back through OnKillActive,
 * and a false return stops the move. m_current names the active page and changes only after that
 * page has agreed, so it can differ from the tab widget's own index for a moment.
 */
#include "ui/msglist/CFilterEdit.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/msglist/CFilterEditAttachments.h"
#include "ui/msglist/CFilterEditCond1.h"
#include "ui/msglist/CFilterEditGeneral.h"
#include "ui/msglist/CFilterEditLimits.h"

// The filter must not be null, since the pages take references to it. The body uses m_filter
// because the parameter has already been moved from.
CFilterEdit::CFilterEdit(DisplayFilterPtr filter, QWidget* parent) : QDialog(parent), m_filter(std::move(filter))
{
    setWindowTitle(QStringLiteral("Custom Filter Entry"));
    m_tabs = new QTabWidget(this);
    m_general = new CFilterEditGeneral(*m_filter, m_tabs);
    m_conditions = new CFilterEditCond1(*m_filter, m_tabs);
    m_attachments = new CFilterEditAttachments(*m_filter, m_tabs);
    m_limits = new CFilterEditLimits(*m_filter, m_tabs);
    // The order must match the addTab calls below, as tab indexes are used to look up pages here.
    m_pages = {m_general, m_conditions, m_attachments, m_limits};
    m_tabs->addTab(m_general, QStringLiteral("Filter"));
    m_tabs->addTab(m_conditions, QStringLiteral("Conditions"));
    m_tabs->addTab(m_attachments, QStringLiteral("Attachments"));
    m_tabs->addTab(m_limits, QStringLiteral("Limits"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFilterEdit::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFilterEdit::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    // The first page is filled by hand: adding the first tab already made it current, before
    // OnTabChanged was connected.
    m_general->OnSetActive();
    connect(m_tabs, &QTabWidget::currentChanged, this, &CFilterEdit::OnTabChanged);
}

CFilterEdit::~CFilterEdit() = default;

// By the time this runs the tab widget has already switched. If page 0 refuses a move to page 2,
// the widget is put back to 0 and m_current stays 0.
void CFilterEdit::OnTabChanged(int index)
{
    if (index == m_current || index < 0)
        return;
    if (!m_pages[static_cast<size_t>(m_current)]->OnKillActive()) {
        // The page keeps the sheet on it.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(m_current);
        return;
    }
    m_current = index;
    m_pages[static_cast<size_t>(index)]->OnSetActive();
}

// Relies on OnTabChanged running inside setCurrentIndex, so m_current already shows the outcome.
// An index with no tab changes nothing and gives false.
bool CFilterEdit::ShowPage(int index)
{
    m_tabs->setCurrentIndex(index);
    return m_current == index;
}

// Only the active page needs writing here, because pages visited earlier were written when they
// were left.
void CFilterEdit::accept()
{
    if (!m_pages[static_cast<size_t>(m_current)]->OnKillActive())
        return;
    QDialog::accept();
}
