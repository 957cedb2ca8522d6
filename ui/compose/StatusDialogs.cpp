/*
 * Shows how sending, receiving and encoding get on while other threads do the work. The two status
 * dialogs pull: a timer calls Refresh, which compares a change counter and redraws from one
 * snapshot when it differs. Their stop buttons go the other way and put a request to the shared
 * state. The encoding box is pushed instead: EncodeProgressWindow carries the submission's calls
 * over to its own thread, where m_box is changed.
 */
#include "ui/compose/StatusDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "compose/Outbox.h"
#include "compose/Pop3.h"
#include "core/NumberFormat.h"
#include "settings/ProtectionPlaceholders.h"
#include "ui/base/MessageBox.h"

namespace {

constexpr int kStatusTimerMs = 100;
// What the texts of a locked mail box show.
constexpr const char* kHiddenText = "******";

// The id becomes the object name, for looking the field up. Ids 1017 and 1024 name different
// fields in the two status dialogs, so a lookup has to start from the right dialog.
QLineEdit* ReadOnlyField(const char* id, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(id));
    field->setReadOnly(true);
    return field;
}

// Returned stopped: the dialogs connect it and draw once by hand before starting it, so the fields
// are filled without waiting the first 100 ms.
QTimer* StatusTimer(QObject* parent)
{
    auto* timer = new QTimer(parent);
    timer->setInterval(kStatusTimerMs);
    return timer;
}

}  // namespace

// ---- CPostStat ----------------------------------------------------------------------

CPostStat::CPostStat(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Outgoing message status"));
    m_subject = ReadOnlyField("1017", this);
    m_recipient = ReadOnlyField("1024", this);
    m_status = ReadOnlyField("1030", this);
    m_totalParts = ReadOnlyField("1037", this);
    m_part = ReadOnlyField("1035", this);
    m_stop = new QPushButton(QStringLiteral("Stop send"), this);
    m_stop->setObjectName(QStringLiteral("1226"));
    // Push buttons in a dialog are auto-default; with that off, Enter goes to OK and does not stop
    // the sending.
    m_stop->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Subject:"), m_subject);
    form->addRow(QStringLiteral("Recipient:"), m_recipient);
    form->addRow(QStringLiteral("Status:"), m_status);
    form->addRow(QStringLiteral("Total parts:"), m_totalParts);
    form->addRow(QStringLiteral("Sending part:"), m_part);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // The action role emits neither accepted nor rejected, so the dialog stays open after a stop.
    buttons->addButton(m_stop, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    m_subject->setMinimumWidth(m_subject->fontMetrics().averageCharWidth() * 60);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_stop, &QPushButton::clicked, this, &CPostStat::OnStop);

    m_timer = StatusTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CPostStat::Refresh);
    Refresh();
    m_timer->start();
}

void CPostStat::Refresh()
{
    const SendStatus& status = GetSendStatus();
    // m_drawn forces the first drawing, where a counter still at 0 would equal m_lastChanges.
    if (m_drawn && status.GetChanges() == m_lastChanges) {
        // The flags are not counted as changes: the button follows them alone.
        m_stop->setEnabled(status.IsBusy() && !status.IsSuspended());
        return;
    }
    const SendStatusSnapshot snapshot = status.Snapshot();
    m_drawn = true;
    // The count is the snapshot's own, not the one tested above, as the status may change between
    // the two reads.
    m_lastChanges = snapshot.changes;
    if (CanOpenOutbox()) {
        m_subject->setText(DisplayString(snapshot.subject));
        m_recipient->setText(DisplayString(snapshot.target));
    } else {
        m_subject->setText(QString::fromLatin1(kHiddenText));
        m_recipient->setText(QString::fromLatin1(kHiddenText));
    }
    m_status->setText(DisplayString(snapshot.status));
    const SendStatusView view = ViewSendStatus(snapshot);
    m_totalParts->setText(QString::fromStdString(view.totalParts));
    m_part->setText(QString::fromStdString(view.part));
    m_stop->setEnabled(view.stopEnabled);
}

void CPostStat::OnStop()
{
    GetSendStatus().SetSuspended(true);
    // Disabled at once, not at the next tick; on ticks without changes Refresh keeps it off while
    // the flag is set.
    m_stop->setEnabled(false);
}

// ---- CRecvStat ----------------------------------------------------------------------

