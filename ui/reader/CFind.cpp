/*
 * Asks for a search text with its options and runs the search in a QTextEdit. CFind loads its
 * controls from the caller's FindOptions, and Finish writes them back for either find button;
 * Cancel skips that step. The search functions turn the options into a FindFrom starting point,
 * let FindInText locate the match and select it in the editor. That selection is where a following
 * search continues from.
 */
#include "ui/reader/CFind.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "ui/base/MessageBox.h"

namespace {

constexpr int kTitleCharacters = 99;

// The view points into the string's own buffer and counts UTF-16 units, so text must outlive it
// and stay unmodified.
std::u16string_view View(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

}  // namespace

CFind::CFind(FindOptions* options, const char* title, bool showDirection, QWidget* parent)
    : QDialog(parent), m_options(options), m_showDirection(showDirection)
{
    setWindowTitle(QString::fromUtf8(title != nullptr ? title : "").left(kTitleCharacters));
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("1017"));
    // QLineEdit counts UTF-16 units here, while Finish passes on UTF-8: ten é characters reach
    // SetFindText as 20 bytes.
    m_text->setMaxLength(static_cast<int>(kFindTextBytes));
    auto* label = new QLabel(QStringLiteral("Find what:"), this);
    label->setBuddy(m_text);
    m_findFirst = new QPushButton(QStringLiteral("Find first"), this);
    m_findFirst->setObjectName(QStringLiteral("1"));
    m_findNext = new QPushButton(QStringLiteral("Find next"), this);
    m_findNext->setObjectName(QStringLiteral("1545"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_findFirst->setDefault(true);
    m_findNext->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_direction = new QGroupBox(QStringLiteral("Direction"), this);
    m_direction->setObjectName(QStringLiteral("1562"));
    m_up = new QRadioButton(QStringLiteral("Up"), m_direction);
    m_up->setObjectName(QStringLiteral("1491"));
    m_down = new QRadioButton(QStringLiteral("Down"), m_direction);
    m_down->setObjectName(QStringLiteral("1492"));
    auto* directionLayout = new QHBoxLayout(m_direction);
    directionLayout->addWidget(m_up);
    directionLayout->addWidget(m_down);
    m_matchCase = new QCheckBox(QStringLiteral("Match case"), this);
    m_matchCase->setObjectName(QStringLiteral("1087"));
    m_wholeWord = new QCheckBox(QStringLiteral("Match whole word only"), this);
    m_wholeWord->setObjectName(QStringLiteral("1493"));

    auto* textRow = new QHBoxLayout;
    textRow->addWidget(label);
    textRow->addWidget(m_text, 1);
    auto* optionRow = new QHBoxLayout;
    auto* boxes = new QVBoxLayout;
    boxes->addWidget(m_matchCase);
    boxes->addWidget(m_wholeWord);
    optionRow->addLayout(boxes);
    optionRow->addWidget(m_direction);
    auto* left = new QVBoxLayout;
    left->addLayout(textRow);
    left->addLayout(optionRow);
    left->addStretch();
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_findFirst);
    buttons->addWidget(m_findNext);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    connect(m_findFirst, &QPushButton::clicked, this, [this]() { Finish(false); });
    connect(m_findNext, &QPushButton::clicked, this, [this]() { Finish(true); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_text->setText(QString::fromUtf8(m_options->findText));
    m_text->selectAll();
    (m_options->searchUp ? m_up : m_down)->setChecked(true);
    m_direction->setVisible(m_showDirection);
    m_matchCase->setChecked(m_options->matchCase);
    m_wholeWord->setChecked(m_options->wholeWord);
    // A disabled box still shows the stored value, and Finish writes that value back.
    m_wholeWord->setEnabled(!m_options->wholeWordDisabled);
    // A new dialog asks for nothing yet: neither "Find next" nor the header
    // search's filter.
    m_options->findNext = false;
    m_options->filter = false;
}

void CFind::Finish(bool findNext)
{
    const QByteArray text = m_text->text().toUtf8();
    SetFindText(m_options, std::string_view(text.constData(), static_cast<size_t>(text.size())));
    // With the direction group hidden the search goes down, whatever searchUp held before, as the
    // user could not see the choice.
    m_options->searchUp = m_showDirection && m_up->isChecked();
    m_options->matchCase = m_matchCase->isChecked();
    m_options->wholeWord = m_wholeWord->isChecked();
    m_options->findNext = findNext;
    accept();
}

// options must not be null, as the constructor reads it at once. Even a cancelled dialog has
// cleared its findNext and filter flags.
bool RunFindDialog(QWidget* parent, FindOptions* options)
{
    CFind dialog(options, kFindDialogTitle, false, parent);
    return RunModalDialog(&dialog, QDialog::Accepted) == QDialog::Accepted;
}

// Returns true only when a match was found and selected. A null editor or an empty needle returns
// false silently; a search without a match also tells the user.
bool FindInTextEdit(QTextEdit* edit, const FindOptions& options, FindFrom from)
{
    if (edit == nullptr)
        return false;
    const std::u16string needle = FindTextToUtf16(options.findText);
    if (needle.empty())
        return false;
    // The plain text has one UTF-16 unit per document position, with a line feed for a block
    // break, so an offset in it serves directly as a cursor position.
    const QString text = edit->document()->toPlainText();
    const size_t selectionStart = static_cast<size_t>(std::max(edit->textCursor().selectionStart(), 0));
    const std::optional<TextMatch> match =
        FindInText(View(text), needle, TextSearchFlags{options.matchCase, options.wholeWord}, from, selectionStart);
    if (!match) {
        ShowBox(edit, QStringLiteral("There are no more occurrences of the search string"),
                QStringLiteral("Search failure"), MessageBoxIcon::None, MessageBoxButtons::Ok);
        return false;
    }
    QTextCursor cursor(edit->document());
    // The first call sets the anchor and the second moves only the position: a match at 6 with
    // length 5 selects 6 to 11. The next search then reads 6 as its selectionStart.
    cursor.setPosition(static_cast<int>(match->start));
    cursor.setPosition(static_cast<int>(match->start + match->length), QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
    return true;
}

FindFrom NextFindFrom(const FindOptions& options)
{
    return options.searchUp ? FindFrom::BeforeSelection : FindFrom::AfterSelection;
}

// Without findNext the search starts at the top of the text even if searchUp is set; the starting
// point follows the direction only for a continued search.
bool FindInTextEdit(QTextEdit* edit, const FindOptions& options)
{
    return FindInTextEdit(edit, options, options.findNext ? NextFindFrom(options) : FindFrom::TextStart);
}

// Ignores findNext, so options left by "Find first" continue from the selection here, where the
// overload above would start again at the top.
bool FindNextInTextEdit(QTextEdit* edit, const FindOptions& options)
{
    return FindInTextEdit(edit, options, NextFindFrom(options));
}
