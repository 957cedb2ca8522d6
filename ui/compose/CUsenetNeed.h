#pragma once
// Asks for the Usenet "From" address of an identity before a message is
// posted. It edits the copy it is given; OK publishes the copy and saves the
// identities.
#include <QDialog>

class QLineEdit;
struct Identity;

class CUsenetNeed : public QDialog
{
    Q_OBJECT
public:
    // identity: the copy the dialog completes; it outlives the dialog.
    CUsenetNeed(Identity* identity, QWidget* parent = nullptr);

    // Before a message is posted: while the identity named identityName (else
    // the current one) has no Usenet "From" address the dialog runs again.
    // False when the user cancelled: nothing is posted.
    static bool AskWhileMissing(QWidget* parent, const char* identityName);

    QLineEdit* AddressBox() const { return m_address; }

    void accept() override;

private:
    // Publishes the copy and saves the identities.
    void Store(bool changed);

    Identity* m_identity;
    QLineEdit* m_address;
};
