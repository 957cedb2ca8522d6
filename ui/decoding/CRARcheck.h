#pragma once
// "Some RAR parts are missing": offers the download of a RAR set with
// missing sections. Run it with RunModalDialog(&dialog, kSetRarCancel); the
// result is one of FileSetDialogCodes.h: kSetRarCancel, kSetDeclined (an
// incomplete archive not wanted after the warning), kSetDelete (confirmed),
// or kSetDownload / kSetMark with kSetWithPar and kRarDecompress.
#include "ui/decoding/RarOfferBase.h"

class CRARcheck : public RarOfferBase
{
    Q_OBJECT
public:
    explicit CRARcheck(const RarSetSummary& summary, QWidget* parent = nullptr);

    QPlainTextEdit* MissingList() const { return m_missingList; }  // 1017
    QLabel* MissingText() const { return m_missingText; }          // 1024
    QLabel* VerdictText() const { return m_verdict; }              // the line under the size
    bool IsIncomplete() const { return m_incomplete; }

protected:
    bool ConfirmDownload() override;

private:
    QPlainTextEdit* m_missingList = nullptr;
    QLabel* m_missingText = nullptr;
    QLabel* m_verdict = nullptr;
    bool m_incomplete = false;
};

// The names of the missing sections, ", " between them, as the dialog lists
// them (a name is added only while the text holds at most 988 characters).
std::string RarMissingNames(const RarSetSummary& summary);
