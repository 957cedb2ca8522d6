/*
 * Edits the general settings of the group that Group() returns. Fill copies the group into the
 * controls once, at the end of construction, and OnSetActive leaves their contents alone. Values
 * go back by two routes: the attachment radios, the file name box, the crosspost box and the
 * identity list write to the group as soon as they are used, while the rest waits for
 * OnKillActive. There the modified flags of the name, crosspost limit, home folder and minutes
 * edits decide which of them are stored.
 */
#include "ui/interest/CIGPGenrl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "compose/Identity.h"
#include "core/Paths.h"
#include "interest/IgPropRules.h"
#include "msglist/DisplayFilter.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CIdProp.h"
#include "ui/interest/IdentityChoice.h"
#include "ui/interest/NewGroupName.h"
#include "ui/interest/ProtectionBoxes.h"

namespace {

// One number serves two places: the edit accepts no more characters than this, and OnKillActive
// passes the same limit to LimitedUtf8. A larger value must still fit group->name, or snprintf
// cuts the name there.
constexpr int kNameLength = 219;

// Zero is shown as an empty edit, so 0 gives a blank and 15 gives "15".
QString Shown(int64_t value) { return value != 0 ? QString::number(value) : QString(); }

// Loads an edit without making it look typed in. OnKillActive skips unmodified edits, so a flag
// left set here would write a loaded value back as if the user had entered it.
void SetEdit(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setModified(false);
}

int32_t Typed(const QLineEdit* edit) { return ParseTypedNumber(edit->text().toUtf8().constData()); }

// Builds one exclusive set of radios from {id, value, text}. The id becomes the object name, while
// the value becomes the button's id in the group, so that button(value), checkedId() and idClicked
// all speak in the numbers stored in the group. The box is the parent of the radios, and the owner
// that of the QButtonGroup.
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

}  // namespace

void SetGroupFilterType(igclass* group, int type)
{
    if (group == nullptr)
        return;
    // Type and name are both taken from the filter that was found, so they stay a pair; a failed
    // lookup returns before either is touched.
    DisplayFilterPtr filter = FindDisplayFilterByType(type);
    if (!filter)
        return;
    group->displayFilterType = filter->type;
    std::snprintf(group->displayFilterName, sizeof group->displayFilterName, "%s", filter->name);
    group->changed.store(true);
}

