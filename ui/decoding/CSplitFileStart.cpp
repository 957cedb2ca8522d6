/*
 * Adapts the shared file-set offer to split files by handing it the split settings and result
 * bits, and adds a ".000" check box. The base's OnBegin calls ExtraBits to merge that choice into
 * the result.
 */
#include "ui/decoding/CSplitFileStart.h"

#include <QCheckBox>

#include "core/cfgclass.h"

CSplitFileStart::CSplitFileStart(int sections, int missing, int messages, int parSections, int64_t size1, int64_t size2,
                                 bool noZeroSection, bool zeroProposed, QWidget* parent)
    : FileSetStartBase(QStringLiteral("Download split-file message sections"),
                       FileSetCounts{sections, missing, messages, parSections, size1, size2},
                       Settings{&cfg.splitCombineParts, &cfg.splitDeleteParts, &cfg.splitDownloadPar,
                                &cfg.splitAlwaysVerifyPar, kSplitCombine, kSplitDeleteParts},
                       parent)
{
    m_zero = new QCheckBox(QStringLiteral("Include .000 section"), this);
    AddChoice(m_zero);
    m_zero->setEnabled(!noZeroSection);
    // Unlike the base's boxes, this one has no click handler that writes a setting.
    m_zero->setChecked(!noZeroSection && zeroProposed);
}

int CSplitFileStart::ExtraBits() const { return m_zero->isEnabled() && m_zero->isChecked() ? kSplitWithZero : 0; }
