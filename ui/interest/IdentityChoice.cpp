/*
 * Moves a group's posting identity between its fixed-size name field and a combo box. The group
 * keeps the name, not a position, so a changed identity list cannot shift its choice.
 */
#include "ui/interest/IdentityChoice.h"

#include <QComboBox>
#include <cstdio>

#include "compose/Identity.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"

void FillIdentityChoice(QComboBox* combo, const igclass* group)
{
    combo->clear();
    combo->addItem(QStringLiteral("(use current identity)"));
    GetDefaultIdentity();  // "Default" is always offered
    for (const auto& identity : *GetIdentities())
        combo->addItem(DisplayString(identity->name));
    int chosen = 0;
    if (group != nullptr && group->identity[0] != '\0') {
        // This match ignores case: a stored "work" selects the entry "Work".
        chosen = combo->findText(DisplayString(group->identity), Qt::MatchFixedString);
        if (chosen < 0) {
            combo->addItem(DisplayString(group->identity));
            chosen = combo->count() - 1;
        }
    }
    combo->setCurrentIndex(chosen);
}

void StoreIdentityChoice(const QComboBox* combo, int index, igclass* group)
{
    // One byte is kept back for the terminating zero.
    const QByteArray name =
        index > 0 ? LimitedUtf8(combo->itemText(index), static_cast<int>(sizeof group->identity) - 1) : QByteArray();
    std::snprintf(group->identity, sizeof group->identity, "%s", name.constData());
}

QByteArray LimitedUtf8(QString text, int length)
{
    QByteArray bytes = text.toUtf8();
    // With length 2, "aé" takes 3 bytes, loses its last character and is stored as "a".
    while (bytes.size() > length) {
        text.chop(1);
        bytes = text.toUtf8();
    }
    return bytes;
}