CIGPGenrl::CIGPGenrl(QWidget* parent) : GroupSheetPage(QStringLiteral("General options"), 47, parent)
{
    igclass* group = Group();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeHeading("Properties for %1", group != nullptr ? group->name : "", this));

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1000"));
    m_name->setMaxLength(kNameLength);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(new QLabel(QStringLiteral("Name of Interest Group:"), this));
    nameRow->addWidget(m_name, 1);
    layout->addLayout(nameRow);

    m_enable = new QCheckBox(QStringLiteral("Enable this interest group"), this);
    m_enable->setObjectName(QStringLiteral("1090"));
    layout->addWidget(m_enable);

    auto* bodiesBox = new QGroupBox(this);
    auto* bodiesLayout = new QVBoxLayout(bodiesBox);
    m_headers = MakeRadios(
        {{2128, 0, "Download message bodies and file attachments"}, {1978, 1, "Download only message headers"}},
        bodiesBox, bodiesLayout, this);

    auto* attachBox = new QGroupBox(this);
    auto* attachLayout = new QVBoxLayout(attachBox);
    m_attachments = MakeRadios({{1051, 3, "Messages that do or do not have attached files"},
                                {2203, 1, "Only messages without file attachments"},
                                {1049, 2, "Only messages that have attached files"}},
                               attachBox, attachLayout, this);
    m_fileName = new QCheckBox(QStringLiteral("Only scan message if a file name is in the subject"), attachBox);
    m_fileName->setObjectName(QStringLiteral("1288"));
    attachLayout->addWidget(m_fileName);
    auto* choices = new QHBoxLayout();
    choices->addWidget(bodiesBox, 1);
    choices->addWidget(attachBox, 1);
    layout->addLayout(choices);

    m_crosspost = new QCheckBox(QStringLiteral("Exclude messages based on newsgroup count"), this);
    m_crosspost->setObjectName(QStringLiteral("1087"));
    m_crosspostLimit = new QLineEdit(this);
    m_crosspostLimit->setObjectName(QStringLiteral("1024"));
    m_crosspostLimit->setMaximumWidth(70);
    m_crosspostLabels[0] = new QLabel(QStringLiteral("Exclude if message is posted to"), this);
    m_crosspostLabels[0]->setObjectName(QStringLiteral("1248"));
    m_crosspostLabels[1] = new QLabel(QStringLiteral("more than this many newsgroups:"), this);
    m_crosspostLabels[1]->setObjectName(QStringLiteral("1249"));
    auto* crosspostRow = new QHBoxLayout();
    crosspostRow->addWidget(m_crosspost);
    crosspostRow->addSpacing(12);
    crosspostRow->addWidget(m_crosspostLabels[0]);
    crosspostRow->addWidget(m_crosspostLabels[1]);
    crosspostRow->addWidget(m_crosspostLimit);
    crosspostRow->addStretch(1);
    layout->addLayout(crosspostRow);

    auto* homeBox = new QGroupBox(QStringLiteral("Home directory for group"), this);
    auto* homeLayout = new QHBoxLayout(homeBox);
    m_home = new QLineEdit(homeBox);
    m_home->setObjectName(QStringLiteral("1017"));
    homeLayout->addWidget(m_home);
    layout->addWidget(homeBox);

    m_priority = new QLineEdit(this);
    m_priority->setObjectName(QStringLiteral("1030"));
    m_priority->setMaximumWidth(50);
    m_prioritySpin = new QScrollBar(Qt::Vertical, this);
    m_prioritySpin->setObjectName(QStringLiteral("1293"));
    m_prioritySpin->setRange(0, 99);
    // Inverted appearance puts the maximum at the top of the vertical bar, and inverted controls
    // turn the wheel and keys to match, so up means a higher priority.
    m_prioritySpin->setInvertedControls(true);
    m_prioritySpin->setInvertedAppearance(true);
    m_prioritySpin->setFixedHeight(m_priority->sizeHint().height());
    // actionTriggered comes after the slider position has moved but before value() follows, so
    // sliderPosition() is the one that holds the new number. setValue() does not send this signal,
    // so loading the page never runs the handler.
    connect(m_prioritySpin, &QScrollBar::actionTriggered, this, [this] {
        // The arrows step the typed number, as an up-down control does.
        m_priority->setText(QString::number(m_prioritySpin->sliderPosition()));
        m_priority->setModified(true);
    });
    m_minutes = new QLineEdit(this);
    m_minutes->setObjectName(QStringLiteral("1035"));
    m_minutes->setMaximumWidth(70);
    auto* numbers = new QGridLayout();
    numbers->addWidget(new QLabel(QStringLiteral("Scan priority:"), this), 0, 0);
    auto* priorityRow = new QHBoxLayout();
    priorityRow->setSpacing(0);
    priorityRow->addWidget(m_priority);
    priorityRow->addWidget(m_prioritySpin);
    numbers->addLayout(priorityRow, 0, 1);
    numbers->addWidget(new QLabel(QStringLiteral("1 to 99  (1=Low, 99=High):"), this), 0, 2);
    numbers->addWidget(new QLabel(QStringLiteral("Maximum minutes to scan each newsgroup:"), this), 1, 0);
    numbers->addWidget(m_minutes, 1, 1);
    numbers->setColumnStretch(3, 1);
    layout->addLayout(numbers);

    m_password = new QCheckBox(QStringLiteral("Password protected"), this);
    m_password->setObjectName(QStringLiteral("1716"));
    m_encrypt = new QCheckBox(QStringLiteral("Encrypt attachments"), this);
    m_encrypt->setObjectName(QStringLiteral("1730"));
    // Takes both boxes, so they must exist by now. The callback looks at the group each time it is
    // called, not once at construction, because the save folder setting can change on another page
    // while this one is alive.
    m_protection = new ProtectionBoxes(
        m_password, m_encrypt, [this] { return RefuseEncrypt(); }, this);
    auto* protection = new QHBoxLayout();
    protection->addWidget(m_password);
    protection->addWidget(m_encrypt);
    protection->addStretch(1);
    layout->addLayout(protection);

    auto* identityBox = new QGroupBox(QStringLiteral("Identity to use when posting messages to this group"), this);
    auto* identityLayout = new QHBoxLayout(identityBox);
    m_identity = new QComboBox(identityBox);
    m_identity->setObjectName(QStringLiteral("2202"));
    m_identity->setMinimumContentsLength(24);
    m_identity->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_identities = new QPushButton(QStringLiteral("Identities"), identityBox);
    m_identities->setObjectName(QStringLiteral("1969"));
    identityLayout->addWidget(m_identity, 1);
    identityLayout->addWidget(m_identities);
    layout->addWidget(identityBox);
    layout->addStretch(1);

    // idClicked, clicked and activated report only what the user does. Fill can therefore check
    // buttons with these connections in place and not write anything back to the group.
    connect(m_attachments, &QButtonGroup::idClicked, this, &CIGPGenrl::OnAttachmentChoice);
    connect(m_fileName, &QCheckBox::clicked, this, &CIGPGenrl::OnFileNameClicked);
    connect(m_crosspost, &QCheckBox::clicked, this, &CIGPGenrl::OnCrosspostClicked);
    connect(m_identity, &QComboBox::activated, this, &CIGPGenrl::OnIdentityChosen);
    connect(m_identities, &QPushButton::clicked, this, [this] {
        // The choice is filled again once Open returns, so that it reflects the identities as they
        // are then.
        CIdProp::Open(this, QStringLiteral("Identities"));
        FillIdentities(Group());
    });
    Fill();
}

