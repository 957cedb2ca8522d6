#pragma once
// "RAR Archive Download and Decompress": offers the download of a RAR set
// whose sections are all there. Run it with RunModalDialog(&dialog,
// kSetRarCancel); the result is kSetRarCancel, kSetDelete (confirmed), or
// kSetDownload / kSetMark with kSetWithPar and kRarDecompress.
#include "ui/decoding/RarOfferBase.h"

class CRARstart : public RarOfferBase
{
    Q_OBJECT
public:
    // summary.present holds the sections (all there).
    explicit CRARstart(const RarSetSummary& summary, QWidget* parent = nullptr);
};
