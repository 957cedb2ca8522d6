/*
 * Shows what an .nzb file would download and records how the user wants it handled. The
 * constructor builds the widgets, loads the two check boxes from cfg and then calls Fill, which
 * asks the reader for totals and lists and sets m_kind from the subjects. The processing boxes
 * become usable only when a file set was found. Both accepting buttons go through Finish, which
 * stores the results for the getters and saves changed choices to cfg before the dialog closes.
 */
#include "ui/decoding/CNzbSummary.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "core/SubjectMatch.h"
#include "core/cfgclass.h"
#include "decoding/NzbClass.h"
#include "ui/base/MessageBox.h"

namespace {

// Subjects in the file list keep at most this many characters; newsgroup
// names at most 99.
constexpr int kListSubjectSize = 499;
// One more than the 99 characters kept, for the terminating null.
constexpr int kListGroupSize = 100;

QLineEdit* ReadOnlyLine(QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setReadOnly(true);
    return box;
}

QPlainTextEdit* ReadOnlyList(QWidget* parent)
{
    auto* box = new QPlainTextEdit(parent);
    box->setReadOnly(true);
    // Keeps each file or newsgroup on one line; long ones scroll sideways.
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    return box;
}

// The lists are built as the program's texts with CR LF line ends; the boxes
// show them with plain line ends.
QString ListText(const std::string& text)
{
    QString shown = DisplayString(text.c_str());
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

// Classifies one subject by the file name found in it. The tests run in order and the first match
// wins, so a name that both later tests accept counts as a transport stream, not as a split file.
CNzbSummary::SetKind KindOfSubject(const char* subject)
{
    char name[kFileNameSize];
    int part = 0, total = 0;
    // No file name in the subject, or an empty one, means the file says nothing about a set.
    if (!SubjectFileName(subject, name, &part, &total) || !name[0])
        return CNzbSummary::SetKind::None;
    char extension[kFileNameSize];
    FileSetExtension(name, extension, sizeof extension, true);
    if (IsRarExtension(extension) || std::strcmp(extension, "rar") == 0)
        return CNzbSummary::SetKind::Rar;
    if (IsTsFileName(name))
        return CNzbSummary::SetKind::TransportStream;
    if (IsSplitFileName(name))
        return CNzbSummary::SetKind::Split;
    return CNzbSummary::SetKind::None;
}

}  // namespace

CNzbSummary::CNzbSummary(NzbClass& nzb, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Summary of .nzb file"));
    auto* layout = new QVBoxLayout(this);
    m_files = ReadOnlyLine(this);
    m_parts = ReadOnlyLine(this);
    m_size = ReadOnlyLine(this);
    layout->addWidget(m_files);
    layout->addWidget(m_parts);
    layout->addWidget(m_size);
    layout->addWidget(new QLabel(QStringLiteral("Files:"), this));
    m_fileList = ReadOnlyList(this);
    layout->addWidget(m_fileList, 3);
    layout->addWidget(new QLabel(QStringLiteral("Newsgroups:"), this));
    m_groupList = ReadOnlyList(this);
    layout->addWidget(m_groupList, 1);

    m_processing = new QGroupBox(QStringLiteral("RAR file processing"), this);
    auto* processing = new QVBoxLayout(m_processing);
    m_fileSetsBox = new QCheckBox(QStringLiteral("Decompress RAR files"), m_processing);
    m_deletePartsBox = new QCheckBox(QStringLiteral("Delete sections after combining"), m_processing);
    processing->addWidget(m_fileSetsBox);
    processing->addWidget(m_deletePartsBox);
    layout->addWidget(m_processing);

    auto* buttons = new QDialogButtonBox(this);
    m_queue = buttons->addButton(QStringLiteral("Queue for download"), QDialogButtonBox::AcceptRole);
    m_tag = buttons->addButton(QStringLiteral("Tag for later download"), QDialogButtonBox::ActionRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_queue->setDefault(true);
    layout->addWidget(buttons);
    connect(m_queue, &QPushButton::clicked, this, &CNzbSummary::OnQueue);
    connect(m_tag, &QPushButton::clicked, this, &CNzbSummary::OnTag);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_fileSetsBox, &QCheckBox::clicked, this, &CNzbSummary::OnFileSetsClicked);

    // setChecked does not emit clicked, so OnFileSetsClicked does not run here; Fill calls it once
    // the kind of set is known.
    m_fileSetsBox->setChecked(cfg.nzbSummaryFileSets != 0);
    m_deletePartsBox->setChecked(cfg.nzbSummaryDeleteParts != 0);
    // Everything starts disabled, and Fill enables it again only for a file set. These lines must
    // therefore stay before the call to Fill, as must the loading of the check boxes, whose state
    // Fill uses.
    m_fileSetsBox->setEnabled(false);
    m_deletePartsBox->setEnabled(false);
    m_processing->setEnabled(false);
    Fill(nzb);
    resize(560, 480);
}

void CNzbSummary::Fill(NzbClass& nzb)
{
    int files = 0, parts = 0;
    int64_t size = 0;
    NzbFileEntry* fileList = nullptr;
    NzbGroupEntry* groupList = nullptr;
    // On failure the user is told, the boxes stay empty and m_valid stays false, which IsValid()
    // reports to the caller.
    if (!nzb.Summarize(&files, &parts, &size, &fileList, &groupList)) {
        ShowBox(this, "This is not a valid .nzb file", "Error parsing .nzb file", MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
        return;
    }
    m_valid = true;
    // Large enough for the longest list line: a cut subject plus the 32 extra bytes, which cover
    // the number, colon, spaces, line end and null.
    char line[kListSubjectSize + 32];
    std::snprintf(line, sizeof line, "Number of files that will be downloaded: %d", files);
    m_files->setText(DisplayString(line));
    std::snprintf(line, sizeof line, "Total number of message parts: %d", parts);
    m_parts->setText(DisplayString(line));
    char sizeText[64];
    FormatSize(size, sizeText, false);
    std::snprintf(line, sizeof line, "Total size of files to be downloaded: %s", sizeText);
    m_size->setText(DisplayString(line));

    std::string list;
    int number = 0;
    for (NzbFileEntry* file = fileList; file; file = file->next) {
        char subject[kListSubjectSize];
        // Works on a copy because CutPartCounter changes the text in place; the list entry keeps
        // its full subject for KindOfSubject below. A null subject becomes an empty one.
        std::snprintf(subject, sizeof subject, "%s", file->subject ? file->subject : "");
        CutPartCounter(subject, false);
        // Numbers are padded to three places, so the subjects line up as far as file 999: "  7:
        // name" above " 12:  name".
        std::snprintf(line, sizeof line, "%3d:  %s\r\n", ++number, subject);
        list += line;
        // Once a kind is found the later files are not examined, so in a mixed .nzb the first
        // recognised file decides.
        if (m_kind == SetKind::None)
            m_kind = KindOfSubject(file->subject ? file->subject : "");
    }
    m_fileList->setPlainText(ListText(list));
    list.clear();
    for (NzbGroupEntry* group = groupList; group; group = group->next) {
        char name[kListGroupSize];
        std::snprintf(name, sizeof name, "%s", group->name ? group->name : "");
        std::snprintf(line, sizeof line, "  %s\r\n", name);
        list += line;
    }
    m_groupList->setPlainText(ListText(list));
    // Both lists were handed out by Summarize and are released here, after their last use; the
    // boxes and m_kind hold no pointers into them.
    FreeNzbFileList(fileList);
    FreeNzbGroupList(groupList);

    // Without a file set the group stays disabled, though its boxes still show the stored choices.
    if (m_kind == SetKind::None)
        return;
    m_processing->setEnabled(true);
    m_fileSetsBox->setEnabled(true);
    // Rar needs no branch: the constructor already set the RAR title and check box text.
    if (m_kind == SetKind::TransportStream) {
        m_processing->setTitle(QStringLiteral("Transport Stream File Set Processing"));
        m_fileSetsBox->setText(QStringLiteral("Combine transport stream sections"));
    } else if (m_kind == SetKind::Split) {
        m_processing->setTitle(QStringLiteral("Split File Processing"));
        m_fileSetsBox->setText(QStringLiteral("Combine sections"));
    }
    // Brings the delete box in line with the stored choice, as no click has happened yet.
    OnFileSetsClicked();
}

// Only the enabled state changes. The delete box keeps its check mark while greyed, so the earlier
// choice is back when file sets are switched on again.
void CNzbSummary::OnFileSetsClicked() { m_deletePartsBox->setEnabled(m_fileSetsBox->isChecked()); }

void CNzbSummary::OnQueue() { Finish(false); }

void CNzbSummary::OnTag() { Finish(true); }

void CNzbSummary::Finish(bool tagOnly)
{
    m_tagOnly = tagOnly;
    const bool fileSets = m_fileSetsBox->isChecked();
    const bool deleteParts = m_deletePartsBox->isChecked();
    // Without a file set both results are false whatever the boxes show. The raw box states are
    // kept apart for cfg, so such an .nzb does not clear the stored choices.
    m_fileSets = m_kind != SetKind::None && fileSets;
    m_deleteParts = m_kind != SetKind::None && deleteParts;
    // Compares as true or false, so a stored value such as 2 with a checked box is no change and
    // cfg is not marked.
    if ((cfg.nzbSummaryFileSets != 0) != fileSets || (cfg.nzbSummaryDeleteParts != 0) != deleteParts) {
        cfg.nzbSummaryFileSets = fileSets ? 1 : 0;
        cfg.nzbSummaryDeleteParts = deleteParts ? 1 : 0;
        cfg.MarkChanged();
    }
    accept();
}
