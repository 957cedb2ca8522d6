/*
 * Asks whether to block one sender or the sender's whole site, then files the answer with the
 * blocked senders. BlockSender extracts the address from a From text into its own buffer and runs
 * CBlkSendr on it; Store writes the choice back there, and BlockDb::AddSender gets the result. The
 * dialog works from its own copy, m_address, so both choices can still be worked out after the
 * buffer has been rewritten.
 */
#include "ui/interest/CBlkSendr.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstring>

#include "core/TextConvert.h"
#include "interest/BlockDb.h"
#include "ui/base/MessageBox.h"

// The caller's buffer is kept by pointer and written by Store, so it must outlive the dialog. A
// size below kBlockSenderTextSize is respected, a larger one is cut to it.
CBlkSendr::CBlkSendr(char* text, int size, QWidget* parent)
    : QDialog(parent), m_text(text), m_size(size < kBlockSenderTextSize ? size : kBlockSenderTextSize)
{
    setWindowTitle(QStringLiteral("Block messages from individual or site"));
    // The length search stops at m_size - 1, so a text without a terminator is not read past its
    // end.
    if (m_text != nullptr && m_size > 0)
        m_address = QByteArray(m_text, static_cast<int>(strnlen(m_text, static_cast<size_t>(m_size - 1))));

    m_line = new QLineEdit(this);
    m_line->setObjectName(QStringLiteral("1017"));
    m_line->setReadOnly(true);
    m_person = new QRadioButton(QStringLiteral("Block messages from this person"), this);
    m_site = new QRadioButton(QStringLiteral("Block messages from anyone at this site"), this);
    m_temporary = new QCheckBox(QStringLiteral("Temporary block for current run only"), this);
    m_person->setChecked(true);
    // A temporary name lives only in the name cache: without one it would do nothing.
    m_temporary->setEnabled(BlockDb::HasCache());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_line);
    layout->addWidget(m_person);
    layout->addWidget(m_site);
    layout->addWidget(m_temporary);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBlkSendr::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CBlkSendr::reject);
    connect(m_person, &QRadioButton::toggled, this, [this] { ShowChoice(); });
    connect(m_site, &QRadioButton::toggled, this, [this] { ShowChoice(); });
    // The radio buttons report changes only, so the first text is set here, before the width is
    // measured from it.
    ShowChoice();
    m_line->setMinimumWidth(m_line->fontMetrics().horizontalAdvance(m_line->text()) + 24);
}

QByteArray CBlkSendr::Site() const
{
    const int at = m_address.indexOf('@');
    return at < 0 ? m_address : m_address.mid(at + 1);
}

void CBlkSendr::ShowChoice()
{
    const QByteArray name = m_site->isChecked() ? Site() : m_address;
    m_line->setText(QStringLiteral("Block all future messages from %1").arg(DisplayString(name.constData())));
}

void CBlkSendr::accept()
{
    Store();
    QDialog::accept();
}

void CBlkSendr::Store()
{
    if (m_text != nullptr && m_size > 0) {
        const QByteArray site = m_site->isChecked() ? Site() : m_address;
        // One byte stays free for the terminator: with a size of 150 at most 149 bytes are copied.
        const int n = site.size() < m_size ? static_cast<int>(site.size()) : m_size - 1;
        std::memmove(m_text, site.constData(), static_cast<size_t>(n));
        m_text[n] = '\0';
    }
    BlockDb::temporaryBlock = m_temporary->isEnabled() && m_temporary->isChecked();
}

bool BlockSender(QWidget* parent, const char* sender)
{
    char text[kBlockSenderTextSize] = {};
    if (sender == nullptr)
        return false;
    if (ExtractEmailAddress(sender, text, sizeof text) == nullptr) {
        std::strncpy(text, sender, sizeof text - 1);
        text[sizeof text - 1] = '\0';
    }
    if (text[0] == '\0')
        return false;
    CBlkSendr dialog(text, sizeof text, parent);
    if (RunModalDialog(&dialog, QDialog::Accepted) != QDialog::Accepted)
        return false;
    // A scripted answer closes the dialog without accept().
    dialog.Store();
    // Tested again because the site may be empty: "joe@" with the site chosen leaves nothing after
    // the at sign.
    if (text[0] == '\0')
        return false;
    BlockDb::AddSender(text, BlockDb::temporaryBlock);
    return true;
}
