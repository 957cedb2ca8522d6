/*
 * Builds a settings page from a DupPageForm and carries values between its controls and the
 * settings the form points to. The constructor loads the controls, then fills or empties the list
 * and connects the signals last. Clicks on the enabling and list boxes write through at once,
 * while the option bit and the days wait for OnKillActive. Filling, deleting and button states
 * come from DbListPage, which asks back through DeleteAllowed.
 */
#include "ui/interest/DupSettingsPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Protection.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/CAddDup.h"

namespace {

constexpr int kMostDays = 99999;

// Asked when the page is built and again on a click, so a stored "show" setting alone cannot open
// a privileged list.
bool ListAllowed(bool privileged) { return !privileged || !IsProtectionOn() || IsPrivilegedMode(); }

bool IsOn(const CfgInt& setting, int bit) { return bit == 0 ? setting != 0 : (setting & bit) != 0; }

// With a bit, the setting's other bits survive: 5 with bit 4 turned off becomes 1. With bit 0 the
// whole value is replaced by 1 or 0.
void SetOn(CfgInt& setting, int bit, bool on)
{
    if (bit == 0)
        setting = on ? 1 : 0;
    else
        setting = on ? (setting | bit) : (setting & ~bit);
}

}  // namespace

// Empty or unreadable text and negative numbers give 0. The 64-bit read lets 5000000000 reach the
// clamp and come out as 99999, where a 32-bit read would fail and give 0.
int ReadDaysField(const QLineEdit* field)
{
    bool ok = false;
    const qlonglong value = field->text().trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return 0;
    return value > kMostDays ? kMostDays : static_cast<int>(value);
}

