/*
 * Runs the dialog for one signature, taken from a global pointer when the dialog is constructed.
 * The constructor copies the entry into the controls and remembers what it showed; accept compares
 * against that, so untouched names and texts keep their bytes, and writes straight into the entry.
 * Text can also come from a file, whose path is remembered for next time. The entry's place in the
 * signature list is left to the caller.
 */
#include "ui/compose/CSigEdit.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "compose/Signature.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"

// Read once, by the constructor, so it must be set before the dialog is created; a later change
// does not reach an open dialog. With null the dialog opens empty and stores nothing.
Signature* EditedSignature = nullptr;

namespace {

// Name of the stored value holding the path last chosen in InsertFile.
constexpr const char* kLastFileValue = "LastSigfile";

// The role decides what a click does: accept and reject roles raise the box's accepted and
// rejected signals, while an action role raises neither, so the file button gets its own
// connection.
QPushButton* AddButton(QDialogButtonBox* box, const char* text, const char* id, QDialogButtonBox::ButtonRole role)
{
    QPushButton* button = box->addButton(QString::fromLatin1(text), role);
    button->setObjectName(QString::fromLatin1(id));
    return button;
}

// Reads a whole file as bytes; false when it cannot be opened.
bool ReadWholeFile(const QString& path, std::string* bytes)
{
    // Binary mode leaves line ends as they are in the file; InsertFile converts them itself.
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

CSigEdit::CSigEdit(QWidget* parent) : QDialog(parent), m_entry(EditedSignature)
{
    setWindowTitle(QStringLiteral("Signature"));
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Signature name:"), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1024"));
    nameRow->addWidget(m_name, 1);
    layout->addLayout(nameRow);

    auto* textGroup =
        new QGroupBox(QStringLiteral("Signature text (it is recommended that the signature not exceed 4 lines)"), this);
    auto* textLayout = new QVBoxLayout(textGroup);
    m_text = new QPlainTextEdit(textGroup);
    m_text->setObjectName(QStringLiteral("1017"));
    // Without wrapping, each line on screen is a real line of the signature.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    textLayout->addWidget(m_text);
    layout->addWidget(textGroup, 1);

    m_blankLine = new QCheckBox(QStringLiteral("Insert blank line in front of signature"), this);
    m_blankLine->setObjectName(QStringLiteral("1087"));
    m_separator = new QCheckBox(QStringLiteral("Insert standard signature separator line (\"-- \")"), this);
    m_separator->setObjectName(QStringLiteral("1694"));
    layout->addWidget(m_blankLine);
    layout->addWidget(m_separator);

