#pragma once
// The posting identity of a group, chosen in a combo box on the general
// pages of the interest group's and the newsgroup's property sheets.
#include <QByteArray>
#include <QString>

class QComboBox;
class igclass;

// Fills combo with "(use current identity)", then every identity, then the
// group's stored identity when the list lacks it (a name the identities no
// longer hold stays shown as stored), and selects the group's.
void FillIdentityChoice(QComboBox* combo, const igclass* group);
// Stores the identity chosen at index into the group: none for the first
// entry. The caller marks the group changed.
void StoreIdentityChoice(const QComboBox* combo, int index, igclass* group);

// text as stored: at most length bytes of UTF-8, never cutting a character in two.
QByteArray LimitedUtf8(QString text, int length);
