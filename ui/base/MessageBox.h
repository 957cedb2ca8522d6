#pragma once
// The one way the program shows a message box or runs a modal dialog. Every
// window goes through these functions, so that
//  - box texts are always shown as plain text: texts from news servers and
//    workers must never be read as markup with live links;
//  - tests can answer boxes and dialogs without a user (the script below);
//  - a test that runs the whole program as a process can set the environment
//    variable VANTLE_BOX_LOG: then no box or dialog is shown, each one is
//    written to stderr as one line
//        box: <caption> | <text> -> <answer>
//        dialog: <class or title> -> <result>
//    (line ends in the text written as "\n") and its default answer is taken.
//    Any non-empty value other than "0" turns it on.
//
// Call these on the window thread only. Engine code reaches them through the
// window services of core/WindowServices.h, which the shell installs
// (ui/base/WindowServices.h) and which carry a worker's request over to
// the window thread.
#include <QString>
#include <QStringList>
#include <functional>

#include "core/WindowServices.h"

class QDialog;
class QWidget;

// ---- Texts -------------------------------------------------------------------

// An 8-bit program text for display: UTF-8 when it is valid UTF-8, else
// Windows-1252. Null gives an empty text.
QString DisplayString(const char* text);

// ---- Message boxes -------------------------------------------------------------

// The answer a box takes when nobody chooses: Ok for Ok, Yes for YesNo and
// YesNoCancel, Ok for OkCancel, Retry for RetryCancel.
MessageBoxResult DefaultBoxResult(MessageBoxButtons buttons);

// Shows a modal box owned by parent (the active top-level window when null)
// and returns the button chosen; Escape or closing the box gives Cancel, or
// No for a YesNo box. defaultButton is the button Enter presses and the
// answer taken under VANTLE_BOX_LOG; pass DefaultBoxResult(buttons) when
// nothing else is wanted.
MessageBoxResult ShowBox(QWidget* parent, const QString& text, const QString& caption, MessageBoxIcon icon,
                         MessageBoxButtons buttons, MessageBoxResult defaultButton);
MessageBoxResult ShowBox(QWidget* parent, const QString& text, const QString& caption, MessageBoxIcon icon,
                         MessageBoxButtons buttons);
// The same with 8-bit texts (DisplayString).
MessageBoxResult ShowBox(QWidget* parent, const char* text, const char* caption, MessageBoxIcon icon,
                         MessageBoxButtons buttons);

// A box with buttons of its own texts (for example "Continue" and "Exit").
// Returns the index of the button chosen; Escape or closing gives
// escapeIndex. defaultIndex is the button Enter presses and the answer taken
// under VANTLE_BOX_LOG.
int ShowChoiceBox(QWidget* parent, const QString& text, const QString& caption, MessageBoxIcon icon,
                  const QStringList& buttons, int defaultIndex, int escapeIndex);

// ---- Modal dialogs -------------------------------------------------------------

// Runs dialog modally (QDialog::exec) and returns its result. Under a test
// script the next scripted answer is taken instead; under VANTLE_BOX_LOG the
// dialog is not shown and defaultResult is returned. The dialog's label in the
// script and in the log is its class name (from its meta-object), or its
// window title when the class is a plain QDialog.
int RunModalDialog(QDialog* dialog, int defaultResult);

// ---- Test script -----------------------------------------------------------------

// One box or dialog as it was asked for.
struct ShownBox
{
    bool dialog = false;  // a modal dialog rather than a message box
    QString caption;      // the caption, or the dialog's label
    QString text;         // the box text; empty for a dialog
    MessageBoxIcon icon = MessageBoxIcon::None;
    QStringList buttons;  // the button texts of a box
    int answer = 0;       // what was returned: a MessageBoxResult value as int,
                          // a choice index, or a dialog result
};

// A scripted answer. For a message box it is a MessageBoxResult value cast to
// int (or a choice index for ShowChoiceBox); for a dialog the dialog's
// result. When handler is set it runs instead, given the dialog (null for a
// box) and the record, and its return value is the answer: a test can fill a
// dialog's fields through it before the dialog "closes".
struct BoxAnswer
{
    int answer = 0;
    std::function<int(QDialog* dialog, const ShownBox& shown)> handler;
};

// While a script is active no box or dialog is shown: each takes the next
// queued answer, or its default when the queue is empty, and is recorded.
void BeginBoxScript();
// Ends the script and drops queued answers and records.
void EndBoxScript();
bool IsBoxScriptActive();
void QueueBoxAnswer(int answer);
void QueueBoxAnswer(MessageBoxResult answer);
void QueueBoxAnswer(std::function<int(QDialog* dialog, const ShownBox& shown)> handler);
// The boxes and dialogs shown since the script began (or since the last take).
QList<ShownBox> TakeShownBoxes();

// RAII form for tests: the script runs for the object's lifetime.
class ScopedBoxScript
{
public:
    ScopedBoxScript() { BeginBoxScript(); }
    ~ScopedBoxScript() { EndBoxScript(); }
    ScopedBoxScript(const ScopedBoxScript&) = delete;
    ScopedBoxScript& operator=(const ScopedBoxScript&) = delete;
};

// True when VANTLE_BOX_LOG is set (read once).
bool IsBoxLogOn();
// The name of the environment variable, for process tests.
inline constexpr const char* kBoxLogVariable = "VANTLE_BOX_LOG";

// ---- Answers from the environment ---------------------------------------------------

// With VANTLE_BOX_LOG on, VANTLE_BOX_ANSWERS may name the buttons the first
// boxes take, one a box, separated by commas (for example "Exit" for the
// wizard placeholder); each is logged as the box log logs. A dialog's entry
// is its result as a number (0 when it is not one). After the list the box
// log's defaults apply again. A name that is not a button of its box takes the
// box's first button. Every program calls this once at start-up, before its
// first box; without both variables it does nothing.
void InstallBoxAnswers();
inline constexpr const char* kBoxAnswersVariable = "VANTLE_BOX_ANSWERS";
