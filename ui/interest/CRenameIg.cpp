/*
 * Asks for a new name in a small dialog and hands it back as bytes in a string the caller owns.
 * AskNewGroupName lends the dialog a local string, runs it and copies the string out only after an
 * accepted, non-empty answer; accept() converts the typed text and decides between the two
 * outcomes. No group is changed here, so applying the name is the caller's task.
 */
#include "ui/interest/CRenameIg.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/GroupNameText.h"

// result is kept as a pointer and written in accept(), so it must outlive the dialog.
CRenameIg::CRenameIg(const igclass* group, std::string* result, QWidget* parent) : QDialog(parent), m_result(result)
{
    setObjectName(QStringLiteral("CRenameIg"));
    setWindowTitle(QStringLiteral("Rename"));
    // The name is the user's, but it goes into a line that never reads markup.
    m_prompt = new QLineEdit(
        QStringLiteral("Specify new name for %1").arg(DisplayString(group != nullptr ? group->name : "")), this);
    m_prompt->setObjectName(QStringLiteral("1017"));
    m_prompt->setReadOnly(true);
    m_prompt->setFrame(false);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1024"));
    m_name->setMaxLength(kGroupNameChars);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CRenameIg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRenameIg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_name);
    layout->addWidget(buttons);
    m_prompt->setMinimumWidth(m_prompt->fontMetrics().horizontalAdvance(m_prompt->text()) + 24);
    m_name->setFocus();
}

void CRenameIg::accept()
{
    // Emptiness is judged on the converted bytes, since those are what the caller receives.
    const QByteArray name = GroupNameBytes(m_name->text());
    if (name.isEmpty()) {
        reject();
        return;
    }
    // Stored before the dialog closes, so the name is in place once the modal run returns.
    if (m_result != nullptr)
        *m_result = name.toStdString();
    QDialog::accept();
}

bool AskNewGroupName(QWidget* parent, const igclass* group, std::string* name)
{
    // Declared before the dialog, so it is destroyed after it; on Cancel *name keeps its old
    // value.
    std::string typed;
    CRenameIg dialog(group, &typed, parent);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted || typed.empty())
        return false;
    *name = typed;
    return true;
}