CRecvStat::CRecvStat(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Incoming E-mail receive status"));
    m_subject = ReadOnlyField("1250", this);
    m_status = ReadOnlyField("1251", this);
    m_pending = ReadOnlyField("1017", this);
    m_received = ReadOnlyField("1024", this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1253"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_stop = new QPushButton(QStringLiteral("Stop receive"), this);
    m_stop->setObjectName(QStringLiteral("1252"));
    m_stop->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Subject:"), m_subject);
    form->addRow(QStringLiteral("Status:"), m_status);
    form->addRow(QStringLiteral("Pending messages:"), m_pending);
    form->addRow(QStringLiteral("Messages received:"), m_received);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->addButton(m_stop, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
    m_subject->setMinimumWidth(m_subject->fontMetrics().averageCharWidth() * 60);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_stop, &QPushButton::clicked, this, &CRecvStat::OnStop);

    // Has to come before the first Refresh, so that the first drawing shows the status text it
    // sets.
    OpenReceiveStatus();
    m_timer = StatusTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CRecvStat::Refresh);
    Refresh();
    m_timer->start();
}

void CRecvStat::Refresh()
{
    const ReceiveStatus& status = GetReceiveStatus();
    // Unlike in CPostStat, a tick without changes leaves the button alone, so the disabling in
    // OnStop holds until the next redraw.
    if (m_drawn && status.GetChanges() == m_lastChanges)
        return;
    const ReceiveStatusSnapshot snapshot = status.Snapshot();
    m_drawn = true;
    m_lastChanges = snapshot.changes;
    m_subject->setText(CanOpenInbox() ? DisplayString(snapshot.subject) : QString::fromLatin1(kHiddenText));
    m_status->setText(DisplayString(snapshot.status));
    m_pending->setText(QString::number(snapshot.pending));
    m_received->setText(QString::number(snapshot.received));
    m_progress->setValue(ReceiveProgress(snapshot));
    m_stop->setEnabled(CanStopReceive(snapshot));
}

void CRecvStat::OnStop()
{
    StopReceive();
    m_stop->setEnabled(false);
}

void ShowSendingStatus(QWidget* parent)
{
    CPostStat dialog(parent);
    RunModalDialog(&dialog, QDialog::Accepted);
}

void ShowReceiveStatus(QWidget* parent)
{
    CRecvStat dialog(parent);
    RunModalDialog(&dialog, QDialog::Accepted);
}

// ---- CEncodeProgress ----------------------------------------------------------------

CEncodeProgress::CEncodeProgress(int attachments, QWidget* parent) : QDialog(parent)
{
    char count[21];
    // A negative count is shown as 0. A 32-bit number has at most 10 digits, so with three
    // separators and the terminator it takes 14 of the 21 characters.
    FormatNumberCommas(static_cast<uint32_t>(attachments < 0 ? 0 : attachments), count, 1, sizeof count);
    m_text = new QLabel(QStringLiteral("Encoding %1 file attachments...").arg(QString::fromLatin1(count)), this);
    m_text->setObjectName(QStringLiteral("2364"));
    m_text->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("2355"));
    // With 0 files the range is 0 to 0, which Qt draws as a busy bar.
    m_progress->setRange(0, attachments < 0 ? 0 : attachments);
    m_progress->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_progress);
    setModal(false);
}

void CEncodeProgress::SetFinished(int finished) { m_progress->setValue(finished); }

// ---- EncodeProgressWindow -----------------------------------------------------------

EncodeProgressWindow::EncodeProgressWindow(QWidget* parent) : m_parent(parent) {}

// Deleting null does nothing, and m_box is null too when the parent has already destroyed the box.
EncodeProgressWindow::~EncodeProgressWindow() { delete m_box.data(); }

void EncodeProgressWindow::Begin(int attachments)
{
    // Runs at once when called on the window thread; otherwise it is queued there and the
    // submitting thread goes on without waiting. Queued calls run in the order posted, so Begin,
    // FilesDone and End keep their sequence. The count is captured by value, since Begin may have
    // returned by then.
    QMetaObject::invokeMethod(
        this,
        [this, attachments] {
            // A second Begin without an End replaces the old box.
            delete m_box.data();
            m_box = new CEncodeProgress(attachments, m_parent.data());
            m_box->show();
        },
        Qt::AutoConnection);
}

void EncodeProgressWindow::FilesDone(int finished)
{
    QMetaObject::invokeMethod(
        this,
        [this, finished] {
            // There is no box before Begin, after End or once the parent has destroyed it; the
            // count is then dropped.
            if (m_box != nullptr)
                m_box->SetFinished(finished);
        },
        Qt::AutoConnection);
}

void EncodeProgressWindow::End()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete m_box.data();
            m_box = nullptr;
        },
        Qt::AutoConnection);
}
