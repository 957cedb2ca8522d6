/*
 * Asks for one address or site and writes it into the caller's buffer. The constructor empties
 * that buffer and accept fills it, so the buffer must outlive the dialog and holds an empty string
 * after Cancel. Text that reduces to nothing keeps the dialog open.
 */
#include "ui/interest/CAddBlock.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>
#include <string>

#include "core/TextConvert.h"
#include "ui/base/MessageBox.h"

// The smaller size wins: a caller passing 200 is still held to 150, one passing 20 to 20.
CAddBlock::CAddBlock(char* text, int size, QWidget* parent)
    : QDialog(parent), m_text(text), m_size(size < kAddBlockTextSize ? size : kAddBlockTextSize)
{
    setWindowTitle(QStringLiteral("Address to block:"));
    auto* label = new QLabel(QStringLiteral("Address to block:"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("1017"));
    m_edit->setMinimumWidth(m_edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddBlock::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddBlock::reject);
    m_edit->setFocus();
    if (m_text != nullptr && m_size > 0)
        m_text[0] = '\0';
}

void CAddBlock::accept()
{
    const QByteArray typed = m_edit->text().toUtf8();
    std::string result;
    if (!typed.isEmpty()) {
        if (typed.contains('@')) {
            char address[kAddBlockTextSize] = {};
            ExtractEmailAddress(typed.constData(), address, sizeof address);
            result = address;
        } else {
            result = typed.constData();
            // For a text of blanks only, find_first_not_of gives npos and erase removes
            // everything, which leads to the error box below.
            result.erase(0, result.find_first_not_of(' '));
        }
        if (result.empty()) {
            ShowBox(this, "This is not a valid address", "Vantle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
            m_edit->setFocus();
            return;
        }
    }
    if (m_text != nullptr && m_size > 0) {
        // Counts UTF-8 bytes and keeps one for the terminator: with m_size 150 at most 149 are
        // copied.
        const size_t n = std::min(result.size(), static_cast<size_t>(m_size - 1));
        std::memcpy(m_text, result.data(), n);
        m_text[n] = '\0';
    }
    QDialog::accept();
}
