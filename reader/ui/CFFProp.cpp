/*
 * Builds the modal property sheet of one folder and moves values between the folder and its
 * General page. OpenFolderProperties puts the folder under edit, activates General, runs the
 * dialog and calls Apply only when it was accepted. While the sheet is open, tab changes drive the
 * same Activate and Store pair.
 */
#include "reader/ui/CFFProp.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "interest/igclass.h"
#include "platform/ui/MessageBox.h"
#include "reader/ui/CFfpGenrl.h"
#include "shell/EditedGroup.h"

namespace {

// A page of a later piece of work: grey and empty.
QWidget* GreyPage(const char* className, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(className));
    page->setEnabled(false);
    page->setAutoFillBackground(true);
    QPalette grey = page->palette();
    grey.setColor(QPalette::Window, Qt::lightGray);
    page->setPalette(grey);
    return page;
}

}  // namespace

CFFProp::CFFProp(igclass* folder, QWidget* parent) : QDialog(parent), m_folder(folder)
{
    setObjectName(QStringLiteral("CFFProp"));
    setWindowTitle(DisplayString(folder != nullptr ? folder->name : ""));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_general = new CFfpGenrl(folder, m_tabs);
    m_tabs->addTab(m_general, QStringLiteral("General"));
    m_tabs->addTab(GreyPage("CIGPSel", m_tabs), QStringLiteral("Message Filters"));
    m_tabs->addTab(GreyPage("CIgpHand", m_tabs), QStringLiteral("Handheld"));
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The page stores its fields when it is left for another page.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_tabs->widget(index) == m_general)
            m_general->Activate();
        else
            m_general->Store();
    });
}

void CFFProp::Apply()
{
    // With another page in front, the tab handler already stored General when it was left.
    if (m_tabs->currentWidget() == m_general)
        m_general->Store();
}

void OpenFolderProperties(igclass* folder, QWidget* parent)
{
    if (folder == nullptr)
        return;
    // Declared before the sheet and so destroyed after it: the hold spans Activate, the modal run
    // and Apply.
    EditedGroupHold edited(folder);
    CFFProp sheet(folder, parent);
    // The tab handler is connected after the pages are added, so it missed the selection of the
    // first page; General is activated by hand.
    sheet.General()->Activate();
    if (RunModalDialog(&sheet, QDialog::Rejected) == QDialog::Accepted)
        sheet.Apply();
}
