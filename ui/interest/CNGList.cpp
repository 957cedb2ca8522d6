#include "ui/interest/CNGList.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Bitvec.h"
#include "core/WindowServices.h"
#include "newsgroups/NgSelection.h"
#include "newsgroups/NgTable.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/interest/NgPicker.h"

namespace {

constexpr int kHelpTopic = 45;

QPushButton* MakeButton(const char* id, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(id));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

CNGList::CNGList(const QString* caption, QWidget* parent, bool scannedServers)
    : QDialog(parent), m_scannedServers(scannedServers)
{
    setObjectName(QStringLiteral("CNGList"));
    setWindowTitle(caption != nullptr ? *caption : QStringLiteral("Select newsgroups to scan for this project"));
    m_picker = new NgPicker(this, "1436", "1056");
    m_select = MakeButton("1015", "Select newsgroup", this);
    m_unselect = MakeButton("1052", "Unselect newsgroup", this);
    m_finished = MakeButton("1", "Finished", this);
    m_finished->setDefault(true);
    m_help = MakeButton("1438", "Help", this);

    auto* listBox = new QGroupBox(QStringLiteral("List of newsgroups"), this);
    listBox->setObjectName(QStringLiteral("2003"));
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->addWidget(m_picker->FilterBox());
    listLayout->addWidget(m_picker->List(), 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_select);
    buttons->addWidget(m_unselect);
    buttons->addStretch(1);
    buttons->addWidget(m_finished);
    buttons->addWidget(m_help);
    auto* top = new QHBoxLayout(this);
    top->addWidget(m_picker->CategoryTree());
    top->addWidget(listBox, 1);
    top->addLayout(buttons);

    EnableButtons(false);
    connect(m_picker, &NgPicker::RefillWanted, this, &CNGList::Refill);
    connect(m_picker, &NgPicker::HighlightChanged, this, &CNGList::EnableButtons);
    connect(m_picker, &NgPicker::RowActivated, this, [this](int row) {
        const bool marked = row >= 0 && row < m_picker->Rows().Count() && m_picker->Rows().States()[row] != 0;
        ActOnHighlighted(!marked);
    });
    connect(m_select, &QPushButton::clicked, this, [this] { ActOnHighlighted(true); });
    connect(m_unselect, &QPushButton::clicked, this, [this] { ActOnHighlighted(false); });
    connect(m_finished, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_help, &QPushButton::clicked, this, [] { OpenHelpTopic(kHelpTopic); });
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [] { OpenHelpTopic(kHelpTopic); });
}

CNGList::~CNGList() = default;

CFastList* CNGList::List() const { return m_picker->List(); }
CTimeEdit* CNGList::FilterBox() const { return m_picker->FilterBox(); }
QTreeWidget* CNGList::CategoryTree() const { return m_picker->CategoryTree(); }

void CNGList::showEvent(QShowEvent* event)
{
    OnInitDialog();
    QDialog::showEvent(event);
}

void CNGList::OnInitDialog()
{
    if (m_initialised)
        return;
    m_initialised = true;
    m_picker->Open(m_set != nullptr && NgSetHasAvailable(*m_set, m_scannedServers));
    Refill();
    m_picker->FilterBox()->setFocus();
}

void CNGList::Refill()
{
    NgPickQuery query;
    query.servers = m_serverId >= 0 && m_serverId < 32 ? 1u << m_serverId : NgSubscribedServers(m_scannedServers);
    // "New newsgroups" lists what "All newsgroups" lists here.
    query.newOn = 0;
    query.set = m_set;
    query.hideProtected = NgHidesProtected();
    m_picker->Fill(query);
}

void CNGList::EnableButtons(bool any)
{
    m_select->setEnabled(any);
    m_unselect->setEnabled(any);
}

void CNGList::ActOnHighlighted(bool select)
{
    if (m_set == nullptr)
        return;
    NgSelection& rows = m_picker->Rows();
    for (int row : m_picker->HighlightedRows()) {
        const int32_t index = rows.Index(row);
        if (select) {
            const int wanted = std::max(g_NgTable.HighestIndex(), index) + 1;
            if (m_set->GetSize() < wanted)
                m_set->Resize(wanted);
            m_set->Set(index);
            rows.States()[row] = 1;
        } else {
            m_set->Clear(index);
            rows.States()[row] = 0;
        }
    }
    m_picker->List()->ClearSelection();
    m_picker->List()->Invalidate();
    EnableButtons(false);
}
