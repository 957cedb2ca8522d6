/*
 * Edits the one global exclusion filter directly in cfg and decides when its text gets compiled.
 * The constructor loads the controls from cfg, and two paths write back. A click on a kind goes
 * through OnKind, which stores the kind and drops the compiled filter, while the search scope and
 * the text wait for OnKillActive. Both paths share m_mustCompile, through which a changed kind
 * forces a compile on leaving even if nobody touched the text.
 */
#include "ui/interest/CGExclude.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <string>

#include "core/Opener.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"

namespace {

// Plain text format stops Qt from reading the words as rich text, and word wrap lets a long
// sentence fold to the width of the page.
QLabel* FixedText(const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Blanks, tabs and line ends alone are no filter.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

CGExclude::CGExclude(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Global filter"));
    m_headerOnly = new QRadioButton(QStringLiteral("Search message header only"), this);
    m_headerOnly->setObjectName(QStringLiteral("1431"));
    m_headerAndBody = new QRadioButton(QStringLiteral("Search message header and message body"), this);
    m_headerAndBody->setObjectName(QStringLiteral("1430"));
    m_words = new QRadioButton(QStringLiteral("Word search with AND/OR"), this);
    m_words->setObjectName(QStringLiteral("2571"));
    m_regex = new QRadioButton(QStringLiteral("Regular expression"), this);
    m_regex->setObjectName(QStringLiteral("2572"));
    // Two choices, each exclusive on its own.
    auto* scope = new QButtonGroup(this);
    // All four radio buttons have the page as their parent, so without these groups Qt would allow
    // only one of the four to be checked.
    scope->addButton(m_headerOnly);
    scope->addButton(m_headerAndBody);
    auto* kind = new QButtonGroup(this);
    kind->addButton(m_words);
    kind->addButton(m_regex);

    auto* group = new QGroupBox(QStringLiteral("Global exclusion filter"), this);
    m_filter = new QPlainTextEdit(group);
    m_filter->setObjectName(QStringLiteral("1017"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_filter);
    m_searchHelp = new QPushButton(QStringLiteral("Help on search expressions"), this);
    m_searchHelp->setObjectName(QStringLiteral("2573"));
    m_searchHelp->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FixedText("If you wish, you may specify a global exclusion filter that will be applied to all "
                                "messages scanned for all newsgroups.  This is useful for specifying blocking phrases "
                                "to exclude spam.",
                                this));
    auto* choices = new QHBoxLayout;
    auto* scopeColumn = new QVBoxLayout;
    scopeColumn->addWidget(m_headerOnly);
    scopeColumn->addWidget(m_headerAndBody);
    auto* kindColumn = new QVBoxLayout;
    kindColumn->addWidget(m_words);
    kindColumn->addWidget(m_regex);
    choices->addLayout(scopeColumn);
    choices->addLayout(kindColumn);
    layout->addLayout(choices);
    layout->addWidget(group, 1);
    layout->addWidget(FixedText("(Note, filters are 'expressions' not just lists of words. See Help for info.)", this));
    auto* helpRow = new QHBoxLayout;
    helpRow->addStretch(1);
    helpRow->addWidget(m_searchHelp);
    layout->addLayout(helpRow);

    // Opening: the stored choices and text, the text not yet modified.
    (cfg.exclusionSearchesBody != 0 ? m_headerAndBody : m_headerOnly)->setChecked(true);
    (cfg.exclusionIsRegex != 0 ? m_regex : m_words)->setChecked(true);
    m_filter->setPlainText(DisplayString(cfg.exclusionText.Get().c_str()));
    m_filter->document()->setModified(false);

    // Qt does not emit clicked for setChecked, so OnKind runs for the user's choice and not when
    // code sets a button.
    connect(m_words, &QRadioButton::clicked, this, [this] { OnKind(false); });
    connect(m_regex, &QRadioButton::clicked, this, [this] { OnKind(true); });
    connect(m_searchHelp, &QPushButton::clicked, this, [] { ShowSearchHelp(); });
}

void CGExclude::OnKind(bool regex)
{
    // A click on the kind already chosen changes nothing.
    if ((cfg.exclusionIsRegex != 0) == regex)
        return;
    cfg.exclusionIsRegex = regex ? 1 : 0;
    cfg.MarkChanged();
    // The compiled filter is of the other kind now: none applies until the
    // page is left and the text compiled again.
    cfg.DropCompiledExclusion();
    // Switching the kind leaves the editor's modified flag alone. Without this flag OnKillActive
    // would return early for unedited text, and the filter would stay dropped.
    m_mustCompile = true;
}

// The scope is stored before the text is looked at, so it is kept even when the text fails to
// compile and the page stays.
bool CGExclude::OnKillActive()
{
    const int searchesBody = m_headerOnly->isChecked() ? 0 : 1;
    if (cfg.exclusionSearchesBody != searchesBody) {
        cfg.exclusionSearchesBody = searchesBody;
        cfg.MarkChanged();
    }
    if (!m_filter->document()->isModified() && !m_mustCompile)
        return true;
    cfg.MarkChanged();
    const std::string text = m_filter->toPlainText().toStdString();
    // Both flags are cleared before the compile, so a failing text is reported once. The next
    // attempt to leave without an edit or a change of kind returns true at the check above.
    m_filter->document()->setModified(false);
    m_mustCompile = false;
    std::string error;
    if (cfg.SetExclusionText(IsBlank(text) ? nullptr : text.c_str(), &error))
        return true;
    ShowBox(this, QString::fromStdString(error), QStringLiteral("Error in Exclude filter expression"),
            MessageBoxIcon::Error, MessageBoxButtons::Ok);
    m_filter->setFocus();
    return false;
}
