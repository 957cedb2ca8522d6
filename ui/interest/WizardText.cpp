/*
 * Builds the title and explanation labels and reads typed numbers for the wizards' own pages.
 */
#include "ui/interest/WizardText.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>

#include "shell/GroupSheetRules.h"

QLabel* MakeWizardTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    // A 10 point default font gives a 12 point title.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    return label;
}

QLabel* MakeWizardExplanation(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The temporary byte array lives until the full expression ends, so the pointer holds during the
// call.
int32_t TypedWizardNumber(const QLineEdit* edit) { return ParseTypedNumber(edit->text().toUtf8().constData()); }
