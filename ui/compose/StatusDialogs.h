#pragma once
// The sending and receiving status dialogs and the box shown while a
// submission encodes its attached files.
//
// CPostStat and CRecvStat are modal, yet sending and receiving go on in their
// threads while they are open: both only read snapshots of the shared status
// records on a 100 ms timer and write single flags ("Stop send", "Stop
// receive") that the workers poll. Closing them changes nothing.
#include <QDialog>
#include <QPointer>
#include <atomic>
#include <cstdint>

#include "compose/OutgoingMessage.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// "Outgoing message status".
class CPostStat : public QDialog
{
    Q_OBJECT
public:
    explicit CPostStat(QWidget* parent = nullptr);

    // One timer tick: redraws when the sending status changed since the last
    // drawing (the first drawing is forced).
    void Refresh();

    QLineEdit* SubjectField() const { return m_subject; }
    QLineEdit* RecipientField() const { return m_recipient; }
    QLineEdit* StatusField() const { return m_status; }
    QLineEdit* TotalPartsField() const { return m_totalParts; }
    QLineEdit* PartField() const { return m_part; }
    QPushButton* StopButton() const { return m_stop; }

private:
    void OnStop();

    QLineEdit* m_subject;
    QLineEdit* m_recipient;
    QLineEdit* m_status;
    QLineEdit* m_totalParts;
    QLineEdit* m_part;
    QPushButton* m_stop;
    QTimer* m_timer;
    bool m_drawn = false;
    uint32_t m_lastChanges = 0;
};

// "Incoming E-mail receive status".
class CRecvStat : public QDialog
{
    Q_OBJECT
public:
    // Opening sets the receiving status text to "Checking for new e-mail".
    explicit CRecvStat(QWidget* parent = nullptr);

    // One timer tick: redraws when the receiving status changed since the
    // last drawing (the first drawing is forced).
    void Refresh();

    QLineEdit* SubjectField() const { return m_subject; }
    QLineEdit* StatusField() const { return m_status; }
    QLineEdit* PendingField() const { return m_pending; }
    QLineEdit* ReceivedField() const { return m_received; }
    QProgressBar* Progress() const { return m_progress; }
    QPushButton* StopButton() const { return m_stop; }

private:
    void OnStop();

    QLineEdit* m_subject;
    QLineEdit* m_status;
    QLineEdit* m_pending;
    QLineEdit* m_received;
    QProgressBar* m_progress;
    QPushButton* m_stop;
    QTimer* m_timer;
    bool m_drawn = false;
    uint32_t m_lastChanges = 0;
};

// The sending status, modal (the menu, "Send pending messages", the composer
// after "Send now").
void ShowSendingStatus(QWidget* parent);
// The receiving status, modal ("Incoming message status", after a mail check
// was asked for).
void ShowReceiveStatus(QWidget* parent);

// The modeless box of a submission's encoding: "Encoding %s file
// attachments..." and a bar from 0 to the count of attached files.
class CEncodeProgress : public QDialog
{
    Q_OBJECT
public:
    CEncodeProgress(int attachments, QWidget* parent = nullptr);
    void SetFinished(int finished);

    QLabel* Text() const { return m_text; }
    QProgressBar* Progress() const { return m_progress; }

private:
    QLabel* m_text;
    QProgressBar* m_progress;
};

// What a submission tells its encoding box. Submit calls it on its own
// thread (the composer submits on a worker); every call is carried over to
// the window thread, where the box is made at Begin, moved at FilesDone and
// destroyed at End. Create it on the window thread; it must outlive the
// submission. The box is owned by parent (may be null).
class EncodeProgressWindow final : public QObject, public SubmitProgress
{
    Q_OBJECT
public:
    explicit EncodeProgressWindow(QWidget* parent = nullptr);
    ~EncodeProgressWindow() override;

    void Begin(int attachments) override;
    void FilesDone(int finished) override;
    void End() override;

    // The box while it is shown, else null (window thread).
    CEncodeProgress* Box() const { return m_box; }

private:
    QPointer<QWidget> m_parent;
    QPointer<CEncodeProgress> m_box;
};
