#pragma once
// The small dialogs of the header dialog: the typed recipient address
// (CEmaDlg), the address to confirm or edit (CEditAddr, also the composer's
// for a doubtful reply address), the custom header lines (CAddHeadr) and the
// warning about files posted to non-binary newsgroups (CBinWarn).
#include <QDialog>
#include <string>

#include "compose/ComposeHeader.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "E-mail address of recipient": one address of up to 99 characters.
class CEmaDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CEmaDlg(QWidget* parent = nullptr);
    QLineEdit* Edit() const { return m_edit; }

private:
    QLineEdit* m_edit;
};

// "Confirm or edit this e-mail address".
class CEditAddr : public QDialog
{
    Q_OBJECT
public:
    CEditAddr(const std::string& address, QWidget* parent = nullptr);
    QLineEdit* Edit() const { return m_edit; }
    // The text on OK as bytes: the address given when it was left unchanged.
    std::string Address() const;

    // Shows the dialog until the address passes CheckReplyAddress or is
    // emptied (an error box for each refusal, the typed text shown again).
    // False on Cancel; true with *address replaced (possibly empty) on OK.
    static bool Confirm(QWidget* parent, std::string* address);

private:
    std::string m_given;
    QLineEdit* m_edit;
};

// "Add custom header lines to message": the header's custom lines, replaced
// by the normalised text on OK.
class CAddHeadr : public QDialog
{
    Q_OBJECT
public:
    CAddHeadr(ComposeHeader& header, QWidget* parent = nullptr);
    QPlainTextEdit* Edit() const { return m_edit; }
    // Replaces the header's lines with the normalised text (after OK).
    void Store();

private:
    ComposeHeader& m_header;
    QPlainTextEdit* m_edit;
};

// "Attempt to post file to non-binary newsgroup": ends with one of the results below.
class CBinWarn : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kCancelPost = 101;
    static constexpr int kGoAhead = 102;
    static constexpr int kRemoveNonBinary = 103;

    explicit CBinWarn(QWidget* parent = nullptr);
    QPushButton* Button(int id) const;
    QCheckBox* DontWarnBox() const { return m_dontWarn; }

private:
    QCheckBox* m_dontWarn;
};

// The error box of a refused address.
inline constexpr const char* kInvalidAddressText = "This is not a valid e-mail address";
