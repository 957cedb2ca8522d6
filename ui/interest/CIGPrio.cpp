/*
 * Lists the interest groups with their priorities and lets the user change one at a time. m_order
 * holds the groups and m_list their texts, and row n of one must be entry n of the other, since a
 * selected row is turned into a group by its index. Each change is applied as it is made, so Ok
 * merely closes the dialog.
 */
#include "ui/interest/CIGPrio.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "newsgroups/NgTable.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/CIGSetPri.h"

CIGPrio::CIGPrio(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CIGPrio"));
    setWindowTitle(QStringLiteral("Gleanor Interest Group Priorities"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("1540"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setMinimumSize(320, 240);
    m_set = new QPushButton(QStringLiteral("Set priority"), this);
    m_set->setObjectName(QStringLiteral("1541"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CIGPrio::accept);
    connect(m_set, &QPushButton::clicked, this, &CIGPrio::OnSetPriority);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_set->setEnabled(!m_list->selectedItems().isEmpty()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_set, 0, Qt::AlignLeft);
    layout->addWidget(buttons);

    WaitForNewsgroupData();
    Fill();
}

QString CIGPrio::RowText(const igclass* group)
{
    // The name is filled in last, so a "%1" inside it stays as it is: priority 50 and name "a %1"
    // give "50  a %1".
    return QStringLiteral("%1  %2").arg(EffectivePriority(group)).arg(DisplayString(group->GetDisplayName(true)));
}

void CIGPrio::Fill()
{
    m_order.Collect();
    m_list->clear();
    QStringList rows;
    rows.reserve(m_order.Count());
    for (const PriorityOrder::Entry& entry : m_order.Entries())
        rows.append(RowText(entry.group.get()));
    // List items show their text as plain text: names never read as markup.
    m_list->addItems(rows);
    m_list->setCurrentRow(-1);
    m_list->clearSelection();
    // Set by hand, because itemSelectionChanged is not sent when there was no selection to clear.
    m_set->setEnabled(false);
}

void CIGPrio::OnSetPriority()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = m_list->row(selected.first());
    igclass* group = m_order.GroupAt(row);
    if (group == nullptr)
        return;
    const int before = EffectivePriority(group);
    CIGSetPri dialog(group, this);
    // A negative priority counts as no choice, the same as closing the dialog without accepting.
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted || dialog.Priority() < 0)
        return;
    if (dialog.Priority() == before)
        return;
    SetGroupPriority(group, dialog.Priority());
    // Reorder moves the entry in m_order, and the list item must follow to the same index. With
    // row 4 and a result of 1, the item is taken from 4 and put in at 1. Between the two calls the
    // item belongs to this function.
    const int now = m_order.Reorder(group);
    QListWidgetItem* item = m_list->takeItem(row);
    item->setText(RowText(group));
    m_list->insertItem(now, item);
    // Taking the item out dropped its selection; this selects it again, so the same group can be
    // changed once more.
    m_list->setCurrentRow(now);
    igCommit(group);
    BuildScannedNewsgroupSet();
}
