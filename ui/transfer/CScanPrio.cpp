/*
 * Edits one server's scan priority through two linked controls, a text field and a spin box. The
 * spin writes its number into the field, and typing in the field moves the spin without an echo.
 * The record stays untouched until accept() reads the field, clamps it and stores it under the
 * counter lock.
 */
#include "ui/transfer/CScanPrio.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>
#include <mutex>

#include "core/ProgramFlags.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/transfer/CServProp.h"

CScanPrio::CScanPrio(sib* server, QWidget* parent) : QDialog(parent), m_server(server)
{
    setWindowTitle(QStringLiteral("News Server Scan Priority"));
    auto* layout = new QVBoxLayout(this);
    m_name = new QLineEdit(DisplayString(SibDisplayName(server)), this);
    m_name->setObjectName(QStringLiteral("edit1017"));
    m_name->setReadOnly(true);
    layout->addWidget(m_name);
    auto* row = new QHBoxLayout;
    m_priority = new QLineEdit(QString::number(server->scanPriority), this);
    m_priority->setObjectName(QStringLiteral("edit1024"));
    m_priority->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_priority));
    row->addWidget(m_priority);
    // The up-down control steps the number in the field.
    m_spin = new QSpinBox(this);
    m_spin->setObjectName(QStringLiteral("spin1370"));
    m_spin->setAccessibleName(QStringLiteral("Scan priority spin"));
    m_spin->setRange(0, kMaxPriority);
    // Set before the signals are connected, so the field keeps the record's own number: a stored
    // 120 shows as 120 beside a spin at 99.
    m_spin->setValue(
        server->scanPriority < 0 ? 0 : (server->scanPriority > kMaxPriority ? kMaxPriority : server->scanPriority));
    m_spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    connect(m_spin, &QSpinBox::valueChanged, this, [this](int value) { m_priority->setText(QString::number(value)); });
    connect(m_priority, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Without the block the spin's valueChanged would rewrite the field during typing: "07"
        // would turn into "7", and "150" into "99".
        const QSignalBlocker block(m_spin);
        const int value = ReadDecimalField(text);
        m_spin->setValue(value > kMaxPriority ? kMaxPriority : value);
    });
    row->addWidget(m_spin);
    layout->addLayout(row);
    for (const char* text :
         {"News servers with higher numerical priorities are", "scanned before servers with lower priorities.",
          "If the priority is 0, the server is not scanned."}) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CScanPrio::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CScanPrio::reject);
    layout->addWidget(buttons);
}

void CScanPrio::accept()
{
    // The field decides, not the spin. An empty field reads as 0, which takes the server out of
    // scanning, and 150 is stored as 99.
    int priority = ReadDecimalField(m_priority->text());
    priority = priority > kMaxPriority ? kMaxPriority : priority;
    {
        std::lock_guard<std::mutex> lock(GetCounterLock());
        m_server->scanPriority = priority;
    }
    QDialog::accept();
}
