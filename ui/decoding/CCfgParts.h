#pragma once
// The "Multipart" page of the settings: the settings of the pending-parts
// database and the list of files waiting for parts, which the user can
// delete, preview, save as files or into a group, and inspect part by part.
// The settings sheet creates it; Leave is called when the page is left.
#include <QWidget>
#include <string>

#include "ui/msglist/CRowList.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CCfgParts : public QWidget, public RowListOwner
{
    Q_OBJECT
public:
    static constexpr int kListId = 20000;
    static constexpr int kHelpTopic = 34;

    explicit CCfgParts(QWidget* parent = nullptr);
    // Erases the preview file and stores the column widths ("multipartcol").
    ~CCfgParts() override;

    // Leaving the page: a changed day count is stored and resets the last
    // expiry, the keep box is stored when changed, the preview file erased.
    void Leave();

    // The buttons and boxes' actions.
    void OnReconstruct(bool on);
    void OnShowList(bool on);
    void OnDelete();
    void OnDeleteAll();
    void OnPreview();
    void OnSaveAs();
    void OnSaveIn();
    void OnListParts();
    // Enables the row buttons for the selection.
    void UpdateButtons();
    // Fills the list from the database.
    void FillList();

    CRowList* List() const { return m_list; }
    QCheckBox* ReconstructBox() const { return m_reconstruct; }
    QCheckBox* KeepBox() const { return m_keep; }
    QCheckBox* ShowListBox() const { return m_showList; }
    QLineEdit* DaysEdit() const { return m_days; }
    QPushButton* DeleteButton() const { return m_delete; }
    QPushButton* DeleteAllButton() const { return m_deleteAll; }
    QPushButton* PreviewButton() const { return m_preview; }
    QPushButton* SaveAsButton() const { return m_saveAs; }
    QPushButton* SaveInButton() const { return m_saveIn; }
    QPushButton* ListPartsButton() const { return m_listParts; }
    // The key of a row: its text up to the first tab.
    std::string RowKey(int row) const;

    void OnRowListNotify(CRowList& list, const RowListNotification& notification) override;

private:
    void EnableExpiry(bool on);
    void EmptyList();
    void ErasePreview();

    CRowList* m_list = nullptr;
    QCheckBox* m_reconstruct = nullptr;  // 1088
    QLineEdit* m_days = nullptr;         // 1017
    QLabel* m_daysLabel = nullptr;       // 1091
    QCheckBox* m_keep = nullptr;         // 2334
    QGroupBox* m_expiry = nullptr;       // 2335
    QCheckBox* m_showList = nullptr;     // 1087
    QLabel* m_listLabel = nullptr;       // 2157
    QPushButton* m_delete = nullptr;     // 1092
    QPushButton* m_deleteAll = nullptr;  // 1097
    QPushButton* m_preview = nullptr;    // 1559
    QPushButton* m_saveAs = nullptr;     // 1561
    QPushButton* m_saveIn = nullptr;     // 1567
    QPushButton* m_listParts = nullptr;  // 1622
    bool m_daysChanged = false;
    bool m_keepChanged = false;
    std::string m_previewPath;  // the last preview file, empty when none
};
