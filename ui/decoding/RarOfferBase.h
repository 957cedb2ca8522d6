#pragma once
// The common body of the two RAR download offers: the section, PAR and size
// sentences, the PAR and decompress boxes (kept in the configuration as they
// are clicked), the start, mark and delete buttons and their result codes.
#include <QDialog>
#include <string>

#include "ui/decoding/FileSetDialogCodes.h"
#include "ui/decoding/RarSetSummary.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class RarOfferBase : public QDialog
{
    Q_OBJECT
public:
    QLabel* SectionsText() const { return m_sections; }  // 1018
    QLabel* ParText() const { return m_parText; }        // 1025
    QLabel* SizeText() const { return m_size; }          // 1030
    QCheckBox* ParBox() const { return m_parBox; }
    QCheckBox* DecompressBox() const { return m_decompressBox; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* MarkButton() const { return m_mark; }
    QPushButton* DeleteButton() const { return m_delete; }
    QPushButton* CancelButton() const { return m_cancel; }

    void OnStart();
    void OnMark();
    void OnDelete();
    // Escape and Cancel end with kSetRarCancel.
    void reject() override;

protected:
    RarOfferBase(const QString& title, const RarSetSummary& summary, QWidget* parent);
    // Lays the shared controls out, with the kind's own texts above the boxes.
    void Build(QVBoxLayout* ownTexts);
    // The start and mark answers of an incomplete archive ask first; 0 when declined.
    virtual bool ConfirmDownload() { return true; }
    // The size sentence for the state of the PAR box.
    void ShowSize();
    int Bits() const;

    RarSetSummary m_summary;
    QLabel* m_sections = nullptr;
    QLabel* m_parText = nullptr;
    QLabel* m_size = nullptr;
    QCheckBox* m_parBox = nullptr;
    QCheckBox* m_decompressBox = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_mark = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_cancel = nullptr;
};
