/*
 * Lists interest groups and file folders as targets for a partial file and preselects the one
 * remembered from an earlier choice. The constructor fills the list and m_groups in step, and
 * accept uses the selected row to find the group and store its name.
 */
#include "ui/decoding/Cfileprvw.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "core/Registry.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/DialogRows.h"

namespace {
constexpr const char* kSaveGroupValue = "MPsaveGroup";
constexpr int kGroupNameSize = 400;
}  // namespace

Cfileprvw::Cfileprvw(const char* key, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(key ? QStringLiteral("Save ") + DisplayString(key) : QStringLiteral("Save Partial Multipart File"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    layout->addWidget(m_list, 1);

    char stored[kGroupNameSize] = "";
    // A return of 0 is taken as no remembered name, and the emptied buffer then turns off the
    // comparison in the loop.
    if (GetRegString(kSaveGroupValue, stored, sizeof stored) == 0)
        stored[0] = '\0';
    for (igclass* group = igFirst(true); group; group = igNext(group)) {
        // Skipped kinds must reach neither m_groups nor the list, since accept uses a row number
        // as an index into m_groups.
        if (group->kind != kIgInterest && group->kind != kIgFileFolder)
            continue;
        const char* name = group->GetDisplayName(true);
        m_groups.push_back(group);
        m_list->addItem(DisplayString(name));
        // If several groups carry the stored name, the last one listed ends up current.
        if (stored[0] && name && std::strcmp(name, stored) == 0)
            m_list->setCurrentRow(m_list->count() - 1);
    }
    if (m_list->currentRow() >= 0)
        m_list->currentItem()->setSelected(true);
    else
        m_list->clearSelection();

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    AddButtonRow(layout, {ok, cancel}, ok);
    connect(ok, &QPushButton::clicked, this, &Cfileprvw::accept);
    connect(cancel, &QPushButton::clicked, this, [this]() { done(2); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this]() { accept(); });
    resize(360, 300);
}

void Cfileprvw::accept()
{
    // Cleared first, so OK without a selection ends with 1 and a null Group(), and the remembered
    // name stays as it was.
    m_group = nullptr;
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        const int row = m_list->row(selected.first());
        if (row >= 0 && row < static_cast<int>(m_groups.size())) {
            m_group = m_groups[static_cast<size_t>(row)];
            WriteRegString(kSaveGroupValue, m_group->GetDisplayName(true));
        }
    }
    done(1);
}
