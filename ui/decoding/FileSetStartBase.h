#pragma once
// The common body of the split-file and transport-stream download offers:
// the counts the caller found, the combine, delete and PAR choices (kept in
// the configuration as they are clicked), and "Begin download".
#include <QDialog>
#include <cstdint>

class CfgInt;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// What the caller found in the set.
struct FileSetCounts
{
    int sections = 0;
    int missing = 0;
    int messages = 0;
    int parSections = 0;
    int64_t size1 = 0;  // the total size is size1 + size2
    int64_t size2 = 0;
};

class FileSetStartBase : public QDialog
{
    Q_OBJECT
public:
    QLabel* SectionsText() const { return m_sections; }
    QLabel* MissingText() const { return m_missing; }
    QLabel* MessagesText() const { return m_messages; }
    QLabel* ParSectionsText() const { return m_parSections; }
    QLabel* SizeText() const { return m_size; }
    QCheckBox* CombineBox() const { return m_combine; }
    QCheckBox* DeleteBox() const { return m_delete; }
    QCheckBox* ParBox() const { return m_par; }
    QCheckBox* VerifyBox() const { return m_verify; }
    QPushButton* BeginButton() const { return m_begin; }
    QPushButton* CancelButton() const { return m_cancelButton; }

    // "Begin download": the result code (see FileSetDialogCodes.h).
    void OnBegin();
    // Escape and "Cancel" end with kSetCancel.
    void reject() override;

protected:
    // The settings one kind of set keeps; each points into the configuration.
    struct Settings
    {
        CfgInt* combine;
        CfgInt* deleteParts;
        CfgInt* downloadPar;
        CfgInt* alwaysVerify;
        int combineBit;
        int deleteBit;
    };
    FileSetStartBase(const QString& title, const FileSetCounts& counts, const Settings& settings, QWidget* parent);
    // Extra bits of the kind (the ".000" choice).
    virtual int ExtraBits() const { return 0; }
    // Lets a kind put its own box above the PAR boxes.
    void AddChoice(QCheckBox* box);

private:
    void OnCombineClicked();
    void SwitchDeleteBox();

    FileSetCounts m_counts;
    Settings m_settings;
    QLabel* m_sections = nullptr;
    QLabel* m_missing = nullptr;
    QLabel* m_messages = nullptr;
    QLabel* m_parSections = nullptr;
    QLabel* m_size = nullptr;
    QCheckBox* m_combine = nullptr;
    QCheckBox* m_delete = nullptr;
    QCheckBox* m_par = nullptr;
    QCheckBox* m_verify = nullptr;
    QPushButton* m_begin = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QVBoxLayout* m_choices = nullptr;
};
