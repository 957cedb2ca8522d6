#pragma once
// "News Server Scan Priority": one server's Gleanor scan priority, 0 to 99
// (0: the server is not scanned). OK stores the value, clamped; Cancel
// changes nothing.
#include <QDialog>

class QLineEdit;
class QSpinBox;
class sib;

class CScanPrio : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxPriority = 99;

    explicit CScanPrio(sib* server, QWidget* parent = nullptr);

    QLineEdit* NameField() const { return m_name; }
    QLineEdit* PriorityEdit() const { return m_priority; }
    QSpinBox* PrioritySpin() const { return m_spin; }

    void accept() override;

private:
    sib* m_server;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_priority = nullptr;
    QSpinBox* m_spin = nullptr;
};
