#pragma once
// "Download split-file message sections": confirms the download of a set of
// split-file sections (".001", ".002", ...) and what happens after it. Run it
// with RunModalDialog(&dialog, kSetCancel); the result is kSetCancel or 0xB
// with the option bits of FileSetDialogCodes.h (kSplitCombine,
// kSplitDeleteParts, kSplitWithZero, kSetWithPar, kSetAlwaysVerify).
#include "ui/decoding/FileSetDialogCodes.h"
#include "ui/decoding/FileSetStartBase.h"

class CSplitFileStart : public FileSetStartBase
{
    Q_OBJECT
public:
    // noZeroSection: the set has no ".000" section; zeroProposed: the ".000"
    // section holds data and is offered checked.
    CSplitFileStart(int sections, int missing, int messages, int parSections, int64_t size1, int64_t size2,
                    bool noZeroSection, bool zeroProposed, QWidget* parent = nullptr);

    QCheckBox* ZeroBox() const { return m_zero; }

protected:
    int ExtraBits() const override;

private:
    QCheckBox* m_zero = nullptr;  // 2345
};
