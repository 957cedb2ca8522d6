#pragma once
#include <QObject>
#include <functional>

class QCheckBox;
class QWidget;
class igclass;

// Couples a "Password protected" box and an encryption box as every such pair
// does: checking either asks for the password when it is needed, and a
// refused password leaves both unchecked; unchecking the password box
// unchecks the encryption box; checking the encryption box checks the password
// box, unless refuseEncrypt (may be empty) refuses it, after showing why.
void ConnectProtectionBoxes(QCheckBox* password, QCheckBox* encrypt, std::function<bool()> refuseEncrypt = {});
// The password question the coupled boxes ask: 1 when the password is given.
// PasswordAvailable unless another is installed (tests answer it themselves);
// gives the one it replaces. Window thread only.
using ProtectionPasswordQuestion = int (*)();
ProtectionPasswordQuestion SetProtectionPasswordQuestion(ProtectionPasswordQuestion question);

// The two password boxes of the General pages: shown only while password
// protection is configured and the password was given in this run. Checking
// either asks for the password when needed; unchecking "Password protected"
// unchecks "Encrypt attachments", checking "Encrypt attachments" checks
// "Password protected" unless refuseEncrypt (may be null) refuses it, after
// showing why.
class ProtectionBoxes : public QObject
{
    Q_OBJECT
public:
    ProtectionBoxes(QCheckBox* password, QCheckBox* encrypt, std::function<bool()> refuseEncrypt, QObject* parent);
    void Fill(const igclass* group);
    bool Shown() const { return m_shown; }
    // Writes both boxes into group when they are shown; false (after the
    // refusal's box) while a newsgroup listing holds the newsgroup table.
    bool Store(igclass* group, QWidget* page);

private:
    QCheckBox* m_password;
    QCheckBox* m_encrypt;
    bool m_shown = false;
};
