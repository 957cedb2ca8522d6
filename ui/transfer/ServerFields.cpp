/*
 * Creates the text fields of the server and proxy dialogs and checks a typed server address
 * against the record's size.
 */
#include "ui/transfer/ServerFields.h"

#include <QLineEdit>

#include "transfer/sib.h"
#include "ui/base/MessageBox.h"

QLineEdit* MakeNamedEdit(const char* name, int maxLength, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    return edit;
}

bool ReadServerAddress(QLineEdit* edit, QWidget* owner, QByteArray* address)
{
    *address = edit->text().toUtf8().trimmed();
    // The size counts UTF-8 bytes, not characters, and an address of exactly kSibTextSize bytes is
    // already refused.
    if (address->size() < kSibTextSize)
        return true;
    // A cut name would be another host: the user shortens it instead.
    ShowBox(owner, "The server address is too long", "Vantle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    edit->setFocus();
    return false;
}
