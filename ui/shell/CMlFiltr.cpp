/*
 * Edits the exclude expression of the page's group: activation fills the box, and leaving the page
 * checks the text, stores it and rebuilds the group's filters. The document's modified flag links
 * the two steps, so a visit without typing leaves the group as it was.
 */
#include "ui/shell/CMlFiltr.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ui/shell/CNGPSel.h"

CMlFiltr::CMlFiltr(QWidget* parent) : GroupSheetPage(QStringLiteral("Message filter"), 100, parent)
{
    igclass* group = Group();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        MakeHeading("Selection criterion for %1", group != nullptr ? group->GetDisplayName(true) : "", this));
    layout->addWidget(new QLabel(QStringLiteral("Exclude messages that contain this:"), this));
    m_exclude = new QPlainTextEdit(this);
    m_exclude->setObjectName(QStringLiteral("1017"));
    m_exclude->setTabChangesFocus(true);
    // Four text lines plus 12 pixels: a line spacing of 16 gives a height of 76.
    m_exclude->setFixedHeight(m_exclude->fontMetrics().lineSpacing() * 4 + 12);
    layout->addWidget(m_exclude);
    layout->addStretch(1);
}

void CMlFiltr::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    m_exclude->setPlainText(QString::fromStdString(group->excludeText));
    m_exclude->document()->setModified(false);
}

bool CMlFiltr::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    if (!m_exclude->document()->isModified())
        return true;
    // A refused expression ends here, before the syntax, the compiled filters or the change mark
    // are touched.
    if (!TakeGroupExpression(m_exclude, false, 0, "Error in Exclude filter expression", &group->excludeText, this))
        return false;
    // The expression is a word search whatever the group held before.
    group->syntax = 0;
    // Comes after the text and the syntax are both set, so that the filters are built from the new
    // values.
    group->CompileFilters();
    MarkChanged(group);
    return true;
}
