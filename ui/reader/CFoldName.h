#pragma once
// The dialog that asks for a new file folder's name, save directory and
// protection. Every field starts empty.
#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

// What the dialog's fields hold once it ended with OK.
struct FolderNameValues
{
    std::string name;    // UTF-8, at most 219 bytes, cut on a character boundary
    std::string folder;  // empty, or the directory with a final '/' (created)
    bool passwordProtected = false;
    bool encryptAttachments = false;
};

class CFoldName : public QDialog
{
    Q_OBJECT
public:
    explicit CFoldName(QWidget* parent);

    // Reads the fields: a directory gets its final '/' and is created with
    // its missing parents (one that cannot be made stays as typed).
    FolderNameValues Values() const;

    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* FolderEdit() const { return m_folder; }
    QPushButton* BrowseButton() const { return m_browse; }
    QCheckBox* PasswordBox() const { return m_password; }
    QCheckBox* EncryptBox() const { return m_encrypt; }

private:
    void OnBrowse();

    QLineEdit* m_name = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_browse = nullptr;
    QCheckBox* m_password = nullptr;
    QCheckBox* m_encrypt = nullptr;
};

// Whether the protection boxes are shown: a password is set and was given.
bool FolderProtectionBoxesShown();
