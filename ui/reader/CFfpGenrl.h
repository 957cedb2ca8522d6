#pragma once
// The "General" page of a file folder's property sheet: its save directory,
// its control folder, protection and expiry.
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class igclass;

class CFfpGenrl : public QWidget
{
    Q_OBJECT
public:
    CFfpGenrl(igclass* folder, QWidget* parent);

    // Sets the boxes from the folder (each time the page becomes active).
    void Activate();
    // Stores the fields into the folder (when the page is left); commits the
    // project file when anything changed.
    void Store();

    QLineEdit* SaveFolderEdit() const { return m_saveFolder; }
    QLineEdit* ControlFolderEdit() const { return m_controlFolder; }
    QPushButton* BrowseButton() const { return m_browse; }
    QCheckBox* PasswordBox() const { return m_password; }
    QCheckBox* EncryptBox() const { return m_encrypt; }
    QCheckBox* ExpireBox() const { return m_expire; }
    QLineEdit* DaysEdit() const { return m_days; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnBrowse();
    void OnExpireClicked(bool on);

    igclass* m_folder;
    QLineEdit* m_saveFolder = nullptr;
    QLineEdit* m_controlFolder = nullptr;
    QPushButton* m_browse = nullptr;
    QCheckBox* m_password = nullptr;
    QCheckBox* m_encrypt = nullptr;
    QCheckBox* m_expire = nullptr;
    QLabel* m_daysLabel = nullptr;
    QLineEdit* m_days = nullptr;
};
