/*
 * Shows the servers twice, in a priority list and in a combo for single-server mode, and enables
 * one side or the other. Fill rebuilds both from ServersByPriority with signals blocked, so
 * UpdateStates has to follow it to bring the controls in line. UpdateStates works from the
 * configuration, the number of servers, the scanner's mode and the list's selection. A chosen mode
 * goes into the configuration at once and an edited priority into its record, while the combo's
 * server becomes current only in accept(), which also saves.
 */
#include "ui/transfer/CServPrio.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>

#include "core/Paths.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "scan/Gleanor.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/transfer/CScanPrio.h"

namespace {

// The scanner's Run mode (GetGleanorMode).
constexpr int kGleanorRunMode = 1;

}  // namespace

CServPrio::CServPrio(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Gleanor Server Priorities"));
    auto* layout = new QVBoxLayout(this);
    m_modeGroup = new QGroupBox(QStringLiteral("Choose whether you want multi-server scanning"), this);
    m_modeGroup->setObjectName(QStringLiteral("group1535"));
    auto* modes = new QVBoxLayout(m_modeGroup);
    m_multi = new QRadioButton(QStringLiteral("Do automatic scanning of multiple news servers"), m_modeGroup);
    m_multi->setObjectName(QStringLiteral("radio1533"));
    m_single = new QRadioButton(QStringLiteral("Scan only a single news server"), m_modeGroup);
    m_single->setObjectName(QStringLiteral("radio1534"));
    modes->addWidget(m_multi);
    modes->addWidget(m_single);
    layout->addWidget(m_modeGroup);

    m_priorityGroup = new QGroupBox(QStringLiteral("Automatic scanning server prioritites"), this);
    m_priorityGroup->setObjectName(QStringLiteral("group1528"));
    auto* priorities = new QVBoxLayout(m_priorityGroup);
    const char* texts[3] = {"Servers with higher priorities are scanned first.",
                            "A server with priority 0 is not scanned.", "Priority  Server"};
    const char* textNames[3] = {"text1536", "text1537", "text1538"};
    for (int i = 0; i < 3; ++i) {
        m_texts[i] = new QLabel(QString::fromLatin1(texts[i]), m_priorityGroup);
        m_texts[i]->setObjectName(QString::fromLatin1(textNames[i]));
        priorities->addWidget(m_texts[i]);
    }
    m_list = new QListWidget(m_priorityGroup);
    m_list->setObjectName(QStringLiteral("list1531"));
    priorities->addWidget(m_list);
    m_setPriority = new QPushButton(QStringLiteral("Set scan priority"), m_priorityGroup);
    m_setPriority->setObjectName(QStringLiteral("button1532"));
    priorities->addWidget(m_setPriority);
    layout->addWidget(m_priorityGroup);

    m_singleGroup = new QGroupBox(QStringLiteral("Scan only this news server"), this);
    m_singleGroup->setObjectName(QStringLiteral("group1530"));
    auto* single = new QVBoxLayout(m_singleGroup);
    m_servers = new QComboBox(m_singleGroup);
    m_servers->setObjectName(QStringLiteral("list1529"));
    single->addWidget(m_servers);
    layout->addWidget(m_singleGroup);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CServPrio::accept);
    connect(buttons->button(QDialogButtonBox::Help), &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpTopic); });
    layout->addWidget(buttons);

    // The clicked signal comes from the user only; the setChecked calls in UpdateStates do not
    // raise it, so they cannot be taken for a choice of mode.
    connect(m_multi, &QRadioButton::clicked, this, [this] { OnModeChosen(true); });
    connect(m_single, &QRadioButton::clicked, this, [this] { OnModeChosen(false); });
    // The current row and the selection can change separately, and the priority button depends on
    // the selection, so both signals lead to UpdateStates.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { UpdateStates(); });
    connect(m_setPriority, &QPushButton::clicked, this, &CServPrio::OnSetPriority);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { UpdateStates(); });

    Fill();
    UpdateStates();
}

// Returns an empty vector when there are no servers. Equal priorities can change places: A 5, B 5,
// C 9 becomes C, B, A, because C is exchanged with A in the first position and B and A are then
// left as they stand. The pointers are the live records of the server list, not copies.
std::vector<sib*> CServPrio::ServersByPriority()
{
    std::vector<sib*> servers;
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        servers.push_back(s);
    // Each position takes, in turn, every later server of a strictly higher
    // priority: servers of equal priority keep no particular order beyond
    // what these exchanges leave.
    for (size_t i = 0; i < servers.size(); ++i)
        for (size_t j = i + 1; j < servers.size(); ++j)
            if (servers[j]->scanPriority > servers[i]->scanPriority)
                std::swap(servers[i], servers[j]);
    return servers;
}

