/*
 * Provides the widgets, settings handling and result codes shared by the RAR set offers.
 * Construction takes two steps: this constructor creates and connects the widgets, then the
 * derived one puts m_size into its own layout and passes that to Build. Clicks on the two boxes
 * update cfg at once, while the buttons end the dialog with an action code, to which start and
 * mark add option bits.
 */
#include "ui/decoding/RarOfferBase.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "core/NumberFormat.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"

namespace {

QLabel* TextLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

RarOfferBase::RarOfferBase(const QString& title, const RarSetSummary& summary, QWidget* parent)
    : QDialog(parent), m_summary(summary)
{
    setWindowTitle(title);
    m_sections = TextLabel(this);
    m_parText = TextLabel(this);
    m_size = TextLabel(this);
    char text[160];
    std::snprintf(text, sizeof text, "There are %d RAR sections to this archive.", m_summary.SectionCount());
    m_sections->setText(QString::fromLatin1(text));
    if (m_summary.parCount <= 0)
        m_parText->setText(QStringLiteral("There are no associated PAR (error recovery) files."));
    else if (m_summary.parCount == 1)
        m_parText->setText(QStringLiteral("There is also one PAR (error recovery) section."));
    else
        m_parText->setText(QStringLiteral("There are also %1 PAR (error recovery) sections.").arg(m_summary.parCount));

    m_parBox = new QCheckBox(QStringLiteral("Download PAR sections as well as RAR sections."), this);
    m_decompressBox = new QCheckBox(QStringLiteral("Combine and decompress when downloads finish."), this);
    m_parBox->setChecked(cfg.downloadParWithRar != 0);
    m_decompressBox->setChecked(cfg.combineRarSets != 0);
    m_parBox->setEnabled(m_summary.downloadPossible && m_summary.parCount > 0);

    // With no download possible the same button offers decompression instead; OnStart handles both
    // cases and uses the same kSetDownload action.
    m_start = new QPushButton(m_summary.downloadPossible ? QStringLiteral("Start downloading RAR archive now")
                                                         : QStringLiteral("Decompress RAR archive"),
                              this);
    m_mark = new QPushButton(QStringLiteral("Mark RAR files for later download"), this);
    m_mark->setEnabled(m_summary.downloadPossible);
    m_delete = new QPushButton(QStringLiteral("Delete all parts of this RAR archive"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_start->setDefault(true);
    // Keeps Enter with m_start even while one of these buttons has the focus.
    for (QPushButton* button : {m_mark, m_delete, m_cancel})
        button->setAutoDefault(false);

    // The size shown depends on this box, so the label is rebuilt after a click.
    connect(m_parBox, &QCheckBox::clicked, this, [this](bool on) {
        cfg.downloadParWithRar = on ? 1 : 0;
        cfg.MarkChanged();
        ShowSize();
    });
    connect(m_decompressBox, &QCheckBox::clicked, this, [](bool on) {
        cfg.combineRarSets = on ? 1 : 0;
        cfg.MarkChanged();
    });
    connect(m_start, &QPushButton::clicked, this, &RarOfferBase::OnStart);
    connect(m_mark, &QPushButton::clicked, this, &RarOfferBase::OnMark);
    connect(m_delete, &QPushButton::clicked, this, &RarOfferBase::OnDelete);
    connect(m_cancel, &QPushButton::clicked, this, &RarOfferBase::reject);
}

// Meant to be called once, from the derived constructor, because it installs the dialog's layout.
// ownTexts becomes part of that layout, so the caller must not delete it. The size label gets its
// first text here, after the boxes have their starting state.
void RarOfferBase::Build(QVBoxLayout* ownTexts)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_sections);
    layout->addWidget(m_parText);
    layout->addLayout(ownTexts);
    layout->addWidget(m_parBox);
    layout->addWidget(m_decompressBox);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_start, m_mark, m_delete, m_cancel})
        buttons->addWidget(button);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addLayout(buttons);
    row->addStretch();
    layout->addLayout(row);
    setMinimumWidth(440);
    ShowSize();
}

void RarOfferBase::ShowSize()
{
    char messages[32];
    // A negative message count is shown as 0 instead of wrapping to a huge unsigned number.
    FormatNumberCommas(static_cast<uint32_t>(m_summary.messages < 0 ? 0 : m_summary.messages), messages, 1,
                       sizeof messages);
    char size[64];
    // PAR bytes are added on top of totalBytes: with 700 MB and 70 MB, the label is given 770 MB
    // while the PAR box is checked and 700 MB otherwise.
    FormatSize(m_summary.totalBytes + (m_parBox->isChecked() ? m_summary.parBytes : 0), size, false);
    char text[160];
    std::snprintf(text, sizeof text, "The archive has %s messages with %s.", messages, size);
    m_size->setText(QString::fromLatin1(text));
}

// Turns the boxes into option bits that lie above the action byte. With both boxes enabled and
// checked the result is 0x30000, which OnStart completes to 0x3000B and OnMark to 0x3000C.
int RarOfferBase::Bits() const
{
    int bits = 0;
    if (m_parBox->isChecked())
        bits |= kSetWithPar;
    // A disabled decompress box (an archive that cannot be decompressed) asks for nothing.
    if (m_decompressBox->isEnabled() && m_decompressBox->isChecked())
        bits |= kRarDecompress;
    return bits;
}

void RarOfferBase::OnStart()
{
    // A refusal closes the whole offer with code 0 and no option bits; it does not return the user
    // to the buttons.
    if (!ConfirmDownload()) {
        done(kSetDeclined);
        return;
    }
    done(kSetDownload | Bits());
}

void RarOfferBase::OnMark()
{
    if (!ConfirmDownload()) {
        done(kSetDeclined);
        return;
    }
    done(kSetMark | Bits());
}

void RarOfferBase::OnDelete()
{
    // An answer other than Ok leaves the offer open, since done is not reached.
    if (ShowBox(this, QStringLiteral("Are you sure you want to delete all parts of this RAR archive?"),
                QStringLiteral("Confirm RAR deletion"), MessageBoxIcon::Question, MessageBoxButtons::OkCancel,
                MessageBoxResult::Cancel) == MessageBoxResult::Ok)
        done(kSetDelete);
}

// The Cancel button and Escape both arrive here and give 10. QDialog's own reject would give 0,
// which in these codes stands for a declined download.
void RarOfferBase::reject() { done(kSetRarCancel); }
