/*
 * Holds what sheet pages share: the tab title and help topic, the change mark on a group, and a
 * bold heading that shows a name as plain text.
 */
#include "ui/interest/GroupSheetPage.h"

#include <QFont>
#include <QLabel>

#include "ui/base/MessageBox.h"

GroupSheetPage::GroupSheetPage(const QString& tabTitle, int helpTopic, QWidget* parent)
    : QWidget(parent), m_tabTitle(tabTitle), m_helpTopic(helpTopic)
{}

void GroupSheetPage::MarkChanged(igclass* group)
{
    // Group() may be null, so a page can pass it on unchecked.
    if (group != nullptr)
        group->changed.store(true);
}

QLabel* GroupSheetPage::MakeHeading(const char* format, const char* name, QWidget* parent)
{
    // The name comes from a server: never read as markup.
    auto* label = new QLabel(QString::fromUtf8(format).arg(DisplayString(name)), parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}
