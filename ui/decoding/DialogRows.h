#pragma once
// Pieces the post-processing dialogs build alike: a wrapped label that shows
// a text as it is, and the row of push buttons along a dialog's bottom.
#include <QString>
#include <initializer_list>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// A wrapped label showing text as plain text: a file name or subject from a
// post is never read as markup.
QLabel* PlainLabel(const QString& text, QWidget* parent);

// Adds a row to layout with buttons at its right end, in the order given.
// defaultButton answers Enter; the others never become the default.
void AddButtonRow(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons, QPushButton* defaultButton);
