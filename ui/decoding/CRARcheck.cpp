/*
 * Tells the user which RAR sections are missing and whether PAR sections can replace them. The
 * constructor lists the names from RarMissingNames, picks one of three verdicts and presets the
 * base class's check boxes to match. It then hands its own widgets to Build for the final layout.
 * The verdict also sets m_incomplete, which makes ConfirmDownload ask before an archive that
 * cannot be completed is downloaded.
 */
#include "ui/decoding/CRARcheck.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"

namespace {

// The list box holds 1,000 characters: a name is added while the text holds at most this many.
constexpr size_t kMissingNamesRoom = 988;

}  // namespace

// Walks the volume indexes from the first to the highest known one, both included, and names those
// not marked present. Sections after the highest known one cannot appear, as nothing in this loop
// reaches them.
std::string RarMissingNames(const RarSetSummary& summary)
{
    std::string text;
    for (int i = summary.FirstIndex(); i <= summary.Highest(); ++i) {
        if (summary.present[static_cast<size_t>(i)])
            continue;
        // The limit is tested before a name is added, so the list ends between two names and the
        // remaining ones are left out.
        if (text.size() > kMissingNamesRoom)
            break;
        char name[32];
        RarVolumeExtension(i, summary.partNaming, name, sizeof name);
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

CRARcheck::CRARcheck(const RarSetSummary& summary, QWidget* parent)
    : RarOfferBase(QStringLiteral("Some RAR parts are missing"), summary, parent)
{
    m_missingList = new QPlainTextEdit(this);
    m_missingList->setReadOnly(true);
    m_missingList->setMaximumHeight(60);
    m_missingList->setPlainText(QString::fromLatin1(RarMissingNames(m_summary).c_str()));
    m_missingText = new QLabel(this);
    m_verdict = new QLabel(this);
    for (QLabel* label : {m_missingText, m_verdict}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }

    const int missing = m_summary.MissingCount();
    const int available = m_summary.parAvailable;
    QString sentence;
    // This case is tested first and overrides the count: with 5 missing, 2 available and
    // parMaySuffice set, the text says there may be enough.
    if (available > 0 && m_summary.parMaySuffice) {
        sentence =
            missing == 1
                ? QStringLiteral("There is one missing section.  There may be enough PAR sections to recover it.")
                : QStringLiteral("There are %1 missing sections.  There may be enough PAR sections "
                                 "to recover them.")
                      .arg(missing);
        m_verdict->setText(QStringLiteral("There may be enough PAR files to recover the missing sections."));
        m_parBox->setChecked(true);
    } else if (available < missing) {
        // Reached without parMaySuffice or without any PAR sections: 3 missing and 2 available is
        // incomplete, while 3 and 3 falls through to the recoverable case.
        sentence = missing == 1
                       ? QStringLiteral("There is one missing section.  This archive is incomplete.")
                       : QStringLiteral("There are %1 missing sections.  This archive is incomplete.").arg(missing);
        m_verdict->setText(QStringLiteral("***  This archive is incomplete and cannot be decompressed  ***"));
        m_incomplete = true;
        // Decompression is not offered for a set that cannot be completed; the PAR box is left as
        // the base class set it.
        m_decompressBox->setEnabled(false);
    } else {
        sentence =
            missing == 1
                ? QStringLiteral("There is one missing section, but it can be recovered using PARs.")
                : QStringLiteral("There are %1 missing sections, but they can be recovered using PARs.").arg(missing);
        m_verdict->setText(QStringLiteral("There are enough PAR files to recover the missing sections."));
        m_parBox->setChecked(true);
    }
    m_missingText->setText(sentence);

    auto* own = new QVBoxLayout;
    own->addWidget(new QLabel(QStringLiteral("Missing sections:"), this));
    own->addWidget(m_missingList);
    own->addWidget(m_missingText);
    own->addWidget(m_size);
    own->addWidget(m_verdict);
    // m_size and the check boxes are used before this call, so the base constructor must already
    // have created them.
    Build(own);
    m_start->setObjectName(QStringLiteral("2162"));
    m_mark->setObjectName(QStringLiteral("2163"));
    m_delete->setObjectName(QStringLiteral("1969"));
}

bool CRARcheck::ConfirmDownload()
{
    // True lets the download go on. The question appears only for an incomplete archive while the
    // warning is switched on in cfg, and any answer but Yes returns false.
    if (!m_incomplete || cfg.warnIncompleteDownload == 0)
        return true;
    return ShowBox(this,
                   QStringLiteral("This RAR archive is missing sections and cannot be decompressed once is it "
                                  "downloaded.\n\nDo you want to download it anyway?"),
                   QStringLiteral("RAR archive is incomplete"), MessageBoxIcon::Warning, MessageBoxButtons::YesNo,
                   MessageBoxResult::Yes) == MessageBoxResult::Yes;
}
