/*
 * Edits the include and exclude expressions that pick a newsgroup's messages, with the fields they
 * search and their syntax. A click on a scope or syntax radio goes into the group at once and
 * recompiles its filters, while typed expressions wait until the page is left. OnKillActive then
 * passes each edit through TakeGroupExpression, which stores a text only if it compiles.
 * m_syntaxChanged connects the two paths: it forces unedited texts to be checked again after the
 * syntax was switched.
 */
#include "ui/shell/CNGPSel.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/Opener.h"
#include "core/Paths.h"
#include "core/SystemIntegration.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"

namespace {

QPlainTextEdit* MakeExpressionEdit(const char* id, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::fromUtf8(id));
    // Tab moves on to the next control instead of putting a tab character into the expression.
    edit->setTabChangesFocus(true);
    const int line = edit->fontMetrics().lineSpacing();
    // Room for three lines of text and 12 pixels more: a line spacing of 16 gives a height of 60.
    edit->setFixedHeight(line * 3 + 12);
    return edit;
}

// Clearing the modified flag marks the text as the group's own, so TakeGroupExpression skips it
// until the user types.
void FillExpression(QPlainTextEdit* edit, const std::string& text)
{
    edit->setPlainText(QString::fromStdString(text));
    edit->document()->setModified(false);
}

}  // namespace

bool TakeGroupExpression(QPlainTextEdit* edit, bool retake, int syntax, const char* caption, std::string* stored,
                         QWidget* page)
{
    // An unedited text can be skipped only while the syntax is the same. After a switch it has to
    // be checked again, since for example an unclosed parenthesis is an error in a regular
    // expression.
    if (!retake && !edit->document()->isModified())
        return true;
    const std::string text = TakeExpressionText(edit->toPlainText().toStdString());
    std::string error;
    // The reduced text is what gets checked and stored, not the raw contents of the edit. On
    // failure the modified flag stays set, so the next attempt to leave checks the text again.
    if (!CheckGroupExpression(text, syntax, &error)) {
        ShowBox(page, error.c_str(), caption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        edit->setFocus();
        return false;
    }
    *stored = text;
    edit->document()->setModified(false);
    return true;
}

CNGPSel::CNGPSel(QWidget* parent) : GroupSheetPage(QStringLiteral("Message Filters"), 126, parent)
{
    igclass* group = Group();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeHeading("Selection criterion for %1", group != nullptr ? group->name : "", this));

    m_include = MakeExpressionEdit("1489", this);
    m_exclude = MakeExpressionEdit("1488", this);
    layout->addWidget(new QLabel(QStringLiteral("Acquire messages whose subject contain this:"), this));
    layout->addWidget(m_include);
    layout->addWidget(new QLabel(QStringLiteral("Exclude messages whose subject contain this:"), this));
    layout->addWidget(m_exclude);

    auto* scopeBox = new QGroupBox(QStringLiteral("Search"), this);
    auto* scopeLayout = new QVBoxLayout(scopeBox);
    m_scope = new QButtonGroup(this);
    const struct
    {
        int id;
        int value;
        const char* text;
    } scopes[] = {
        {2564, 1, "Search the subject of messages"},
        {2565, 2, "Search sender addresses"},
        {1481, 3, "Search subject and sender address"},
    };
    for (const auto& s : scopes) {
        auto* radio = new QRadioButton(QString::fromUtf8(s.text), scopeBox);
        radio->setObjectName(QString::number(s.id));
        // The button id is the stored value, so idClicked hands OnScope exactly what goes into
        // group->scope. The syntax radios below work the same way.
        m_scope->addButton(radio, s.value);
        scopeLayout->addWidget(radio);
    }

    auto* syntaxBox = new QGroupBox(QStringLiteral("Expression syntax"), this);
    auto* syntaxLayout = new QVBoxLayout(syntaxBox);
    m_syntax = new QButtonGroup(this);
    const struct
    {
        int id;
        int value;
        const char* text;
    } syntaxes[] = {
        {2566, 0, "Word search with AND/OR"},
        {2567, 1, "Regular expression"},
    };
    for (const auto& s : syntaxes) {
        auto* radio = new QRadioButton(QString::fromUtf8(s.text), syntaxBox);
        radio->setObjectName(QString::number(s.id));
        m_syntax->addButton(radio, s.value);
        syntaxLayout->addWidget(radio);
    }
    m_searchHelp = new QPushButton(QStringLiteral("Help on search expressions"), syntaxBox);
    m_searchHelp->setObjectName(QStringLiteral("1969"));
    syntaxLayout->addWidget(m_searchHelp, 0, Qt::AlignLeft);
    syntaxLayout->addStretch(1);

    auto* boxes = new QHBoxLayout();
    boxes->addWidget(scopeBox, 1);
    boxes->addWidget(syntaxBox, 1);
    layout->addLayout(boxes);
    layout->addStretch(1);

    connect(m_scope, &QButtonGroup::idClicked, this, &CNGPSel::OnScope);
    connect(m_syntax, &QButtonGroup::idClicked, this, &CNGPSel::OnSyntax);
    connect(m_searchHelp, &QPushButton::clicked, this, [] { ShowSearchHelp(); });
}

// Null for a value that has no button.
QRadioButton* CNGPSel::ScopeRadio(int value) const { return qobject_cast<QRadioButton*>(m_scope->button(value)); }

QRadioButton* CNGPSel::SyntaxRadio(int value) const { return qobject_cast<QRadioButton*>(m_syntax->button(value)); }

void CNGPSel::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    FillExpression(m_include, group->includeText);
    FillExpression(m_exclude, group->excludeText);
    // A scope outside 1 to 3 has no button and leaves the radios as they were.
    if (QAbstractButton* radio = m_scope->button(group->scope))
        radio->setChecked(true);
    // Every syntax other than 1 is shown as word search.
    if (QAbstractButton* radio = m_syntax->button(group->syntax == 1 ? 1 : 0))
        radio->setChecked(true);
    // The texts just loaded belong to the syntax just loaded, so nothing is waiting for a new
    // check.
    m_syntaxChanged = false;
}

void CNGPSel::OnScope(int value)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->scope = value;
    // Compiles with the expressions stored in the group. Text still being typed is not part of
    // this until OnKillActive takes it.
    group->CompileFilters();
    MarkChanged(group);
}

void CNGPSel::OnSyntax(int value)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    // Must come before the assignment below, which overwrites the old syntax. The flag is not
    // taken back when the user returns to the first choice: going from 0 to 1 and back to 0 still
    // leads to a new check on leaving.
    if (group->syntax != value)
        m_syntaxChanged = true;
    group->syntax = value;
    group->CompileFilters();
    MarkChanged(group);
}

// The include text is taken before the exclude text. If the second one fails, the first is already
// stored, but the filters are not recompiled and m_syntaxChanged keeps its value, so after a
// syntax switch the next attempt checks both again.
bool CNGPSel::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    if (!TakeGroupExpression(m_include, m_syntaxChanged, group->syntax, "Error in Include filter expression",
                             &group->includeText, this))
        return false;
    if (!TakeGroupExpression(m_exclude, m_syntaxChanged, group->syntax, "Error in Exclude filter expression",
                             &group->excludeText, this))
        return false;
    m_syntaxChanged = false;
    // Runs once both texts have passed, so the filters are built from the new pair together.
    group->CompileFilters();
    MarkChanged(group);
    return true;
}
