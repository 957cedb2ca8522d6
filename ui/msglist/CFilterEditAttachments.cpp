/*
 * Edits the filter's attachment conditions, file types and subject clean-up options. OnSetActive
 * copies the filter into the controls, and Store copies them all back when the page is left. Two
 * click handlers also write to the filter at once: choosing Yes for the file name stores the whole
 * page, and choosing a file type mode stores that mode. UpdateTypeControls keeps the type controls
 * usable only where the present choices give them a meaning.
 */
#include "ui/msglist/CFilterEditAttachments.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <string>

#include "core/TextConvert.h"

namespace {

// Three buttons yes, no, either with their ids; ids of the group are the values.
QButtonGroup* TriState(QWidget* page, QVBoxLayout* layout, const char* title, const char* yes, const char* no,
                       const char* either)
{
    // The box frames the buttons on screen, while the button group makes them exclusive and maps
    // them to filter values. The object names come from the caller because they differ for each
    // condition.
    auto* box = new QGroupBox(QString::fromUtf8(title), page);
    auto* row = new QHBoxLayout(box);
    auto* group = new QButtonGroup(page);
    const char* texts[3] = {"Yes", "No", "Either"};
    const char* ids[3] = {yes, no, either};
    const int values[3] = {kFilterYes, kFilterNo, kFilterEither};
    for (int k = 0; k < 3; ++k) {
        auto* button = new QRadioButton(QString::fromUtf8(texts[k]), box);
        button->setObjectName(QString::fromLatin1(ids[k]));
        group->addButton(button, values[k]);
        row->addWidget(button);
    }
    row->addStretch();
    layout->addWidget(box);
    return group;
}

// A value other than yes or no selects Either, so an unexpected number such as 7 still finds a
// button and the lookup does not return null.
void Check(QButtonGroup* group, int32_t value)
{
    group->button(value == kFilterYes || value == kFilterNo ? value : kFilterEither)->setChecked(true);
}

// The reverse of Check. With nothing checked the group reports -1, which becomes Either.
int32_t Value(const QButtonGroup* group)
{
    const int id = group->checkedId();
    return id == kFilterYes || id == kFilterNo ? id : kFilterEither;
}

}  // namespace

CFilterEditAttachments::CFilterEditAttachments(DisplayFilter& filter, QWidget* parent) : CFilterEditPage(filter, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_fileName =
        TriState(this, layout, "There is a file name in the subject (i.e., it appears to have a file attachment)",
                 "1651", "1652", "1653");
    auto* typesRow = new QHBoxLayout;
    m_allTypes = new QRadioButton(QStringLiteral("Select all file types"), this);
    m_allTypes->setObjectName(QStringLiteral("1649"));
    m_theseTypes = new QRadioButton(QStringLiteral("Select these types"), this);
    m_theseTypes->setObjectName(QStringLiteral("1650"));
    m_excludeTypes = new QRadioButton(QStringLiteral("Exclude these types"), this);
    m_excludeTypes->setObjectName(QStringLiteral("1654"));
    // This group's ids are the file type modes themselves, so checkedId can go straight into the
    // filter.
    m_modes = new QButtonGroup(this);
    m_modes->addButton(m_allTypes, kFileTypesAll);
    m_modes->addButton(m_theseTypes, kFileTypesOnly);
    m_modes->addButton(m_excludeTypes, kFileTypesExcept);
    typesRow->addWidget(m_allTypes);
    typesRow->addWidget(m_theseTypes);
    typesRow->addWidget(m_excludeTypes);
    layout->addLayout(typesRow);
    m_types = new QLineEdit(this);
    m_types->setObjectName(QStringLiteral("1655"));
    m_example = new QLabel(QStringLiteral("Example: JPG GIF MPG"), this);
    layout->addWidget(m_types);
    layout->addWidget(m_example);
    m_allParts =
        TriState(this, layout, "All of the parts of a multi-part message must be available", "1660", "1661", "1662");
    m_decoded = TriState(this, layout, "The message has a decoded file attachment that is ready to play (or display)",
                         "1657", "1658", "1659");
    auto* cleanup = new QGroupBox(QStringLiteral("Subject line cleanup"), this);
    auto* cleanupLayout = new QVBoxLayout(cleanup);
    m_noise = new QCheckBox(QStringLiteral("Remove noise words such as Re: and REPOST"), cleanup);
    m_noise->setObjectName(QStringLiteral("1707"));
    m_underscores = new QCheckBox(QStringLiteral("Convert underscore characters to spaces"), cleanup);
    m_underscores->setObjectName(QStringLiteral("1708"));
    cleanupLayout->addWidget(m_noise);
    cleanupLayout->addWidget(m_underscores);
    layout->addWidget(cleanup);
    layout->addStretch();

    // idClicked reports user clicks but not setChecked calls, so filling the page in OnSetActive
    // does not trigger the handlers and write back half-filled controls.
    connect(m_fileName, &QButtonGroup::idClicked, this, &CFilterEditAttachments::OnFileNameChosen);
    connect(m_modes, &QButtonGroup::idClicked, this, &CFilterEditAttachments::OnModeChosen);
}

