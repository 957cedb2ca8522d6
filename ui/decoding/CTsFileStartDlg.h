#pragma once
// "Download Transport Stream File Set": confirms the download of a set of
// transport-stream sections (name.NNN.ts) and what happens after it. Run it
// with RunModalDialog(&dialog, kSetCancel); the result is kSetCancel or 0xB
// with the option bits of FileSetDialogCodes.h (kTsCombine, kTsDeleteParts,
// kSetWithPar, kSetAlwaysVerify).
#include "ui/decoding/FileSetDialogCodes.h"
#include "ui/decoding/FileSetStartBase.h"

class CTsFileStartDlg : public FileSetStartBase
{
    Q_OBJECT
public:
    CTsFileStartDlg(int sections, int missing, int messages, int parSections, int64_t size1, int64_t size2,
                    QWidget* parent = nullptr);
};
