/*
 * Edits where an interest group's attached files are saved and which files are selected by size
 * and type. The constructor builds the controls and fills them from the group. A click on a radio
 * button is written to the group at once by OnStoreChoice or OnTypeRule, while the check boxes and
 * text fields wait for OnKillActive. That step uses each text field's modified flag to tell what
 * the user edited, so fills made by code go through SetEdit, which clears the flag.
 */
#include "ui/interest/CIGPFiles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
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

// Zero is shown as an empty field: 0 gives "" and 2048 gives "2048".
QString Shown(int64_t value) { return value != 0 ? QString::number(value) : QString(); }

void SetEdit(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setModified(false);
}

int32_t Typed(const QLineEdit* edit) { return ParseTypedNumber(edit->text().toUtf8().constData()); }

// Each entry holds the object name, the setting's value and the label. The value becomes the
// button's id in the group, so checkedId and idClicked deliver the setting itself: {1618, 2, ...}
// makes a button named "1618" that reports 2.
QButtonGroup* MakeRadios(std::initializer_list<std::tuple<int, int, const char*>> radios, QWidget* box,
                         QBoxLayout* layout, QObject* owner)
{
    auto* group = new QButtonGroup(owner);
    for (const auto& [id, value, text] : radios) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), box);
        radio->setObjectName(QString::number(id));
        group->addButton(radio, value);
        layout->addWidget(radio);
    }
    return group;
}

QCheckBox* MakeBox(int id, const char* text, QWidget* parent)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

}  // namespace

CIGPFiles::CIGPFiles(QWidget* parent) : GroupSheetPage(QStringLiteral("Attached files"), 50, parent)
{
    igclass* group = Group();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeHeading("Attached file options for %1", group != nullptr ? group->name : "", this));

    auto* folderBox = new QGroupBox(QStringLiteral("Directory where saved files are stored"), this);
    auto* folderLayout = new QVBoxLayout(folderBox);
    m_folder = new QLineEdit(folderBox);
    m_folder->setObjectName(QStringLiteral("1005"));
    m_browse = new QPushButton(QStringLiteral("Browse"), folderBox);
    m_browse->setObjectName(QStringLiteral("1013"));
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_browse);
    folderLayout->addLayout(folderRow);
    m_store = MakeRadios({{1341, 0, "Keep files in the holding directory until I save or move them"},
                          {1342, 1, "Store incoming files directly into my save directory (specified above)"}},
                         folderBox, folderLayout, this);
    m_subfolders =
        MakeBox(2171, "Create a sub-directory for each newsgroup under the directory specified above", folderBox);
    m_deleteWith = MakeBox(1378, "Delete files from save directory when messages or thumbnails are deleted", folderBox);
    folderLayout->addWidget(m_subfolders);
    folderLayout->addWidget(m_deleteWith);
    layout->addWidget(folderBox);

    m_subjectName = MakeBox(2002, "Use message subject for the file name, ignoring supplied name", this);
    layout->addWidget(m_subjectName);

    m_minimum = new QLineEdit(this);
    m_minimum->setObjectName(QStringLiteral("1021"));
    m_maximum = new QLineEdit(this);
    m_maximum->setObjectName(QStringLiteral("1007"));
    auto* sizes = new QGridLayout();
    sizes->addWidget(new QLabel(QStringLiteral("Minimum size:"), this), 0, 0);
    sizes->addWidget(m_minimum, 0, 1);
    sizes->addWidget(new QLabel(QStringLiteral("Maximum size:"), this), 0, 2);
    sizes->addWidget(m_maximum, 0, 3);
    sizes->setColumnStretch(4, 1);
    layout->addLayout(sizes);

    auto* typesBox = new QGroupBox(this);
    auto* typesLayout = new QVBoxLayout(typesBox);
    // The values do not follow the order on screen: 1 selects all types, 0 the listed ones, and 2
    // excludes the listed ones.
    m_typeRule = MakeRadios(
        {{1059, 1, "Select all file types"}, {1060, 0, "Select these types"}, {1618, 2, "Exclude these types"}},
        typesBox, typesLayout, this);
    m_types = new QLineEdit(typesBox);
    m_types->setObjectName(QStringLiteral("1033"));
    // Leaves room for the terminating zero in the group's fixed buffer. The limit counts
    // characters while the buffer holds bytes, and a non-ASCII character takes several in UTF-8,
    // so OnKillActive passes the buffer sizes as well.
    m_types->setMaxLength(IgBase::kExtensionListSize - 1);
    m_example = new QLabel(QStringLiteral("(For example: JPG GIF MP3 MPG AVI ZIP WAV EXE MOV)"), typesBox);
    m_example->setObjectName(QStringLiteral("1058"));
    typesLayout->addWidget(m_types);
    typesLayout->addWidget(m_example);
    layout->addWidget(typesBox);

    m_grayscale = MakeBox(1975, "Exclude black-and-white (grayscale) JPG pictures", this);
    layout->addWidget(m_grayscale);
    layout->addStretch(1);

    if (group != nullptr) {
        char folder[kPathSize] = {};
        // If the group yields no folder, the buffer is emptied so that the field shows blank.
        if (!group->GetSaveFolder(folder, -1))
            folder[0] = '\0';
        SetEdit(m_folder, DisplayString(folder));
        m_store->button(group->storeInSaveFolder != 0 ? 1 : 0)->setChecked(true);
        m_subfolders->setChecked(group->newsgroupSubfolders != 0);
        m_deleteWith->setChecked(group->deleteFilesWithMessages != 0);
        m_subjectName->setChecked(group->subjectAsFileName != 0);
        SetEdit(m_minimum, Shown(group->minimumSize));
        SetEdit(m_maximum, Shown(group->maximumSize));
        // A stored rule other than 0, 1 or 2 has no button, so none gets checked. checkedId is
        // then -1, which UpdateControls treats like a rule that uses the list.
        if (QAbstractButton* radio = m_typeRule->button(group->fileTypeRule))
            radio->setChecked(true);
        SetEdit(m_types, DisplayString(group->extensionList));
        m_grayscale->setChecked(group->noGrayscale != 0);
    }
    // Runs without a group as well. No radio button is checked then, so the two save directory
    // options are disabled and the type list is enabled.
    UpdateControls();
    connect(m_browse, &QPushButton::clicked, this, &CIGPFiles::OnBrowse);
    // idClicked comes from the user's clicks and not from setChecked, so putting a radio button
    // back in OnStoreChoice does not call the handler again.
    connect(m_store, &QButtonGroup::idClicked, this, &CIGPFiles::OnStoreChoice);
    connect(m_typeRule, &QButtonGroup::idClicked, this, &CIGPFiles::OnTypeRule);
}

