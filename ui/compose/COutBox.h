#pragma once
// The outbox's dialogs: the list of pending outgoing messages (COutBox), the
// question whether to send pending messages now (CSmd) and the delivery
// status of one outbox record (oms).
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

// "Pending outgoing messages": a row per outbox record (subject, tries,
// e-mail and newsgroups delivered of their totals); "Delete" deletes the
// selected record.
class COutBox : public QDialog
{
    Q_OBJECT
public:
    explicit COutBox(QWidget* parent = nullptr);

    // Reads the rows again under the outbox lock.
    void Fill();

    QTreeWidget* List() const { return m_list; }
    QPushButton* DeleteButton() const { return m_delete; }

private:
    void OnDelete();

    QTreeWidget* m_list;
    QPushButton* m_delete;
};

// "Pending outgoing messages": the question whether to send the count
// records with a pending delivery now.
class CSmd : public QDialog
{
    Q_OBJECT
public:
    explicit CSmd(int count, QWidget* parent = nullptr);

    QLabel* Statement() const { return m_statement; }
    QLabel* Question() const { return m_question; }
    QPushButton* SendButton() const { return m_send; }
    QPushButton* HoldButton() const { return m_hold; }
    QPushButton* ViewButton() const { return m_view; }

private:
    void OnSend();
    void OnView();

    QLabel* m_statement;
    QLabel* m_question;
    QPushButton* m_send;
    QPushButton* m_hold;
    QPushButton* m_view;
};

// "Browse outbox": COutBox, modal.
void ShowOutbox(QWidget* parent);
// The question whether to send the count pending records now: CSmd, modal.
void AskSendPending(QWidget* parent, int count);

// What "Outgoing Message Delivery Status" shows of one record.
struct DeliveryStatus
{
    std::string subject;
    double submitted = 0;  // local time of submission
    int32_t groupsRequested = 0;
    int32_t groupsDelivered = 0;
    int32_t recipients = 0;
    int32_t recipientsSent = 0;
    std::string sendLog;
};

// Reads the outbox record at address record under the outbox lock; false
// when there is no outbox or no such record.
bool ReadDeliveryStatus(int32_t record, DeliveryStatus* out);

// "Outgoing Message Delivery Status": read-only texts and the delivery log.
class oms : public QDialog
{
    Q_OBJECT
public:
    explicit oms(const DeliveryStatus& status, QWidget* parent = nullptr);

    QLineEdit* Field(const char* id) const;
    QListWidget* Log() const { return m_log; }

private:
    QListWidget* m_log;
};

// The message list's "Delivery status": oms over the record, modal.
void ShowDeliveryStatus(QWidget* parent, int32_t record);
