#pragma once
// The automatic-expiration box both creation wizards show (the tutorial's
// "Group type" page and the short wizard's "Newsgroup dates" page): expire
// or not, delete downloaded bodies, delete messages with attachments too,
// and the age in days. The age and its label, and deleting downloaded
// bodies, are enabled only while expiry is on; attachments only while
// downloaded bodies are deleted as well.
#include <QGroupBox>

class QCheckBox;
class QLabel;
class QLineEdit;
class igclass;

class WizardExpiryBox : public QGroupBox
{
    Q_OBJECT
public:
    // The controls' object names, each page's own.
    struct Ids
    {
        const char* expiry;
        const char* deleteDownloaded;
        const char* withAttachments;
        const char* days;
        const char* daysLabel;
    };
    WizardExpiryBox(const QString& expiryText, const Ids& ids, QWidget* parent);

    // Shows the group's four values.
    void Show(const igclass& group);
    // Writes the four values into the group (the caller marks it changed).
    void Store(igclass& group) const;

    QCheckBox* ExpiryBox() const { return m_expiry; }
    QCheckBox* DeleteDownloadedBox() const { return m_deleteDownloaded; }
    QCheckBox* WithAttachmentsBox() const { return m_withAttachments; }
    QLineEdit* DaysField() const { return m_days; }

private:
    void UpdateEnabling();

    QCheckBox* m_expiry;
    QCheckBox* m_deleteDownloaded;
    QCheckBox* m_withAttachments;
    QLineEdit* m_days;
    QLabel* m_daysLabel;
};
