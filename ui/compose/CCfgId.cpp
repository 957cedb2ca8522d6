/*
 * Lets the user create, remove and edit identities and pick the default one for sending. List rows
 * carry an identity's numeric id and combo box items carry its name bytes, so neither relies on
 * the displayed text to find an identity. After New, Remove or Properties both widgets are rebuilt
 * from the global identity list, so the change to that list must come first. The choices act at
 * once on the shared configuration and identities.
 */
#include "ui/compose/CCfgId.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string>

#include "compose/Identity.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CIdSheet.h"
#include "ui/compose/CNewIdentity.h"

namespace {

constexpr int kIdRole = Qt::UserRole + 1;

QPushButton* MakeButton(const char* text, const char* id, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(id));
    return button;
}

}  // namespace

CCfgId::CCfgId(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* listGroup = new QGroupBox(QStringLiteral("Currently defined identities"), this);
    auto* listLayout = new QHBoxLayout(listGroup);
    m_list = new QTreeWidget(listGroup);
    m_list->setObjectName(QStringLiteral("2226"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Identities")});
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    listLayout->addWidget(m_list, 1);
    auto* side = new QVBoxLayout;
    m_new = MakeButton("New identity", "1969", listGroup);
    m_remove = MakeButton("Remove", "2227", listGroup);
    m_properties = MakeButton("Properties", "2228", listGroup);
    side->addWidget(m_new);
    side->addWidget(m_remove);
    side->addWidget(m_properties);
    side->addStretch(1);
    listLayout->addLayout(side);
    layout->addWidget(listGroup, 1);

    auto* defaultGroup = new QGroupBox(QStringLiteral("Default identity to use for messages you send"), this);
    auto* defaultLayout = new QVBoxLayout(defaultGroup);
    m_default = new QComboBox(defaultGroup);
    m_default->setObjectName(QStringLiteral("2230"));
    defaultLayout->addWidget(m_default);
    layout->addWidget(defaultGroup);

    connect(m_new, &QPushButton::clicked, this, &CCfgId::OnNew);
    connect(m_remove, &QPushButton::clicked, this, &CCfgId::OnRemove);
    connect(m_properties, &QPushButton::clicked, this, &CCfgId::OnProperties);
    // The slot ignores the clicked item and works on the selection, which the double click has
    // already moved to that row.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &CCfgId::OnProperties);
    // activated is emitted only for a choice by the user. FillCombo() can therefore clear and
    // refill the box without changing the configured identity.
    connect(m_default, &QComboBox::activated, this, &CCfgId::OnDefaultChosen);

    FillList(GetCurrentIdentityCfg()->name);
    FillCombo();
}

void CCfgId::FillList(const char* wanted)
{
    m_list->clear();
    QTreeWidgetItem* chosen = nullptr;
    for (const auto& identity : *GetIdentities()) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, DisplayString(identity->name));
        item->setData(0, kIdRole, identity->id);
        // The first match wins, compared without regard to case. When nothing matches, or wanted
        // is null, the top row is selected instead; an empty list selects nothing.
        if (chosen == nullptr && wanted != nullptr && CompareNoCase(identity->name, wanted) == 0)
            chosen = item;
    }
    if (chosen == nullptr)
        chosen = m_list->topLevelItem(0);
    if (chosen != nullptr) {
        m_list->setCurrentItem(chosen);
        m_list->scrollToItem(chosen);
    }
}

void CCfgId::FillCombo()
{
    // Each item gets its own copy of the name bytes, which stays valid when the identity is
    // deleted. The current identity is then found by exact bytes, unlike the match in FillList().
    m_default->clear();
    // The list is sorted as the combo box sorts: by name without regard to case.
    for (const auto& identity : *GetIdentities())
        m_default->addItem(DisplayString(identity->name), QByteArray(identity->name));
    const Identity* current = GetCurrentIdentity();
    for (int i = 0; i < m_default->count(); ++i)
        if (m_default->itemData(i).toByteArray() == QByteArray(current->name))
            m_default->setCurrentIndex(i);
}

// Null when nothing is selected or the id is gone. The result points into the global identity
// list, so it must not be used after that identity is deleted.
const Identity* CCfgId::SelectedIdentity() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const uint32_t id = selected.front()->data(0, kIdRole).toUInt();
    for (const auto& identity : *GetIdentities())
        if (identity->id == id)
            return identity.get();
    return nullptr;
}

void CCfgId::OnDefaultChosen(int index)
{
    // Keeps at most kNameSize - 1 bytes, which leaves room for the terminating zero.
    const QByteArray name = m_default->itemData(index).toByteArray().left(Identity::kNameSize - 1);
    cfg.currentIdentity.Set(name.constData());
    cfg.MarkChanged();
    m_list->setFocus();
}

void CCfgId::OnNew()
{
    CNewIdentity dialog(this);
    // Accepted alone is not enough: Created() may still be null. The dialog lives to the end of
    // the method, so it can be asked again after the insertion.
    if (RunModalDialog(&dialog, QDialog::Rejected) == QDialog::Accepted && dialog.Created()) {
        dialog.Created()->Insert();
        SaveIdentities();
        FillList(dialog.Created()->name);
        FillCombo();
    }
    m_list->setFocus();
}

void CCfgId::OnRemove()
{
    const Identity* identity = SelectedIdentity();
    if (identity == nullptr)
        return;
    // Matched without regard to case, so "default" cannot be removed either.
    if (CompareNoCase(identity->name, "Default") == 0) {
        ShowBox(this, QStringLiteral("You may not remove the Default identity."),
                QStringLiteral("Error removing identity"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
    } else if (ShowBox(this, QStringLiteral("Remove the \"%1\" identity?").arg(DisplayString(identity->name)),
                       QStringLiteral("Confirm removing identity"), MessageBoxIcon::None,
                       MessageBoxButtons::OkCancel) == MessageBoxResult::Ok) {
        // The name is copied because identity points to the very object being deleted. The current
        // identity is asked for again afterwards, since the removed one may have been it.
        const std::string name = identity->name;
        DeleteIdentity(name.c_str());
        SaveIdentities();
        FillList(GetCurrentIdentityCfg()->name);
        FillCombo();
    }
    m_list->setFocus();
}

void CCfgId::OnProperties()
{
    const Identity* identity = SelectedIdentity();
    if (identity == nullptr)
        return;
    // The sheet works on this local copy through the global EditedIdentity. The pointer has to
    // stay set until the sheet is destroyed, hence the inner scope, and be cleared before the copy
    // goes away.
    Identity edited = *identity;
    EditedIdentity = &edited;
    {
        CIdSheet sheet(this);
        RunModalDialog(&sheet, QDialog::Rejected);
    }
    EditedIdentity = nullptr;
    // Uses the name from the copy, so a renamed identity is selected again under its new name if
    // the list has it.
    FillList(edited.name);
    FillCombo();
    m_list->setFocus();
}