QRadioButton* CIGPGenrl::HeadersRadio(int headersOnly) const
{
    return qobject_cast<QRadioButton*>(m_headers->button(headersOnly));
}

QRadioButton* CIGPGenrl::AttachmentRadio(int choice) const
{
    return qobject_cast<QRadioButton*>(m_attachments->button(choice));
}

void CIGPGenrl::Fill()
{
    const igclass* group = Group();
    // Runs ahead of the null test, so the protection boxes are filled even without a group; the
    // other controls then keep the state they were built with.
    m_protection->Fill(group);
    if (group == nullptr)
        return;
    SetEdit(m_name, DisplayString(group->name));
    m_enable->setChecked(group->enabled != 0);
    // Any non-zero flag is folded to 1 because the group has buttons only for 0 and 1; button(2)
    // would return null and be dereferenced.
    m_headers->button(group->headersOnly != 0 ? 1 : 0)->setChecked(true);
    // A stored choice outside 1 to 3 has no button, and then no radio is checked.
    if (QAbstractButton* radio = m_attachments->button(group->attachmentChoice))
        radio->setChecked(true);
    m_fileName->setEnabled(group->attachmentChoice == 2);
    // The box shows the stored flag only while choice 2 is active, the one choice for which it can
    // be clicked. With another choice it is clear even if the group still has fileNameRequired
    // set.
    m_fileName->setChecked(group->fileNameRequired != 0 && group->attachmentChoice == 2);
    m_crosspost->setChecked(group->crosspostLimitOn != 0);
    SetEdit(m_crosspostLimit, Shown(group->crosspostLimit));
    // Needs the crosspost box already set, since it reads the box and not the group.
    UpdateCrosspost();
    char folder[kPathSize] = {};
    group->GetFolder(folder, sizeof folder);
    SetEdit(m_home, DisplayString(folder));
    SetEdit(m_priority, QString::number(group->priority));
    m_prioritySpin->setValue(ClampPriority(group->priority));
    SetEdit(m_minutes, Shown(group->headerLimit));
    FillIdentities(group);
    m_filled = true;
}

void CIGPGenrl::OnSetActive()
{
    // The controls keep what was typed while other pages were shown; only the
    // wizard's editable home folder follows the flag of the moment.
    m_home->setReadOnly(!IsCreatingGroup());
}

void CIGPGenrl::FillIdentities(const igclass* group) { FillIdentityChoice(m_identity, group); }

void CIGPGenrl::OnIdentityChosen(int index)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    StoreIdentityChoice(m_identity, index, group);
    MarkChanged(group);
}

// Stores the choice at once and then brings the file name box and the display filter into line.
// fileNameRequired itself is not cleared: with the flag at 1, going from choice 2 to 3 clears and
// disables the box, and going back to 2 checks it again.
void CIGPGenrl::OnAttachmentChoice(int choice)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->attachmentChoice = choice;
    MarkChanged(group);
    m_fileName->setEnabled(choice == 2);
    m_fileName->setChecked(choice == 2 && group->fileNameRequired != 0);
    // The filter type depends on the choice, the file name flag, whether a group is being created
    // and the filter now in use. A result of 0 means the present filter stays.
    const int type =
        DisplayFilterTypeForChoice(choice, group->fileNameRequired != 0, IsCreatingGroup(), group->displayFilterType);
    if (type != 0)
        SetGroupFilterType(group, type);
}

// Sets the filter type directly, 5 when on and 1 when off, without asking
// DisplayFilterTypeForChoice. The box is enabled only under attachment choice 2, so this runs only
// for that choice.
void CIGPGenrl::OnFileNameClicked(bool on)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->fileNameRequired = on ? 1 : 0;
    MarkChanged(group);
    SetGroupFilterType(group, on ? 5 : 1);
}

void CIGPGenrl::OnCrosspostClicked(bool on)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->crosspostLimitOn = on ? 1 : 0;
    MarkChanged(group);
    UpdateCrosspost();
    if (on)
        m_crosspostLimit->setFocus();
}

