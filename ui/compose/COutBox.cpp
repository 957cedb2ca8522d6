/*
 * Shows the outbox to the user in three dialogs and passes on what they decide. The list and the
 * delivery status read records under the outbox lock and keep their own copies, so no lock is held
 * by this code while a dialog waits for input. Rows remember their record's address, which is what
 * a deletion works with. The question about pending messages can start sending, or open the list
 * and close itself once nothing is left.
 */
#include "ui/compose/COutBox.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "compose/Outbox.h"
#include "core/Dates.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/StatusDialogs.h"

namespace {

// Column 0 of each row holds the record's address under this role; OnDelete reads it back from
// there.
constexpr int kRecordRole = Qt::UserRole;

QLineEdit* ReadOnlyField(const char* id, const QString& text, QWidget* parent)
{
    auto* field = new QLineEdit(text, parent);
    // The object name is the key by which oms::Field finds the edit again.
    field->setObjectName(QString::fromLatin1(id));
    field->setReadOnly(true);
    return field;
}

}  // namespace

// ---- COutBox ------------------------------------------------------------------------

COutBox::COutBox(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pending outgoing messages"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1242"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    // OnDelete handles just the first selected row, so the list must not allow more than one.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAllColumnsShowFocus(true);
    const QStringList titles{QStringLiteral("Message subject"), QStringLiteral("Tries"), QStringLiteral("E-mail"),
                             QStringLiteral("Newsgroups")};
    m_list->setHeaderLabels(titles);
    QHeaderView* header = m_list->header();
    // The subject column takes all the width left over. The others are fixed at the width of their
    // own title plus 16 pixels, so a title 40 pixels wide gives a column of 56.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < titles.size(); ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, header->fontMetrics().horizontalAdvance(titles[column]) + 16);
    }

    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    m_delete->setObjectName(QStringLiteral("1243"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // Delete.
    m_delete->setAutoDefault(false);
    m_delete->setEnabled(false);
    auto* help = new QLabel(QStringLiteral("Tries: how often sending the message was attempted.\n"
                                           "E-mail: recipients the message was delivered to, of all its recipients.\n"
                                           "Newsgroups: newsgroups it was posted to, of all it goes to."),
                            this);
    help->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // The action role keeps the dialog open after a click; only the OK button accepts it.
    buttons->addButton(m_delete, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(help);
    layout->addWidget(buttons);
    resize(640, 400);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { m_delete->setEnabled(true); });
    connect(m_delete, &QPushButton::clicked, this, &COutBox::OnDelete);
    Fill();
}

// Starts from an empty list, so it can be called again at any time. When the lock is not obtained
// the list stays empty and no message appears.
void COutBox::Fill()
{
    m_list->clear();
    QList<QTreeWidgetItem*> items;
    // The hold lives as long as this block: it covers the rewind and the whole read loop, and ends
    // before the rows go into the widget.
    if (const MbHold hold = HoldOutbox("outbox1")) {
        // The read position is kept outside this dialog, so without the rewind a second Fill would
        // carry on from wherever the last read stopped.
        RewindOutbox();
        OutboxEntry row;
        while (ReadNextOutboxStatus(&row)) {
            const OutboxRowTexts texts = FormatOutboxRow(row);
            auto* item = new QTreeWidgetItem(
                QStringList{DisplayString(texts.subject.c_str()), QString::fromStdString(texts.tries),
                            QString::fromStdString(texts.email), QString::fromStdString(texts.newsgroups)});
            item->setData(0, kRecordRole, row.record);
            items.append(item);
        }
    }
    // Rows are gathered first and added in one call, which spares the tree an update per row.
    m_list->addTopLevelItems(items);
}

void COutBox::OnDelete()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        QTreeWidgetItem* item = selected.front();
        // The row goes only if the record was really deleted, so a failed deletion leaves it
        // visible. Deleting the item also takes it out of the tree.
        if (DeleteOutboxMessage(item->data(0, kRecordRole).toInt()))
            delete item;
    }
    // Qt may select a neighbouring row once the current one is gone, so the button follows the
    // selection as it is now instead of simply being switched off.
    m_delete->setEnabled(!m_list->selectedItems().isEmpty());
}

// ---- CSmd ---------------------------------------------------------------------------

