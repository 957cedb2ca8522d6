#pragma once
// Asks for the name of a new identity and the identity whose values it
// starts from. OK hands the new identity to the caller, who lists it.
#include <QDialog>
#include <optional>

#include "compose/Identity.h"

class QComboBox;
class QLineEdit;

class CNewIdentity : public QDialog
{
    Q_OBJECT
public:
    explicit CNewIdentity(QWidget* parent = nullptr);

    QLineEdit* NameBox() const { return m_name; }
    QComboBox* FromBox() const { return m_from; }
    // The identity made by OK; empty before, and after a cancel.
    std::optional<Identity>& Created() { return m_created; }

    void accept() override;

private:
    QLineEdit* m_name = nullptr;
    QComboBox* m_from = nullptr;
    std::optional<Identity> m_created;
};
