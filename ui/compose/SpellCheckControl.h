#pragma once
// Checks the spelling of a body editor in the check dialog: its selection
// when selectionOnly is set and there is one, else its whole text. Afterwards
// the caret stands at the old selection start and the body has the focus.
// Returns 1.
class QPlainTextEdit;
class QWidget;

int SpellCheckControl(QPlainTextEdit* control, QWidget* composer, bool selectionOnly);