CSmd::CSmd(int count, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pending outgoing messages"));
    const PendingOutgoingTexts texts = GetPendingOutgoingTexts(count);
    m_statement = new QLabel(QString::fromStdString(texts.statement), this);
    m_statement->setObjectName(QStringLiteral("1017"));
    m_statement->setTextFormat(Qt::PlainText);
    m_question = new QLabel(QString::fromStdString(texts.question), this);
    m_question->setObjectName(QStringLiteral("1024"));
    m_question->setTextFormat(Qt::PlainText);
    m_send = new QPushButton(QStringLiteral("Send messages"), this);
    m_hold = new QPushButton(QStringLiteral("Hold till later"), this);
    m_view = new QPushButton(QStringLiteral("View outbox"), this);
    // Enter sends the messages unless another button has the focus.
    m_send->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_send, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_hold, QDialogButtonBox::RejectRole);
    buttons->addButton(m_view, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_statement);
    layout->addWidget(m_question);
    layout->addWidget(buttons);
    // The buttons are connected one by one, so the box's roles affect only their placement. View
    // has no direct link to accept or reject, which lets the question stay open behind the list.
    connect(m_send, &QPushButton::clicked, this, &CSmd::OnSend);
    connect(m_hold, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_view, &QPushButton::clicked, this, &CSmd::OnView);
}

void CSmd::OnSend()
{
    // Sending resumes before the status is shown, and this dialog closes last because it is the
    // parent of what ShowSendingStatus opens.
    ResumeSending();
    ShowSendingStatus(this);
    accept();
}

void CSmd::OnView()
{
    ShowOutbox(this);
    // The user may have deleted records in the list. With none left the question is pointless, so
    // the dialog closes with the same result as "Hold till later".
    if (CountOutboxMessages(false) == 0)
        reject();
}

void ShowOutbox(QWidget* parent)
{
    COutBox dialog(parent);
    RunModalDialog(&dialog, QDialog::Accepted);
}

void AskSendPending(QWidget* parent, int count)
{
    CSmd dialog(count, parent);
    // The result is not needed: CSmd has already acted on the answer in its own slots.
    RunModalDialog(&dialog, QDialog::Rejected);
}

// ---- oms ----------------------------------------------------------------------------

bool ReadDeliveryStatus(int32_t record, DeliveryStatus* out)
{
    MsgBase* base = GetOutboxBase();
    const MbHold hold = HoldOutbox("oms");
    // A missing base or a failed lock ends here with out untouched, as does a record that cannot
    // be read below.
    if (base == nullptr || !hold)
        return false;
    bool read = base->ReadRecord(record);
    if (read) {
        OutboxStatus status;
        // No record address is passed here; the status comes from what ReadRecord has just loaded
        // into base, so the two calls must stay in this order.
        ReadOutboxStatus(base, &status);
        // A record can be read and still yield no entry; that counts as a failure too.
        read = status.entry != nullptr;
        if (read) {
            // The fields are copied while the hold lasts, so the caller can show them after the
            // lock is gone.
            const OutboxEntry& entry = *status.entry;
            out->subject = entry.subject;
            out->submitted = entry.date;
            out->groupsRequested = entry.groupsRequested;
            out->groupsDelivered = entry.groupsDelivered;
            out->recipients = entry.recipients;
            out->recipientsSent = entry.recipientsSent;
            // This call names no record either, so it belongs here, while the one read above is
            // still current.
            out->sendLog = GetOutboxSendLog();
        }
    }
    return read;
}

oms::oms(const DeliveryStatus& status, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Outgoing Message Delivery Status"));
    char date[128] = {};
    FormatDate(date, "%Z", status.submitted);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Subject:"), ReadOnlyField("1017", DisplayString(status.subject.c_str()), this));
    form->addRow(QStringLiteral("Date:"), ReadOnlyField("1039", QString::fromLatin1(date), this));
    form->addRow(QStringLiteral("Newsgroups total:"),
                 ReadOnlyField("1024", QString::number(status.groupsRequested), this));
    form->addRow(QStringLiteral("Newsgroups delivered:"),
                 ReadOnlyField("1030", QString::number(status.groupsDelivered), this));
    form->addRow(QStringLiteral("E-mail total:"), ReadOnlyField("1035", QString::number(status.recipients), this));
    form->addRow(QStringLiteral("E-mail delivered:"),
                 ReadOnlyField("1037", QString::number(status.recipientsSent), this));
    m_log = new QListWidget(this);
    m_log->setObjectName(QStringLiteral("1446"));
    // Each line of the log becomes a row of its own.
    for (const std::string& line : SendLogLines(status.sendLog))
        m_log->addItem(DisplayString(line.c_str()));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Delivery log"), this));
    layout->addWidget(m_log);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

// The search goes through all descendants and gives null for an id that no edit carries.
QLineEdit* oms::Field(const char* id) const { return findChild<QLineEdit*>(QString::fromLatin1(id)); }

void ShowDeliveryStatus(QWidget* parent, int32_t record)
{
    DeliveryStatus status;
    if (!ReadDeliveryStatus(record, &status))
        return;
    oms dialog(status, parent);
    RunModalDialog(&dialog, QDialog::Accepted);
}
