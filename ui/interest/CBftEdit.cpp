/*
 * Edits one filter in place through a reference, so the filter must outlive the dialog. The fields
 * are filled from it in the constructor, and nothing is written back until Store passes both texts
 * to ApplyBftEdit. Cancel never gets there by itself.
 */
#include "ui/interest/CBftEdit.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <string>

#include "interest/BftFilter.h"
#include "ui/base/MessageBox.h"

CBftEdit::CBftEdit(BftFilter& filter, QWidget* parent) : QDialog(parent), m_filter(filter)
{
    setWindowTitle(QStringLiteral("File Type Filter"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1017"));
    m_name->setMaxLength(static_cast<int>(kBftListMax));
    m_name->setText(DisplayString(filter.name.c_str()));
    auto* group = new QGroupBox(QStringLiteral("File types to select (separate with spaces)"), this);
    m_list = new QPlainTextEdit(group);
    m_list->setObjectName(QStringLiteral("1024"));
    m_list->setPlainText(DisplayString(filter.extensions.c_str()));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Filter name:"), m_name);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(group, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBftEdit::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CBftEdit::reject);
    // A named filter is opened to change its list.
    QWidget* first = filter.name.empty() ? static_cast<QWidget*>(m_name) : m_list;
    // With the proxy, a later setFocus on the dialog itself also lands in the chosen field.
    setFocusProxy(first);
    first->setFocus();
}

void CBftEdit::accept()
{
    Store();
    QDialog::accept();
}

void CBftEdit::Store()
{
    // CBftList::Edit calls Store again after the dialog has closed, when accept has usually run it
    // already; the mark makes that second call do nothing.
    if (m_stored)
        return;
    m_stored = true;
    // Both texts are taken as UTF-8; cutting and squeezing them is left to ApplyBftEdit.
    const std::string name = m_name->text().toStdString();
    const std::string list = m_list->toPlainText().toStdString();
    ApplyBftEdit(m_filter, name, list);
}
