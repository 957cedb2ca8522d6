#pragma once
// "Initial display filter": chooses the display filter and the storage
// selection of newly subscribed newsgroups, and whether to ask again. The
// dialog handles the leading run of the given newsgroups that share the
// first one's suggested filter type.
#include <QDialog>
#include <utility>
#include <vector>

#include "msglist/DisplayFilter.h"

class igclass;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

class CDefFiltr : public QDialog
{
    Q_OBJECT
public:
    explicit CDefFiltr(QWidget* parent = nullptr);

    // The newly subscribed newsgroups, each with its suggested built-in type.
    void SetGroups(const std::vector<std::pair<igclass*, int>>& groups);
    // How many of the given groups this run handles.
    int HandledCount() const { return static_cast<int>(m_handled.size()); }

    QTreeWidget* GroupList() const { return m_groups; }
    QComboBox* FilterBox() const { return m_filters; }
    QCheckBox* FileNamesBox() const { return m_fileNames; }
    QRadioButton* AllTypesButton() const { return m_allTypes; }
    QRadioButton* TheseTypesButton() const { return m_theseTypes; }
    QRadioButton* ExcludeTypesButton() const { return m_excludeTypes; }
    QLineEdit* TypesBox() const { return m_types; }
    QRadioButton* PromptButton() const { return m_prompt; }
    QRadioButton* SuggestedButton() const { return m_suggested; }
    QRadioButton* AllMessagesButton() const { return m_allMessages; }
    QPushButton* UseButton() const { return m_use; }
    QPushButton* UseAllButton() const { return m_useAll; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowFilterSettings();
    void UpdateControls();
    int PromptMode() const;
    void OnUse();
    void OnUseAll();

    std::vector<igclass*> m_handled;
    std::vector<DisplayFilterPtr> m_items;  // the filter of each drop-down item
    QTreeWidget* m_groups;
    QComboBox* m_filters;
    QCheckBox* m_fileNames;
    QRadioButton* m_allTypes;
    QRadioButton* m_theseTypes;
    QRadioButton* m_excludeTypes;
    QLineEdit* m_types;
    QLabel* m_example;
    QRadioButton* m_prompt;
    QRadioButton* m_suggested;
    QRadioButton* m_allMessages;
    QPushButton* m_use;
    QPushButton* m_useAll;
};
