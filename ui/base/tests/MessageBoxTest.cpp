// The one box and dialog function: scripted answers, defaults, dialog
// handlers, plain text in a real box, and the 8-bit text decoding.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"

// One queue serves plain boxes, choice boxes and dialogs alike. Two answers are queued for four
// calls, so the last two have to use their defaults.
TEST(MessageBox, ScriptAnswersInOrderThenDefaults)
{
    EnsureUiApplication();
    ScopedBoxScript script;
    QueueBoxAnswer(MessageBoxResult::No);
    QueueBoxAnswer(1);
    EXPECT_EQ(ShowBox(nullptr, "Exit?", "Vantle", MessageBoxIcon::Question, MessageBoxButtons::YesNo),
              MessageBoxResult::No);
    // The queued 1 is an index into the button list and picks "Exit", where the default index 0
    // would have picked "Continue".
    EXPECT_EQ(ShowChoiceBox(nullptr, QStringLiteral("Set up"), QStringLiteral("Vantle"), MessageBoxIcon::None,
                            {QStringLiteral("Continue"), QStringLiteral("Exit")}, 0, 1),
              1);
    // Queue empty: each takes its default.
    EXPECT_EQ(ShowBox(nullptr, "Retry?", "Vantle", MessageBoxIcon::Warning, MessageBoxButtons::RetryCancel),
              MessageBoxResult::Retry);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Some dialog"));
    EXPECT_EQ(RunModalDialog(&dialog, QDialog::Rejected), QDialog::Rejected);

    QList<ShownBox> shown = TakeShownBoxes();
    // All four calls are recorded in order, whether answered from the queue or by default; the
    // dialog's window title serves as its caption.
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[0].text, "Exit?");
    EXPECT_EQ(shown[0].buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(shown[1].buttons, (QStringList{"Continue", "Exit"}));
    EXPECT_TRUE(shown[3].dialog);
    EXPECT_EQ(shown[3].caption, "Some dialog");
}

TEST(MessageBox, HandlerSeesTheDialog)
{
    EnsureUiApplication();
    ScopedBoxScript script;
    QDialog dialog;
    // The handler gets the dialog itself and can fill it in as a user would. Its return value
    // becomes the dialog's result: Accepted here, although the call's fallback is Rejected.
    QueueBoxAnswer([](QDialog* d, const ShownBox&) {
        d->setObjectName(QStringLiteral("filled"));
        return static_cast<int>(QDialog::Accepted);
    });
    EXPECT_EQ(RunModalDialog(&dialog, QDialog::Rejected), QDialog::Accepted);
    EXPECT_EQ(dialog.objectName(), "filled");
}

TEST(MessageBox, RealBoxShowsServerTextAsPlainText)
{
    EnsureUiApplication();
    // An active script would answer the call itself, and no real box would appear to be examined.
    ASSERT_FALSE(IsBoxScriptActive());
    bool plain = false;
    QString shownText;
    // Must be set before ShowBox, which blocks until the box closes. The timer fires inside the
    // box's own event loop, reads the box and clicks its default button to end it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        plain = box->textFormat() == Qt::PlainText;
        shownText = box->text();
        box->defaultButton()->click();
    });
    // Holds a link, so a box that interpreted markup would not treat it as literal text.
    const char* serverText = "480 <a href=\"http://x\">log in</a>";
    EXPECT_EQ(ShowBox(nullptr, serverText, "Error", MessageBoxIcon::Error, MessageBoxButtons::OkCancel),
              MessageBoxResult::Ok);
    EXPECT_TRUE(plain);
    EXPECT_EQ(shownText, QString::fromLatin1(serverText));
}

// C3 A9 is valid UTF-8 and gives é. E9 followed by a blank is not, so that whole text is read as
// Windows-1252, where E9 is é and 80 is the euro sign. A null pointer gives an empty string.
TEST(MessageBox, EightBitTextsDecodeAsUtf8OrWindows1252)
{
    EXPECT_EQ(DisplayString("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(DisplayString("caf\xe9 \x80"), QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"));
    EXPECT_EQ(DisplayString(nullptr), QString());
}
