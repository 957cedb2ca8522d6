/*
 * Runs the shared download offer: the constructor shows the counts and loads the check boxes from
 * the settings, clicks write those settings back at once, and OnBegin packs the final states into
 * a result code. Cancelling ends the dialog but does not undo settings already clicked. The
 * Settings pointers are used for the dialog's whole life, so their targets must outlive it.
 */
#include "ui/decoding/FileSetStartBase.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/NumberFormat.h"
#include "core/cfgclass.h"
#include "ui/decoding/DialogRows.h"
#include "ui/decoding/FileSetDialogCodes.h"

namespace {

QLabel* NumberLabel(int value, QWidget* parent)
{
    char text[32];
    // A negative count is shown as 0; cast directly, -1 would become 4294967295.
    FormatNumberCommas(static_cast<uint32_t>(value < 0 ? 0 : value), text, 1, sizeof text);
    return new QLabel(QString::fromLatin1(text), parent);
}

void Store(CfgInt* setting, bool on)
{
    *setting = on ? 1 : 0;
    cfg.MarkChanged();
}

}  // namespace

FileSetStartBase::FileSetStartBase(const QString& title, const FileSetCounts& counts, const Settings& settings,
                                   QWidget* parent)
    : QDialog(parent), m_counts(counts), m_settings(settings)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_sections = NumberLabel(counts.sections, this);
    m_missing = NumberLabel(counts.missing, this);
    m_messages = NumberLabel(counts.messages, this);
    m_parSections = NumberLabel(counts.parSections, this);
    char size[64];
    FormatSize(counts.size1 + counts.size2, size, false);
    m_size = new QLabel(QString::fromLatin1(size), this);
    form->addRow(QStringLiteral("Number of sections:"), m_sections);
    form->addRow(QStringLiteral("Missing sections:"), m_missing);
    form->addRow(QStringLiteral("Number of messages:"), m_messages);
    form->addRow(QStringLiteral("PAR recovery sections:"), m_parSections);
    form->addRow(QStringLiteral("Total size:"), m_size);
    layout->addLayout(form);

    m_combine = new QCheckBox(QStringLiteral("Combine parts after downloading"), this);
    m_delete = new QCheckBox(QStringLiteral("Delete parts after combining"), this);
    m_par = new QCheckBox(QStringLiteral("Download PAR sections"), this);
    m_verify = new QCheckBox(QStringLiteral("Always do PAR verification"), this);
    layout->addWidget(m_combine);
    layout->addWidget(m_delete);
    // An empty slot that AddChoice fills once this constructor has run, which keeps a derived
    // class's box between the delete and PAR boxes.
    m_choices = new QVBoxLayout;
    layout->addLayout(m_choices);
    layout->addWidget(m_par);
    layout->addWidget(m_verify);

    m_begin = new QPushButton(QStringLiteral("Begin download"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    AddButtonRow(layout, {m_begin, m_cancelButton}, m_begin);

    m_combine->setChecked(*m_settings.combine != 0);
    // Reads the combine box, so it has to follow the line that sets it.
    SwitchDeleteBox();
    // A set that lacks sections and has PAR sections needs them: the PAR
    // download is switched on, in the setting too.
    if (counts.missing > 0 && counts.parSections > 0) {
        m_par->setChecked(true);
        Store(m_settings.downloadPar, true);
    } else {
        m_par->setChecked(*m_settings.downloadPar != 0);
    }
    m_verify->setChecked(*m_settings.alwaysVerify != 0);
    m_par->setEnabled(counts.parSections > 0);
    m_verify->setEnabled(counts.parSections > 0);

    // A clicked signal comes from the user's clicks and not from setChecked, so the boxes can be
    // set from code without overwriting a setting. That is why the forced PAR choice above calls
    // Store itself.
    connect(m_combine, &QCheckBox::clicked, this, &FileSetStartBase::OnCombineClicked);
    connect(m_delete, &QCheckBox::clicked, this, [this](bool on) { Store(m_settings.deleteParts, on); });
    connect(m_par, &QCheckBox::clicked, this, [this](bool on) { Store(m_settings.downloadPar, on); });
    connect(m_verify, &QCheckBox::clicked, this, [this](bool on) { Store(m_settings.alwaysVerify, on); });
    connect(m_begin, &QPushButton::clicked, this, &FileSetStartBase::OnBegin);
    connect(m_cancelButton, &QPushButton::clicked, this, &FileSetStartBase::reject);
}

void FileSetStartBase::AddChoice(QCheckBox* box) { m_choices->addWidget(box); }

// Clearing the delete box leaves the deleteParts setting alone, so switching combining on again
// brings the earlier choice back.
void FileSetStartBase::SwitchDeleteBox()
{
    if (m_combine->isChecked()) {
        m_delete->setChecked(*m_settings.deleteParts != 0);
        m_delete->setEnabled(true);
    } else {
        m_delete->setChecked(false);
        m_delete->setEnabled(false);
    }
}

void FileSetStartBase::OnCombineClicked()
{
    Store(m_settings.combine, m_combine->isChecked());
    SwitchDeleteBox();
}

// Delete counts only together with combine, and verify only together with PAR. For a split set
// with combine, delete and PAR checked, 0xB | 0x40000 | 0x80000 | 0x10000 gives 0xD000B before
// ExtraBits is added.
void FileSetStartBase::OnBegin()
{
    int code = kSetDownload;
    if (m_combine->isChecked()) {
        code |= m_settings.combineBit;
        if (m_delete->isChecked())
            code |= m_settings.deleteBit;
    }
    // The PAR box can be checked while disabled, as its state may come from the setting, so the
    // count is tested here again.
    if (m_counts.parSections > 0 && m_par->isChecked()) {
        code |= kSetWithPar;
        if (m_verify->isChecked())
            code |= kSetAlwaysVerify;
    }
    done(code | ExtraBits());
}

void FileSetStartBase::reject() { done(kSetCancel); }
