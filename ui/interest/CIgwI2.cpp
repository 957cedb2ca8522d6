#include "ui/interest/CIgwI2.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <initializer_list>
#include <tuple>

#include "core/TextUtil.h"
#include "msglist/DisplayFilter.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/WizardText.h"

namespace {

constexpr int kWithFiles = 2;
constexpr int kAllTypes = 1;

// The display filter follows the attachment choice: a group of messages that
// name a file in their subject shows "Messages that may have files", any
// other "All messages". Only tags 45 and 46 change; the group is written
// when it is made.
void FollowAttachmentChoice(igclass* group)
{
    const int type = group->attachmentChoice == kWithFiles && group->fileNameRequired != 0 ? kFilterMayHaveFiles
                                                                                           : kFilterAllMessages;
    const DisplayFilterPtr filter = FindDisplayFilterByType(type);
    group->displayFilterType = filter->type;
    CopyString(group->displayFilterName, filter->name, sizeof group->displayFilterName);
}

QButtonGroup* MakeRadios(QWidget* box, QVBoxLayout* layout,
                         std::initializer_list<std::tuple<int, int, const char*>> radios)
{
    auto* group = new QButtonGroup(box);
    for (const auto& [id, value, text] : radios) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), box);
        radio->setObjectName(QString::number(id));
        group->addButton(radio, value);
        layout->addWidget(radio);
    }
    return group;
}

}  // namespace

CIgwI2::CIgwI2(QWidget* parent) : GroupSheetPage(QStringLiteral("Interest Group Creation Tutorial - Files"), 47, parent)
{
    auto* attachBox = new QGroupBox(this);
    auto* attachLayout = new QVBoxLayout(attachBox);
    m_attachments = MakeRadios(attachBox, attachLayout,
                               {{1118, 3, "Messages that do or do not have attached files"},
                                {2204, 1, "Only messages that do not have file attachments"},
                                {1117, 2, "Only messages that have attached files"}});
    m_fileName = new QCheckBox(QStringLiteral("Only scan message if a file name is in the subject"), attachBox);
    m_fileName->setObjectName(QStringLiteral("1087"));
    attachLayout->addWidget(m_fileName);
    connect(m_attachments, &QButtonGroup::idClicked, this, &CIgwI2::OnAttachmentClicked);
    connect(m_fileName, &QCheckBox::clicked, this, &CIgwI2::OnFileNameClicked);

    auto* typeBox = new QGroupBox(this);
    auto* typeLayout = new QVBoxLayout(typeBox);
    m_typeRule = MakeRadios(
        typeBox, typeLayout,
        {{1614, 1, "Select all file types"}, {1615, 0, "Select these types"}, {1619, 2, "Exclude these types"}});
    m_types = new QLineEdit(typeBox);
    m_types->setObjectName(QStringLiteral("1616"));
    m_example = new QLabel(QStringLiteral("(For example: JPG GIF MP3 MPG AVI ZIP WAV EXE MOV)"), typeBox);
    m_example->setObjectName(QStringLiteral("1617"));
    typeLayout->addWidget(m_types);
    typeLayout->addWidget(m_example);
    connect(m_typeRule, &QButtonGroup::idClicked, this, &CIgwI2::OnTypeClicked);

    m_grayscale = new QCheckBox(QStringLiteral("Exclude black-and-white (grayscale) JPG pictures"), this);
    m_grayscale->setObjectName(QStringLiteral("2142"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Interest Group Creation Tutorial - Files"), this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Many messages carry attached files: pictures, music, programs, archives. Choose whether the "
                       "group keeps such messages, only those, or only messages without them. Posters of files "
                       "usually name the file in the subject, which lets Vantle pass over other messages quickly."),
        this));
    layout->addWidget(attachBox);
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("You can also limit the group to some kinds of files, by their extensions, or keep all but "
                       "those."),
        this));
    layout->addWidget(typeBox);
    layout->addWidget(m_grayscale);
    layout->addStretch(1);

    if (igclass* group = Group())
        FollowAttachmentChoice(group);
}

QRadioButton* CIgwI2::AttachmentRadio(int choice) const
{
    return qobject_cast<QRadioButton*>(m_attachments->button(choice));
}

QRadioButton* CIgwI2::TypeRadio(int rule) const { return qobject_cast<QRadioButton*>(m_typeRule->button(rule)); }

void CIgwI2::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    if (QAbstractButton* radio = m_attachments->button(group->attachmentChoice))
        radio->setChecked(true);
    m_fileName->setChecked(group->fileNameRequired != 0);
    if (QAbstractButton* radio = m_typeRule->button(group->fileTypeRule))
        radio->setChecked(true);
    m_types->setText(DisplayString(group->extensionList));
    m_grayscale->setChecked(group->noGrayscale != 0);
    UpdateEnabling();
}

void CIgwI2::UpdateEnabling()
{
    m_fileName->setEnabled(m_attachments->checkedId() == kWithFiles);
    const bool list = m_typeRule->checkedId() != kAllTypes;
    m_types->setEnabled(list);
    m_example->setEnabled(list);
}

void CIgwI2::OnAttachmentClicked(int choice)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->attachmentChoice = choice;
    FollowAttachmentChoice(group);
    MarkChanged(group);
    UpdateEnabling();
}

void CIgwI2::OnFileNameClicked(bool checked)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    // The display filter stays: only a click on the attachment choice moves it.
    group->fileNameRequired = checked ? 1 : 0;
    MarkChanged(group);
}

void CIgwI2::OnTypeClicked(int rule)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->fileTypeRule = rule;
    MarkChanged(group);
    if (rule == kAllTypes)
        m_types->clear();
    UpdateEnabling();
    if (rule != kAllTypes)
        m_types->setFocus();
}

bool CIgwI2::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    CleanExtensionList(m_types->text().toUtf8().constData(), group->extensionList, sizeof group->extensionList);
    group->noGrayscale = m_grayscale->isChecked() ? 1 : 0;
    MarkChanged(group);
    return true;
}
