/*
 * Supplies the transport-stream title, settings and option bits to the shared file-set offer. It
 * adds no box and does not override ExtraBits, so the base alone forms the result code.
 */
#include "ui/decoding/CTsFileStartDlg.h"

#include "core/cfgclass.h"

CTsFileStartDlg::CTsFileStartDlg(int sections, int missing, int messages, int parSections, int64_t size1, int64_t size2,
                                 QWidget* parent)
    : FileSetStartBase(QStringLiteral("Download Transport Stream File Set"),
                       FileSetCounts{sections, missing, messages, parSections, size1, size2},
                       Settings{&cfg.tsCombineParts, &cfg.tsDeleteParts, &cfg.tsDownloadPar, &cfg.tsAlwaysVerifyPar,
                                kTsCombine, kTsDeleteParts},
                       parent)
{}
