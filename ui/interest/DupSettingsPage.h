#pragma once
// The settings pages of the three duplicate databases, which share one form:
// an enabling box, which writes its setting at once and enables the rest; an
// option for the downloads of subscribed newsgroups and the days an entry is
// kept, both stored when the page is left; a box that shows the list of the
// database's rows; and the row list with its buttons. The file lists are shown
// only in privileged mode while a password is set.
#include "ui/interest/DbListPage.h"

class CfgDouble;
class CfgInt;
class QCheckBox;
class QLabel;
class QLineEdit;

struct DupPageForm
{
    const char* enableText;  // the enabling box
    int enableId;
    CfgInt* enable;          // its setting
    int enableBit;           // the bit of it; 0: the whole value is the flag
    const char* optionText;  // a bit of the subscribed-download entries (tag 405)
    int optionId;
    int optionBit;
    const char* daysText;  // label of the days field
    int daysId;
    CfgInt* days;
    CfgDouble* lastExpiry;  // set to 0 when the days change
    const char* showText;   // the box that shows the list
    int showId;
    CfgInt* show;
    bool privileged;        // the list needs privileged mode while a password is set
    const char* listTitle;  // the line above the list
    int listControl;        // object name of the list
    int listId;             // the list's notification id
    const DbListColumn* columns;
    int columnCount;
    const char* deleteText;
    int deleteId;
    const char* deleteAllText;
    int deleteAllId;
    bool deleteNeedsEnable;  // "Delete" is enabled only with the enabling box on
    int addFilesId;          // "Add files", 0: none
    int addChoice;           // databases preselected by "Add files"
    int helpTopic;
};

class DupSettingsPage : public DbListPage
{
    Q_OBJECT
public:
    void OnSetActive() override {}
    // Stores the option bit and, when the field was edited, the days, with
    // the last expiry set to 0 so that the next maintenance pass expires at
    // once.
    bool OnKillActive() override;

    void OnEnable(bool on);
    void OnShowList(bool on);
    // Runs the add-files dialog, then fills a shown list again.
    void OnAddFiles();

    QCheckBox* EnableBox() const { return m_enable; }
    QCheckBox* OptionBox() const { return m_option; }
    QLineEdit* DaysEdit() const { return m_days; }
    QCheckBox* ShowListBox() const { return m_show; }
    QPushButton* DeleteButton() const { return m_deleteButton; }
    QPushButton* DeleteAllButton() const { return m_deleteAllButton; }
    QPushButton* AddFilesButton() const { return m_addFiles; }
    int HelpTopic() const { return m_form.helpTopic; }

protected:
    DupSettingsPage(const DupPageForm& form, const DbListSource& source, const char* widthsValue,
                    const char* emptyQuestion, QWidget* parent);
    bool DeleteAllowed() const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void EnableOptions(bool on);

    const DupPageForm& m_form;
    QCheckBox* m_enable = nullptr;
    QCheckBox* m_option = nullptr;
    QLabel* m_daysLabel = nullptr;
    QLineEdit* m_days = nullptr;
    QCheckBox* m_show = nullptr;
    QLabel* m_listTitle = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_deleteAllButton = nullptr;
    QPushButton* m_addFiles = nullptr;
    bool m_daysEdited = false;
};

// Days typed into a field: read as 64 bits, clamped to 0 .. 99,999.
int ReadDaysField(const QLineEdit* field);
