/*
 * Builds a question dialog from a caption, a text and a list of buttons. Each button ends the
 * dialog with the result given for it, so the caller learns the answer from the dialog's result
 * code alone.
 */
#include "ui/shell/SetupPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SetupPrompt::SetupPrompt(const char* caption, const char* text, const std::vector<Button>& buttons, int defaultResult,
                         int escapeResult, QWidget* parent)
    : QDialog(parent), m_escapeResult(escapeResult)
{
    setWindowTitle(QString::fromUtf8(caption));
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(QString::fromUtf8(text), this);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(420);
    layout->addWidget(m_text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const Button& button : buttons) {
        auto* push = new QPushButton(QString::fromUtf8(button.text), this);
        push->setDefault(button.result == defaultResult);
        // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus
        // would then take Enter away from the default button.
        push->setAutoDefault(button.result == defaultResult);
        const int result = button.result;
        connect(push, &QPushButton::clicked, this, [this, result] { done(result); });
        row->addWidget(push);
        m_buttons.push_back(push);
    }
    layout->addLayout(row);
}

QString SetupPrompt::Text() const { return m_text->text(); }

QPushButton* SetupPrompt::FindButton(const QString& text) const
{
    // The match is exact, including any '&' in the button text, and the first hit wins.
    for (QPushButton* button : m_buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

void SetupPrompt::reject() { done(m_escapeResult); }
