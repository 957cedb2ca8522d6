#pragma once
// "Block messages from individual or site": the reading window and the
// gallery ask it before they add a sender to the blocked senders. It shows
// "Block all future messages from %s" for the address or, when the user picks
// the site, for the part after its at sign, and offers "Temporary block for
// current run only" (disabled when the blocked-sender database keeps no name
// cache, since a temporary block lives only there).
//
// On OK the caller's text holds what to block (the address, or the site
// without its at sign) and BlockDb::temporaryBlock the box's state; Cancel
// changes nothing. BlockSender runs the whole command.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;

// Bytes of the text the dialog edits, terminator included.
inline constexpr int kBlockSenderTextSize = 150;

class CBlkSendr : public QDialog
{
    Q_OBJECT
public:
    // text (size bytes, at most kBlockSenderTextSize used) holds the sender's
    // address, or the whole sender text when it has none; it is rewritten on OK.
    CBlkSendr(char* text, int size, QWidget* parent = nullptr);

    void accept() override;
    // What OK does: the text becomes the address or the site chosen, and
    // BlockDb::temporaryBlock the box's state. Taking it twice changes nothing.
    void Store();

    // For tests and the window tests' scripts.
    QLineEdit* MessageLine() const { return m_line; }
    QRadioButton* PersonButton() const { return m_person; }
    QRadioButton* SiteButton() const { return m_site; }
    QCheckBox* TemporaryBox() const { return m_temporary; }

private:
    void ShowChoice();
    // The part of the text after its first at sign (the whole text without one).
    QByteArray Site() const;

    char* m_text;
    int m_size;
    QByteArray m_address;
    QLineEdit* m_line;
    QRadioButton* m_person;
    QRadioButton* m_site;
    QCheckBox* m_temporary;
};

// The block-sender command of the reading window and the gallery: the address
// of sender (a From text; the whole text when it holds none) goes through
// CBlkSendr, owned by parent, and on OK into the blocked senders with
// BlockDb::AddSender and the box's temporary flag. True when a name was added.
bool BlockSender(QWidget* parent, const char* sender);
