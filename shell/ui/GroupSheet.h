#pragma once
// The frame shared by the group property sheets: a dialog with one tab a
// page, OK, Cancel and Help, or Back, Next, Finish and Cancel while the sheet
// runs as a wizard (IsCreatingGroup). The sheet publishes its group as the
// group under edit, holding a reference on it, for as long as it lives; every
// page reads and writes that group. A page fills its controls when it becomes
// active and writes them back when it is left (another page, OK, Next, Back
// or Finish); a page that refuses to be left keeps the sheet on it. Cancel
// keeps what pages left earlier have written.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <vector>

#include "shell/EditedGroup.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class GroupSheet;

// Wizard buttons a page asks for when it becomes active.
constexpr int kWizardBack = 1;
constexpr int kWizardNext = 2;
constexpr int kWizardFinish = 4;
// The result of a wizard ended with Finish.
constexpr int kWizardFinished = 12325;

class GroupSheetPage : public QWidget
{
    Q_OBJECT
public:
    GroupSheetPage(const QString& tabTitle, int helpTopic, QWidget* parent = nullptr);
    const QString& TabTitle() const { return m_tabTitle; }
    int HelpTopic() const { return m_helpTopic; }
    // Fills the controls from the group under edit.
    virtual void OnSetActive() = 0;
    // Writes the controls into the group; false keeps the sheet on the page.
    virtual bool OnKillActive() = 0;
    // Finish of a wizard on this page.
    virtual bool OnWizardFinish() { return OnKillActive(); }
    // The wizard buttons the page enables (kWizard*).
    virtual int WizardButtons() const { return 0; }

protected:
    // The group under edit (null when none: the page then does nothing).
    static igclass* Group() { return GetEditedGroup(); }
    static void MarkChanged(igclass* group);
    // A heading of format with the name filled in, shown as plain text.
    static QLabel* MakeHeading(const char* format, const char* name, QWidget* parent);

private:
    QString m_tabTitle;
    int m_helpTopic;
};

class GroupSheet : public QDialog
{
    Q_OBJECT
public:
    GroupSheet(const QString& title, igclass* group, QWidget* parent);
    ~GroupSheet() override;

    QTabWidget* Pages() const { return m_tabs; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    GroupSheetPage* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }
    // Shows page index, leaving the current page first; false when it refused.
    bool ShowPage(int index);
    int CurrentPage() const { return m_current; }
    bool IsWizard() const { return m_wizard; }

    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* HelpButton() const { return m_help; }
    QPushButton* BackButton() const { return m_back; }
    QPushButton* NextButton() const { return m_next; }
    QPushButton* FinishButton() const { return m_finish; }

    // Enables the wizard buttons named by flags (kWizard*).
    void SetWizardButtons(int flags);

    void accept() override;

protected:
    // Adds the pages in tab order, then Start shows the first.
    void AddPage(GroupSheetPage* page);
    void Start();

private:
    void OnTabChanged(int index);
    void OnBack();
    void OnNext();
    void OnFinish();
    void Activate(int index);

    EditedGroupHold m_edited;
    bool m_wizard;
    QTabWidget* m_tabs;
    std::vector<GroupSheetPage*> m_pages;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    int m_current = -1;
};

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
