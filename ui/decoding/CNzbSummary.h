#pragma once
// "Summary of .nzb file": what an .nzb file asks to download (files, parts,
// size, the subjects and newsgroups) and how its file sets are processed.
// Ends accepted with "Queue for download" or "Tag for later download".
#include <QDialog>
#include <cstdint>

class NzbClass;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CNzbSummary : public QDialog
{
    Q_OBJECT

public:
    // The kind of file set the .nzb holds: the first file that is a RAR
    // volume, a transport-stream section or a split-file section decides.
    enum class SetKind
    {
        None,
        Rar,
        TransportStream,
        Split,
    };

    // nzb is a parsed reader; it must outlive the dialog.
    explicit CNzbSummary(NzbClass& nzb, QWidget* parent = nullptr);

    // After an accepted end: tag only, and the file-set and delete choices
    // (both false when the .nzb holds no file set).
    bool IsTagOnly() const { return m_tagOnly; }
    bool GetFileSets() const { return m_fileSets; }
    bool GetDeleteParts() const { return m_deleteParts; }
    bool IsValid() const { return m_valid; }
    SetKind GetSetKind() const { return m_kind; }

    QLineEdit* FilesBox() const { return m_files; }
    QLineEdit* PartsBox() const { return m_parts; }
    QLineEdit* SizeBox() const { return m_size; }
    QPlainTextEdit* FileList() const { return m_fileList; }
    QPlainTextEdit* GroupList() const { return m_groupList; }
    QCheckBox* FileSetsBox() const { return m_fileSetsBox; }
    QCheckBox* DeletePartsBox() const { return m_deletePartsBox; }
    QGroupBox* ProcessingGroup() const { return m_processing; }
    QPushButton* QueueButton() const { return m_queue; }
    QPushButton* TagButton() const { return m_tag; }

    // The buttons: both end accepted, the second for tagging only.
    void OnQueue();
    void OnTag();
    // 1087: 2339 is usable only while the file sets are processed.
    void OnFileSetsClicked();

private:
    void Fill(NzbClass& nzb);
    void Finish(bool tagOnly);

    QLineEdit* m_files = nullptr;           // 1017
    QLineEdit* m_parts = nullptr;           // 1024
    QLineEdit* m_size = nullptr;            // 1030
    QPlainTextEdit* m_fileList = nullptr;   // 1035
    QPlainTextEdit* m_groupList = nullptr;  // 1037
    QCheckBox* m_fileSetsBox = nullptr;     // 1087
    QCheckBox* m_deletePartsBox = nullptr;  // 2339
    QGroupBox* m_processing = nullptr;      // 2340
    QPushButton* m_queue = nullptr;         // 1
    QPushButton* m_tag = nullptr;           // 1969
    SetKind m_kind = SetKind::None;
    bool m_valid = false;
    bool m_tagOnly = false;
    bool m_fileSets = false;
    bool m_deleteParts = false;
};
