/*
 * Shows the identity page in a modal sheet and saves when it closes. The dialog's result is
 * ignored, so Cancel saves as well.
 */
#include "ui/compose/CIdProp.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "compose/Identity.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CCfgId.h"

CIdProp::CIdProp(const QString& caption, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_page = new CCfgId(m_tabs);
    m_tabs->addTab(m_page, QStringLiteral("Identity"));
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CIdProp::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CIdProp::reject);
}

void CIdProp::Open(QWidget* parent, const QString& caption)
{
    {
        // The inner block destroys the sheet and its page before the saves below, so anything they
        // still do while closing is included.
        CIdProp sheet(caption, parent);
        RunModalDialog(&sheet, QDialog::Accepted);
    }
    SaveIdentities();
    if (cfg.saveNeeded.Get() != 0)
        cfg.SaveConfig();
}
