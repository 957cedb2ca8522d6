#pragma once
// "E-mail outbox properties": the outbox group's counts and folder, its
// password protection and stored-message encryption, and the expiry of sent
// messages. OK and closing the window both apply the settings and commit
// the group.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class igclass;

class Cotbxprop : public QDialog
{
    Q_OBJECT
public:
    // group: the outbox (kind 16); the dialog does not own it.
    explicit Cotbxprop(igclass* group, QWidget* parent = nullptr);

    void done(int result) override;
    // What OK and closing do: expiry days at least 1, the protection and the
    // encryption from their boxes, the group committed. Applying twice
    // changes nothing more.
    void Apply();

    QLineEdit* Field(const char* id) const;
    QCheckBox* PasswordBox() const { return m_password; }
    QCheckBox* EncryptBox() const { return m_encrypt; }
    QCheckBox* ExpireBox() const { return m_expire; }
    QLineEdit* DaysField() const { return m_days; }

private:
    void CountMessages();
    void OnExpireClicked(bool on);

    igclass* m_group;
    QLineEdit* m_count;
    QLineEdit* m_unsent;
    QCheckBox* m_password;
    QCheckBox* m_encrypt;
    QCheckBox* m_expire;
    QLineEdit* m_days;
};

// The navigation tree's properties command on the outbox: Cotbxprop, modal.
void ShowOutboxProperties(QWidget* parent, igclass* group);
