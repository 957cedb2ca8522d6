/*
 * Gives dialogs uniform labels and button rows, with one button chosen to take Enter.
 */
#include "ui/decoding/DialogRows.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void AddButtonRow(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons, QPushButton* defaultButton)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* button : buttons) {
        // Push buttons in a QDialog are auto-default, so without switching that off a focused one
        // would take Enter over from defaultButton.
        if (button == defaultButton)
            button->setDefault(true);
        else
            button->setAutoDefault(false);
        row->addWidget(button);
    }
    layout->addLayout(row);
}