// UpdateTypeControls comes last because it reads the checked buttons set here.
void CFilterEditAttachments::OnSetActive()
{
    Check(m_fileName, m_filter.fileNameInSubject);
    Check(m_allParts, m_filter.allPartsAvailable);
    Check(m_decoded, m_filter.decodedFile);
    // A stored mode that has no button gives null, and All types is checked instead.
    QAbstractButton* mode = m_modes->button(m_filter.fileTypeMode);
    (mode != nullptr ? mode : m_allTypes)->setChecked(true);
    m_types->setText(QString::fromStdString(m_filter.fileTypes));
    m_noise->setChecked(m_filter.removeNoiseWords != 0);
    m_underscores->setChecked(m_filter.underscoresToBlanks != 0);
    UpdateTypeControls();
}

// The mode buttons need a Yes for the file name, and the type list also needs a mode other than
// All. With Yes and Exclude everything is enabled; with No all of it is grey, but the typed text
// stays and is still stored.
void CFilterEditAttachments::UpdateTypeControls()
{
    const bool named = m_fileName->checkedId() == kFilterYes;
    for (QWidget* w : std::initializer_list<QWidget*>{m_allTypes, m_theseTypes, m_excludeTypes})
        w->setEnabled(named);
    const bool listed = named && !m_allTypes->isChecked();
    m_types->setEnabled(listed);
    m_example->setEnabled(listed);
}

// Choosing Yes writes every control on the page at once, not just this condition. No and Either
// reach the filter when Store next runs.
void CFilterEditAttachments::OnFileNameChosen(int id)
{
    if (id == kFilterYes)
        Store();
    UpdateTypeControls();
}

// The mode is written at once, ahead of Store. The controls must be updated before setFocus,
// because a disabled type box could not take the focus.
void CFilterEditAttachments::OnModeChosen(int mode)
{
    m_filter.fileTypeMode = mode;
    UpdateTypeControls();
    if (mode != kFileTypesAll)
        m_types->setFocus();
}

// Reads the controls whether they are enabled or not, so greyed-out settings are kept in the
// filter too.
void CFilterEditAttachments::Store()
{
    m_filter.fileNameInSubject = Value(m_fileName);
    m_filter.allPartsAvailable = Value(m_allParts);
    m_filter.decodedFile = Value(m_decoded);
    // The group reports -1 when no button is checked, and that is stored as All types.
    const int mode = m_modes->checkedId();
    m_filter.fileTypeMode = mode >= 0 ? mode : kFileTypesAll;
    std::string types = m_types->text().toStdString();
    // SqueezeBlanks gets only the raw buffer and cannot change the string's own length. The resize
    // then cuts the string at its first terminator; text that shrank from 12 to 9 characters would
    // otherwise keep a size of 12 with leftover characters at the end.
    SqueezeBlanks(types.data());
    types.resize(std::char_traits<char>::length(types.c_str()));
    m_filter.fileTypes = types;
    m_filter.removeNoiseWords = m_noise->isChecked() ? 1 : 0;
    m_filter.underscoresToBlanks = m_underscores->isChecked() ? 1 : 0;
}

// Nothing on this page is validated, so it never holds the sheet back.
bool CFilterEditAttachments::OnKillActive()
{
    Store();
    return true;
}
