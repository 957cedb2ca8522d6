#pragma once
// What the server and proxy dialogs share: their named, bounded text fields
// and the check of a typed server address.
#include <QByteArray>

class QLineEdit;
class QWidget;

// An address field reads more than a server record holds, so that a longer
// address is refused instead of cut into another host's name.
inline constexpr int kServerAddressInput = 400;

// A text field named after its control, reading at most maxLength characters.
QLineEdit* MakeNamedEdit(const char* name, int maxLength, QWidget* parent);

// The typed address without its surrounding blanks, into *address. False,
// after the box "The server address is too long" (over owner) and with the
// focus back on the field, when a server record cannot hold it.
bool ReadServerAddress(QLineEdit* edit, QWidget* owner, QByteArray* address);
