/*
 * Edits the shared UserLexicon through a list widget that mirrors it. The constructor fills the
 * list once; afterwards each handler changes the lexicon first, the list only on success, and
 * calls SpellLexiconChanged last. The state of the text box decides whether Add or Close is the
 * default button, so Enter adds a typed word and otherwise closes the dialog. Replacing is a
 * removal followed by an ordinary add.
 */
#include "ui/compose/CSplEdit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "compose/Spelling.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/SpellMarks.h"

namespace {

constexpr int kMaxWordLength = 199;

}  // namespace

CSplEdit::CSplEdit(QWidget* parent)
    : QDialog(parent), m_word(new QLineEdit), m_list(new QListWidget),
      m_add(new QPushButton(QStringLiteral("Add word to dictionary"))),
      m_remove(new QPushButton(QStringLiteral("Remove word"))),
      m_replace(new QPushButton(QStringLiteral("Replace word"))), m_close(new QPushButton(QStringLiteral("Close")))
{
    setWindowTitle(QStringLiteral("Personal spelling dictionary"));
    m_word->setObjectName(QStringLiteral("1017"));
    m_word->setMaxLength(kMaxWordLength);
    m_add->setObjectName(QStringLiteral("1969"));
    m_list->setObjectName(QStringLiteral("2122"));
    m_remove->setObjectName(QStringLiteral("2123"));
    m_replace->setObjectName(QStringLiteral("2124"));
    m_close->setObjectName(QStringLiteral("1"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Modify words in your personal spelling dictionary")));
    auto* addGroup = new QGroupBox(QStringLiteral("Add a word to your personal dictionary"));
    auto* addLayout = new QHBoxLayout(addGroup);
    addLayout->addWidget(new QLabel(QStringLiteral("Word to add:")));
    addLayout->addWidget(m_word);
    addLayout->addWidget(m_add);
    layout->addWidget(addGroup);
    auto* listGroup = new QGroupBox(QStringLiteral("Words currently in your personal dictionary"));
    auto* listLayout = new QHBoxLayout(listGroup);
    listLayout->addWidget(m_list);
    auto* listButtons = new QVBoxLayout;
    listButtons->addWidget(m_remove);
    listButtons->addWidget(m_replace);
    listButtons->addStretch();
    listLayout->addLayout(listButtons);
    layout->addWidget(listGroup);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_close);
    layout->addLayout(bottom);

    // Words from the file are shown as plain list items.
    const UserLexicon& lexicon = UserLexicon::Shared();
    // Without an open lexicon the list stays empty and both list buttons start disabled. The
    // length is passed along with the data, so no terminating zero is relied on.
    if (lexicon.IsOpen())
        for (const auto& word : lexicon.Words())
            m_list->addItem(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())));
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    // The starting state is set by hand because no signal is connected yet.
    UpdateListButtons();
    m_add->setEnabled(false);
    m_close->setDefault(true);
    m_word->setFocus();

    connect(m_word, &QLineEdit::textChanged, this, &CSplEdit::OnTextChanged);
    connect(m_add, &QPushButton::clicked, this, &CSplEdit::OnAdd);
    connect(m_remove, &QPushButton::clicked, this, &CSplEdit::OnRemove);
    connect(m_replace, &QPushButton::clicked, this, &CSplEdit::OnReplace);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void CSplEdit::UpdateListButtons()
{
    const bool any = m_list->count() > 0;
    m_remove->setEnabled(any);
    m_replace->setEnabled(any);
}

// One printable character that is not a space is enough: " a" enables Add, three blanks do not.
// The default button moves along with it, so exactly one of Add and Close is the default.
void CSplEdit::OnTextChanged(const QString& text)
{
    bool printable = false;
    for (const QChar c : text)
        if (c.isPrint() && !c.isSpace())
            printable = true;
    m_add->setEnabled(printable);
    m_add->setDefault(printable);
    m_close->setDefault(!printable);
}

void CSplEdit::OnAdd()
{
    QString word = m_word->text().left(kMaxWordLength);
    qsizetype start = 0;
    // Leading blanks and tabs and trailing blanks are dropped. For a tab, a blank, "foo" and two
    // blanks, start stops at 2 and end at 5, which leaves "foo".
    while (start < word.size() && (word[start] == u' ' || word[start] == u'\t'))
        ++start;
    qsizetype end = word.size();
    while (end > start && word[end - 1] == u' ')
        --end;
    word = word.mid(start, end - start);
    // Clearing runs OnTextChanged, which makes Close the default again; word is a separate string
    // and survives it.
    m_word->clear();
    m_add->setEnabled(false);
    // MatchFixedString ignores case, so "qt" is dropped silently when "Qt" is already listed.
    if (word.isEmpty() || !m_list->findItems(word, Qt::MatchFixedString).isEmpty())
        return;
    if (!UserLexicon::Shared().Add(word.toStdString())) {
        ShowBox(this, QStringLiteral("Unable to add word to dictionary"), QString(), MessageBoxIcon::None,
                MessageBoxButtons::Ok);
        return;
    }
    m_list->addItem(word);
    m_list->setCurrentRow(m_list->count() - 1);
    UpdateListButtons();
    m_add->setDefault(false);
    m_close->setDefault(true);
    m_word->setFocus();
    SpellLexiconChanged(word);
}

void CSplEdit::OnRemove()
{
    const int row = m_list->currentRow();
    if (row < 0)
        return;
    // The text is copied out first, because the item is deleted below and SpellLexiconChanged
    // still needs the word.
    const QString word = m_list->item(row)->text();
    if (!UserLexicon::Shared().Remove(word.toStdString()))
        return;
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete m_list->takeItem(row);
    // The selection stays at the same row, or moves up when the last one went: removing row 4 of
    // five leaves four items and selects row 3.
    if (m_list->count() > 0)
        m_list->setCurrentRow(std::min(row, m_list->count() - 1));
    UpdateListButtons();
    m_word->setFocus();
    SpellLexiconChanged(word);
}

// Takes the word out through OnRemove and puts it in the text box for editing; the new spelling
// reaches the lexicon only through OnAdd. The word is read before OnRemove, which deletes its
// item.
void CSplEdit::OnReplace()
{
    const int row = m_list->currentRow();
    if (row < 0)
        return;
    const QString word = m_list->item(row)->text();
    OnRemove();
    m_word->setText(word);
    m_add->setEnabled(true);
}
