#pragma once
// The header dialog of a message being written ("New message"): subject,
// recipients, newsgroups, attachments, identity, signature, server, account
// and extra header lines, edited in the composer's header.
//
// Choices go into the header as they are made; the subject is read and the
// newsgroup set (edited in a copy) goes back only on OK, so Cancel undoes
// only those two.
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <string>

#include "compose/ComposeHeader.h"
#include "core/Bitvec.h"

struct Signature;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class QTreeWidget;

class CMsgHead : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kHelpTopic = 23;

    // composerWindow: the composer's window (disabled while the dialog is
    // open), or null when it does not exist yet.
    CMsgHead(ComposeHeader& header, QWidget* composerWindow, QWidget* parent = nullptr);
    // Gives the composer's window back when the dialog never ran (a scripted
    // or logged run answers without showing it).
    ~CMsgHead() override;

    QLineEdit* Subject() const { return m_subject; }
    QTreeWidget* Recipients() const { return m_recipients; }
    QTreeWidget* Attachments() const { return m_attachments; }
    QComboBox* ServerBox() const { return m_servers; }
    QComboBox* AccountBox() const { return m_accounts; }
    QComboBox* IdentityBox() const { return m_identities; }
    QComboBox* SignatureBox() const { return m_signatures; }
    QPushButton* Button(int id) const;
    QCheckBox* Check(int id) const;
    // The dialog's copy of the newsgroup set.
    const Bitvec& Newsgroups() const { return m_newsgroups; }

    // What the buttons and combos do.
    void AddEmailRecipient(const std::string& address);
    void AskEmailAddress();
    void ChooseFromAddressBook();
    void ChooseNewsgroups();
    void ChooseInterestGroups();
    void AddCurrentGroup();
    void ChooseServer(int row);
    void RemoveRecipients();
    void EditAddress();
    void AskAttachments();
    // Appends the files (a path over 399 bytes is refused with a box), then sorts.
    void AddAttachmentPaths(const QStringList& paths);
    void RemoveAttachments();
    void ChooseIdentity(int row);
    void OpenIdentities();
    void ChooseSignature(int row);
    void OpenSignatures();
    void ChooseAccount(int row);
    void AddHeaderLines();
    void FillRecipients();

    // "Enter message text": the checks, then the newsgroups go into the header.
    void accept() override;
    void done(int result) override;

private:
    void FillServers();
    void FillAccounts();
    void FillSignatures();
    void FillIdentities();
    void FillAttachments();
    void SelectIdentity(const std::string& name, const Signature* signature);
    void SelectSignature(const Signature* signature);
    void ChooseIdentityByNewsgroup();
    void RecipientsClicked();
    bool CheckBinaryGroups();
    void ReleaseComposer();

    ComposeHeader& m_header;
    QPointer<QWidget> m_composerWindow;
    Bitvec m_newsgroups;
    bool m_identityChosen = false;
    bool m_composerDisabled = false;

    QLineEdit* m_subject = nullptr;
    QTreeWidget* m_recipients = nullptr;
    QTreeWidget* m_attachments = nullptr;
    QComboBox* m_servers = nullptr;
    QComboBox* m_accounts = nullptr;
    QComboBox* m_identities = nullptr;
    QComboBox* m_signatures = nullptr;
};
