#pragma once
// "Address Book Entry": the entry editor with the pages Personal, Home,
// Business and Note. Each page keeps its own copy of its fields, taken from
// its controls when the user leaves the page and at OK; when the sheet goes,
// whatever closed it, the entry gets every page's copy. So Cancel keeps what
// the pages left before it hold.
#include <QDialog>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "compose/AddressBook.h"

class QLineEdit;
class QPlainTextEdit;
class QTabWidget;

// One page: its text boxes (object names are the control ids) and its copy.
class CAbPage : public QWidget
{
    Q_OBJECT
public:
    struct Field
    {
        int tag;            // the entry field (kAbNote: the multi-line note)
        int control;        // the control id, the box's object name
        const char* label;  // may be empty: the second address line has none
        int longest;        // characters the box takes
    };

    CAbPage(const char* className, const char* text, const std::vector<Field>& fields, const AddressEntry& entry,
            QWidget* parent);

    // Takes the controls' values into the copy; an unchanged box keeps its bytes.
    void Store();
    // Writes the copy into the entry.
    void WriteTo(AddressEntry* entry) const;
    QLineEdit* Box(int control) const;
    QPlainTextEdit* NoteBox() const { return m_note; }

    // Wide enough for the boxes to show kShownCharacters average characters.
    QSize sizeHint() const override;
    static constexpr int kShownCharacters = 50;

private:
    std::vector<Field> m_fields;
    std::map<int, std::string> m_copy;  // tag to bytes
    std::map<int, QLineEdit*> m_boxes;  // tag to box
    QPlainTextEdit* m_note = nullptr;
};

class CAbEntry : public QDialog
{
    Q_OBJECT
public:
    CAbEntry(AddressEntry* entry, const QString& caption, QWidget* parent);
    ~CAbEntry() override;

    QTabWidget* Tabs() const { return m_tabs; }
    CAbPage* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }

    void accept() override;

private:
    void OnTabChanged(int index);

    AddressEntry* m_entry;
    QTabWidget* m_tabs = nullptr;
    std::vector<CAbPage*> m_pages;
    int m_current = 0;
};

// Adds a contact through the entry editor: false (nothing shown) when the
// address is in the book already, without regard to case; OK inserts and saves.
bool AddAddressBookEntry(QWidget* parent, const char* name, const char* address, const char* organization,
                         const char* note);

// The box each caller of AddAddressBookEntry shows when it answered false.
inline constexpr const char* kDuplicateEntryText = "There is already an address book entry for this address";
inline constexpr const char* kDuplicateEntryCaption = "Duplicate entry";
