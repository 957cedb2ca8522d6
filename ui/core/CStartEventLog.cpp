/*
 * Lets the user edit, copy or accept the path of an event file held in the caller's buffer. The
 * constructor loads that buffer into the edit field, and only accept() writes the field back, so a
 * cancelled dialog leaves the buffer as it was. Only the pointer is stored, so the buffer must
 * stay alive for as long as the dialog can be accepted.
 */
#include "ui/core/CStartEventLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/TextUtil.h"
#include "ui/base/MessageBox.h"

CStartEventLog::CStartEventLog(char* path, QWidget* parent) : QDialog(parent), m_target(path)
{
    setWindowTitle(QStringLiteral("Event logging"));
    auto* layout = new QVBoxLayout(this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("1017"));
    // One less than the buffer, 399, to leave a place for the terminating zero. The limit counts
    // UTF-16 units, the buffer bytes.
    m_path->setMaxLength(kPathSize - 1);
    m_path->setText(DisplayString(path));
    layout->addWidget(m_path);
    auto* row = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("Copy file specification to clipboard"), this);
    copy->setObjectName(QStringLiteral("1969"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel event log"), this);
    cancel->setObjectName(QStringLiteral("2522"));
    row->addWidget(copy);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(copy, &QPushButton::clicked, this, &CStartEventLog::CopyToClipboard);
    connect(ok, &QPushButton::clicked, this, &CStartEventLog::accept);
    connect(cancel, &QPushButton::clicked, this, &CStartEventLog::reject);
}

void CStartEventLog::CopyToClipboard()
{
    m_path->selectAll();
    QGuiApplication::clipboard()->setText(m_path->text());
    m_path->deselect();
    ShowBox(this,
            "The event log file specification has been copied to the clipboard.  You can now paste it into other "
            "programs.",
            "File specification copied", MessageBoxIcon::Information, MessageBoxButtons::Ok);
}

void CStartEventLog::accept()
{
    // The named array keeps the UTF-8 bytes alive while constData() is read.
    const QByteArray text = m_path->text().toUtf8();
    CopyString(m_target, text.constData(), kPathSize);
    QDialog::accept();
}
