/*
 * Edits what the include and exclude expressions of a group search, and how they are written. A
 * click on a scope or syntax radio goes into the group at once, while the two texts wait for
 * OnKillActive, which passes each through TakeText and compiles the filters when both are
 * accepted. An edit's modified flag and m_syntaxChanged together decide whether a text has to be
 * checked again. The scope is loaded in OnSetActive and not in the constructor, because it depends
 * on the headers-only setting of another page.
 */
#include "ui/interest/CIGPSel.h"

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
#include "interest/IgPropRules.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"

namespace {

QPlainTextEdit* MakeExpressionEdit(const char* id, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::fromUtf8(id));
    // Without this the Tab key would put a tab into the expression instead of moving to the next
    // control.
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 12);
    return edit;
}

// Clears the modified flag after loading, since TakeText takes a set flag to mean that the user
// edited the text.
void FillExpression(QPlainTextEdit* edit, const std::string& text)
{
    edit->setPlainText(QString::fromStdString(text));
    edit->document()->setModified(false);
}

// The second number of each entry is the value stored in the group and serves as the button id;
// the first only names the widget.
QButtonGroup* MakeRadios(std::initializer_list<std::tuple<int, int, const char*>> radios, QWidget* box,
                         QBoxLayout* layout, QObject* owner)
{
    auto* group = new QButtonGroup(owner);
    for (const auto& [id, value, text] : radios) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), box);
        radio->setObjectName(QString::number(id));
        group->addButton(radio, value);
        layout->addWidget(radio);
    }
    return group;
}

}  // namespace

CIGPSel::CIGPSel(QWidget* parent) : GroupSheetPage(QStringLiteral("Message Filters"), 49, parent)
{
    igclass* group = Group();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeHeading("Selection criterion for %1", group != nullptr ? group->name : "", this));

    auto* scopeBox = new QGroupBox(this);
    auto* scopeLayout = new QVBoxLayout(scopeBox);
    m_scope = MakeRadios({{1245, 0, "Search subject, sender, and full message body"},
                          {2562, 1, "Search the subject of messages"},
                          {2563, 2, "Search sender addresses"},
                          {1246, 3, "Search subject and sender address"}},
                         scopeBox, scopeLayout, this);
    auto* syntaxBox = new QGroupBox(this);
    auto* syntaxLayout = new QVBoxLayout(syntaxBox);
    m_syntax = MakeRadios({{2568, 0, "Word search with AND/OR"}, {2569, 1, "Regular expression"}}, syntaxBox,
                          syntaxLayout, this);
    m_searchHelp = new QPushButton(QStringLiteral("Help on search expressions"), syntaxBox);
    m_searchHelp->setObjectName(QStringLiteral("2570"));
    syntaxLayout->addWidget(m_searchHelp, 0, Qt::AlignLeft);
    syntaxLayout->addStretch(1);
    auto* boxes = new QHBoxLayout();
    boxes->addWidget(scopeBox, 1);
    boxes->addWidget(syntaxBox, 1);
    layout->addLayout(boxes);

    m_include = MakeExpressionEdit("1020", this);
    m_exclude = MakeExpressionEdit("1027", this);
    layout->addWidget(new QLabel(QStringLiteral("Acquire only messages containing this:"), this));
    layout->addWidget(m_include);
    layout->addWidget(new QLabel(QStringLiteral("Exclude messages containing this:"), this));
    layout->addWidget(m_exclude);
    layout->addStretch(1);

    if (group != nullptr) {
        FillExpression(m_include, group->includeText);
        FillExpression(m_exclude, group->excludeText);
        // Any syntax other than 1 is shown as word search, so one of the two radios is always
        // checked.
        m_syntax->button(group->syntax == 1 ? 1 : 0)->setChecked(true);
    }
    connect(m_scope, &QButtonGroup::idClicked, this, &CIGPSel::OnScope);
    connect(m_syntax, &QButtonGroup::idClicked, this, &CIGPSel::OnSyntax);
    connect(m_searchHelp, &QPushButton::clicked, this, [] { ShowSearchHelp(); });
    m_include->setFocus();
}

QRadioButton* CIGPSel::ScopeRadio(int scope) const { return qobject_cast<QRadioButton*>(m_scope->button(scope)); }

QRadioButton* CIGPSel::SyntaxRadio(int syntax) const { return qobject_cast<QRadioButton*>(m_syntax->button(syntax)); }

void CIGPSel::OnSetActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    // A group that keeps headers only has no bodies to search.
    FitScopeToHeadersOnly(group);
    // The scope is fitted first, so the radio checked below is the one the fit leaves. Scope 0
    // includes the body and is disabled when headersOnly is set; it is enabled again if the user
    // returns after switching back to bodies.
    m_scope->button(0)->setEnabled(group->headersOnly == 0);
    if (QAbstractButton* radio = m_scope->button(group->scope))
        radio->setChecked(true);
}

void CIGPSel::OnScope(int scope)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->scope = scope;
    MarkChanged(group);
    m_include->setFocus();
}

void CIGPSel::OnSyntax(int syntax)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->syntax = syntax;
    MarkChanged(group);
    // Both texts are compiled again, with the new syntax, when the page is left.
    m_syntaxChanged = true;
    // The group switches to the new syntax right away, with the texts it has stored; text still
    // being edited is not part of this.
    group->CompileFilters();
}

// The caller must have checked that there is a group. The text is stored before it is checked, so
// a faulty expression is kept and not lost. An unedited text is skipped unless the syntax changed,
// as a text valid in one syntax may fail in the other.
bool CIGPSel::TakeText(QPlainTextEdit* edit, std::string* stored, const char* caption)
{
    igclass* group = Group();
    if (!m_syntaxChanged && !edit->document()->isModified())
        return true;
    *stored = TakeExpressionText(edit->toPlainText().toStdString());
    MarkChanged(group);
    edit->document()->setModified(false);
    std::string error;
    if (CheckGroupExpression(*stored, group->syntax, &error))
        return true;
    // The text stays stored, without a compiled form.
    group->CompileFilters();
    ShowBox(this, error.c_str(), caption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
    // Marks the text as edited again so that the next attempt to leave cannot skip it. If the flag
    // stayed clear and the syntax had not changed, the second attempt would return true with the
    // faulty text still stored.
    edit->document()->setModified(true);
    edit->setFocus();
    return false;
}

// The include text goes first, and a failure there returns before the exclude text is looked at,
// so the user sees one error at a time.
bool CIGPSel::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    if (!TakeText(m_include, &group->includeText, "Error in Include filter expression"))
        return false;
    if (!TakeText(m_exclude, &group->excludeText, "Error in Exclude filter expression"))
        return false;
    // Cleared only after both texts have passed. If the exclude text fails after a syntax change,
    // the next attempt checks the include text again too.
    m_syntaxChanged = false;
    group->CompileFilters();
    return true;
}
