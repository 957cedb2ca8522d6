/*
 * Holds four small dialogs that share the helpers for labels, address boxes and OK/Cancel rows.
 * The two address dialogs offer one line of limited length, and CEditAddr::Confirm adds a loop
 * that runs until the address is acceptable or the user cancels. CAddHeadr edits a multi-line text
 * and changes the header only when its caller invokes Store. CBinWarn has no OK: each of its
 * buttons ends the dialog with its own result code, and its check box writes to cfg right away.
 */
#include "ui/compose/HeaderDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "compose/HeaderRules.h"
#include "compose/ReplySetup.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"

namespace {

// Counted in characters, since it goes to setMaxLength; the UTF-8 form can be longer.
constexpr int kAddressLength = 99;

QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Gives dialog its OK and Cancel buttons, wired to accept and reject. The dialog is the parent and
// so owns the row.
QDialogButtonBox* OkCancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLineEdit* AddressEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("1017"));
    edit->setMaxLength(kAddressLength);
    return edit;
}

}  // namespace

CEmaDlg::CEmaDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("E-mail address of recipient"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(QStringLiteral("E-mail address:"), this));
    m_edit = AddressEdit(this);
    layout->addWidget(m_edit);
    layout->addWidget(OkCancel(this));
    m_edit->setFocus();
}

CEditAddr::CEditAddr(const std::string& address, QWidget* parent) : QDialog(parent), m_given(address)
{
    setWindowTitle(QStringLiteral("E-mail address"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(QStringLiteral("Confirm or edit this e-mail address"), this));
    m_edit = AddressEdit(this);
    m_edit->setText(DisplayString(address.c_str()));
    layout->addWidget(m_edit);
    layout->addWidget(OkCancel(this));
    m_edit->setFocus();
}

// The box holds the DisplayString form, which need not convert back to the same bytes. If the text
// still equals that form, the original bytes are returned; otherwise the typed text as UTF-8.
std::string CEditAddr::Address() const
{
    if (m_edit->text() == DisplayString(m_given.c_str()))
        return m_given;
    return m_edit->text().toUtf8().toStdString();
}

// Each round builds a new dialog from the last typed text, so a refused address can be corrected
// instead of retyped. *address is written only on success and keeps its value on Cancel.
bool CEditAddr::Confirm(QWidget* parent, std::string* address)
{
    std::string shown = *address;
    for (;;) {
        CEditAddr dialog(shown, parent);
        if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
            return false;
        const std::string typed = dialog.Address();
        // Empty text is let through before the check is made, and kUnsafe is the only verdict that
        // is refused.
        if (typed.empty() || CheckReplyAddress(typed) != ReplyAddressCheck::kUnsafe) {
            *address = typed;
            return true;
        }
        ShowBox(parent, QString::fromLatin1(kInvalidAddressText), dialog.windowTitle(), MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
        shown = typed;
    }
}

CAddHeadr::CAddHeadr(ComposeHeader& header, QWidget* parent) : QDialog(parent), m_header(header)
{
    setWindowTitle(QStringLiteral("Add custom header lines to message"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(
        QStringLiteral("If you would like to add custom lines to the message header, enter them below."), this));
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("1017"));
    // Without wrapping, each line on screen is exactly one line of the text.
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QString text = DisplayString(header.customHeaders.c_str());
    // The editor works with single line feeds, so the CR LF pairs of the header text are reduced
    // first.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_edit->setPlainText(text);
    layout->addWidget(m_edit);
    layout->addWidget(OkCancel(this));
    m_edit->setFocus();
}

// Writes through the reference taken in the constructor, so the header must outlive the dialog. OK
// alone does not call this.
void CAddHeadr::Store()
{
    m_header.customHeaders = NormaliseCustomHeaders(m_edit->toPlainText().toUtf8().toStdString());
}

CBinWarn::CBinWarn(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Attempt to post file to non-binary newsgroup"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        PlainLabel(QStringLiteral("Warning:  You are posting file attachments to non-binary newsgroups."), this));
    layout->addWidget(PlainLabel(
        QStringLiteral("Most news servers reject messages with file attachments that are posted to non-binary "
                       "newsgroups (i.e., groups that don't have \"binary\" in their name).  Some servers hang "
                       "when you try to do this."),
        this));
    m_dontWarn = new QCheckBox(QStringLiteral("Don't display this warning again"), this);
    m_dontWarn->setObjectName(QStringLiteral("1087"));
    layout->addWidget(m_dontWarn);
    // The choice is stored at the click, so it holds whichever button ends the dialog, "Cancel
    // post" included. The setting is the reverse of the box: checked stores 0.
    connect(m_dontWarn, &QCheckBox::clicked, this, [this] {
        cfg.warnPostingBinaries = m_dontWarn->isChecked() ? 0 : 1;
        cfg.MarkChanged();
    });
    auto* row = new QHBoxLayout;
    // The results start at 101 and so stay apart from QDialog's Rejected (0) and Accepted (1).
    // Closing the window or pressing Escape gives 0, which is none of the three.
    const struct
    {
        int id;
        const char* text;
        int result;
    } buttons[] = {
        {2353, "Cancel post", kCancelPost},
        {2354, "Go ahead and try to post", kGoAhead},
        {1969, "Remove non-binary newsgroups", kRemoveNonBinary},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QString::number(b.id));
        // Copied to a local so that the lambda keeps the value; the table is gone by the time a
        // button is clicked.
        const int result = b.result;
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        row->addWidget(button);
    }
    layout->addLayout(row);
}

// Takes the widget id from the table, such as 2354, not the result code 102. An id that is not
// there gives null.
QPushButton* CBinWarn::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }
