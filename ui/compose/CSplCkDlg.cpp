/*
 * Walks the user through the spelling problems of a text while keeping two copies in step: the
 * checking context and the body control. Start opens both language and context, then NextProblem
 * loops until it finds something to ask about or reaches the end. Each button handler changes the
 * context first, mirrors the change with ReplaceInControl where the text changed, and calls
 * NextProblem again. m_current holds the problem on display, and its positions count from the
 * start of the checked text, not of the body. m_ended marks the check as over, by Finish or by
 * reject.
 */
#include "ui/compose/CSplCkDlg.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QVBoxLayout>

#include "core/WindowServices.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CSpellFin.h"
#include "ui/compose/CSpellOps.h"
#include "ui/compose/CSplEdit.h"
#include "ui/compose/SpellMarks.h"

namespace {

constexpr int kHelpTopic = 186;
// Applied to the edit box and again when its text is read.
constexpr int kMaxChangeLength = 161;
// Auto-changes that keep landing in the text of the previous one are a loop
// of the change list ("a" → "a a"): the 200th in a row is skipped.
constexpr int kMaxAutoRun = 200;

// Buttons in a QDialog are auto-default unless told otherwise, and the focused one would then take
// Enter. Turning that off leaves Enter to Change, the one default button.
QPushButton* Button(const char* text, const char* id)
{
    auto* button = new QPushButton(QString::fromLatin1(text));
    button->setObjectName(QString::fromLatin1(id));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// The control is not owned and must outlive the dialog. The text must equal what stands in the
// control at offset, since later edits are placed by position alone.
CSplCkDlg::CSplCkDlg(QPlainTextEdit* control, int offset, std::u16string text, QWidget* parent)
    : QDialog(parent), m_control(control), m_offset(offset), m_label(new QLabel(QStringLiteral("Consider Changing:"))),
      m_problem(new QLineEdit), m_changeTo(new QLineEdit), m_suggestions(new QListWidget),
      m_change(Button("Change", "2057")), m_changeAll(Button("Change All", "2059")), m_ignore(Button("Ignore", "2053")),
      m_ignoreAll(Button("Ignore All", "2055")), m_add(Button("Add", "2060")), m_undo(Button("Undo", "2062")),
      m_options(Button("Options", "2081")), m_dictionary(Button("Dictionary", "2068")), m_help(Button("Help", "2120")),
      m_cancel(Button("Cancel", "2"))
{
    setWindowTitle(QStringLiteral("Vantle Spelling Checker"));
    m_context.SetText(std::move(text));
    m_label->setObjectName(QStringLiteral("2064"));
    m_problem->setObjectName(QStringLiteral("2065"));
    m_problem->setReadOnly(true);
    m_changeTo->setObjectName(QStringLiteral("1024"));
    m_changeTo->setMaxLength(kMaxChangeLength);
    m_suggestions->setObjectName(QStringLiteral("2063"));
    m_change->setDefault(true);

    auto* grid = new QGridLayout(this);
    auto* fields = new QFormLayout;
    fields->addRow(m_label, m_problem);
    fields->addRow(QStringLiteral("Change to:"), m_changeTo);
    grid->addLayout(fields, 0, 0);
    auto* suggestions = new QVBoxLayout;
    suggestions->addWidget(new QLabel(QStringLiteral("Suggestions:")));
    suggestions->addWidget(m_suggestions);
    grid->addLayout(suggestions, 1, 0);
    auto* buttons = new QGridLayout;
    const QPushButton* order[] = {m_change, m_changeAll, m_ignore,     m_ignoreAll, m_add,
                                  m_undo,   m_options,   m_dictionary, m_help,      m_cancel};
    int i = 0;
    for (const QPushButton* button : order) {
        buttons->addWidget(const_cast<QPushButton*>(button), i / 2, i % 2);
        ++i;
    }
    grid->addLayout(buttons, 0, 1, 2, 1);

    connect(m_suggestions, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        // Clearing the list reports an empty text, which must not wipe the word in the change box.
        if (!text.isEmpty())
            m_changeTo->setText(text);
    });
    connect(m_change, &QPushButton::clicked, this, &CSplCkDlg::OnChange);
    connect(m_changeAll, &QPushButton::clicked, this, &CSplCkDlg::OnChangeAll);
    connect(m_ignore, &QPushButton::clicked, this, &CSplCkDlg::OnIgnore);
    connect(m_ignoreAll, &QPushButton::clicked, this, &CSplCkDlg::OnIgnoreAll);
    connect(m_add, &QPushButton::clicked, this, &CSplCkDlg::OnAdd);
    connect(m_undo, &QPushButton::clicked, this, &CSplCkDlg::OnUndo);
    connect(m_options, &QPushButton::clicked, this, [this] {
        CSpellOps options(this);
        RunModalDialog(&options, QDialog::Rejected);
    });
    connect(m_dictionary, &QPushButton::clicked, this, [this] {
        CSplEdit dictionary(this);
        RunModalDialog(&dictionary, QDialog::Accepted);
    });
    connect(m_help, &QPushButton::clicked, this, [] { OpenHelpTopic(kHelpTopic); });
    connect(m_cancel, &QPushButton::clicked, this, &CSplCkDlg::reject);
}

bool CSplCkDlg::Start()
{
    std::string missing;
    // The language is opened first, and the context is not tried if that fails.
    if (!OpenSpellingLanguage(&missing) || OpenSpellingContext(&m_context) != 0) {
        ShowSpellingInitError(parentWidget(), missing);
        m_ended = true;
        return false;
    }
    // Counted before the first check, so automatic changes do not affect the total.
    m_words = m_context.CountWords();
    m_changeTo->setFocus();
    NextProblem();
    // NextProblem may already have run Finish, in which case there is nothing left to show.
    return !m_ended;
}

void CSplCkDlg::Box(const char* text)
{
    ShowBox(this, QString::fromLatin1(text), QString(), MessageBoxIcon::None, MessageBoxButtons::Ok);
}

// m_ended is set before the statistics dialog runs, so a second call returns at once and the
// figures appear only once.
void CSplCkDlg::Finish()
{
    if (m_ended)
        return;
    m_ended = true;
    CSpellFin done(m_words, m_context.ChangeCount(), m_context.ProblemCount(), this);
    RunModalDialog(&done, QDialog::Accepted);
    QDialog::done(QDialog::Accepted);
}

void CSplCkDlg::reject()
{
    m_ended = true;
    QDialog::reject();
}

// Positions are UTF-16 units in both the context and the document. With m_offset 100, position 5
// and length 3 the selection runs from 105 to 108, and insertText replaces it; an empty text just
// deletes. m_offset can stay fixed because the edits made here lie at or after it. Each call must
// match a change made in the context, or later positions point at the wrong characters.
void CSplCkDlg::ReplaceInControl(size_t position, size_t length, const std::u16string& text)
{
    QTextCursor cursor(m_control->document());
    cursor.setPosition(m_offset + static_cast<int>(position));
    cursor.setPosition(m_offset + static_cast<int>(position + length), QTextCursor::KeepAnchor);
    cursor.insertText(QString::fromStdU16String(text));
}

// Applies automatic changes silently, one per pass, and stops at the first result that needs an
// answer. The rest of the method sets up the label, the suggestions and the buttons for that
// result.
void CSplCkDlg::NextProblem()
{
    m_suggestions->clear();
    for (;;) {
        m_current = m_context.CheckNext();
        if ((m_current.result & kSpellError) != 0 || m_current.result == kSpellEndOfText) {
            Finish();
            return;
        }
        if ((m_current.result & kSpellAutoChange) == 0)
            break;
        // A change at 10 whose replacement has 3 characters sets the range 10 to 13. A next one at
        // 12 is inside and raises the count; one at 13 is outside and restarts it at 1.
        const bool inside = m_current.position >= m_autoStart && m_current.position < m_autoEnd;
        m_autoRun = inside ? m_autoRun + 1 : 1;
        if (m_autoRun >= kMaxAutoRun) {
            m_autoRun = 0;
            m_context.Skip();
            continue;
        }
        const SpellProblem change = m_current;
        // The context goes first, and the control is touched only if that succeeds, so a failure
        // leaves the body unchanged.
        if (!m_context.ApplyAutoChange()) {
            Box("Error replacing all occurrences of the word");
            return;
        }
        ReplaceInControl(change.position, change.length, change.replacement);
        m_autoStart = change.position;
        m_autoEnd = change.position + change.replacement.size();
    }
    // A problem that needs the user breaks the chain of automatic changes.
    m_autoRun = 0;

    const int result = m_current.result;
    m_problem->setText(QString::fromStdU16String(m_current.word));
    // Doubled is compared as a whole value while capitalization is tested as a bit, so the latter
    // also matches when combined with other flags.
    if (result == kSpellDoubled)
        m_label->setText(QStringLiteral("Doubled word:"));
    else if ((result & kSpellCapitalization) != 0)
        m_label->setText(QStringLiteral("Capitalization:"));
    else if (result == kSpellConsiderChange)
        m_label->setText(QStringLiteral("Consider changing:"));
    else
        m_label->setText(QStringLiteral("Not in dictionary:"));

    if ((result & (kSpellNotFound | kSpellCapitalization)) != 0) {
        for (const auto& suggestion : m_context.Suggest(m_current.word))
            m_suggestions->addItem(QString::fromStdU16String(suggestion));
    } else if (result == kSpellConsiderChange) {
        m_suggestions->addItem(QString::fromStdU16String(m_current.replacement));
    }
    if (result == kSpellDoubled) {
        // Nothing replaces a doubled word: OnChange deletes it, and the button says so.
        m_changeTo->clear();
        m_change->setText(QStringLiteral("Delete"));
    } else {
        m_change->setText(QStringLiteral("Change"));
        if (m_suggestions->count() > 0)
            m_suggestions->setCurrentRow(0);
        else
            m_changeTo->setText(QString::fromStdU16String(m_current.word));
    }
    m_undo->setEnabled(m_context.CanUndo());
    SelectProblem();
    m_changeTo->setFocus();
}

// Selects the problem in the body and, when the dialog is on screen, moves the dialog off it.
void CSplCkDlg::SelectProblem()
{
    QTextCursor cursor(m_control->document());
    cursor.setPosition(m_offset + static_cast<int>(m_current.position));
    cursor.setPosition(m_offset + static_cast<int>(m_current.position + m_current.length), QTextCursor::KeepAnchor);
    m_control->setTextCursor(cursor);
    m_control->ensureCursorVisible();
    if (!isVisible())
        return;
    QRect word = m_control->cursorRect(cursor);
    QTextCursor start = cursor;
    start.setPosition(cursor.selectionStart());
    // cursorRect describes just the caret at the cursor's position, here the end of the word.
    // Uniting it with the caret at the start covers the whole word.
    word = word.united(m_control->cursorRect(start));
    // The caret rectangles are relative to the viewport, while the dialog frame and the screen
    // area use global coordinates.
    word.moveTopLeft(m_control->viewport()->mapToGlobal(word.topLeft()));
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect placed = PlaceOutOfWay(frameGeometry(), word, screen->availableGeometry());
    if (placed.topLeft() != frameGeometry().topLeft())
        move(placed.topLeft());
}

// Tries above, below, left and right in that order and takes the first side with room; the size
// never changes. For a 60x20 word at (400,500) on a 1920x1040 area at the origin, the zone to
// avoid runs from 370 to 489 across and 480 to 554 down. An overlapping dialog 300 high fits
// above, so its bottom goes to 460 and its top to 161. If no side has room it stays put.
QRect CSplCkDlg::PlaceOutOfWay(const QRect& dialog, const QRect& word, const QRect& workArea)
{
    const QRect around = word.adjusted(-30, -20, 30, 35).intersected(workArea);
    if (!dialog.intersects(around))
        return dialog;
    QRect moved = dialog;
    if (dialog.height() < around.top() - workArea.top()) {
        moved.moveBottom(around.top() - 20);
    } else if (dialog.height() < workArea.bottom() - around.bottom()) {
        moved.moveTop(around.bottom() + 30);
    } else if (dialog.width() < around.left() - workArea.left()) {
        moved.moveRight(around.left() - 20);
    } else if (dialog.width() < workArea.right() - around.right()) {
        moved.moveLeft(around.right() + 20);
    }
    return moved;
}

void CSplCkDlg::OnChange()
{
    if (m_current.result == kSpellDoubled) {
        size_t start = 0;
        size_t length = 0;
        // DeleteWord reports the range it removed, and that range is cut from the body rather than
        // m_current's.
        if (!m_context.DeleteWord(&start, &length)) {
            Box("Error deleting word");
            reject();
            return;
        }
        ReplaceInControl(start, length, std::u16string());
    } else {
        const std::u16string text = m_changeTo->text().left(kMaxChangeLength).toStdU16String();
        if (!m_context.Replace(text))
            return;
        // m_current still describes the old word, which is what the control holds until this call.
        ReplaceInControl(m_current.position, m_current.length, text);
    }
    NextProblem();
}

// Only the occurrence on display is replaced in the body here. Text further on is not touched
// until NextProblem reaches it.
void CSplCkDlg::OnChangeAll()
{
    const std::u16string text = m_changeTo->text().left(kMaxChangeLength).toStdU16String();
    if (!m_context.ReplaceAll(text)) {
        Box("Unable to replace all words");
        return;
    }
    ReplaceInControl(m_current.position, m_current.length, text);
    NextProblem();
}

void CSplCkDlg::OnIgnore()
{
    m_context.Skip();
    NextProblem();
}

void CSplCkDlg::OnIgnoreAll()
{
    m_context.IgnoreAll();
    NextProblem();
}

// The word is skipped whether or not it could be added, so a failed Add still moves on after its
// message. SpellLexiconChanged runs only on success.
void CSplCkDlg::OnAdd()
{
    const QString word = QString::fromStdU16String(m_current.word);
    if (UserLexicon::Shared().Add(word.toStdString()))
        SpellLexiconChanged(word);
    else
        Box("Unable to add word to dictionary");
    m_context.Skip();
    NextProblem();
}

void CSplCkDlg::OnUndo()
{
    SpellUndo undone;
    if (!m_context.Undo(&undone))
        return;
    // The body holds the new text, so its length sets the range to replace. Undoing "cat" to
    // "chat" covers 4 characters and puts "cat" back.
    ReplaceInControl(undone.position, undone.newText.size(), undone.oldText);
    NextProblem();
}
