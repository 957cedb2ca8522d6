/*
 * Offers interest groups for selection and merges the newsgroups of the selected ones into a set
 * owned by the caller. The constructor fills m_list and m_groups in step, and Store uses a row
 * number to find the group in m_groups. The Select button and a double click both end in accept,
 * which runs Store before it closes the dialog.
 */
#include "ui/interest/CIgMhDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "core/Protection.h"
#include "core/cfgclass.h"
#include "newsgroups/NgTable.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"

namespace {

constexpr const char* kCaption = "Select newsgroups that are associated with interest groups";

}  // namespace

CIgMhDlg::CIgMhDlg(Bitvec* newsgroups, int serverId, QWidget* parent)
    : QDialog(parent), m_newsgroups(newsgroups), m_serverId(serverId)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1211"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Interest Groups")});
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Protected groups are listed only in privileged mode or while protection is off.
    const bool showProtected = IsPrivilegedMode() || !IsProtectionOn();
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind != kIgInterest || (group->IsProtected() && !showProtected))
            continue;
        auto* item = new QTreeWidgetItem(m_list);
        // A name is data, never markup.
        item->setText(0, DisplayString(group->GetDisplayName(true)));
        // One entry goes in for each row, after the filter above. Sorting the list, or adding a
        // row without an entry, would make Store take the wrong group.
        m_groups.push_back(IgRef::Hold(group));
    }

    auto* buttons = new QDialogButtonBox(this);
    m_select = buttons->addButton(QStringLiteral("Select"), QDialogButtonBox::AcceptRole);
    m_select->setObjectName(QStringLiteral("1"));
    m_select->setDefault(true);
    m_select->setEnabled(false);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("2"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CIgMhDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CIgMhDlg::reject);
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { m_select->setEnabled(true); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
}

// Merges once per dialog: m_stored makes a later call return 0 with no second warning.
int CIgMhDlg::Store()
{
    if (m_stored)
        return 0;
    m_stored = true;
    int added = 0;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        if (!m_list->topLevelItem(row)->isSelected())
            continue;
        igclass* group = m_groups[static_cast<size_t>(row)].get();
        Bitvec carried = group->CopyNewsgroupSet();
        // The set is narrowed to the posting server first, so newsgroups it lacks are neither
        // counted nor merged.
        NgKeepSubscribed(carried, m_serverId);
        // Counted per group: two groups with 3 carried newsgroups each, one of them in common,
        // give 6. The warning below depends only on the sum being 0, which is also the case when
        // no row is selected.
        added += carried.CountSet(0, -1);
        if (m_newsgroups != nullptr)
            m_newsgroups->Or(carried);
    }
    if (added == 0) {
        const sib* server = FindSib(m_serverId);
        char text[600];
        std::snprintf(text, sizeof text,
                      "Warning: The interest group(s) you added do not contain any newsgroups that are available on "
                      "the news server you selected for posting (%s).",
                      server != nullptr ? SibDisplayName(server) : "");
        ShowBox(this, text, kCaption, MessageBoxIcon::Warning, MessageBoxButtons::Ok);
    }
    return added;
}

void CIgMhDlg::accept()
{
    Store();
    QDialog::accept();
}
