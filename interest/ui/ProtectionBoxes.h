#pragma once
#include <QObject>
#include <functional>

class QCheckBox;
class QWidget;
class igclass;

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
    void OnPasswordClicked(bool on);
    void OnEncryptClicked(bool on);

    QCheckBox* m_password;
    QCheckBox* m_encrypt;
    std::function<bool()> m_refuseEncrypt;
    bool m_shown = false;
};