void CServPrio::Fill()
{
    // Clearing and refilling would otherwise raise currentRowChanged and run UpdateStates on a
    // half-built list.
    const QSignalBlocker blockList(m_list);
    const QSignalBlocker blockServers(m_servers);
    m_list->clear();
    m_servers->clear();
    const sib* current = GetCurrentSib();
    for (sib* server : ServersByPriority()) {
        // A name too long for the buffer is cut: snprintf writes at most 300 bytes with the ending
        // zero.
        char line[300];
        std::snprintf(line, sizeof line, "%d  %s", static_cast<int>(server->scanPriority), SibDisplayName(server));
        // Items carry the server's id: a record is looked up again when used.
        auto* item = new QListWidgetItem(DisplayString(line), m_list);
        item->setData(Qt::UserRole, server->id);
        // The first item added to an empty combo becomes its current one. If no server is the
        // current one, the top of the priority order therefore stays chosen, and accept() would
        // make it current.
        m_servers->addItem(DisplayString(SibDisplayName(server)), server->id);
        if (server == current)
            m_servers->setCurrentIndex(m_servers->count() - 1);
    }
    m_list->setCurrentRow(-1);
    m_list->clearSelection();
}

// Can be called at any time, since it works out each state afresh. With three servers,
// multi-server mode and the scanner not in Run mode, the list side is on and the single-server
// side off. In Run mode the list and the mode radios go off too. In single-server mode the combo
// stays on whatever the scanner does.
void CServPrio::UpdateStates()
{
    // Multi-server mode needs at least two servers. With one or none left the setting itself is
    // turned off, before it is read below, so the radios and groups show the corrected mode.
    if (CountSibs() <= 1 && cfg.multiServerScan != 0) {
        cfg.multiServerScan = 0;
        cfg.MarkChanged();
    }
    const bool several = CountSibs() > 1;
    const bool multi = cfg.multiServerScan != 0;
    const bool running = GetGleanorMode() == kGleanorRunMode;
    {
        const QSignalBlocker blockMulti(m_multi);
        const QSignalBlocker blockSingle(m_single);
        m_multi->setChecked(multi);
        m_single->setChecked(!multi);
    }
    // The list is off in this mode, so no row stays selected. The block keeps currentRowChanged
    // from running this method again from inside itself.
    if (!multi) {
        const QSignalBlocker block(m_list);
        m_list->setCurrentRow(-1);
        m_list->clearSelection();
    }
    const bool listOn = multi && several && !running;
    m_modeGroup->setEnabled(several && !running);
    m_multi->setEnabled(several && !running);
    m_single->setEnabled(several && !running);
    m_priorityGroup->setEnabled(listOn);
    m_list->setEnabled(listOn);
    for (QLabel* text : m_texts)
        text->setEnabled(listOn);
    // Read after the selection may have been cleared above; OnSetPriority needs a selected row to
    // find its server.
    m_setPriority->setEnabled(listOn && !m_list->selectedItems().isEmpty());
    m_singleGroup->setEnabled(!multi);
    m_servers->setEnabled(!multi);
}

void CServPrio::OnModeChosen(bool multi)
{
    cfg.multiServerScan = multi ? 1 : 0;
    cfg.MarkChanged();
    UpdateStates();
}

// Finds the record by the id kept in the row and does nothing when no row is selected or the id
// finds no server. CScanPrio has already stored the new priority when it returns Accepted.
void CServPrio::OnSetPriority()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    sib* server = selected.isEmpty() ? nullptr : FindSib(selected.first()->data(Qt::UserRole).toInt());
    if (server == nullptr)
        return;
    CScanPrio edit(server, this);
    if (RunModalDialog(&edit, QDialog::Rejected) != QDialog::Accepted)
        return;
    // A new priority can move the row: a server raised from 2 to 8 passes one at 5. The refill
    // leaves no row selected, so UpdateStates then turns the priority button off.
    Fill();
    cfg.MarkChanged();
    UpdateStates();
}

// The combo is read in multi-server mode too, where it is disabled but still holds a choice. Its
// index is -1 when there are no servers, and the current server is then left alone. SetCurrentSib
// comes before SaveConfig so that the save follows the last change made here.
void CServPrio::accept()
{
    if (m_servers->currentIndex() >= 0)
        if (sib* server = FindSib(m_servers->currentData().toInt()))
            SetCurrentSib(server);
    cfg.MarkChanged();
    cfg.SaveConfig();
    QDialog::accept();
}

// F1 opens the same topic as the Help button and goes no further; other keys, such as Escape, keep
// their usual effect in QDialog.
void CServPrio::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(kHelpTopic);
        return;
    }
    QDialog::keyPressEvent(event);
}