    auto* buttons = new QDialogButtonBox(this);
    m_file = AddButton(buttons, "Get signature from file", "1695", QDialogButtonBox::ActionRole);
    QPushButton* finished = AddButton(buttons, "Finished", "1", QDialogButtonBox::AcceptRole);
    AddButton(buttons, "Cancel", "2", QDialogButtonBox::RejectRole);
    finished->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSigEdit::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSigEdit::reject);
    connect(m_file, &QPushButton::clicked, this, &CSigEdit::InsertFile);

    if (m_entry != nullptr) {
        // The raw bytes are kept because the displayed name may not convert back to them.
        m_shownName = m_entry->name;
        m_name->setText(DisplayString(m_entry->name));
        // The text is optional; an entry without one leaves the box empty.
        if (m_entry->text)
            m_text->setPlainText(
                DisplayString(m_entry->text->c_str()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        m_blankLine->setChecked((m_entry->flags & Signature::kBlankLineFlag) != 0);
        m_separator->setChecked((m_entry->flags & Signature::kSeparatorFlag) != 0);
    }
    // Taken back from the control rather than from the entry, as the two differ: "a\r\nb" in the
    // entry is "a\nb" here. accept compares with the control's form.
    m_shownText = m_text->toPlainText();
    m_text->document()->setModified(false);
    // A signature that already has a name is most likely opened for its text; a new one needs its
    // name first.
    if (m_entry != nullptr && m_entry->name[0] != '\0')
        m_text->setFocus();
    else
        m_name->setFocus();
}

void CSigEdit::InsertFile()
{
    // Each failure shows a message and asks again; the loop ends when a file has been inserted or
    // the choice is cancelled. The stored path is read anew on every round.
    for (;;) {
        // Room for 399 bytes and the terminator. It starts zeroed, so the test of last[0] below
        // sees an empty path if nothing is written to it.
        char last[kMaxPathLength + 1] = {};
        GetRegString(kLastFileValue, last, sizeof last);
        const QFileInfo lastFile(QString::fromUtf8(last));
        QFileDialog dialog(this, QStringLiteral("Select file to insert"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("All files (*)"));
        if (last[0] != '\0') {
            dialog.setDirectory(lastFile.absolutePath());
            dialog.selectFile(lastFile.fileName());
        }
        if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
            return;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty())
            return;
        // The limit applies to the UTF-8 bytes that are stored, not to characters: a path of 200
        // "é" takes 400 bytes and is refused.
        const QByteArray path = chosen.front().toUtf8();
        // A longer path would be stored cut and name another file.
        if (path.size() > kMaxPathLength) {
            ShowBox(this, QStringLiteral("Unable to open file"), QStringLiteral("Signature"), MessageBoxIcon::Error,
                    MessageBoxButtons::Ok);
            continue;
        }
        // Stored before the file is read, so after a failed read the dialog reopens at the file
        // just tried.
        WriteRegString(kLastFileValue, path.constData());
        std::string bytes;
        if (!ReadWholeFile(chosen.front(), &bytes)) {
            ShowBox(this, QStringLiteral("Unable to open file"), QStringLiteral("Signature"), MessageBoxIcon::Error,
                    MessageBoxButtons::Ok);
            continue;
        }
        // The bytes go in before the selection, which keeps its old positions;
        // nothing of the text goes.
        QTextCursor cursor = m_text->textCursor();
        // The anchor lies after the position when the selection was made backwards, so both are
        // kept and the smaller one is the insertion point.
        const int anchor = cursor.anchor();
        const int position = cursor.position();
        const int start = std::min(anchor, position);
        // c_str() ends the text at the first zero byte in the file.
        const QString inserted = DisplayString(bytes.c_str()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QTextCursor at(m_text->document());
        at.setPosition(start);
        at.insertText(inserted);
        QTextCursor restored(m_text->document());
        // Setting the anchor first and then moving with KeepAnchor restores the direction too.
        // With "hello" selected from 1 to 3, inserting "ab" gives "habello", and the same
        // positions now cover "ab".
        restored.setPosition(anchor);
        restored.setPosition(position, QTextCursor::KeepAnchor);
        m_text->setTextCursor(restored);
        // Set by hand because inserting an empty file changes nothing in the document by itself.
        m_text->document()->setModified(true);
        m_text->setFocus();
        return;
    }
}

// Checks the name before writing anything, so a conflict leaves the entry as it was. After that
// the entry is overwritten in place, and the length warning comes last.
void CSigEdit::accept()
{
    if (m_entry == nullptr) {
        QDialog::accept();
        return;
    }
    const QByteArray typed = m_name->text().toUtf8();
    const bool nameUnchanged = m_name->text() == DisplayString(m_shownName.c_str());
    const std::string name = NormaliseSignatureName(nameUnchanged ? m_shownName : typed.toStdString());
    // The comparison ignores case, so changing just the capitals skips the search. An empty name
    // is not checked against the others.
    if (!name.empty() && CompareNoCase(name.c_str(), m_entry->name) != 0) {
        const Signature* other = FindSignature(name.c_str());
        if (other != nullptr && other != m_entry) {
            ShowBox(this,
                    QStringLiteral("The name you have chosen for this signature confilicts with the name of an "
                                   "existing signature.  Please chose a different name."),
                    QStringLiteral("Name conflict"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
            m_name->setFocus();
            return;
        }
    }
    CopyString(m_entry->name, name.c_str(), sizeof m_entry->name);
    m_entry->flags = (m_blankLine->isChecked() ? Signature::kBlankLineFlag : 0) |
                     (m_separator->isChecked() ? Signature::kSeparatorFlag : 0);
    // A text left as shown keeps its bytes.
    const QString shown = m_text->toPlainText();
    // Typing a character and deleting it again counts as modified although the text equals what
    // was shown; the bytes are then kept, but the length check still runs.
    const bool modified = m_text->document()->isModified() || shown != m_shownText;
    std::string text;
    if (shown == m_shownText && m_entry->text)
        text = *m_entry->text;
    else
        text = QString(shown).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8().toStdString();
    m_entry->text = NormaliseSignatureText(text);
    SetSignaturesChanged(true);

    // The line count depends on the wrap column, so the check is made only with wrapping on, and
    // only for a modified text. Four lines pass; five bring up the warning.
    if (cfg.wrapSentLines.Get() != 0 && modified) {
        const int lines = SignatureLineCount(*m_entry->text, cfg.wrapColumn.Get());
        if (lines > kMaxLines) {
            char message[200];
            std::snprintf(message, sizeof message,
                          "Your signature is %d lines long.\n\nSome people consider signatures longer than 4 lines "
                          "to be excessive or even abusive.",
                          lines);
            // The entry is already written at this point. Cancel here only returns to the editor
            // and undoes nothing.
            if (ShowBox(this, QString::fromLatin1(message), QStringLiteral("Signature length warning"),
                        MessageBoxIcon::Warning, MessageBoxButtons::OkCancel) == MessageBoxResult::Cancel) {
                m_text->setFocus();
                return;
            }
        }
    }
    QDialog::accept();
}