// The page keeps a reference to form, not a copy, so the form must outlive the page.
DupSettingsPage::DupSettingsPage(const DupPageForm& form, const DbListSource& source, const char* widthsValue,
                                 const char* emptyQuestion, QWidget* parent)
    : DbListPage(source, widthsValue, emptyQuestion, parent), m_form(form)
{
    auto* layout = new QVBoxLayout(this);
    m_enable = new QCheckBox(QString::fromUtf8(form.enableText), this);
    m_enable->setObjectName(QString::number(form.enableId));
    layout->addWidget(m_enable);
    m_option = new QCheckBox(QString::fromUtf8(form.optionText), this);
    m_option->setObjectName(QString::number(form.optionId));
    layout->addWidget(m_option);
    auto* daysRow = new QHBoxLayout;
    m_daysLabel = new QLabel(QString::fromUtf8(form.daysText), this);
    m_days = new QLineEdit(this);
    m_days->setObjectName(QString::number(form.daysId));
    m_days->setValidator(new QIntValidator(0, kMostDays, m_days));
    m_days->setMaximumWidth(80);
    daysRow->addWidget(m_daysLabel);
    daysRow->addWidget(m_days);
    daysRow->addStretch(1);
    layout->addLayout(daysRow);
    m_show = new QCheckBox(QString::fromUtf8(form.showText), this);
    m_show->setObjectName(QString::number(form.showId));
    layout->addWidget(m_show);
    m_listTitle = new QLabel(QString::fromUtf8(form.listTitle), this);
    layout->addWidget(m_listTitle);
    CRowList* list = CreateList(form.listId, form.columns, form.columnCount, 0, 0);
    list->setObjectName(QString::number(form.listControl));
    layout->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    m_deleteButton = new QPushButton(QString::fromUtf8(form.deleteText), this);
    m_deleteButton->setObjectName(QString::number(form.deleteId));
    m_deleteAllButton = new QPushButton(QString::fromUtf8(form.deleteAllText), this);
    m_deleteAllButton->setObjectName(QString::number(form.deleteAllId));
    buttons->addWidget(m_deleteButton);
    buttons->addWidget(m_deleteAllButton);
    if (form.addFilesId != 0) {
        m_addFiles = new QPushButton(QStringLiteral("Add files"), this);
        m_addFiles->setObjectName(QString::number(form.addFilesId));
        buttons->addWidget(m_addFiles);
        connect(m_addFiles, &QPushButton::clicked, this, &DupSettingsPage::OnAddFiles);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Must precede the FillList or EmptyList below: both call UpdateButtons, which uses the list
    // and these two buttons.
    SetRowButtons(m_deleteButton, m_deleteAllButton);

    // The settings into the controls; 0 days shows an empty field.
    m_enable->setChecked(IsOn(*form.enable, form.enableBit));
    m_option->setChecked((cfg.subscribedDownloadEntries & form.optionBit) != 0);
    const int days = *form.days;
    m_days->setText(days != 0 ? QString::number(days) : QString());
    EnableOptions(m_enable->isChecked());
    // A refused list only leaves the box off; *form.show keeps its value, so a page built later in
    // privileged mode shows the list again.
    m_show->setChecked(*form.show != 0 && ListAllowed(form.privileged));
    if (m_show->isChecked())
        FillList();
    else
        EmptyList();
    m_listTitle->setEnabled(m_show->isChecked());

    // clicked comes from the user and not from setChecked, so loading the boxes or taking a click
    // back does not run these handlers.
    connect(m_enable, &QCheckBox::clicked, this, &DupSettingsPage::OnEnable);
    connect(m_show, &QCheckBox::clicked, this, &DupSettingsPage::OnShowList);
    // textEdited is likewise not sent by setText, so only typing marks the days as edited.
    connect(m_days, &QLineEdit::textEdited, this, [this] { m_daysEdited = true; });
}

void DupSettingsPage::EnableOptions(bool on)
{
    m_option->setEnabled(on);
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
}

bool DupSettingsPage::DeleteAllowed() const { return !m_form.deleteNeedsEnable || m_enable->isChecked(); }

void DupSettingsPage::OnEnable(bool on)
{
    SetOn(*m_form.enable, m_form.enableBit, on);
    cfg.MarkChanged();
    EnableOptions(on);
    // Needed because DeleteAllowed may depend on the enabling box.
    UpdateButtons();
}

void DupSettingsPage::OnShowList(bool on)
{
    if (on && !ListAllowed(m_form.privileged)) {
        // The click has already checked the box, so it is taken back before the message appears;
        // the setting and the list stay untouched.
        m_show->setChecked(false);
        ShowBox(this,
                "You must enter your password and get into Privileged Mode before you can view the file list.  To do "
                "this, click \"Control\" on the main menu followed by \"Begin privileged access mode\".",
                "You are not privileged to do this", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    *m_form.show = on ? 1 : 0;
    cfg.MarkChanged();
    m_listTitle->setEnabled(on);
    if (on)
        FillList();
    else
        EmptyList();
}

void DupSettingsPage::OnAddFiles()
{
    m_addFiles->setEnabled(false);
    {
        // Preselects the form's own databases plus the name and signature choices held in the
        // setting; its other bits are masked out. The inner block destroys the dialog before the
        // list is filled again.
        CAddDup dialog(m_form.addChoice | (cfg.gleanorDuplicateChecks & (kAddDupNames | kAddDupSignatures)), this);
        RunModalDialog(&dialog, QDialog::Rejected);
    }
    m_addFiles->setEnabled(true);
    if (IsListShown())
        FillList();
    UpdateButtons();
}

bool DupSettingsPage::OnKillActive()
{
    const int entries = cfg.subscribedDownloadEntries;
    // Only this page's bit changes: entries 6 with option bit 2 unchecked become 4.
    const int wanted = m_option->isChecked() ? (entries | m_form.optionBit) : (entries & ~m_form.optionBit);
    if (wanted != entries) {
        cfg.subscribedDownloadEntries = wanted;
        cfg.MarkChanged();
    }
    // Leaving the page without typing in the field must not reset the last expiry, so the days are
    // stored only after an edit.
    if (m_daysEdited) {
        *m_form.days = ReadDaysField(m_days);
        // The next maintenance pass expires with the new period at once.
        *m_form.lastExpiry = 0.0;
        m_daysEdited = false;
        cfg.MarkChanged();
    }
    return true;
}

void DupSettingsPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        OpenHelpTopic(m_form.helpTopic);
        return;
    }
    // Other keys keep their usual handling in the base class.
    DbListPage::keyPressEvent(event);
}