void CIGPGenrl::UpdateCrosspost()
{
    const bool on = m_crosspost->isChecked();
    m_crosspostLimit->setEnabled(on);
    m_crosspostLabels[0]->setEnabled(on);
    m_crosspostLabels[1]->setEnabled(on);
}

// The callback for ProtectionBoxes: true means encryption is refused, after the user has been told
// why. It is refused while storeInSaveFolder is non-zero; without a group there is nothing to
// conflict with and it returns false.
bool CIGPGenrl::RefuseEncrypt()
{
    const igclass* group = Group();
    if (group == nullptr || group->storeInSaveFolder == 0)
        return false;
    ShowBox(this,
            "You may not enable encrypted mode while you have this group set to store incoming files directly into "
            "your permanent save directory (see the \"Attached Files\" property page).",
            "Property error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return true;
}

int CIGPGenrl::OnWizardNext()
{
    igclass* group = Group();
    if (group == nullptr)
        return kWizardGoOn;
    // The name as stored: trailing blanks cut, never a character split.
    const bool accepted = CheckNewGroupName(this, group, m_name->text());
    // Reloaded whether or not the name was accepted, so the edit shows what the group really
    // holds. This also clears the modified flag, which keeps OnKillActive from storing the same
    // name a second time.
    SetEdit(m_name, DisplayString(group->name));
    if (!accepted) {
        m_name->setFocus();
        return kWizardStay;
    }
    return kWizardGoOn;
}

// Writes the page to the group in a fixed order and returns false only when the protection step
// refuses. The steps before it are not undone then, so the group already holds their new values.
bool CIGPGenrl::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    // 1. The name, when it was edited: taken as typed.
    if (m_name->isModified()) {
        const QByteArray name = LimitedUtf8(m_name->text(), kNameLength);
        std::snprintf(group->name, sizeof group->name, "%s", name.constData());
        // A new name has its own flag beside the general changed mark.
        group->nameChanged.store(true);
        MarkChanged(group);
        m_name->setModified(false);
    }
    // 2. The crosspost limit, when edited.
    if (m_crosspostLimit->isModified()) {
        group->crosspostLimit = Typed(m_crosspostLimit);
        m_crosspostLimit->setModified(false);
    }
    // 3. The home folder, when edited (only a wizard lets it be typed).
    if (m_home->isModified()) {
        group->SetHomeFolder(CleanHomeFolder(m_home->text().toStdString()).c_str());
        m_home->setModified(false);
    }
    // 4. Enabled: a change rebuilds the scanned newsgroups at once.
    const int enabled = m_enable->isChecked() ? 1 : 0;
    // Compared first, so the newsgroup set is rebuilt only for a real change and not each time the
    // page is left.
    if (enabled != group->enabled) {
        group->enabled = enabled;
        MarkChanged(group);
        BuildScannedNewsgroupSet();
    }
    // 5. Headers only.
    const int headersOnly = m_headers->checkedId() == 1 ? 1 : 0;
    // checkedId() is -1 when no radio is checked, which counts as 0 here, so bodies are
    // downloaded. CIGPSel::OnSetActive reads this field to decide whether body search is offered.
    if (headersOnly != group->headersOnly)
        group->headersOnly = headersOnly;
    // 6. The priority, which decides the enabled flag when it changed.
    if (StoreTypedPriority(group, Typed(m_priority))) {
        // The priority comes after the enable box, so it has the last word: a flag just stored
        // from the box may be replaced here. The box is set again to show the result, and the
        // newsgroup set is rebuilt for the new priority.
        m_enable->setChecked(group->enabled != 0);
        BuildScannedNewsgroupSet();
    }
    // Shows the stored priority, which need not be the number that was typed, and moves the arrows
    // to it so the next step starts from there.
    SetEdit(m_priority, QString::number(group->priority));
    m_prioritySpin->setValue(group->priority);
    // 7. Minutes a newsgroup may be scanned.
    if (m_minutes->isModified()) {
        const int32_t minutes = Typed(m_minutes);
        // A negative number is stored as 0, which Shown turns into a blank: -5 leaves an empty
        // edit.
        group->headerLimit = minutes < 0 ? 0 : minutes;
        SetEdit(m_minutes, Shown(group->headerLimit));
    }
    // 8 and 9. Protection and the encryption of stored files.
    if (!m_protection->Store(group, this))
        return false;
    // Covers the crosspost limit, the headers choice and the minutes, which set no mark of their
    // own above.
    MarkChanged(group);
    return true;
}