QRadioButton* CIGPFiles::StoreRadio(int direct) const { return qobject_cast<QRadioButton*>(m_store->button(direct)); }

QRadioButton* CIGPFiles::TypeRadio(int rule) const { return qobject_cast<QRadioButton*>(m_typeRule->button(rule)); }

// The sub-directory and delete options apply only when files go directly into the save directory.
// The type list is used by both rule 0 and rule 2, hence the test against 1.
void CIGPFiles::UpdateControls()
{
    const bool direct = m_store->checkedId() == 1;
    m_subfolders->setEnabled(direct);
    m_deleteWith->setEnabled(direct);
    const bool listed = m_typeRule->checkedId() != 1;
    m_types->setEnabled(listed);
    m_example->setEnabled(listed);
}

void CIGPFiles::OnBrowse() { BrowseForSaveFolder(Group(), m_folder); }

void CIGPFiles::OnStoreChoice(int direct)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    // Direct storing is refused while the group encrypts its attachments. The click has already
    // moved the radio button, but the group still holds the earlier choice, so the button is set
    // back from there.
    if (direct == 1 && group->encryptAttachments != 0) {
        ShowBox(this, "You cannot store directly into the save directory while file encryption is enabled.",
                "Property error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        m_store->button(group->storeInSaveFolder != 0 ? 1 : 0)->setChecked(true);
        UpdateControls();
        return;
    }
    group->storeInSaveFolder = direct;
    MarkChanged(group);
    // Marking the folder as modified, even if nobody typed in it, makes OnKillActive pass it to
    // PrepareSaveFolder. An empty field is still skipped there.
    if (direct == 1) {
        // Leaving the page creates the folder.
        m_folder->setModified(true);
        m_folder->setFocus();
    }
    UpdateControls();
}

void CIGPFiles::OnTypeRule(int rule)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->fileTypeRule = rule;
    MarkChanged(group);
    // Must come before setFocus, because Qt gives no focus to a disabled widget. Going from rule 1
    // to rule 0 first has to enable m_types.
    UpdateControls();
    if (rule != 1)
        m_types->setFocus();
}

// The folder is handled first because it is the only step that can refuse. When it does, none of
// the other fields has been copied to the group yet.
bool CIGPFiles::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    // The save folder, when edited and not empty: created, or the page stays.
    const std::string typed = m_folder->text().toStdString();
    if (m_folder->isModified() && !typed.empty()) {
        char folder[kPathSize];
        // On failure the field stays marked as modified, so the next attempt to leave tries the
        // folder again. On success the group and the field both take the path from the buffer, not
        // the typed text.
        if (!PrepareSaveFolder(typed, folder, sizeof folder)) {
            ShowBox(this, QStringLiteral("Unable to create directory %1").arg(m_folder->text()),
                    QStringLiteral("Invalid directory"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
            m_folder->setFocus();
            return false;
        }
        group->SetSaveFolder(folder);
        SetEdit(m_folder, DisplayString(folder));
    }
    // Also reached when the user emptied the field. In that case the group keeps the folder it
    // had.
    m_folder->setModified(false);
    group->newsgroupSubfolders = m_subfolders->isChecked() ? 1 : 0;
    group->deleteFilesWithMessages = m_deleteWith->isChecked() ? 1 : 0;
    group->subjectAsFileName = m_subjectName->isChecked() ? 1 : 0;
    // Only an edited field is parsed, so an untouched limit keeps the group's exact value.
    if (m_minimum->isModified())
        group->minimumSize = Typed(m_minimum);
    if (m_maximum->isModified())
        group->maximumSize = Typed(m_maximum);
    // Both fields are rewritten from the group, so the user sees the number that was stored, with
    // 0 turning blank, and the modified flags are cleared.
    SetEdit(m_minimum, Shown(group->minimumSize));
    SetEdit(m_maximum, Shown(group->maximumSize));
    if (m_types->isModified()) {
        char list[IgBase::kExtensionListSize];
        CleanExtensionList(m_types->text().toUtf8().constData(), list, sizeof list);
        // The "%s" format keeps a percent sign in the typed list from being read as a format, and
        // the size bounds the copy and ends it with a zero. The field then shows the cleaned list.
        std::snprintf(group->extensionList, sizeof group->extensionList, "%s", list);
        SetEdit(m_types, DisplayString(list));
    }
    group->noGrayscale = m_grayscale->isChecked() ? 1 : 0;
    MarkChanged(group);
    return true;
}
