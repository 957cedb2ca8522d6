#pragma once
// "Message header search": edits the message list's header-search settings
// for its find and filter commands. On OK the record holds the dialog's
// settings with at most one request flag (find next or filter); Cancel leaves
// the record as it was.
#include <QDialog>

#include "msglist/HeaderSearch.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CHdSearch : public QDialog
{
    Q_OBJECT
public:
    CHdSearch(HeaderSearchState& state, QWidget* parent = nullptr);

    // The outbox searches recipients: the second field button says so.
    void SetOutbox(bool outbox);

    QLineEdit* TextBox() const { return m_text; }
    QRadioButton* UpButton() const { return m_up; }
    QRadioButton* DownButton() const { return m_down; }
    QCheckBox* MatchCaseBox() const { return m_matchCase; }
    QCheckBox* WholeWordBox() const { return m_wholeWord; }
    QCheckBox* StopBox() const { return m_stop; }
    QRadioButton* SubjectButton() const { return m_subject; }
    QRadioButton* SenderButton() const { return m_sender; }
    QRadioButton* BodiesButton() const { return m_bodies; }
    QPushButton* FindFirstButton() const { return m_findFirst; }
    QPushButton* FindNextButton() const { return m_findNext; }
    QPushButton* FilterButton() const { return m_filter; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Fill();
    void ReadControls();

    HeaderSearchState& m_state;
    QLineEdit* m_text;
    QRadioButton* m_up;
    QRadioButton* m_down;
    QCheckBox* m_matchCase;
    QCheckBox* m_wholeWord;
    QCheckBox* m_stop;
    QRadioButton* m_subject;
    QRadioButton* m_sender;
    QRadioButton* m_bodies;
    QPushButton* m_findFirst;
    QPushButton* m_findNext;
    QPushButton* m_filter;
    QPushButton* m_cancel;
};
