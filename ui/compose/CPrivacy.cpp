/*
 * A settings page with a switch for remailer use and a list of servers to choose, add, edit and
 * remove. m_chooser owns the list and the selection; the combo box is only a picture of them,
 * rebuilt by Refill after a change. Server changes go to the chooser at once, whereas the switch
 * reaches cfg only when Store is called.
 */
#include "ui/compose/CPrivacy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CRmSheet.h"

CPrivacy::CPrivacy(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Privacy"));
    m_enable = new QCheckBox(QStringLiteral("Enable the use of the currently selected remailer or nym server"), this);
    m_enable->setObjectName(QStringLiteral("1087"));
    m_enable->setChecked(cfg.useRemailer != 0);
    m_list = new QComboBox(this);
    m_list->setObjectName(QStringLiteral("1414"));
    m_add = new QPushButton(QStringLiteral("Add server"), this);
    m_add->setObjectName(QStringLiteral("1399"));
    m_edit = new QPushButton(QStringLiteral("Edit server"), this);
    m_edit->setObjectName(QStringLiteral("1401"));
    m_remove = new QPushButton(QStringLiteral("Remove server"), this);
    m_remove->setObjectName(QStringLiteral("1400"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_remove);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // activated fires for the user's choices only, so setting the index in Refill does not come
    // back as a choice.
    connect(m_list, &QComboBox::activated, this, &CPrivacy::OnChosen);
    connect(m_add, &QPushButton::clicked, this, &CPrivacy::OnAdd);
    connect(m_edit, &QPushButton::clicked, this, &CPrivacy::OnEdit);
    connect(m_remove, &QPushButton::clicked, this, &CPrivacy::OnRemove);
    // The chooser has to be opened before Refill asks it for names and selection.
    m_chooser.Open();
    Refill();
}

void CPrivacy::Refill()
{
    // Clearing and refilling moves the current index about; the blocker keeps those passing values
    // from listeners until the function ends.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const std::string& name : m_chooser.GetNames())
        m_list->addItem(DisplayString(name.c_str()));
    // The names were added in the chooser's order, so its selection serves directly as the combo
    // index.
    m_list->setCurrentIndex(m_chooser.GetSelection());
}

void CPrivacy::Store()
{
    const int on = m_enable->isChecked() ? 1 : 0;
    // The configuration is marked changed only on a real difference. A stored 2 shows as checked
    // and is written back as 1.
    if (cfg.useRemailer != on) {
        cfg.useRemailer = on;
        cfg.MarkChanged();
    }
}

void CPrivacy::OnChosen(int index) { m_chooser.Choose(index); }

void CPrivacy::OnAdd()
{
    Remailer added;
    CRmSheet sheet(&added, this);
    // The sheet fills a local Remailer, and the chooser sees it only after OK. The list is redrawn
    // only if the chooser took it.
    if (RunModalDialog(&sheet, QDialog::Rejected) == QDialog::Accepted && m_chooser.Add(added))
        Refill();
}

void CPrivacy::OnEdit()
{
    Remailer copy;
    // The sheet edits a copy, so Cancel leaves the chooser's entry as it was; CommitEdit hands the
    // copy back.
    if (!m_chooser.BeginEdit(&copy))
        return;
    CRmSheet sheet(&copy, this);
    if (RunModalDialog(&sheet, QDialog::Rejected) == QDialog::Accepted && m_chooser.CommitEdit(copy))
        Refill();
}

void CPrivacy::OnRemove()
{
    const std::string question = m_chooser.RemoveQuestion();
    // An empty question means there is nothing to ask, and the removal ends without a box.
    if (question.empty())
        return;
    if (ShowBox(this, DisplayString(question.c_str()), QString::fromLatin1(kRemoveRemailerTitle),
                MessageBoxIcon::Question, MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
        return;
    m_chooser.Remove();
    Refill();
}
