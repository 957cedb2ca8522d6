#pragma once
// The window tests of the "Add to address book" commands (message list,
// reading window, stored-files window): the entry editor answered through the
// box script with what it opened with recorded, and the book as it was saved.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <string>
#include <vector>

#include "compose/AddressBook.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CAbEntry.h"

// The fields the entry editor opened with: "name|address|organization|note".
// The next dialog must be the editor; OK keeps the entry, Cancel drops it.
inline void QueueEntryEditor(std::string* shown, bool ok)
{
    QueueBoxAnswer([shown, ok](QDialog* dialog, const ShownBox&) {
        auto* sheet = qobject_cast<CAbEntry*>(dialog);
        EXPECT_NE(sheet, nullptr);
        if (sheet == nullptr)
            return int(QDialog::Rejected);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Address Book Entry"));
        const CAbPage* personal = sheet->Page(0);
        *shown = (personal->Box(1017)->text() + '|' + personal->Box(1035)->text() + '|' + personal->Box(1024)->text() +
                  '|' + sheet->Page(3)->NoteBox()->toPlainText())
                     .toStdString();
        if (!ok)
            return int(QDialog::Rejected);
        sheet->accept();
        return sheet->result();
    });
}

// "name|address|organization|note" of every entry "Address.dat" holds.
inline std::vector<std::string> StoredAddressBook()
{
    AddressBookSession session;
    std::vector<std::string> entries;
    for (const auto& entry : session.Book().GetEntries())
        entries.push_back(entry->Name() + '|' + entry->Address() + '|' + entry->Text(kAbOrganization) + '|' +
                          entry->note);
    return entries;
}
