/*
 * Runs a dialog of pages in which page changes go through one path: Back, Next and ShowPage only
 * move the tab widget, and its currentChanged signal reaches OnTabChanged, which lets the current
 * page refuse and otherwise activates the new one. m_current names the activated page, which can
 * differ from the visible tab while a change is being decided. A derived sheet adds its pages and
 * then calls Start.
 */
#include "interest/ui/GroupSheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/WindowServices.h"

GroupSheet::GroupSheet(const QString& title, igclass* group, QWidget* parent)
    : QDialog(parent), m_edited(group), m_wizard(IsCreatingGroup())
{
    setWindowTitle(title);
    m_tabs = new QTabWidget(this);
    auto* buttons = new QDialogButtonBox(this);
    // The button pointers of the mode not taken stay null, so code that uses them must check
    // m_wizard first, as SetWizardButtons does.
    if (m_wizard) {
        m_tabs->tabBar()->hide();
        m_back = buttons->addButton(QStringLiteral("< Back"), QDialogButtonBox::ActionRole);
        m_next = buttons->addButton(QStringLiteral("Next >"), QDialogButtonBox::ActionRole);
        m_finish = buttons->addButton(QStringLiteral("Finish"), QDialogButtonBox::ActionRole);
        m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
        connect(m_back, &QPushButton::clicked, this, &GroupSheet::OnBack);
        connect(m_next, &QPushButton::clicked, this, &GroupSheet::OnNext);
        connect(m_finish, &QPushButton::clicked, this, &GroupSheet::OnFinish);
    } else {
        m_ok = buttons->addButton(QDialogButtonBox::Ok);
        m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
        connect(m_ok, &QPushButton::clicked, this, &GroupSheet::accept);
    }
    m_help = buttons->addButton(QDialogButtonBox::Help);
    connect(m_cancel, &QPushButton::clicked, this, &GroupSheet::reject);
    connect(m_help, &QPushButton::clicked, this, [this] {
        if (m_current >= 0)
            OpenHelpTopic(Page(m_current)->HelpTopic());
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
}

GroupSheet::~GroupSheet() = default;

void GroupSheet::AddPage(GroupSheetPage* page)
{
    m_pages.push_back(page);
    m_tabs->addTab(page, page->TabTitle());
}

void GroupSheet::Start()
{
    if (m_pages.empty())
        return;
    Activate(0);
    // Connected last because QTabWidget selects the first tab added to it; a signal at that point
    // would reach OnTabChanged with m_current still -1.
    connect(m_tabs, &QTabWidget::currentChanged, this, &GroupSheet::OnTabChanged);
}

void GroupSheet::Activate(int index)
{
    m_current = index;
    {
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(index);
    }
    Page(index)->OnSetActive();
    if (m_wizard)
        SetWizardButtons(Page(index)->WizardButtons());
}

void GroupSheet::OnTabChanged(int index)
{
    if (index == m_current || index < 0)
        return;
    // The tab has already moved when the signal arrives, so a refusal has to put it back.
    if (!Page(m_current)->OnKillActive()) {
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(m_current);
        return;
    }
    Activate(index);
}

bool GroupSheet::ShowPage(int index)
{
    if (index < 0 || index >= PageCount())
        return false;
    m_tabs->setCurrentIndex(index);
    // The slot runs inside setCurrentIndex, so m_current already tells whether the old page let
    // go.
    return m_current == index;
}

void GroupSheet::SetWizardButtons(int flags)
{
    if (!m_wizard)
        return;
    // Next and Finish replace each other: flags 5 (Back and Finish) hide Next, flags 3 (Back and
    // Next) hide Finish.
    m_back->setEnabled((flags & kWizardBack) != 0);
    m_next->setEnabled((flags & kWizardNext) != 0);
    m_finish->setEnabled((flags & kWizardFinish) != 0);
    m_finish->setVisible((flags & kWizardFinish) != 0);
    m_next->setVisible((flags & kWizardFinish) == 0);
}

void GroupSheet::OnBack()
{
    if (m_current > 0)
        ShowPage(m_current - 1);
}

void GroupSheet::OnNext()
{
    if (m_current + 1 < PageCount())
        ShowPage(m_current + 1);
}

void GroupSheet::OnFinish()
{
    if (m_current >= 0 && !Page(m_current)->OnWizardFinish())
        return;
    // Ends the dialog without accept, which would call the page's OnKillActive again.
    done(kWizardFinished);
}

void GroupSheet::accept()
{
    if (m_current >= 0 && !Page(m_current)->OnKillActive())
        return;
    QDialog::accept();
}
