/*
 * Builds the tabbed dialog for one igclass and decides when a page writes its fields back. A tab
 * switch and OK both go through Leave, which stores the general page directly and asks a
 * GroupSheetPage through OnKillActive, whose answer can stop the move. m_current remembers the
 * page last entered, so a refusal can return to it. OpenFolderProperties holds the folder as the
 * group under edit around the sheet's whole life.
 */
#include "ui/reader/CFFProp.h"

#include <QDialogButtonBox>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "interest/igclass.h"
#include "shell/EditedGroup.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/CIGPSel.h"
#include "ui/interest/CIgpHand.h"
#include "ui/reader/CFfpGenrl.h"

CFFProp::CFFProp(igclass* folder, QWidget* parent) : QDialog(parent), m_folder(folder)
{
    setObjectName(QStringLiteral("CFFProp"));
    setWindowTitle(DisplayString(folder != nullptr ? folder->name : ""));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_general = new CFfpGenrl(folder, m_tabs);
    m_tabs->addTab(m_general, QStringLiteral("General"));
    // The interest-group pages edit the group under edit, which the opener sets.
    m_filters = new CIGPSel(m_tabs);
    m_tabs->addTab(m_filters, m_filters->TabTitle());
    m_handheld = new CIgpHand(m_tabs);
    m_tabs->addTab(m_handheld, m_handheld->TabTitle());
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Apply())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the pages are in, so the currentChanged that Qt emits for the first addTab
    // does not reach the slot.
    connect(m_tabs, &QTabWidget::currentChanged, this, &CFFProp::OnTabChanged);
}

bool CFFProp::Leave(int index)
{
    QWidget* page = m_tabs->widget(index);
    if (page == m_general) {
        m_general->Store();
        return true;
    }
    if (auto* groupPage = qobject_cast<GroupSheetPage*>(page))
        return groupPage->OnKillActive();
    return true;
}

void CFFProp::OnTabChanged(int index)
{
    if (index == m_current || index < 0)
        return;
    if (!Leave(m_current)) {
        // The tab widget has already switched, so a refusal has to switch it back; with its
        // signals blocked no second currentChanged goes out.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(m_current);
        return;
    }
    m_current = index;
    QWidget* page = m_tabs->widget(index);
    if (page == m_general)
        m_general->Activate();
    else if (auto* groupPage = qobject_cast<GroupSheetPage*>(page))
        groupPage->OnSetActive();
}

bool CFFProp::Apply() { return Leave(m_tabs->currentIndex()); }

void OpenFolderProperties(igclass* folder, QWidget* parent)
{
    if (folder == nullptr)
        return;
    EditedGroupHold edited(folder);
    {
        // The inner scope destroys the sheet and its pages before the commit below, while edited
        // still lives.
        CFFProp sheet(folder, parent);
        sheet.General()->Activate();
        if (RunModalDialog(&sheet, QDialog::Rejected) == QDialog::Accepted)
            sheet.Apply();
    }
    if (!igIsRemoved(folder) && folder->changed.load())
        igCommit(folder);
}
