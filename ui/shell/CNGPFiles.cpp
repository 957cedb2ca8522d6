/*
 * Lets the user choose where a newsgroup's attached files go, which file types are taken and how
 * incoming files are stored. OnSetActive copies the group's fields into the widgets. The radio
 * buttons write their choice to the group as soon as they are clicked, while the edits and check
 * boxes wait for OnKillActive. The folder and extension edits carry a modified flag between these
 * steps: filling clears it, typing sets it, and OnKillActive handles the two edits only when it is
 * set.
 */
#include "ui/shell/CNGPFiles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "core/Paths.h"
#include "core/SystemIntegration.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/SaveFolderBrowse.h"

namespace {

// One radio button: id becomes its object name, and value becomes its id in the button group,
// which is also the number stored in the igclass field.
struct RadioText
{
    int id;
    int value;
    const char* text;
};

QButtonGroup* MakeRadios(const RadioText* radios, int count, QWidget* box, QLayout* layout, QObject* owner)
{
    auto* group = new QButtonGroup(owner);
    for (int i = 0; i < count; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(radios[i].text), box);
        radio->setObjectName(QString::number(radios[i].id));
        // With the stored value as button id, button(value) and idClicked work directly on the
        // group's field and need no translation: fileTypeRule 1 finds the button named 1484.
        group->addButton(radio, radios[i].value);
        layout->addWidget(radio);
    }
    return group;
}

// Text put in by the page counts as unedited, so OnKillActive can tell it from what the user
// typed.
void SetEdit(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setModified(false);
}

}  // namespace

CNGPFiles::CNGPFiles(QWidget* parent) : GroupSheetPage(QStringLiteral("Attached files"), 134, parent)
{
    igclass* group = Group();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeHeading("Attached file options for %1", group != nullptr ? group->name : "", this));

    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QStringLiteral("1452"));
    m_browse = new QPushButton(QStringLiteral("Browse"), this);
    m_browse->setObjectName(QStringLiteral("1469"));
    layout->addWidget(new QLabel(QStringLiteral("Save attached files in this folder:"), this));
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_browse);
    layout->addLayout(folderRow);

    auto* typesBox = new QGroupBox(QStringLiteral("File types"), this);
    auto* typesLayout = new QVBoxLayout(typesBox);
    const RadioText types[] = {
        {1484, 1, "Select all file types"},
        {1483, 0, "Select these types"},
        {1621, 2, "Exclude these types"},
    };
    m_types = MakeRadios(types, 3, typesBox, typesLayout, this);
    m_extensions = new QLineEdit(typesBox);
    m_extensions->setObjectName(QStringLiteral("1487"));
    // One less than the array size leaves room for the terminating null in the buffer of
    // OnKillActive. The limit counts characters, not UTF-8 bytes.
    m_extensions->setMaxLength(IgBase::kExtensionListSize - 1);
    m_example = new QLabel(QStringLiteral("Example: jpg gif mpg avi"), typesBox);
    m_example->setObjectName(QStringLiteral("1485"));
    typesLayout->addWidget(m_extensions);
    typesLayout->addWidget(m_example);
    layout->addWidget(typesBox);

    auto* storeBox = new QGroupBox(QStringLiteral("Incoming files"), this);
    auto* storeLayout = new QVBoxLayout(storeBox);
    const RadioText stores[] = {
        {1458, 0, "Store incoming files in a temporary holding folder"},
        {1457, 1, "Store incoming files directly into my save directory"},
    };
    m_store = MakeRadios(stores, 2, storeBox, storeLayout, this);
    m_deleteWithMessages =
        new QCheckBox(QStringLiteral("Delete files from the save folder with their messages or thumbnails"), storeBox);
    m_deleteWithMessages->setObjectName(QStringLiteral("1456"));
    storeLayout->addWidget(m_deleteWithMessages);
    layout->addWidget(storeBox);

    m_subjectName = new QCheckBox(QStringLiteral("Use the message subject as the file name"), this);
    m_subjectName->setObjectName(QStringLiteral("1087"));
    layout->addWidget(m_subjectName);
    layout->addStretch(1);

    connect(m_browse, &QPushButton::clicked, this, &CNGPFiles::OnBrowse);
    connect(m_types, &QButtonGroup::idClicked, this, &CNGPFiles::OnTypeRule);
    connect(m_store, &QButtonGroup::idClicked, this, &CNGPFiles::OnStoreChoice);
}

// Null for a value that has no button, as button() then returns null and the cast passes it on.
QRadioButton* CNGPFiles::TypeRadio(int value) const { return qobject_cast<QRadioButton*>(m_types->button(value)); }

QRadioButton* CNGPFiles::StoreRadio(int value) const { return qobject_cast<QRadioButton*>(m_store->button(value)); }

