/*
 * Picks the text to check, runs the check dialog on it and then puts the caret and the focus back
 * in the editor.
 */
#include "ui/compose/SpellCheckControl.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include "ui/base/MessageBox.h"
#include "ui/compose/CSplCkDlg.h"

int SpellCheckControl(QPlainTextEdit* control, QWidget* composer, bool selectionOnly)
{
    QTextCursor cursor = control->textCursor();
    const int selectionStart = cursor.selectionStart();
    QString text;
    int offset = 0;
    if (selectionOnly && cursor.hasSelection()) {
        text = cursor.selection().toPlainText();
        // Tells the dialog where the selected text begins in the document.
        offset = selectionStart;
    } else {
        text = control->toPlainText();
    }
    {
        CSplCkDlg dialog(control, offset, text.toStdU16String(), composer);
        if (dialog.Start())
            RunModalDialog(&dialog, QDialog::Rejected);
    }
    QTextCursor caret(control->document());
    // characterCount includes the final paragraph mark, so "abc" counts 4 and its last caret
    // position is 3. The limit matters when corrections have shortened the text.
    caret.setPosition(std::min(selectionStart, control->document()->characterCount() - 1));
    control->setTextCursor(caret);
    control->setFocus();
    return 1;
}
