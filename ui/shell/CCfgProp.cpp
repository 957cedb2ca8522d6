/*
 * Runs the settings sheet as a tab bar over a stack of pages built on demand. A tab change first
 * lets the current page store or refuse, then activates the new one; OK goes through the same
 * leave step. The split size is copied from the settings at construction, shared with pages
 * through the sheet and written back by the destructor. The Configure command therefore saves only
 * after the sheet is destroyed.
 */
#include "ui/shell/CCfgProp.h"

#include <QDialogButtonBox>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <strings.h>

#include <string>

#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CCfgId.h"
#include "ui/compose/CPrivacy.h"
#include "ui/decoding/CCfgParts.h"
#include "ui/interest/CCfgBlock.h"
#include "ui/interest/CCfgDup.h"
#include "ui/interest/CCfgDupMs.h"
#include "ui/interest/CCfgFileSig.h"
#include "ui/interest/CGExclude.h"

CCfgProp::CCfgProp(const QString& caption, QWidget* parent, int firstPage)
    : QDialog(parent), m_splitSize(cfg.splitPostingBytes)
{
    setWindowTitle(caption);
    // Tab order.
    AddPage<CCfgId>("Identity");
    AddPage<CCfgDupMs>("Duplicate msg");
    AddPage<CCfgDup>("Duplicate files");
    AddPage<CCfgFileSig>("File signatures");
    AddPage<CCfgBlock>("Blocked senders");
    AddPage<CGExclude>("Global filter");
    AddPage<CCfgParts>("Multipart");
    AddPage<CPrivacy>("Privacy");

    m_tabs = new QTabBar(this);
    m_tabs->setExpanding(false);
    for (const Entry& entry : m_pages)
        m_tabs->addTab(entry.title);
    m_stack = new QStackedWidget(this);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_help = buttons->addButton(QDialogButtonBox::Help);
    connect(m_ok, &QPushButton::clicked, this, &CCfgProp::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CCfgProp::reject);
    // The page is looked up when help is asked for, so one handler serves all pages. The topic
    // test matters for the shortcut, which stays active while the Help button is disabled.
    auto help = [this] {
        if (m_current >= 0 && m_pages[static_cast<size_t>(m_current)].helpTopic != 0)
            OpenHelpTopic(m_pages[static_cast<size_t>(m_current)].helpTopic);
    };
    connect(m_help, &QPushButton::clicked, this, help);
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_stack, 1);
    layout->addWidget(buttons);

    if (!m_pages.empty())
        Activate(firstPage >= 0 && firstPage < PageCount() ? firstPage : 0);
    // Connected last because adding tabs and choosing the first one change the bar's current
    // index, which must not start a page change during construction.
    connect(m_tabs, &QTabBar::currentChanged, this, &CCfgProp::OnTabChanged);
}

CCfgProp::~CCfgProp()
{
    // After OK and Cancel alike: the Configure command saves every time.
    cfg.splitPostingBytes = m_splitSize;
    cfg.MarkChanged();
}

void CCfgProp::Activate(int index)
{
    Entry& entry = m_pages[static_cast<size_t>(index)];
    if (entry.widget == nullptr) {
        // Making the page also fills in this entry's leave, enter and helpTopic, so those may be
        // read only after this call. The reference stays valid because m_pages no longer grows
        // once the constructor has added the pages.
        entry.widget = entry.make();
        m_stack->addWidget(entry.widget);
    }
    m_current = index;
    {
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(index);
    }
    m_stack->setCurrentWidget(entry.widget);
    m_help->setEnabled(entry.helpTopic != 0);
    if (entry.enter)
        entry.enter();
}

bool CCfgProp::LeaveCurrent()
{
    if (m_current < 0)
        return true;
    const Entry& entry = m_pages[static_cast<size_t>(m_current)];
    // A page that supplied no leave function can always be left.
    return !entry.leave || entry.leave();
}

void CCfgProp::OnTabChanged(int index)
{
    if (index == m_current || index < 0)
        return;
    if (!LeaveCurrent()) {
        const QSignalBlocker quiet(m_tabs);
        // The bar has already moved to the clicked tab, so a refusal has to move it back to the
        // page still shown.
        m_tabs->setCurrentIndex(m_current);
        return;
    }
    Activate(index);
}

bool CCfgProp::ShowPage(int index)
{
    if (index < 0 || index >= PageCount())
        return false;
    // The change signal runs OnTabChanged before this call returns, so m_current already tells the
    // outcome. If page 2 refuses a move to page 5, m_current is still 2 and the result is false;
    // asking for the page already shown gives true.
    m_tabs->setCurrentIndex(index);
    return m_current == index;
}

void CCfgProp::accept()
{
    if (!LeaveCurrent())
        return;
    QDialog::accept();
}

SettingsSheetResult RunSettingsSheet(QWidget* parent)
{
    SettingsSheetResult result;
    // The server is remembered by its id: the sheet may delete its record.
    const sib* before = GetCurrentSib();
    const int beforeId = before != nullptr ? before->id : -1;
    // The address is copied for the same reason, cut to the 99 characters compared below.
    const std::string address = before != nullptr ? std::string(before->address).substr(0, 99) : std::string();
    {
        // The block destroys the sheet before saveNeeded is tested, so the destructor's split size
        // is part of what gets saved.
        CCfgProp sheet(QStringLiteral("Vantle Configuration"), parent, 0);
        RunModalDialog(&sheet, QDialog::Rejected);
    }
    if (cfg.saveNeeded != 0)
        result.saved = cfg.SaveConfig();
    const sib* now = GetCurrentSib();
    // No current server, or one with an empty address, never counts as a change. Otherwise going
    // from id 3 to id 5 counts even if both have the same address.
    result.serverChanged = now != nullptr && now->address[0] != '\0' &&
                           (now->id != beforeId || strncasecmp(now->address, address.c_str(), 99) != 0);
    return result;
}
