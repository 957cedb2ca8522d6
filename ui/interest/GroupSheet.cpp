/*
 * Runs a stack of pages either as a tabbed property sheet or as a wizard, a choice made once in
 * the constructor. A subclass adds its pages and calls Start; after that a page change goes
 * through ShowPage, which lets the shown page write itself back or refuse before Activate turns to
 * the next one. Next and Back first ask the page where to go, while OK, Finish and Cancel ask
 * whether the sheet may close. m_current is the record of the page shown, and the tab bar is moved
 * back to it after a refusal.
 */
#include "ui/interest/GroupSheet.h"

#include <QDialogButtonBox>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/WindowServices.h"

namespace {
NewsgroupFetchRefusal g_fetchRefusal = nullptr;
}  // namespace

void SetNewsgroupFetchRefusal(NewsgroupFetchRefusal refusal) { g_fetchRefusal = refusal; }

bool RefuseDuringNewsgroupFetch(QWidget* window) { return g_fetchRefusal != nullptr && g_fetchRefusal(window); }

GroupSheet::GroupSheet(const QString& title, igclass* group, QWidget* parent)
    : QDialog(parent), m_edited(group), m_wizard(IsCreatingGroup())
{
    setWindowTitle(title);
    m_tabs = new QTabBar(this);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(true);
    m_stack = new QStackedWidget(this);
    auto* buttons = new QDialogButtonBox(this);
    // Only the buttons of the chosen mode are made; the pointers of the other mode stay null.
    if (m_wizard) {
        m_tabs->hide();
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
    const auto help = [this] {
        // No page is current before Start, and a topic of 0 means the page has no help to open.
        if (m_current >= 0 && Page(m_current)->HelpTopic() != 0)
            OpenHelpTopic(Page(m_current)->HelpTopic());
    };
    connect(m_help, &QPushButton::clicked, this, help);
    // F1 anywhere in the sheet opens the topic of the page shown.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, help);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(m_tabs);
    layout->addWidget(m_stack, 1);
    layout->addSpacing(8);
    layout->addWidget(buttons);
}

GroupSheet::~GroupSheet() = default;

void GroupSheet::AddPage(GroupSheetPage* page)
{
    m_pages.push_back(page);
    m_stack->addWidget(page);
    // A tab bar makes its first tab current as soon as it is added; the signal is held back
    // because no page is active yet.
    const QSignalBlocker quiet(m_tabs);
    m_tabs->addTab(page->TabTitle());
}

void GroupSheet::Start()
{
    if (m_pages.empty())
        return;
    // There is no page to leave yet, so this bypasses ShowPage. The tab signal is connected only
    // afterwards.
    Activate(0);
    connect(m_tabs, &QTabBar::currentChanged, this, &GroupSheet::OnTabChanged);
}

int GroupSheet::IndexOfDialog(int dialogId) const
{
    for (int i = 0; i < PageCount(); ++i) {
        if (Page(i)->DialogId() == dialogId)
            return i;
    }
    return -1;
}

void GroupSheet::Activate(int index)
{
    // Set before the page is told, so code in OnSetActive already sees itself as the current page.
    m_current = index;
    {
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(index);
    }
    m_stack->setCurrentIndex(index);
    Page(index)->OnSetActive();
    // Applied after OnSetActive, so this overrides buttons the page set there itself, unless it
    // answers kWizardKeepButtons.
    if (m_wizard && Page(index)->WizardButtons() != kWizardKeepButtons)
        SetWizardButtons(Page(index)->WizardButtons());
}

void GroupSheet::OnTabChanged(int index)
{
    if (index != m_current && index >= 0)
        ShowPage(index);
}

bool GroupSheet::ShowPage(int index)
{
    if (index < 0 || index >= PageCount())
        return false;
    if (index == m_current)
        return true;
    if (m_current >= 0 && !Page(m_current)->OnKillActive()) {
        // The tab bar moved on a click; the stack never did.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(m_current);
        return false;
    }
    Activate(index);
    return true;
}

void GroupSheet::SetWizardButtons(int flags)
{
    if (!m_wizard)
        return;
    m_back->setEnabled((flags & kWizardBack) != 0);
    m_next->setEnabled((flags & kWizardNext) != 0);
    m_finish->setEnabled((flags & kWizardFinish) != 0);
    // Finish and Next take turns. Back with Finish (1 + 4 = 5) hides Next; Back with Next (1 + 2 =
    // 3) hides Finish.
    m_finish->setVisible((flags & kWizardFinish) != 0);
    m_next->setVisible((flags & kWizardFinish) == 0);
}

void GroupSheet::Step(int answer, int inOrder)
{
    if (answer == kWizardStay)
        return;
    // From page 2, going on means page 3 for Next and page 1 for Back. Back on page 0 gives -1, as
    // does an unknown dialog id, and ShowPage turns that down without asking the page to write
    // anything.
    const int target = answer == kWizardGoOn ? m_current + inOrder : IndexOfDialog(answer);
    ShowPage(target);
}

void GroupSheet::OnBack()
{
    if (m_current >= 0)
        Step(Page(m_current)->OnWizardBack(), -1);
}

void GroupSheet::OnNext()
{
    if (m_current >= 0)
        Step(Page(m_current)->OnWizardNext(), 1);
}

void GroupSheet::OnFinish()
{
    if (m_current >= 0 && !Page(m_current)->OnWizardFinish())
        return;
    // Ends with its own result code and does not pass through accept, which would run the page's
    // OnKillActive a second time.
    done(kWizardFinished);
}

void GroupSheet::accept()
{
    if (m_current >= 0 && !Page(m_current)->OnKillActive())
        return;
    QDialog::accept();
}

void GroupSheet::reject()
{
    // OnKillActive is not called here, so what was typed on the shown page since it became active
    // is not written by the sheet.
    if (m_current >= 0 && !Page(m_current)->OnQueryCancel())
        return;
    QDialog::reject();
}
