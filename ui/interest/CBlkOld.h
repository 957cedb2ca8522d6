#pragma once
// "Delete old blocked sender entries": how many days without a hit make an
// entry old. OK ends with the typed number (0 when it is none), Cancel with -1.
#include <QDialog>

class QLineEdit;

class CBlkOld : public QDialog
{
    Q_OBJECT
public:
    explicit CBlkOld(QWidget* parent = nullptr);

    // The number typed, read as 64 bits and clamped to what an int holds; 0
    // when the field holds no number.
    int Days() const;

    QLineEdit* DaysEdit() const { return m_days; }

private:
    QLineEdit* m_days;
};

// Runs the dialog: the days of OK, -1 for Cancel.
int AskBlockedSenderAge(QWidget* parent);
