/*
 * Builds a modal-style dialog with one button box as its content: the accept and reject buttons
 * end it with the matching QDialog result, which is how a caller learns the choice.
 */
#include "compose/ui/CMsgHead.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

CMsgHead::CMsgHead(ComposeHeader& header, QWidget* composerWindow, QWidget* parent)
    : QDialog(parent), m_header(header), m_composerWindow(composerWindow)
{
    setWindowTitle(QStringLiteral("New message"));
    auto* layout = new QVBoxLayout(this);
    // Parented to the dialog, so Qt destroys the box and its buttons with it.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("Enter message text"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
