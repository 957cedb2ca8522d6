#pragma once
// "Address to block:": the address or site the user types on the blocked
// senders page. A text with an at sign is reduced to its address; one without
// is a site, leading blanks removed. OK on an empty field ends with an empty
// result; a text that leaves nothing shows "This is not a valid address" and
// keeps the dialog open.
#include <QDialog>

class QLineEdit;

// Bytes of the caller's buffer, terminator included.
inline constexpr int kAddBlockTextSize = 150;

class CAddBlock : public QDialog
{
    Q_OBJECT
public:
    // text receives the result on OK: at most size - 1 (and 149) characters.
    CAddBlock(char* text, int size, QWidget* parent = nullptr);

    void accept() override;

    QLineEdit* AddressEdit() const { return m_edit; }

private:
    char* m_text;
    int m_size;
    QLineEdit* m_edit;
};