void CNGPFiles::OnSetActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    char folder[kPathSize] = {};
    // When no save folder can be had, the edit is shown empty.
    if (!group->GetSaveFolder(folder, -1))
        folder[0] = '\0';
    SetEdit(m_folder, DisplayString(folder));
    // A stored rule outside 0 to 2 has no button, and the radios then stay as they were.
    if (QAbstractButton* radio = m_types->button(group->fileTypeRule))
        radio->setChecked(true);
    SetEdit(m_extensions, DisplayString(group->extensionList));
    // Mapping every nonzero value to 1 means the lookup always finds one of the two buttons, so
    // its result needs no null check.
    m_store->button(group->storeInSaveFolder != 0 ? 1 : 0)->setChecked(true);
    m_deleteWithMessages->setChecked(group->deleteFilesWithMessages != 0);
    m_subjectName->setChecked(group->subjectAsFileName != 0);
    // setChecked does not raise idClicked. Filling the page therefore marks nothing as changed,
    // but the enabled states have to be brought up to date by hand here.
    UpdateControls();
}

void CNGPFiles::UpdateControls()
{
    // The extension list has no meaning for rule 1, which takes all types. With no radio checked
    // checkedId() is -1, and the list stays enabled.
    const bool listed = m_types->checkedId() != 1;
    m_extensions->setEnabled(listed);
    m_example->setEnabled(listed);
    // Deleting from the save folder is offered only while files are stored there directly.
    m_deleteWithMessages->setEnabled(m_store->checkedId() == 1);
}

void CNGPFiles::OnBrowse() { BrowseForSaveFolder(Group(), m_folder); }

void CNGPFiles::OnTypeRule(int value)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    // Takes effect on the click; OnKillActive does not look at the type radios again.
    group->fileTypeRule = value;
    MarkChanged(group);
    UpdateControls();
    if (value != 1)
        m_extensions->setFocus();
}

void CNGPFiles::OnStoreChoice(int value)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    // Direct storage and encrypted attachments exclude each other. This guards one direction, and
    // CNGPGenrl::RefuseEncrypt guards the other, so a change to the rule has to be made in both
    // places.
    if (value == 1 && group->encryptAttachments != 0) {
        ShowBox(this, "You cannot store directly into the save directory while file encryption is enabled.",
                "Property error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        // Moves the selection back to the holding folder without raising idClicked, so this
        // handler is not entered a second time. The group's field is not written on this path.
        m_store->button(0)->setChecked(true);
    } else {
        group->storeInSaveFolder = value;
        MarkChanged(group);
    }
    if (value == 1) {
        // The folder is checked when the page is left.
        m_folder->setModified(true);
        m_folder->setFocus();
    }
    UpdateControls();
}

// The folder comes first because it is the one step that can keep the user here: when it fails,
// neither the boxes nor the extension list have been written to the group yet.
bool CNGPFiles::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    // 1. The save folder, when edited: created, or the page stays.
    const std::string typed = m_folder->text().toStdString();
    // An edit that was emptied is skipped, so the group keeps the save folder it had.
    if (m_folder->isModified() && !typed.empty()) {
        char folder[kPathSize];
        if (!PrepareSaveFolder(typed, folder, sizeof folder)) {
            ShowBox(this, QStringLiteral("Unable to create directory %1").arg(m_folder->text()),
                    QStringLiteral("Invalid directory"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
            m_folder->setFocus();
            return false;
        }
        group->SetSaveFolder(folder);
        // Shows the path as PrepareSaveFolder left it and clears the flag, so leaving the page
        // again does not prepare the same folder twice.
        SetEdit(m_folder, DisplayString(folder));
    }
    // 2. The boxes and the extension list, when they changed.
    const int deleteWith = m_deleteWithMessages->isChecked() ? 1 : 0;
    // Each field is compared before it is written, so leaving an untouched page does not mark the
    // group as changed.
    if (deleteWith != group->deleteFilesWithMessages) {
        group->deleteFilesWithMessages = deleteWith;
        MarkChanged(group);
    }
    if (m_extensions->isModified()) {
        char list[IgBase::kExtensionListSize];
        CleanExtensionList(m_extensions->text().toUtf8().constData(), list, sizeof list);
        // The comparison is made on the cleaned list, so an edit that cleans down to the stored
        // text changes nothing in the group.
        if (std::strcmp(list, group->extensionList) != 0) {
            std::snprintf(group->extensionList, sizeof group->extensionList, "%s", list);
            MarkChanged(group);
        }
        // The user sees the cleaned list that is now in force, not the raw input.
        SetEdit(m_extensions, DisplayString(list));
    }
    const int subjectName = m_subjectName->isChecked() ? 1 : 0;
    if (subjectName != group->subjectAsFileName) {
        group->subjectAsFileName = subjectName;
        MarkChanged(group);
    }
    return true;
}
