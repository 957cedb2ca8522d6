/*
 * Holds a snapshot of three counts. The accessors hand out the boxes that show them, which the
 * dialog owns, so the pointers die with it.
 */
#pragma once
// "Spell check completed": the figures of a finished check.
#include <QDialog>

class QLineEdit;

class CSpellFin : public QDialog
{
    Q_OBJECT
public:
    CSpellFin(int wordsChecked, int wordsChanged, int errors, QWidget* parent = nullptr);

    QLineEdit* WordsChecked() const { return m_checked; }
    QLineEdit* WordsChanged() const { return m_changed; }
    QLineEdit* ErrorsDetected() const { return m_errors; }

private:
    QLineEdit* m_checked;
    QLineEdit* m_changed;
    QLineEdit* m_errors;
};
