/*
 * Lets the user pick the display filter that a batch of groups starts with, and whether to be
 * asked again. SetGroups fills the group list and the filter box, then ShowFilterSettings copies
 * the selected filter into the controls, where it can be edited. OnUse writes the edited settings
 * into the groups held in m_handled and commits them, while OnUseAll stores the prompting choice
 * alone. Rows of the filter box and entries of m_items share one index, so the two must be filled
 * together.
 */
#include "ui/msglist/CDefFiltr.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"

namespace {

// Group tag 16: which messages a group stores.
constexpr int kStoreWithAttachments = 2;
constexpr int kStoreAll = 3;

// The display name up to its first "(", trailing blanks removed.
QString ShortName(const igclass& group)
{
    // "Pictures (daily)" becomes "Pictures"; a name that begins with a bracket becomes empty.
    QString name = DisplayString(group.displayName[0] != '\0' ? group.displayName : group.name);
    const int bracket = name.indexOf(QLatin1Char('('));
    if (bracket >= 0)
        name.truncate(bracket);
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name;
}

}  // namespace

CDefFiltr::CDefFiltr(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Initial display filter"));
    m_groups = new QTreeWidget(this);
    m_groups->setObjectName(QStringLiteral("1674"));
    m_groups->setColumnCount(1);
    m_groups->setHeaderLabels({QStringLiteral("Newsgroup")});
    m_groups->setRootIsDecorated(false);
    m_filters = new QComboBox(this);
    m_filters->setObjectName(QStringLiteral("1675"));
    m_fileNames = new QCheckBox(QStringLiteral("Only store messages with file names in their subjects"), this);
    m_fileNames->setObjectName(QStringLiteral("1087"));
    m_allTypes = new QRadioButton(QStringLiteral("Select all file types"), this);
    m_allTypes->setObjectName(QStringLiteral("2149"));
    m_theseTypes = new QRadioButton(QStringLiteral("Select these types"), this);
    m_theseTypes->setObjectName(QStringLiteral("2152"));
    m_excludeTypes = new QRadioButton(QStringLiteral("Exclude these types"), this);
    m_excludeTypes->setObjectName(QStringLiteral("2151"));
    // All six radio buttons have the same parent, so without separate button groups, checking a
    // prompting choice would uncheck the file type mode.
    auto* modes = new QButtonGroup(this);
    for (QRadioButton* b : {m_allTypes, m_theseTypes, m_excludeTypes})
        modes->addButton(b);
    m_types = new QLineEdit(this);
    m_types->setObjectName(QStringLiteral("2150"));
    m_example = new QLabel(QStringLiteral("Example: JPG GIF MPG"), this);
    m_prompt = new QRadioButton(QStringLiteral("Prompt me with suggested initial display filters"), this);
    m_prompt->setObjectName(QStringLiteral("1678"));
    m_suggested = new QRadioButton(QStringLiteral("Don't prompt -- Use suggested initial display filter"), this);
    m_suggested->setObjectName(QStringLiteral("1679"));
    m_allMessages =
        new QRadioButton(QStringLiteral("Don't prompt -- Use \"All messages\" initial display filter"), this);
    m_allMessages->setObjectName(QStringLiteral("1680"));
    auto* prompting = new QButtonGroup(this);
    for (QRadioButton* b : {m_prompt, m_suggested, m_allMessages})
        prompting->addButton(b);
    // Matches PromptMode's 0; the stored setting is not read here.
    m_prompt->setChecked(true);
    m_use = new QPushButton(QStringLiteral("Use this filter"), this);
    m_useAll = new QPushButton(QStringLiteral("Use \"All messages\" filter"), this);
    m_use->setDefault(true);
    // Keeps Enter on the other button even when this one's neighbours pass the focus around.
    m_useAll->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_groups);
    layout->addWidget(m_filters);
    layout->addWidget(m_fileNames);
    auto* typeRow = new QHBoxLayout;
    for (QRadioButton* b : {m_allTypes, m_theseTypes, m_excludeTypes})
        typeRow->addWidget(b);
    layout->addLayout(typeRow);
    layout->addWidget(m_types);
    layout->addWidget(m_example);
    for (QRadioButton* b : {m_prompt, m_suggested, m_allMessages})
        layout->addWidget(b);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_use);
    buttons->addWidget(m_useAll);
    layout->addLayout(buttons);

    // The activated signal comes from a user's choice and not from setCurrentIndex, which is why
    // SetGroups calls ShowFilterSettings itself.
    connect(m_filters, &QComboBox::activated, this, &CDefFiltr::ShowFilterSettings);
    connect(m_fileNames, &QCheckBox::toggled, this, &CDefFiltr::UpdateControls);
    // One change of mode fires this twice, for the button going off and the one going on; that
    // does no harm, as UpdateControls works everything out from the current state.
    connect(modes, &QButtonGroup::buttonToggled, this, &CDefFiltr::UpdateControls);
    connect(m_use, &QPushButton::clicked, this, &CDefFiltr::OnUse);
    connect(m_useAll, &QPushButton::clicked, this, &CDefFiltr::OnUseAll);
}

