/*
 * Warns that a section of a split file cannot be opened alone and turns the user's answer into a
 * yes or no. The two buttons and Escape end the dialog with distinct codes, which
 * ConfirmSplitFileLaunch reduces to a bool.
 */
#include "ui/decoding/CSpltWarn.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "ui/base/MessageBox.h"
#include "ui/decoding/DialogRows.h"

namespace {

// Moves the result past each separator it meets: a/b\c.001 gives c.001, and a path ending in a
// separator gives an empty name. The result points into path and shares its lifetime.
const char* NameOfPath(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

}  // namespace

CSpltWarn::CSpltWarn(const char* path, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Cannot launch %1").arg(DisplayString(NameOfPath(path ? path : ""))));
    auto* layout = new QVBoxLayout(this);
    QLabel* heading = PlainLabel(QStringLiteral("Split files must be concatenated before they can be run"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(PlainLabel(
        QStringLiteral("Attachments with extensions such as \".001\" and \".002\" are sections of one file that "
                       "was split into a set of files.  A section cannot be launched by itself."),
        this));
    layout->addWidget(PlainLabel(QStringLiteral("To join the sections into the original file, select their "
                                                "messages in the message list and choose \"Combine parts\"."),
                                 this));
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_launch = new QPushButton(QStringLiteral("Launch external program"), this);
    AddButtonRow(layout, {m_launch, m_close}, m_close);
    connect(m_close, &QPushButton::clicked, this, [this]() { done(kSpltWarnClose); });
    connect(m_launch, &QPushButton::clicked, this, [this]() { done(kSpltWarnLaunch); });
}

// QDialog routes Escape and the window's close button here. Without this override they would end
// with 0, which is none of the three declared codes.
void CSpltWarn::reject() { done(kSpltWarnEscape); }

bool ConfirmSplitFileLaunch(QWidget* parent, const char* path)
{
    CSpltWarn notice(path, parent);
    return RunModalDialog(&notice, kSpltWarnClose) == kSpltWarnLaunch;
}