// The group pointers are kept, not owned, so the groups must outlive the dialog's use of them in
// OnUse.
void CDefFiltr::SetGroups(const std::vector<std::pair<igclass*, int>>& groups)
{
    m_handled.clear();
    m_groups->clear();
    const int suggested = groups.empty() ? kFilterAllMessages : groups.front().second;
    for (const auto& [group, type] : groups) {
        // Takes just the leading run with the first group's type: types 2, 2, 5, 2 give two
        // handled groups, and the last one is left out although its type matches.
        if (type != suggested)
            break;
        m_handled.push_back(group);
        m_groups->addTopLevelItem(new QTreeWidgetItem({ShortName(*group)}));
    }
    m_filters->clear();
    m_items.clear();
    int selected = -1;
    for (const DisplayFilterPtr& filter : GetDisplayFilters()) {
        // The first filter of the suggested type wins; the size before push_back is the row it is
        // about to get.
        if (selected < 0 && filter->type == suggested)
            selected = static_cast<int>(m_items.size());
        m_items.push_back(filter);
        m_filters->addItem(DisplayString(filter->name));
    }
    // With no match the first row is selected. If there are no filters at all, the index stays -1
    // and ShowFilterSettings returns early.
    m_filters->setCurrentIndex(selected < 0 ? 0 : selected);
    ShowFilterSettings();
}

void CDefFiltr::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Leaves room for a vertical scroll bar: a list 300 wide with a bar of 16 gets a column of
    // 284. Done on showing, when the layout has given the list its width.
    m_groups->setColumnWidth(0, qMax(0, m_groups->width() - scrollBar));
}

void CDefFiltr::ShowFilterSettings()
{
    const int index = m_filters->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return;
    const DisplayFilter& filter = *m_items[static_cast<size_t>(index)];
    m_fileNames->setChecked(filter.fileNameInSubject == kFilterYes);
    QRadioButton* mode = filter.fileTypeMode == kFileTypesOnly     ? m_theseTypes
                         : filter.fileTypeMode == kFileTypesExcept ? m_excludeTypes
                                                                   : m_allTypes;
    m_types->setText(QString::fromStdString(filter.fileTypes));
    // A filter without types is shown as all types, whatever mode it carries.
    if (filter.fileTypes.empty()) {
        m_types->clear();
        mode = m_allTypes;
    }
    mode->setChecked(true);
    // Needed even though the signals call it too, since they stay silent when no check mark
    // changes.
    UpdateControls();
}

void CDefFiltr::UpdateControls()
{
    const bool named = m_fileNames->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_allTypes, m_theseTypes, m_excludeTypes})
        w->setEnabled(named);
    // The type list counts when file names are required and a mode other than all types is chosen.
    // Disabling keeps the text and marks, so ticking the box again brings them back.
    const bool listed = named && !m_allTypes->isChecked();
    m_types->setEnabled(listed);
    m_example->setEnabled(listed);
}

int CDefFiltr::PromptMode() const { return m_allMessages->isChecked() ? 2 : m_suggested->isChecked() ? 1 : 0; }

void CDefFiltr::OnUse()
{
    const int mode = PromptMode();
    cfg.noInitialFilterPrompt = mode;
    cfg.MarkChanged();
    const int index = m_filters->currentIndex();
    // Mode 2 leaves the groups untouched, whichever filter is selected.
    if (mode != 2 && index >= 0 && index < static_cast<int>(m_items.size())) {
        const DisplayFilter& filter = *m_items[static_cast<size_t>(index)];
        const std::string types = m_types->text().toStdString();
        for (igclass* group : m_handled) {
            // Comes before the assignments below, so that the values edited in the dialog have the
            // last word over the filter's own.
            SetGroupDisplayFilter(group, filter);
            if (m_fileNames->isChecked()) {
                group->fileNameRequired = 1;
                group->attachmentChoice = kStoreWithAttachments;
                group->fileTypeRule = m_excludeTypes->isChecked() ? kFileTypesExcept
                                      : m_theseTypes->isChecked() ? kFileTypesOnly
                                                                  : kFileTypesAll;
                CopyString(group->extensionList, types.c_str(), sizeof group->extensionList);
            } else {
                group->fileNameRequired = 0;
                group->attachmentChoice = kStoreAll;
            }
            // Marked as changed after the last field is set and before the commit.
            group->changed.store(true);
            igCommit(group);
        }
    }
    accept();
}

void CDefFiltr::OnUseAll()
{
    // The prompting choice is kept even though the dialog ends as rejected and no group is
    // altered.
    cfg.noInitialFilterPrompt = PromptMode();
    cfg.MarkChanged();
    reject();
}
